// Line I/O over byte streams and the tools' own file streams.
//
// WriteLine writes a line and CR LF and flushes; ReadLine reads one line.
// TextFileStream is a buffered file stream with WriteLine; ScrambledStream is
// a plain file stream whose bytes pass through the byte scrambler, so that
// callers see plain bytes and the file holds scrambled ones.
//
// The scrambler is part of the help file and language file formats: a byte is
// rotated left by kScrambleRotation bits, XORed with kScrambleMask and rotated
// left again; unscrambling rotates right, XORs and rotates right again. Every
// reader of those files must use the same two constants.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/short_string.h"
#include "common/stream.h"

constexpr int kScrambleRotation = 3;
constexpr uint8_t kScrambleMask = 0xA5;

constexpr uint8_t ScrambleByte(uint8_t b) {
  auto rotl = [](uint8_t v) {
    return static_cast<uint8_t>((v << kScrambleRotation) | (v >> (8 - kScrambleRotation)));
  };
  return rotl(static_cast<uint8_t>(rotl(b) ^ kScrambleMask));
}
constexpr uint8_t UnscrambleByte(uint8_t b) {
  auto rotr = [](uint8_t v) {
    return static_cast<uint8_t>((v >> kScrambleRotation) | (v << (8 - kScrambleRotation)));
  };
  return rotr(static_cast<uint8_t>(rotr(b) ^ kScrambleMask));
}

void ScrambleBytes(void* buffer, size_t count);
void UnscrambleBytes(void* buffer, size_t count);

// The line, CR and LF, cut to 255 bytes, then a flush.
void WriteLine(Stream& stream, std::string_view line);
// The same bytes appended to text, for writers that collect their lines.
void AppendLine(std::string& text, std::string_view line);

// The one line reader of the kit, over the buffered stream.
//
// A line ends at CR LF, at a lone LF, or at a lone CR (the byte after it is
// kept). A line holds at most 255 characters; what happens to a longer one,
// and whether the byte 1A ends the text, are the two rules in which the
// compilers differ:
// - the help compiler cuts a longer line at 255 and its 256th byte begins the
//   next line, except that a line end right behind the 255th character
//   belongs to the line; 1A is a character like any other;
// - the language compiler passes over the characters past the 255th, and 1A
//   ends the text: a line stops before it, it is never consumed, and
//   AtEndOfText is true from there on.
// At the end of the data the stream's status turns non-zero; input that ends
// with a line end gives one more, empty, line.
struct LineRules {
  bool dropPastLimit = false;  // characters past the 255th are passed over
  bool endOfText = false;      // the byte 1A ends the text
};
void ReadLine(BufStream& stream, String255& line, const LineRules& rules = {});
// The same line without a copy where it can be had: a view of the stream's
// buffer when the whole line is there, else of spill, into which it was
// read. The view holds until the next read from the stream. length, when
// given, is how many characters the line held before the characters past
// the 255th were passed over. high, when given, is false only when no byte of
// the line is 80 or above (it cannot hold UTF-8), found in the search for its
// end.
std::string_view ReadLineView(BufStream& stream, String255& spill, const LineRules& rules = {},
                              size_t* length = nullptr, bool* high = nullptr);
// True at the end of the data, or before a 1A.
bool AtEndOfText(BufStream& stream);
// The searches for line ends that go 64 bytes a step, with the widest
// compares the processor has; the forms apart are for the tests.
enum class ByteSearch { kEachByte, kSse2, kAvx2, kAvx512 };
bool ByteSearchAvailable(ByteSearch form);
ByteSearch WidestByteSearch();

// The bulk companion of the line reader: from the current position (the
// beginning of a line) on, hands take each whole line it finds in the
// buffer, and moves the stream past each line take accepts (take returns
// true). It stops before a line take refuses, before one that may be longer
// than 255 characters, at the first most bytes, and where the buffered bytes
// no longer show where a line ends; the line reader goes on from there. It
// never fills the buffer, and never reaches the end of the data: a line it
// gives has a byte behind it. The lines are those of either rule of the
// line reader, but for the byte 1A: a reader under the language compiler's
// rule refuses a line that may hold one.
struct LineBlockBits;
struct WalkedLine {
  std::string_view text;  // a view of the buffer
  // Each false only when the line holds no such byte, worked out when asked
  // (within take: the bits are the walk's own):
  bool High() const;   // 80 or above
  bool Brace() const;  // 7B
  bool Sub() const;    // 1A

  const LineBlockBits* bits;  // of the block where the line ends
  uint64_t inLine;            // the line's bits there
  uint64_t before;            // the marks of its bytes in the blocks before (Marks)
};
template <typename Take>
void WalkLines(BufStream& stream, size_t most, Take&& take, ByteSearch form = WidestByteSearch());

// For a reader that wants only the lines that begin with lead: passes over
// the lines WalkLines finds that begin with another byte, and over those
// with a byte of 80 or above only when stopAtHigh is false; how many.
size_t SkipOtherLines(BufStream& stream, char lead, bool stopAtHigh,
                      ByteSearch form = WidestByteSearch());

