// The CRC fold in 256-bit registers (VPCLMULQDQ with AVX2); the build
// compiles this file for those instructions.
#include "common/crc32_clmul.h"
#include "common/crc32_fold.h"

namespace {

struct Lanes256 {
  using V = __m256i;
  static constexpr int kBits = 256;
  static V Load(const unsigned char* q) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  }
  // Selector 0x00 multiplies the low halves of x and k, 0x11 the high halves, separately in each
  // 128-bit lane; no bits cross between lanes.
  static V Fold(V x, V k, V data) {
    __m256i lo = _mm256_clmulepi64_epi128(x, k, 0x00);
    __m256i hi = _mm256_clmulepi64_epi128(x, k, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(lo, hi), data);
  }
  // Both lanes move ahead by the same distance, so they share one pair of multipliers.
  static V Spread(__m128i k) { return _mm256_broadcastsi128_si256(k); }
  static V WithRegister(V x, uint32_t crc) {
    return _mm256_xor_si256(x, _mm256_castsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
  }
  // lanes[0] takes the half that Load filled from the lower addresses, so the array keeps message
  // order.
  static void Split(V x, __m128i (&lanes)[2]) {
    lanes[0] = _mm256_castsi256_si128(x);
    lanes[1] = _mm256_extracti128_si256(x, 1);
  }
};

}  // namespace

uint32_t Crc32Vpclmul256(const unsigned char* p, size_t count, uint32_t crc) {
  return FoldCrc<Lanes256>(p, count, crc);
}
