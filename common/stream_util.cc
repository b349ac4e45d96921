#include "common/stream_util.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr std::array<uint8_t, 256> MakeTable(bool scramble) {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i)
    t[i] =
        scramble ? ScrambleByte(static_cast<uint8_t>(i)) : UnscrambleByte(static_cast<uint8_t>(i));
  return t;
}
constexpr auto kScramble = MakeTable(true);
constexpr auto kUnscramble = MakeTable(false);

constexpr char kCR = '\r';
constexpr char kLF = '\n';

// One byte from the stream; false (and the status set) at the end.
bool ReadByte(Stream& s, char& c) {
  s.Read(&c, 1);
  return s.status == kStOk;
}

// Puts back the byte just read, which begins the next line.
void Unread(Stream& s) { s.Seek(s.GetPos() - 1); }

// After a CR: an LF right behind it belongs to the line end.
void SkipLineFeed(Stream& s) {
  char c;
  if (ReadByte(s, c) && c != kLF) Unread(s);
}

constexpr char kEndOfText = 0x1A;

// Where the line ends among the first n bytes of ahead: the first LF or CR,
// or 1A when it ends the text; n when none is there. One pass for all three,
// 32 bytes a step where the processor compares sixteen at once. high, when
// given, is set when a byte before the end is 80 or above (the line may hold
// UTF-8), in the same pass.
template <bool kEndsText>
size_t LineEndIn(std::string_view ahead, size_t n, bool* high) {
  const char* p = ahead.data();
  constexpr char third = kEndsText ? kEndOfText : kLF;
  size_t i = 0;
  unsigned highBits = 0;
  auto found = [&](size_t at) {
    if (high && highBits) *high = true;
    return at;
  };
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8(kLF), cr = _mm_set1_epi8(kCR), other = _mm_set1_epi8(third);
  auto hits = [&](__m128i v) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, other))));
  };
  for (; i + 32 <= n; i += 32) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
    unsigned mask = hits(a) | hits(b) << 16;
    unsigned bytesHigh = static_cast<unsigned>(_mm_movemask_epi8(a)) |
                         static_cast<unsigned>(_mm_movemask_epi8(b)) << 16;
    if (mask) {
      unsigned end = static_cast<unsigned>(std::countr_zero(mask));
      highBits |= bytesHigh & ((1u << end) - 1);
      return found(i + end);
    }
    highBits |= bytesHigh;
  }
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    unsigned bytesHigh = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (unsigned mask = hits(v)) {
      unsigned end = static_cast<unsigned>(std::countr_zero(mask));
      highBits |= bytesHigh & ((1u << end) - 1);
      return found(i + end);
    }
    highBits |= bytesHigh;
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == kLF || p[i] == kCR || p[i] == third) return found(i);
    highBits |= static_cast<unsigned char>(p[i]) >> 7;
  }
  return found(n);
}
size_t LineEndIn(std::string_view ahead, size_t n, bool endOfText, bool* high = nullptr) {
  return endOfText ? LineEndIn<true>(ahead, n, high) : LineEndIn<false>(ahead, n, high);
}

// Scans the buffer for the end of the line. True when the line ended (its
// line end consumed, or a 1A met that ends the text and stays); false when
// the data ended, or the line is full and the cut rule leaves the next byte
// to FinishFullLine.
bool ReadBufferedLine(BufStream& s, String255& line, const LineRules& rules, size_t& length) {
  for (;;) {
    std::string_view ahead = s.Ahead();
    if (ahead.empty()) return false;  // end of data: the caller reads once more
    size_t room = 255 - line.size();
    size_t n = rules.dropPastLimit ? ahead.size() : std::min(ahead.size(), room);
    size_t i = LineEndIn(ahead, n, rules.endOfText);
    line += ahead.substr(0, i);  // a full line takes no more
    length += i;
    if (i < n) {  // a line end, or the end of the text
      if (ahead[i] == kEndOfText) {
        s.Skip(i);
      } else if (ahead[i] == kCR && i + 1 < ahead.size()) {
        s.Skip(ahead[i + 1] == kLF ? i + 2 : i + 1);  // both bytes at hand
      } else {
        s.Skip(i + 1);
        if (ahead[i] == kCR) SkipLineFeed(s);
      }
      return true;
    }
    s.Skip(i);
    if (!rules.dropPastLimit && line.size() == 255)
      return false;  // the caller looks at the next byte
  }
}

