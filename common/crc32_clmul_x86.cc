// CRC-32 folded with carry-less multiplication (x86-64 with PCLMULQDQ and
// SSE4.1), 64 bytes a step, by the method of Gopal et al., "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ" (Intel, 2009). The
// constants are powers of x modulo P for the reflected polynomial EDB88320:
// folding by a distance of D bits multiplies the low half by x^(D+32) and
// the high half by x^(D-32), each bit-reflected and shifted left once. The
// result is the register the table code gives for the same bytes.
//
// Where the processor multiplies 512-bit vectors (VPCLMULQDQ with AVX-512),
// four of them fold 256 bytes a step, each of their 128-bit lanes by 2,048
// bits; the lanes are then folded into one and finish as the 128-bit path.
// Where it multiplies 256-bit vectors only (VPCLMULQDQ with AVX2), four of
// those fold 128 bytes a step, each lane by 1,024 bits, and the four are
// folded into two before the 128-bit finish.
#include <immintrin.h>

#include "common/crc32_clmul.h"

namespace {

#define KIT_CLMUL __attribute__((target("pclmul,sse4.1")))

KIT_CLMUL inline __m128i Load128(const unsigned char* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x times the two halves of k, folded onto data.
KIT_CLMUL inline __m128i Fold128(__m128i x, __m128i k, __m128i data) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

constexpr int64_t kFold512Low = 0x0000000154442bd4, kFold512High = 0x00000001c6e41596;
constexpr int64_t kFold128Low = 0x00000001751997d0, kFold128High = 0x00000000ccaa009e;
constexpr int64_t kFold1024Low = 0x00000001e88ef372, kFold1024High = 0x000000014a7fe880;
constexpr int64_t kFold2048Low = 0x000000011542778a, kFold2048High = 0x00000001322d1430;

// Four registers of 16 bytes folded into one, then the 16-byte blocks left
// (count a multiple of 16), then the reduction to 32 bits.
KIT_CLMUL uint32_t Finish(__m128i x1, __m128i x2, __m128i x3, __m128i x4, const unsigned char* p,
                          size_t count) {
  const __m128i k3k4 = _mm_set_epi64x(kFold128High, kFold128Low);
  const __m128i k5 = _mm_set_epi64x(0, 0x0000000163cd6124);
  const __m128i poly = _mm_set_epi64x(0x00000001f7011641, 0x00000001db710641);
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  x1 = Fold128(x1, k3k4, x2);
  x1 = Fold128(x1, k3k4, x3);
  x1 = Fold128(x1, k3k4, x4);
  for (; count >= 16; p += 16, count -= 16) x1 = Fold128(x1, k3k4, Load128(p));
  // 128 bits to 64, to 32, then Barrett reduction.
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x10), _mm_srli_si128(x1, 8));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), x2);
  x2 = x1;
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, x2), 1));
}

#define KIT_VPCLMUL __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1")))

KIT_VPCLMUL inline __m512i Load512(const unsigned char* q) { return _mm512_loadu_si512(q); }

KIT_VPCLMUL inline __m512i Fold512(__m512i x, __m512i k, __m512i data) {
  __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
  __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, data, 0x96);  // lo ^ hi ^ data
}

#define KIT_VPCLMUL256 __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))

KIT_VPCLMUL256 inline __m256i Load256(const unsigned char* q) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}

KIT_VPCLMUL256 inline __m256i Fold256(__m256i x, __m256i k, __m256i data) {
  __m256i lo = _mm256_clmulepi64_epi128(x, k, 0x00);
  __m256i hi = _mm256_clmulepi64_epi128(x, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(lo, hi), data);
}

}  // namespace

