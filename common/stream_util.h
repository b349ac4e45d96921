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
// For a reader under the help compiler's rules that wants only the lines
// that begin with lead: from the beginning of a line, passes over the whole
// lines in the buffer that begin with another byte, and says how many there
// were. It stops before a line that begins with lead, one that may be longer
// than 255 characters (the cut makes more lines of it), one with a byte of 80
// or above when stopAtHigh is set, and where the buffered bytes no longer
// show where a line ends; the line reader goes on from there. The buffer is
// never filled here.
// The search goes 64 bytes a step, with the widest compares the processor
// has; the forms apart are for the tests.
size_t SkipOtherLines(BufStream& stream, char lead, bool stopAtHigh);
enum class ByteSearch { kEachByte, kSse2, kAvx2, kAvx512 };
bool ByteSearchAvailable(ByteSearch form);
size_t SkipOtherLines(BufStream& stream, char lead, bool stopAtHigh, ByteSearch form);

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