// The scrambler in one rotation: a rotation of b ^ m is the rotation of b
// with that of m, so rotating, masking and rotating again is rotating twice
// as far and masking with the mask rotated once.
constexpr int kScrambleTurn = 2 * kScrambleRotation;
constexpr uint8_t kTurnedMask = static_cast<uint8_t>(kScrambleMask << kScrambleRotation |
                                                     kScrambleMask >> (8 - kScrambleRotation));
constexpr bool ScramblesInOneTurn() {
  for (int b = 0; b < 256; ++b) {
    auto turned = static_cast<uint8_t>(b << kScrambleTurn | b >> (8 - kScrambleTurn));
    if ((turned ^ kTurnedMask) != kScramble[b]) return false;
  }
  return true;
}
static_assert(ScramblesInOneTurn());

// Each of the eight bytes of a word turned left by kScrambleTurn bits.
constexpr uint64_t kTurnLow = 0x0101010101010101ull * ((1u << kScrambleTurn) - 1);
constexpr uint64_t kTurnedMaskWord = 0x0101010101010101ull * kTurnedMask;

}  // namespace

// Sixteen bytes at a step where the processor has the registers, eight
// otherwise: the transform works on each byte alone, so whole registers
// go through the same turn and mask; the tail goes by the table.
void ScrambleBytes(void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(static_cast<char>(kTurnLow & 0xFF));
  const __m128i mask = _mm_set1_epi8(static_cast<char>(kTurnedMask));
  for (; i + 16 <= count; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Shifts of 16-bit lanes; the masks keep each byte's own bits.
    __m128i up = _mm_andnot_si128(low, _mm_slli_epi16(v, kScrambleTurn));
    __m128i down = _mm_and_si128(low, _mm_srli_epi16(v, 8 - kScrambleTurn));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i),
                     _mm_xor_si128(_mm_or_si128(up, down), mask));
  }
#endif
  for (; i + 8 <= count; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    w = (((w << kScrambleTurn) & ~kTurnLow) | ((w >> (8 - kScrambleTurn)) & kTurnLow)) ^
        kTurnedMaskWord;
    std::memcpy(p + i, &w, 8);
  }
  for (; i < count; ++i) p[i] = kScramble[p[i]];
}

void UnscrambleBytes(void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < count; ++i) p[i] = kUnscramble[p[i]];
}

namespace {

String255 LineBytes(std::string_view line) {
  String255 out = line;
  out += "\r\n";  // cut to 255 with the line end
  return out;
}

}  // namespace

void WriteLine(Stream& stream, std::string_view line) {
  String255 out = LineBytes(line);
  stream.Write(out.data(), static_cast<uint16_t>(out.size()));
  stream.Flush();
}

void AppendLine(std::string& text, std::string_view line) { text.append(LineBytes(line).view()); }

namespace {

// Either the data ended (the read below fails and sets the status, as at
// every end of input) or the line is full: a line end right behind it is its
// own, any other byte begins the next line.
void FinishFullLine(Stream& stream) {
  char c;
  if (!ReadByte(stream, c)) return;
  if (c == kCR) {
    // A CR that ends the data ends this line alone; the next call meets
    // the end, as after any line end.
    if (stream.GetPos() < stream.GetSize()) SkipLineFeed(stream);
  } else if (c != kLF) {
    Unread(stream);
  }
}

// The line whose end is in the buffer, as a view of it: the common case,
// decided on the buffer alone. Empty data() when the line needs the general
// reader: its end is not at hand, a CR is the buffer's last byte, or a line
// past 255 characters is cut.
std::string_view LineInBuffer(BufStream& s, const LineRules& rules, size_t& length, bool* high) {
  std::string_view ahead = s.Ahead();
  size_t i = LineEndIn(ahead, ahead.size(), rules.endOfText, high);
  if (i >= ahead.size() || (!rules.dropPastLimit && i >= 255)) return {};
  length = i;
  size_t next = i + 1;
  if (ahead[i] == kEndOfText) {
    next = i;  // stays, and ends the text
  } else if (ahead[i] == kCR) {
    if (i + 1 == ahead.size()) return {};  // the LF that may follow is not read yet
    if (ahead[i + 1] == kLF) next = i + 2;
  }
  s.Skip(next);
  return ahead.substr(0, std::min<size_t>(i, 255));
}

}  // namespace

