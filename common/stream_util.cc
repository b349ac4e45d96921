#include "common/stream_util.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/byte_forms.h"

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

// Where the line ends among the first n bytes of ahead: the first LF or CR,
// or 1A when it ends the text; n when none is there. One pass for all three,
// 32 bytes a step where the processor compares sixteen at once. high, when
// given, is set when a byte before the end is 80 or above (the line may hold
// UTF-8), in the same pass.
template <bool kEndsText>
size_t LineEndIn(std::string_view ahead, size_t n, bool* high) {
  const char* p = ahead.data();
  constexpr char third = kEndsText ? kEndOfText : kLF;
  unsigned highBits = 0;
  auto found = [&](size_t at) {
    if (high && highBits) *high = true;
    return at;
  };
  for (size_t i = PassOverOthers(p, n, kLF, kCR, third, highBits); i < n; ++i) {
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
// True when turning every byte left by turn bits and masking gives table.
template <typename Table>
constexpr bool TurnsAs(int turn, uint8_t mask, const Table& table) {
  for (int b = 0; b < 256; ++b) {
    auto turned = static_cast<uint8_t>(b << turn | b >> (8 - turn));
    if ((turned ^ mask) != table[b]) return false;
  }
  return true;
}
static_assert(TurnsAs(kScrambleTurn, kTurnedMask, kScramble));

// The way back is one turn too: masking with the turned mask and turning
// the rest of the way round is turning first and masking with the turned
// mask turned as far.
constexpr int kUnscrambleTurn = 8 - kScrambleTurn;
constexpr uint8_t kUnturnedMask =
    static_cast<uint8_t>(kTurnedMask << kUnscrambleTurn | kTurnedMask >> (8 - kUnscrambleTurn));
static_assert(TurnsAs(kUnscrambleTurn, kUnturnedMask, kUnscramble));

// Each byte of the buffer turned left by turn bits and masked: registers
// where the processor has them, words of eight bytes, then the tail by
// the table.
void TurnAndMask(uint8_t* p, size_t count, int turn, uint8_t mask, const uint8_t* table) {
  size_t i = TurnBytes(p, count, turn, mask);
  const uint64_t low = 0x0101010101010101ull * ((1u << turn) - 1);
  const uint64_t maskWord = 0x0101010101010101ull * mask;
  for (; i + 8 <= count; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    w = (((w << turn) & ~low) | ((w >> (8 - turn)) & low)) ^ maskWord;
    std::memcpy(p + i, &w, 8);
  }
  for (; i < count; ++i) p[i] = table[p[i]];
}

}  // namespace

void ScrambleBytes(void* buffer, size_t count) {
  TurnAndMask(static_cast<uint8_t*>(buffer), count, kScrambleTurn, kTurnedMask, kScramble.data());
}

void UnscrambleBytes(void* buffer, size_t count) {
  TurnAndMask(static_cast<uint8_t*>(buffer), count, kUnscrambleTurn, kUnturnedMask,
              kUnscramble.data());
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

ClassifyBlocks ClassifyFor(ByteSearch form) {
  ClassifyBlocks vector = form == ByteSearch::kEachByte ? nullptr : VectorClassifier(form);
  return vector ? vector : ClassifyEachByte;
}

}  // namespace

bool ByteSearchAvailable(ByteSearch form) {
  return form == ByteSearch::kEachByte || VectorFormAvailable(form);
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
