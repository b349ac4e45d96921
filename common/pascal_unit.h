// The frame of the Pascal units the compilers write: a comment line, the
// unit heading and the start of its const section; then, after the
// constants, an empty implementation. Lines are CR LF ended as WriteLine
// writes them.
#pragma once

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

inline std::string PascalUnitTail() {
  std::string text;
  for (std::string_view line : {"", "implementation", "", "end."}) AppendLine(text, line);
  return text;
}
