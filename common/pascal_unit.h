// The frame of the Pascal units the compilers write: a comment line, the
// unit heading and the start of its const section; then, after the
// constants, an empty implementation. Lines are CR LF ended as WriteLine
// writes them.
#pragma once

#include <algorithm>
#include <charconv>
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

// One constant's line: two blanks, then prefix and name padded with blanks
// or cut so that "= " begins in column width + 1, the value, ";", CR LF.
// QUILL's lines are 30 columns up to the "=", PHRAC's 52.
inline void AppendPascalConstant(std::string& text, std::string_view prefix, std::string_view name,
                                 size_t width, int64_t value) {
  char line[2 + 255 + 2 + 24 + 3];
  width = std::min<size_t>(std::max<size_t>(width, 2), 2 + 255);
  std::memset(line, ' ', width);
  size_t n = std::min(prefix.size(), width - 2);
  std::memcpy(line + 2, prefix.data(), n);
  size_t m = std::min(name.size(), width - 2 - n);
  std::memcpy(line + 2 + n, name.data(), m);
  char* p = line + width;
  *p++ = '=';
  *p++ = ' ';
  p = std::to_chars(p, line + sizeof line, value).ptr;
  *p++ = ';';
  *p++ = '\r';
  *p++ = '\n';
  text.append(line, static_cast<size_t>(p - line));
}

inline std::string PascalUnitTail() {
  std::string text;
  for (std::string_view line : {"", "implementation", "", "end."}) AppendLine(text, line);
  return text;
}
