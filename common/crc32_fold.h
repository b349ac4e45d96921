// CRC-32 folded with carry-less multiplication, by the method of Gopal et
// al., "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ"
// (Intel, 2009), written once for every register width. Four registers take
// 4 x W bits a step, each 128-bit lane folded by that distance D: its low
// half multiplied by x^(D+32), its high half by x^(D-32). The four are then
// folded into one, whole W-bit blocks into it, its lanes into one, the
// 16-byte blocks left into that, and the 128 bits are reduced to the 32 of
// the register the table code gives for the same bytes.
//
// Each file that includes this is compiled for its own instruction set, so
// everything here has internal linkage: a copy shared between files could
// carry another file's instructions onto a processor without them.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "common/crc32_poly.h"

namespace {

// The published multipliers of the 128-bit fold, as a check on the
// arithmetic that computes every width's.
static_assert(crc32::FoldMultiplier(512 + 32) == 0x154442bd4);
static_assert(crc32::FoldMultiplier(512 - 32) == 0x1c6e41596);
static_assert(crc32::FoldMultiplier(128 + 32) == 0x1751997d0);
static_assert(crc32::FoldMultiplier(128 - 32) == 0x0ccaa009e);
static_assert(crc32::FoldMultiplier(64) == 0x163cd6124);
static_assert(crc32::BarrettQuotient() == 0x1f7011641);
static_assert(crc32::kPolynomial33 == 0x1db710641);

// The pair of multipliers that moves a lane over kDistance bits, computed
// by the compiler (the arithmetic never runs here, so no copy of it is made
// for this file's instruction set).
template <uint64_t kDistance>
__m128i Multipliers() {
  constexpr uint64_t kLow = crc32::FoldMultiplier(kDistance + 32);
  constexpr uint64_t kHigh = crc32::FoldMultiplier(kDistance - 32);
  return _mm_set_epi64x(static_cast<int64_t>(kHigh), static_cast<int64_t>(kLow));
}

inline __m128i Load128(const unsigned char* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x moved over the distance k is for, added to data.
inline __m128i Fold128(__m128i x, __m128i k, __m128i data) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

// The lanes folded into one, the 16-byte blocks left (count a multiple of
// 16) into it, and the reduction to 32 bits: 128 bits to 64, to 32, then
// Barrett's.
template <int kLanes>
uint32_t Finish(const __m128i (&lanes)[kLanes], const unsigned char* p, size_t count) {
  constexpr uint64_t kBy64 = crc32::FoldMultiplier(64), kQuotient = crc32::BarrettQuotient();
  const __m128i k128 = Multipliers<128>();
  const __m128i k64 = _mm_set_epi64x(0, static_cast<int64_t>(kBy64));
  const __m128i barrett =
      _mm_set_epi64x(static_cast<int64_t>(kQuotient), static_cast<int64_t>(crc32::kPolynomial33));
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i x = lanes[0];
  for (int i = 1; i < kLanes; ++i) x = Fold128(x, k128, lanes[i]);
  for (; count >= 16; p += 16, count -= 16) x = Fold128(x, k128, Load128(p));
  x = _mm_xor_si128(_mm_clmulepi64_si128(x, k128, 0x10), _mm_srli_si128(x, 8));
  __m128i y = _mm_srli_si128(x, 4);
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k64, 0x00), y);
  y = x;
  x = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
  x = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, y), 1));
}

// Lanes gives the register type V, its width kBits, and Load, Fold, Spread
// (one lane's multipliers in every lane), WithRegister (the CRC register
// added to the low 32 bits) and Split (the 128-bit lanes, lowest first).
// count is a multiple of 16 and at least four registers' bytes.
template <class Lanes>
uint32_t FoldCrc(const unsigned char* p, size_t count, uint32_t crc) {
  constexpr size_t kBytes = Lanes::kBits / 8;
  const auto step = Lanes::Spread(Multipliers<4 * Lanes::kBits>());
  const auto next = Lanes::Spread(Multipliers<Lanes::kBits>());
  auto x0 = Lanes::WithRegister(Lanes::Load(p), crc);
  auto x1 = Lanes::Load(p + kBytes), x2 = Lanes::Load(p + 2 * kBytes),
       x3 = Lanes::Load(p + 3 * kBytes);
  p += 4 * kBytes;
  count -= 4 * kBytes;
  for (; count >= 4 * kBytes; p += 4 * kBytes, count -= 4 * kBytes) {
    x0 = Lanes::Fold(x0, step, Lanes::Load(p));
    x1 = Lanes::Fold(x1, step, Lanes::Load(p + kBytes));
    x2 = Lanes::Fold(x2, step, Lanes::Load(p + 2 * kBytes));
    x3 = Lanes::Fold(x3, step, Lanes::Load(p + 3 * kBytes));
  }
  x0 = Lanes::Fold(x0, next, x1);
  x0 = Lanes::Fold(x0, next, x2);
  x0 = Lanes::Fold(x0, next, x3);
  for (; count >= kBytes; p += kBytes, count -= kBytes) x0 = Lanes::Fold(x0, next, Lanes::Load(p));
  __m128i lanes[Lanes::kBits / 128];
  Lanes::Split(x0, lanes);
  return Finish(lanes, p, count);
}

}  // namespace