std::string_view ReadLineView(BufStream& stream, String255& spill, const LineRules& rules,
                              size_t* length, bool* high) {
  spill.clear();
  size_t whole = 0;
  if (length) *length = 0;
  if (high) *high = false;
  if (stream.status != kStOk) return spill.view();
  bool highInBuffer = false;
  std::string_view line = LineInBuffer(stream, rules, whole, &highInBuffer);
  if (high) *high = !line.data() || highInBuffer;  // a line read in pieces is not looked at
  if (!line.data() && !ReadBufferedLine(stream, spill, rules, whole)) FinishFullLine(stream);
  if (length) *length = whole;
  return line.data() ? line : spill.view();
}

void ReadLine(BufStream& stream, String255& line, const LineRules& rules) {
  std::string_view read = ReadLineView(stream, line, rules);
  if (read.data() != line.data()) line = read;
}

bool AtEndOfText(BufStream& stream) {
  std::string_view ahead = stream.Ahead();
  return ahead.empty() || ahead[0] == kEndOfText;
}

namespace {

constexpr size_t kBlock = kLineBlock;
using ClassifyBlocks = void (*)(const char* p, size_t blocks, LineBlockBits* out);

void ClassifyEachByte(const char* p, size_t blocks, LineBlockBits* out) {
  for (size_t b = 0; b < blocks; ++b, p += kBlock) {
    LineBlockBits m{};
    for (size_t i = 0; i < kBlock; ++i) {
      uint64_t bit = uint64_t{1} << i;
      m.cr |= p[i] == kCR ? bit : 0;
      m.lf |= p[i] == kLF ? bit : 0;
      m.high |= static_cast<unsigned char>(p[i]) >= 0x80 ? bit : 0;
      m.brace |= p[i] == '{' ? bit : 0;
      m.sub |= p[i] == kEndOfText ? bit : 0;
    }
    out[b] = m;
  }
}

#if defined(__GNUC__) && defined(__x86_64__)
void ClassifySse2(const char* p, size_t blocks, LineBlockBits* out) {
  const __m128i cr = _mm_set1_epi8(kCR), lf = _mm_set1_epi8(kLF), brace = _mm_set1_epi8('{'),
                sub = _mm_set1_epi8(kEndOfText);
  auto bits = [](__m128i m, int k) {
    return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * k);
  };
  for (size_t b = 0; b < blocks; ++b, p += kBlock) {
    LineBlockBits m{};
    for (int k = 0; k < 4; ++k) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
      m.cr |= bits(_mm_cmpeq_epi8(v, cr), k);
      m.lf |= bits(_mm_cmpeq_epi8(v, lf), k);
      m.high |= bits(v, k);
      m.brace |= bits(_mm_cmpeq_epi8(v, brace), k);
      m.sub |= bits(_mm_cmpeq_epi8(v, sub), k);
    }
    out[b] = m;
  }
}

