// The vector forms on x86-64: SSE2, which every such processor has, and
// AVX2 and AVX-512 for the line blocks, chosen at run time.
#include <immintrin.h>

#include <bit>
#include <string_view>

#include "common/byte_forms.h"

namespace {

__m128i Load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

// The count returned is either the index of the first hit or, without one, the end of the last
// whole 16-byte step, so the caller has to look at the byte there itself. With n of 40 and no hit
// it is 32, and bytes 32 to 39 are left over.
size_t PassOverOthers(const char* p, size_t n, char a, char b, char c, unsigned& high) {
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
  auto hits = [&](__m128i v) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)), _mm_cmpeq_epi8(v, vc))));
  };
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m128i x = Load16(p + i), y = Load16(p + i + 16);
    // Bit k of mask is byte i + k: x fills bits 0 to 15, y bits 16 to 31.
    unsigned mask = hits(x) | hits(y) << 16;
    unsigned top = static_cast<unsigned>(_mm_movemask_epi8(x)) |
                   static_cast<unsigned>(_mm_movemask_epi8(y)) << 16;
    if (mask) {
      unsigned end = static_cast<unsigned>(std::countr_zero(mask));
      // Only bytes before the hit count towards high: with the hit at byte 5 the mask is 31. end
      // is at most 31, so the shift stays in range.
      high |= top & ((1u << end) - 1);
      return i + end;
    }
    high |= top;
  }
  for (; i + 16 <= n; i += 16) {
    __m128i v = Load16(p + i);
    unsigned top = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (unsigned mask = hits(v)) {
      unsigned end = static_cast<unsigned>(std::countr_zero(mask));
      high |= top & ((1u << end) - 1);
      return i + end;
    }
    high |= top;
  }
  return i;
}

size_t TurnBytes(uint8_t* p, size_t count, int turn, uint8_t mask) {
  // low covers the bits that wrap round to the bottom of a byte. With turn 3 it is 7: B1 hex gives
  // 88 from the left shift and 5 from the right one, together 8D.
  const __m128i low = _mm_set1_epi8(static_cast<char>((1u << turn) - 1));
  const __m128i xorMask = _mm_set1_epi8(static_cast<char>(mask));
  const __m128i up = _mm_cvtsi32_si128(turn), down = _mm_cvtsi32_si128(8 - turn);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Shifts of 16-bit lanes; the masks keep each byte's own bits.
    __m128i left = _mm_andnot_si128(low, _mm_sll_epi16(v, up));
    __m128i right = _mm_and_si128(low, _mm_srl_epi16(v, down));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i),
                     _mm_xor_si128(_mm_or_si128(left, right), xorMask));
  }
  return i;
}

namespace {

// Bit k of each field stands for byte k of its block, gathered from four 16-byte loads; the third
// load, for one, fills bits 32 to 47.
void ClassifySse2(const char* p, size_t blocks, LineBlockBits* out) {
  const __m128i cr = _mm_set1_epi8(kCR), lf = _mm_set1_epi8(kLF), brace = _mm_set1_epi8('{'),
                sub = _mm_set1_epi8(kEndOfText);
  auto bits = [](__m128i m, int k) {
    return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * k);
  };
  for (size_t b = 0; b < blocks; ++b, p += kLineBlock) {
    LineBlockBits m{};
    for (int k = 0; k < 4; ++k) {
      __m128i v = Load16(p + 16 * k);
      m.cr |= bits(_mm_cmpeq_epi8(v, cr), k);
      m.lf |= bits(_mm_cmpeq_epi8(v, lf), k);
      // movemask gathers top bits, so the bytes themselves, uncompared, mark those of 80 hex and
      // above.
      m.high |= bits(v, k);
      m.brace |= bits(_mm_cmpeq_epi8(v, brace), k);
      m.sub |= bits(_mm_cmpeq_epi8(v, sub), k);
    }
    out[b] = m;
  }
}

