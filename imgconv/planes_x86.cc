// The plane packing by bit extraction (BMI2) on x86-64, where the
// processor has it and does not carry it out step by step (the first two
// Zen generations do).
#include <immintrin.h>

#include <cstring>

#include "imgconv/bmp_reader.h"

namespace {

// Eight packed bytes, read most significant first, hold sixteen pixels
// from the top nibble down; bit k of every nibble, extracted in order,
// gives two bytes of plane k, the leftmost pixel in the top bit. Sixteen
// packed bytes at a time give four bytes of each plane, stored at once; the
// last few plane bytes go one at a time.
__attribute__((target("bmi2"))) void PackPlaneRowPext(const uint8_t* packed, size_t rowBytes,
                                                      uint8_t* const planes[4]) {
  size_t j = 0;
  for (; j + 4 <= rowBytes; j += 4) {  // 16 packed bytes: four bytes of each plane
    uint64_t a, b;
    std::memcpy(&a, packed + 4 * j, 8);
    std::memcpy(&b, packed + 4 * j + 8, 8);
    a = __builtin_bswap64(a);
    b = __builtin_bswap64(b);
    for (size_t k = 0; k < 4; ++k) {
      uint64_t mask = 0x1111111111111111ull << k;
      auto bits = static_cast<uint32_t>(_pext_u64(a, mask) << 16 | _pext_u64(b, mask));
      bits = __builtin_bswap32(bits);
      std::memcpy(planes[k] + j, &bits, 4);
    }
  }
  for (; j < rowBytes; ++j) {  // four packed bytes: one byte of each plane
    uint32_t v;
    std::memcpy(&v, packed + 4 * j, 4);
    v = __builtin_bswap32(v);
    for (size_t k = 0; k < 4; ++k)
      planes[k][j] = static_cast<uint8_t>(_pext_u32(v, 0x11111111u << k));
  }
}

// Bit extraction in one instruction, where the processor has it and does
// not carry it out step by step (the first two Zen generations do).
bool FastPextAvailable() {
  static const bool has =
      __builtin_cpu_supports("bmi2") && !__builtin_cpu_is("znver1") && !__builtin_cpu_is("znver2");
  return has;
}
}  // namespace

bool PackPlaneRowExtracting(const uint8_t* packed, size_t rowBytes, uint8_t* const planes[4]) {
  if (!FastPextAvailable()) return false;
  PackPlaneRowPext(packed, rowBytes, planes);
  return true;
}
