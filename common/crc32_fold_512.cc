// The CRC fold in 512-bit registers (VPCLMULQDQ with AVX-512); the build
// compiles this file for those instructions.
#include "common/crc32_clmul.h"
#include "common/crc32_fold.h"

namespace {

struct Lanes512 {
  using V = __m512i;
  static constexpr int kBits = 512;
  static V Load(const unsigned char* q) { return _mm512_loadu_si512(q); }
  static V Fold(V x, V k, V data) {
    __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
    __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
    return _mm512_ternarylogic_epi64(lo, hi, data, 0x96);  // lo ^ hi ^ data
  }
  static V Spread(__m128i k) { return _mm512_broadcast_i32x4(k); }
  static V WithRegister(V x, uint32_t crc) {
    return _mm512_xor_si512(x, _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  }
  static void Split(V x, __m128i (&lanes)[4]) {
    lanes[0] = _mm512_extracti32x4_epi32(x, 0);
    lanes[1] = _mm512_extracti32x4_epi32(x, 1);
    lanes[2] = _mm512_extracti32x4_epi32(x, 2);
    lanes[3] = _mm512_extracti32x4_epi32(x, 3);
  }
};

}  // namespace

uint32_t Crc32Vpclmul(const unsigned char* p, size_t count, uint32_t crc) {
  return FoldCrc<Lanes512>(p, count, crc);
}