// The attribute gives AVX2 to this function alone, so it may be called only where
// VectorFormAvailable(kAvx2) holds.
__attribute__((target("avx2"))) void ClassifyAvx2(const char* p, size_t blocks,
                                                  LineBlockBits* out) {
  const __m256i cr = _mm256_set1_epi8(kCR), lf = _mm256_set1_epi8(kLF),
                brace = _mm256_set1_epi8('{'), sub = _mm256_set1_epi8(kEndOfText);
  for (size_t b = 0; b < blocks; ++b, p += kLineBlock) {
    __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    auto bits = [&](__m256i l, __m256i h) __attribute__((target("avx2"))) {
      // movemask returns an int: without the step through uint32_t, a set bit 31 would be
      // sign-extended over the upper half's 32 bits.
      return static_cast<uint32_t>(_mm256_movemask_epi8(l)) |
             static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(h))) << 32;
    };
    // Filled by position, so the order must stay that of the fields: cr, lf, high, brace, sub.
    out[b] = {bits(_mm256_cmpeq_epi8(lo, cr), _mm256_cmpeq_epi8(hi, cr)),
              bits(_mm256_cmpeq_epi8(lo, lf), _mm256_cmpeq_epi8(hi, lf)), bits(lo, hi),
              bits(_mm256_cmpeq_epi8(lo, brace), _mm256_cmpeq_epi8(hi, brace)),
              bits(_mm256_cmpeq_epi8(lo, sub), _mm256_cmpeq_epi8(hi, sub))};
  }
}

__attribute__((target("avx512f,avx512bw"))) void ClassifyAvx512(const char* p, size_t blocks,
                                                                LineBlockBits* out) {
  const __m512i cr = _mm512_set1_epi8(kCR), lf = _mm512_set1_epi8(kLF),
                brace = _mm512_set1_epi8('{'), sub = _mm512_set1_epi8(kEndOfText);
  for (size_t b = 0; b < blocks; ++b, p += kLineBlock) {
    __m512i v = _mm512_loadu_si512(p);
    out[b] = {_mm512_cmpeq_epi8_mask(v, cr), _mm512_cmpeq_epi8_mask(v, lf), _mm512_movepi8_mask(v),
              _mm512_cmpeq_epi8_mask(v, brace), _mm512_cmpeq_epi8_mask(v, sub)};
  }
}

}  // namespace

// The function comes back whether or not this processor can run it; VectorFormAvailable has to be
// asked before it is called.
ClassifyBlocks VectorClassifier(ByteSearch form) {
  switch (form) {
    case ByteSearch::kAvx512:
      return ClassifyAvx512;
    case ByteSearch::kAvx2:
      return ClassifyAvx2;
    case ByteSearch::kSse2:
      return ClassifySse2;
    default:
      return nullptr;
  }
}

bool VectorFormAvailable(ByteSearch form) {
  switch (form) {
    case ByteSearch::kAvx512:
      return __builtin_cpu_supports("avx512bw");
    case ByteSearch::kAvx2:
      return __builtin_cpu_supports("avx2");
    case ByteSearch::kSse2:
      return true;
    default:
      return false;
  }
}

size_t FindByteWithRoom(const char* s, size_t n, char c) {
  const __m128i wanted = _mm_set1_epi8(c);
  for (size_t i = 0; i < n; i += 16) {
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load16(s + i), wanted)));
    // The last load reaches past n, which is what the room is for, and hits there must not count.
    // With n of 20 the second step keeps only the low 4 bits.
    if (n - i < 16) hits &= (1u << (n - i)) - 1;
    if (hits) return i + static_cast<size_t>(std::countr_zero(hits));
  }
  return std::string_view::npos;
}

bool UpperNameWithRoom(const char* name, size_t n, char* upper) {
  auto within = [](__m128i v, char low, char high) {  // signed: 80 and above are below low
    // SSE2 compares bytes only for greater, less and equal, so both bounds are widened by one: 'a'
    // to 'z' is tested as above 60 hex and below 7B.
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(high + 1))));
  };
  unsigned others = 0;  // bytes that cannot stand in an identifier
  for (size_t i = 0; i < n; i += 16) {
    __m128i v = Load16(name + i);
    __m128i up = _mm_sub_epi8(v, _mm_and_si128(within(v, 'a', 'z'), _mm_set1_epi8(0x20)));
    // Whole 16 bytes are stored even for a shorter rest, so a name of 5 characters overwrites 16
    // bytes of upper.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(upper + i), up);
    __m128i fits = _mm_or_si128(_mm_or_si128(within(up, 'A', 'Z'), within(up, '0', '9')),
                                _mm_cmpeq_epi8(up, _mm_set1_epi8('_')));
    auto fit = static_cast<unsigned>(_mm_movemask_epi8(fits));
    // Places past the end of the name are marked as fitting, so whatever stands in the room cannot
    // turn the answer false.
    if (n - i < 16) fit |= ~((1u << (n - i)) - 1);
    others |= ~fit & 0xFFFF;
  }
  return others == 0;
}