// For reading a file in parts side by side: where the first line that
// begins at from or after it begins in file (size bytes), after an LF or a
// CR that no LF follows, which end any line however long; size at the end
// of the file, -1 when no line ends before limit.
int64_t LineStartFrom(FileStream& file, int64_t size, int64_t from, int64_t limit);
// The bytes of file from at to to, read at their position, into held; a
// file that came up short gives what it has.
void HoldPart(FileStream& file, int64_t at, int64_t to, BufStream& held);

class TextFileStream : public BufStream {
 public:
  TextFileStream(std::string_view fileName, uint16_t mode, uint16_t bufferSize = kDefaultBufferSize)
      : BufStream(fileName, mode, bufferSize) {}
  TextFileStream(const host::HostPath& path, uint16_t mode,
                 uint16_t bufferSize = kDefaultBufferSize)
      : BufStream(path, mode, bufferSize) {}
  explicit TextFileStream(host::FileHandle adopted, uint16_t bufferSize = kDefaultBufferSize)
      : BufStream(adopted, bufferSize) {}
  virtual void WriteLine(std::string_view line) { ::WriteLine(*this, line); }
};

class ScrambledStream : public FileStream {
 public:
  using FileStream::FileStream;
  void Read(void* buffer, uint16_t count) override;
  void Write(const void* buffer, uint16_t count) override;

 private:
  std::vector<char> scratch_;
};

// The bytes that end lines, and the one that ends a text under its rule.
constexpr char kCR = '\r', kLF = '\n', kEndOfText = 0x1A;

// The bits of 64 bytes that WalkLines looks at: CR, LF, 80 or above, 7B, 1A.
constexpr size_t kLineBlock = 64;
struct LineBlockBits {
  uint64_t cr, lf, high, brace, sub;
};
void ClassifyLineBlocks(const char* p, size_t blocks, LineBlockBits* out, ByteSearch form);
// Which of high (1), brace (2) and sub (4) the bytes of part hold.
inline uint64_t Marks(const LineBlockBits& m, uint64_t part) {
  return uint64_t{(m.high & part) != 0} | uint64_t{(m.brace & part) != 0} << 1 |
         uint64_t{(m.sub & part) != 0} << 2;
}
inline bool WalkedLine::High() const { return (before & 1) || (bits->high & inLine); }
inline bool WalkedLine::Brace() const { return (before & 2) || (bits->brace & inLine); }
inline bool WalkedLine::Sub() const { return (before & 4) || (bits->sub & inLine); }

template <typename Take>
void WalkLines(BufStream& stream, size_t most, Take&& take, ByteSearch form) {
  std::string_view ahead = stream.Buffered().substr(0, most);
  const char* p = ahead.data();
  size_t start = 0;     // where the line being looked at begins
  uint64_t before = 0;  // the marks of the line's bytes before this block, as below
  // Each block has a byte behind it, so that a CR at its end is known to be
  // a line end alone or the first byte of CR LF.
  size_t blocks = ahead.empty() ? 0 : (ahead.size() - 1) / kLineBlock;
  // A few blocks first, as a reader often stops soon, then more at once.
  size_t atOnce = 4;
  LineBlockBits bits[16];
  for (size_t done = 0; done < blocks; atOnce = 16) {
    size_t count = std::min(atOnce, blocks - done);
    ClassifyLineBlocks(p + done * kLineBlock, count, bits, form);
    for (size_t b = 0; b < count; ++b) {
      size_t block = (done + b) * kLineBlock;
      const LineBlockBits& m = bits[b];
      uint64_t lfBehind = m.lf >> 1 | uint64_t{p[block + kLineBlock] == '\n'} << 63;
      uint64_t ends = m.lf | (m.cr & ~lfBehind);  // each line end's last byte
      unsigned from = 0;                          // where the line begins in the block
      for (; ends; ends &= ends - 1) {
        unsigned end = static_cast<unsigned>(std::countr_zero(ends));
        size_t at = block + end;
        if (at - start > 255) {
          stream.Skip(start);
          return;
        }
        uint64_t upToEnd = end == 63 ? ~uint64_t{0} : (uint64_t{2} << end) - 1;
        uint64_t inLine = upToEnd & ~uint64_t{0} << from;  // from is below 64 here
        size_t length = at - start - (p[at] == '\n' && at > start && p[at - 1] == '\r');
        if (!take(WalkedLine{std::string_view(p + start, length), &m, inLine, before})) {
          stream.Skip(start);
          return;
        }
        start = at + 1;
        from = end + 1;
        before = 0;
      }
      if (from < 64) before |= Marks(m, ~uint64_t{0} << from);
      if (block + kLineBlock - start > 255) {  // a line too long to take here
        stream.Skip(start);
        return;
      }
    }
    done += count;
  }
  stream.Skip(start);
}
