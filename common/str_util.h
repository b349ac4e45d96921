// Short-string operations shared by the tools: decimal conversions, padding,
// ASCII case changes, trimming, runs of one character and replacing the first
// occurrence of a pattern. Only the letters a-z and A-Z ever change case;
// results are cut to 255 characters and nothing fails.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/short_string.h"
#include "host/dos_case.h"

// Decimal, or "$" and hexadecimal, with optional leading spaces and sign;
// any malformed text, or a decimal value out of the 32-bit range, gives 0.
int32_t StrToInt(std::string_view text);
String255 IntToStr(int32_t n);

String255 PadLeft(std::string_view s, uint8_t width);  // only lengthens
void PadLeftInPlace(String255& s, uint8_t width);
String255 PadRight(std::string_view s, uint8_t width);  // exactly width
void PadRightInPlace(String255& s, uint8_t width);

String255 UpperCase(std::string_view s);
template <std::size_t L>
void UpperCaseInPlace(ShortString<L>& s) {
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = UpperChar(s[i]);
}

// A name as a terminal may show it: control characters (below 20 hex, and
// 7F) as '?', so that a name from a file can neither steer the terminal nor
// break a table.
String255 Printable(std::string_view name);

// Without the spaces and NUL characters at both ends; tabs stay.
inline std::string_view Trimmed(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\0'; };
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  return s;
}
String255 RepeatChar(char c, uint8_t count);
// True when the text holds a well-formed UTF-8 sequence of two to four
// bytes: text written in UTF-8 rather than in the DOS code page.
bool HoldsUtf8(std::string_view s);
// Replaces the leftmost occurrence of pattern (case-sensitive) by replacement.
void ReplaceFirst(String255& s, std::string_view pattern, std::string_view replacement);
