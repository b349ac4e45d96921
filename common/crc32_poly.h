// Arithmetic modulo the CRC-32 polynomial P, in the register's reflected
// order (bit 31 is x^0), all of it usable at compile time: the table code
// joins its lanes with it, and the carry-less folds take their multipliers
// from it.
#pragma once

#include <array>
#include <cstdint>

#include "common/mem_util.h"

namespace crc32 {

// a times b modulo P.
constexpr uint32_t MultModP(uint32_t a, uint32_t b) {
  uint32_t m = 1u << 31, p = 0;
  for (;;) {
    if (a & m) {
      p ^= b;
      if ((a & (m - 1)) == 0) break;
    }
    m >>= 1;
    b = (b & 1) ? (b >> 1) ^ kCrc32Polynomial : b >> 1;
  }
  return p;
}

constexpr uint32_t kOne = 1u << 31;  // x^0

// Entry k is x^(2^k) mod P.
constexpr std::array<uint32_t, 64> MakePowers() {
  std::array<uint32_t, 64> t{};
  t[0] = 1u << 30;  // x^1
  for (int k = 1; k < 64; ++k) t[k] = MultModP(t[k - 1], t[k - 1]);
  return t;
}
inline constexpr std::array<uint32_t, 64> kPowers = MakePowers();

// x^n mod P.
constexpr uint32_t XPowModP(uint64_t n) {
  uint32_t p = kOne;
  for (unsigned k = 0; n; n >>= 1, ++k)
    if (n & 1) p = MultModP(kPowers[k], p);
  return p;
}

// The multiplier a carry-less fold takes for x^n: x^n mod P as 33 bits,
// shifted left once because the product of two reflected values comes out
// one place short.
constexpr uint64_t FoldMultiplier(uint64_t n) { return uint64_t{XPowModP(n)} << 1; }

// The polynomial with its x^32 term, reflected over 33 bits.
constexpr uint64_t kPolynomial33 = uint64_t{kCrc32Polynomial} << 1 | 1;

// The quotient of x^64 by P, reflected over 33 bits: the Barrett reduction's
// multiplier.
constexpr uint64_t BarrettQuotient() {
  uint64_t divisor = uint64_t{1} << 32;  // P in the usual order, x^32 its top bit
  for (int i = 0; i < 32; ++i)
    if (kCrc32Polynomial >> i & 1) divisor |= uint64_t{1} << (31 - i);
  uint64_t window = uint64_t{1} << 32, quotient = 0;  // x^64's top 33 bits
  for (int bit = 32; bit >= 0; --bit) {
    if (window >> 32 & 1) {
      quotient |= uint64_t{1} << bit;
      window ^= divisor;
    }
    window <<= 1;
  }
  uint64_t reflected = 0;
  for (int i = 0; i <= 32; ++i)
    if (quotient >> i & 1) reflected |= uint64_t{1} << (32 - i);
  return reflected;
}

}  // namespace crc32