// count a multiple of 16 and >= 128.
KIT_VPCLMUL256 uint32_t Crc32Vpclmul256(const unsigned char* p, size_t count, uint32_t crc) {
  const __m256i k1024 = _mm256_broadcastsi128_si256(_mm_set_epi64x(kFold1024High, kFold1024Low));
  const __m256i k512 = _mm256_broadcastsi128_si256(_mm_set_epi64x(kFold512High, kFold512Low));
  __m256i x0 = _mm256_xor_si256(Load256(p),
                                _mm256_castsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m256i x1 = Load256(p + 32), x2 = Load256(p + 64), x3 = Load256(p + 96);
  p += 128;
  count -= 128;
  for (; count >= 128; p += 128, count -= 128) {
    x0 = Fold256(x0, k1024, Load256(p));
    x1 = Fold256(x1, k1024, Load256(p + 32));
    x2 = Fold256(x2, k1024, Load256(p + 64));
    x3 = Fold256(x3, k1024, Load256(p + 96));
  }
  // 128 bytes to 64: each register onto the one 64 bytes after it.
  x0 = Fold256(x0, k512, x2);
  x1 = Fold256(x1, k512, x3);
  return Finish(_mm256_castsi256_si128(x0), _mm256_extracti128_si256(x0, 1),
                _mm256_castsi256_si128(x1), _mm256_extracti128_si256(x1, 1), p, count);
}

bool Vpclmul256Available() {
  static const bool has = __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");
  return has;
}

// count a multiple of 16 and >= 256.
KIT_VPCLMUL uint32_t Crc32Vpclmul(const unsigned char* p, size_t count, uint32_t crc) {
  const __m512i k2048 = _mm512_broadcast_i32x4(_mm_set_epi64x(kFold2048High, kFold2048Low));
  const __m512i k512 = _mm512_broadcast_i32x4(_mm_set_epi64x(kFold512High, kFold512Low));
  __m512i x0 = _mm512_xor_si512(Load512(p),
                                _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m512i x1 = Load512(p + 64), x2 = Load512(p + 128), x3 = Load512(p + 192);
  p += 256;
  count -= 256;
  for (; count >= 256; p += 256, count -= 256) {
    x0 = Fold512(x0, k2048, Load512(p));
    x1 = Fold512(x1, k2048, Load512(p + 64));
    x2 = Fold512(x2, k2048, Load512(p + 128));
    x3 = Fold512(x3, k2048, Load512(p + 192));
  }
  x0 = Fold512(x0, k512, x1);
  x0 = Fold512(x0, k512, x2);
  x0 = Fold512(x0, k512, x3);
  for (; count >= 64; p += 64, count -= 64) x0 = Fold512(x0, k512, Load512(p));
  return Finish(_mm512_extracti32x4_epi32(x0, 0), _mm512_extracti32x4_epi32(x0, 1),
                _mm512_extracti32x4_epi32(x0, 2), _mm512_extracti32x4_epi32(x0, 3), p, count);
}

bool VpclmulAvailable() {
  static const bool has = __builtin_cpu_supports("vpclmulqdq") &&
                          __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  return has;
}

KIT_CLMUL uint32_t Crc32Clmul128(const unsigned char* p, size_t count, uint32_t crc) {
  const __m128i k1k2 = _mm_set_epi64x(kFold512High, kFold512Low);
  __m128i x1 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load128(p + 16), x3 = Load128(p + 32), x4 = Load128(p + 48);
  p += 64;
  count -= 64;
  for (; count >= 64; p += 64, count -= 64) {
    x1 = Fold128(x1, k1k2, Load128(p));
    x2 = Fold128(x2, k1k2, Load128(p + 16));
    x3 = Fold128(x3, k1k2, Load128(p + 32));
    x4 = Fold128(x4, k1k2, Load128(p + 48));
  }
  return Finish(x1, x2, x3, x4, p, count);
}

// Folds the register over count bytes, count a multiple of 16 and >= 64.
KIT_CLMUL uint32_t Crc32Clmul(const unsigned char* p, size_t count, uint32_t crc) {
  if (count >= 256 && VpclmulAvailable()) return Crc32Vpclmul(p, count, crc);
  if (count >= 128 && Vpclmul256Available()) return Crc32Vpclmul256(p, count, crc);
  return Crc32Clmul128(p, count, crc);
}

bool ClmulAvailable() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}