__attribute__((target("avx2"))) void ClassifyAvx2(const char* p, size_t blocks,
                                                  LineBlockBits* out) {
  const __m256i cr = _mm256_set1_epi8(kCR), lf = _mm256_set1_epi8(kLF),
                brace = _mm256_set1_epi8('{'), sub = _mm256_set1_epi8(kEndOfText);
  for (size_t b = 0; b < blocks; ++b, p += kBlock) {
    __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    auto bits = [&](__m256i l, __m256i h) __attribute__((target("avx2"))) {
      return static_cast<uint32_t>(_mm256_movemask_epi8(l)) |
             static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(h))) << 32;
    };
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
  for (size_t b = 0; b < blocks; ++b, p += kBlock) {
    __m512i v = _mm512_loadu_si512(p);
    out[b] = {_mm512_cmpeq_epi8_mask(v, cr), _mm512_cmpeq_epi8_mask(v, lf), _mm512_movepi8_mask(v),
              _mm512_cmpeq_epi8_mask(v, brace), _mm512_cmpeq_epi8_mask(v, sub)};
  }
}
#endif

ClassifyBlocks ClassifyFor(ByteSearch form) {
  switch (form) {
#if defined(__GNUC__) && defined(__x86_64__)
    case ByteSearch::kAvx512:
      return ClassifyAvx512;
    case ByteSearch::kAvx2:
      return ClassifyAvx2;
    case ByteSearch::kSse2:
      return ClassifySse2;
#endif
    default:
      return ClassifyEachByte;
  }
}

}  // namespace

bool ByteSearchAvailable(ByteSearch form) {
#if defined(__GNUC__) && defined(__x86_64__)
  switch (form) {
    case ByteSearch::kAvx512:
      return __builtin_cpu_supports("avx512bw");
    case ByteSearch::kAvx2:
      return __builtin_cpu_supports("avx2");
    default:
      return true;
  }
#else
  return form == ByteSearch::kEachByte;
#endif
}

ByteSearch WidestByteSearch() {
  static const ByteSearch widest = [] {
    for (ByteSearch form : {ByteSearch::kAvx512, ByteSearch::kAvx2, ByteSearch::kSse2})
      if (ByteSearchAvailable(form)) return form;
    return ByteSearch::kEachByte;
  }();
  return widest;
}

void ClassifyLineBlocks(const char* p, size_t blocks, LineBlockBits* out, ByteSearch form) {
  ClassifyFor(form)(p, blocks, out);
}

size_t SkipOtherLines(BufStream& stream, char lead, bool stopAtHigh, ByteSearch form) {
  size_t lines = 0;
  WalkLines(
      stream, SIZE_MAX,
      [&](const WalkedLine& line) {
        if ((!line.text.empty() && line.text[0] == lead) || (stopAtHigh && line.High()))
          return false;
        ++lines;
        return true;
      },
      form);
  return lines;
}

void ScrambledStream::Read(void* buffer, uint16_t count) {
  FileStream::Read(buffer, count);
  UnscrambleBytes(buffer, count);
}

void ScrambledStream::Write(const void* buffer, uint16_t count) {
  // Scrambled in a buffer of the stream's own, so the caller's stays as it
  // was (and may be read-only).
  scratch_.assign(static_cast<const char*>(buffer), static_cast<const char*>(buffer) + count);
  ScrambleBytes(scratch_.data(), count);
  FileStream::Write(scratch_.data(), count);
}

int64_t LineStartFrom(FileStream& file, int64_t size, int64_t from, int64_t limit) {
  if (from <= 0) return 0;
  constexpr size_t kLook = 4096;
  char look[kLook + 1];  // a byte more: the one behind a CR
  limit = std::min(limit, size);
  for (int64_t at = from - 1; at < limit; at += kLook) {
    size_t got = 0;
    file.ReadAt(at, look, sizeof look, &got);
    for (size_t i = 0; i < std::min(got, kLook); ++i) {
      if (look[i] == kLF || (look[i] == kCR && (i + 1 == got || look[i + 1] != kLF)))
        return at + static_cast<int64_t>(i) + 1;
    }
    if (got < sizeof look) return size;
  }
  return limit == size ? size : -1;
}

void HoldPart(FileStream& file, int64_t at, int64_t to, BufStream& held) {
  auto size = static_cast<size_t>(std::max<int64_t>(0, to - at));
  size_t got = 0;
  bool failed = false;
  file.ReadAt(at, held.Hold(at, size), size, &got, &failed);
  held.Hold(at, got);
  if (failed) held.NoteReadFailed();  // a failure, not the end of the file
}
