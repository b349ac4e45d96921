// CRC-32, table driven.
//
// The reference form folds one byte at a time:
//   crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8)
// Slicing folds sixteen bytes a step (Fold16) with sixteen tables, where
// table k holds the CRC of byte i followed by k zero bytes. Large buffers are
// cut into four lanes folded side by side, which keeps the processor's load
// units busy; since the register is linear in its start value, the lanes are
// joined by shifting each lane's register over the bytes that follow it:
//   reg(r, A B) = reg(r, A) * x^(8 |B|) mod P  xor  reg(0, B).
// The result is identical to the byte loop for every input and split point.
// All tables are built at compile time.
//
// Where the processor has carry-less multiplication, long buffers are folded
// with it instead (crc32_clmul.h); the result is again the same register.
#include "common/mem_util.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "common/crc32_clmul.h"
#include "common/crc32_poly.h"
#include "common/stream.h"
#include "host/host.h"

namespace {

constexpr int kSlices = 16;
using CrcTables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr CrcTables MakeTables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kCrc32Polynomial : c >> 1;
    t[0][i] = c;
  }
  for (int k = 1; k < kSlices; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr CrcTables kTables = MakeTables();
static_assert(kTables[0][1] == 0x77073096);

using crc32::MultModP;

// x^(8 n) mod P: the operator that moves a register over n zero bytes.
uint32_t ShiftOperator(uint64_t n) { return crc32::XPowModP(8 * n); }

inline uint64_t Load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline uint32_t Fold16(uint32_t crc, uint64_t lo, uint64_t hi) {
  uint64_t v = lo ^ crc;
  return kTables[15][v & 0xFF] ^ kTables[14][(v >> 8) & 0xFF] ^ kTables[13][(v >> 16) & 0xFF] ^
         kTables[12][(v >> 24) & 0xFF] ^ kTables[11][(v >> 32) & 0xFF] ^
         kTables[10][(v >> 40) & 0xFF] ^ kTables[9][(v >> 48) & 0xFF] ^ kTables[8][v >> 56] ^
         kTables[7][hi & 0xFF] ^ kTables[6][(hi >> 8) & 0xFF] ^ kTables[5][(hi >> 16) & 0xFF] ^
         kTables[4][(hi >> 24) & 0xFF] ^ kTables[3][(hi >> 32) & 0xFF] ^
         kTables[2][(hi >> 40) & 0xFF] ^ kTables[1][(hi >> 48) & 0xFF] ^ kTables[0][hi >> 56];
}

constexpr size_t kLaneThreshold = 16384;

constexpr int32_t kChunkLimit = 65000;

}  // namespace

const uint32_t* const Crc32Table = kTables[0].data();

void FillBytes(void* dest, uint16_t count, uint8_t value) { std::memset(dest, value, count); }

bool SameBytes(const void* a, const void* b, uint16_t count) {
  return std::memcmp(a, b, count) == 0;
}

uint32_t Crc32Update(uint8_t b, uint32_t crc) { return kTables[0][(crc ^ b) & 0xFF] ^ (crc >> 8); }

uint32_t Crc32Buffer(const void* buffer, size_t count, uint32_t crc) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  if (count >= 64 && ClmulAvailable()) {
    size_t n = count & ~size_t{15};
    crc = Crc32Clmul(p, n, crc);
    p += n;
    count -= n;
  }
  return Crc32BufferTables(p, count, crc);
}

uint32_t Crc32BufferTables(const void* buffer, size_t count, uint32_t crc) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  if (count >= kLaneThreshold) {
    size_t lane = (count / 4) & ~size_t{15};
    uint32_t c0 = crc, c1 = 0, c2 = 0, c3 = 0;
    for (size_t i = 0; i < lane; i += kSlices) {
      c0 = Fold16(c0, Load64(p + i), Load64(p + i + 8));
      c1 = Fold16(c1, Load64(p + lane + i), Load64(p + lane + i + 8));
      c2 = Fold16(c2, Load64(p + 2 * lane + i), Load64(p + 2 * lane + i + 8));
      c3 = Fold16(c3, Load64(p + 3 * lane + i), Load64(p + 3 * lane + i + 8));
    }
    uint32_t x1 = ShiftOperator(lane);
    uint32_t x2 = MultModP(x1, x1);
    uint32_t x3 = MultModP(x2, x1);
    crc = MultModP(x3, c0) ^ MultModP(x2, c1) ^ MultModP(x1, c2) ^ c3;
    p += 4 * lane;
    count -= 4 * lane;
  }
  for (; count >= kSlices; p += kSlices, count -= kSlices)
    crc = Fold16(crc, Load64(p), Load64(p + 8));
  while (count--) crc = Crc32Update(*p++, crc);
  return crc;
}

uint32_t StreamCrc32(Stream& stream, int32_t size) {
  uint32_t crc = kCrc32Start;
  int32_t done = 0;
  while (done < size) {
    int32_t chunk = kChunkLimit;
    int32_t freeBlock = static_cast<int32_t>(host::LargestFreeBlock());
    if (freeBlock < chunk) chunk = freeBlock;
    if (size - done < chunk) chunk = size - done;
    if (chunk < 1) chunk = 1;
    auto buffer = std::make_unique<unsigned char[]>(static_cast<size_t>(chunk));
    stream.Read(buffer.get(), static_cast<uint16_t>(chunk));
    crc = Crc32Buffer(buffer.get(), static_cast<size_t>(chunk), crc);
    done += chunk;
  }
  return crc;
}
