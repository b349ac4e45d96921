// The CRC fold in 128-bit registers (PCLMULQDQ with SSE4.1); the build
// compiles this file for those instructions.
#include "common/crc32_clmul.h"
#include "common/crc32_fold.h"

namespace {

struct Lanes128 {
  using V = __m128i;
  static constexpr int kBits = 128;
  static V Load(const unsigned char* q) { return Load128(q); }
  static V Fold(V x, V k, V data) { return Fold128(x, k, data); }
  static V Spread(__m128i k) { return k; }
  static V WithRegister(V x, uint32_t crc) {
    return _mm_xor_si128(x, _mm_cvtsi32_si128(static_cast<int>(crc)));
  }
  static void Split(V x, __m128i (&lanes)[1]) { lanes[0] = x; }
};

}  // namespace

uint32_t Crc32Clmul128(const unsigned char* p, size_t count, uint32_t crc) {
  return FoldCrc<Lanes128>(p, count, crc);
}
