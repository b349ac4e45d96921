// The frame of the Pascal units the compilers write: a comment line, the
// unit heading and the start of its const section; then, after the
// constants, an empty implementation. Lines are CR LF ended as WriteLine
// writes them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/stream_util.h"

inline std::string PascalUnitHead(std::string_view comment, std::string_view unitName) {
  std::string text;
  AppendLine(text, comment);
  AppendLine(text, "");
  AppendLine(text, std::string("unit ") + std::string(unitName) + ";");
  for (std::string_view line : {"", "interface", "", "const", ""}) AppendLine(text, line);
  return text;
}

// The most a constant's line takes, and the room FormatPascalConstant
// writes in: it may fill up to kPascalConstantRoom bytes, though only the
// count it gives counts.
constexpr size_t kPascalConstantMax = 2 + 255 + 2 + 20 + 3;
constexpr size_t kPascalConstantRoom = kPascalConstantMax + 64;

// The decimal digits of value (a "-" first when it is negative) at out;
// the byte after them. The count of digits comes first, from the number's
// bits, and the digits go to their places two at a time from the right.
inline char* FormatDecimal(char* out, int64_t value) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  static constexpr uint64_t kPowers[] = {1,
                                         10,
                                         100,
                                         1000,
                                         10000,
                                         100000,
                                         1000000,
                                         10000000,
                                         100000000,
                                         1000000000,
                                         10000000000,
                                         100000000000,
                                         1000000000000,
                                         10000000000000,
                                         100000000000000,
                                         1000000000000000,
                                         10000000000000000,
                                         100000000000000000,
                                         1000000000000000000,
                                         10000000000000000000u};
  if (value < 0) *out++ = '-';
  uint64_t u = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // 1233 / 4096 is just over log10(2): an estimate that is at most one short.
  auto digits = static_cast<size_t>((std::bit_width(u | 1) * 1233) >> 12);
  digits += digits < 20 && u >= kPowers[digits];
  digits += digits == 0;
  char* end = out + digits;
  char* p = end;
  for (; u >= uint64_t{1} << 32; u /= 100) std::memcpy(p -= 2, kPairs + u % 100 * 2, 2);
  // The rest in 32 bits, where a division by 100 is a shorter multiply.
  auto v = static_cast<uint32_t>(u);
  for (; v >= 100; v /= 100) std::memcpy(p -= 2, kPairs + v % 100 * 2, 2);
  if (v >= 10)
    std::memcpy(p - 2, kPairs + v * 2, 2);
  else
    p[-1] = static_cast<char>('0' + v);
  return end;
}

// One constant's line: two blanks, then prefix and name padded with blanks
// or cut so that "= " begins in column width + 1, the value, ";", CR LF,
// written at out (kPascalConstantRoom bytes of room); its length.
// QUILL's lines are 30 columns up to the "=", PHRAC's 52.
inline size_t FormatPascalConstant(char* out, std::string_view prefix, std::string_view name,
                                   size_t width, int64_t value) {
  static constexpr char kBlanks[64] = {
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  width = std::min<size_t>(std::max<size_t>(width, 2), 2 + 255);
  // Blanks a fixed 64 at a time, the common widths in one copy.
  for (size_t at = 0; at < width; at += sizeof kBlanks)
    std::memcpy(out + at, kBlanks, sizeof kBlanks);
  size_t n = std::min(prefix.size(), width - 2);
  std::memcpy(out + 2, prefix.data(), n);
  size_t m = std::min(name.size(), width - 2 - n);
  std::memcpy(out + 2 + n, name.data(), m);
  char* p = out + width;
  *p++ = '=';
  *p++ = ' ';
  p = FormatDecimal(p, value);
  std::memcpy(p, ";\r\n", 3);
  return static_cast<size_t>(p + 3 - out);
}

inline void AppendPascalConstant(std::string& text, std::string_view prefix, std::string_view name,
                                 size_t width, int64_t value) {
  char line[kPascalConstantRoom];
  text.append(line, FormatPascalConstant(line, prefix, name, width, value));
}

inline std::string PascalUnitTail() {
  std::string text;
  for (std::string_view line : {"", "implementation", "", "end."}) AppendLine(text, line);
  return text;
}
