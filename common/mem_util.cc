// CRC-32, table driven.
//
// The reference form folds one byte at a time:
//   crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8)
// Slicing by 16 folds sixteen bytes a step with sixteen tables, where table
// k holds the CRC of byte i followed by k zero bytes; the result is identical
// to the byte loop for every input and split point. All tables are built at
// compile time.
#include "common/mem_util.h"

#include <array>
#include <cstring>
#include <memory>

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

inline uint32_t Load32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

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
  while (count >= kSlices) {
    uint32_t a = Load32(p) ^ crc, b = Load32(p + 4), c = Load32(p + 8), d = Load32(p + 12);
    crc = kTables[15][a & 0xFF] ^ kTables[14][(a >> 8) & 0xFF] ^ kTables[13][(a >> 16) & 0xFF] ^
          kTables[12][a >> 24] ^ kTables[11][b & 0xFF] ^ kTables[10][(b >> 8) & 0xFF] ^
          kTables[9][(b >> 16) & 0xFF] ^ kTables[8][b >> 24] ^ kTables[7][c & 0xFF] ^
          kTables[6][(c >> 8) & 0xFF] ^ kTables[5][(c >> 16) & 0xFF] ^ kTables[4][c >> 24] ^
          kTables[3][d & 0xFF] ^ kTables[2][(d >> 8) & 0xFF] ^ kTables[1][(d >> 16) & 0xFF] ^
          kTables[0][d >> 24];
    p += kSlices;
    count -= kSlices;
  }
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
