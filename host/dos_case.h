// The one case fold of the kit, DOS's for names and text: A to Z and a to z
// only; every other byte (accents of any code page, UTF-8) stays as it is.
// Header-only, so that every layer and program folds the same way.
#pragma once

#include <string>
#include <string_view>

constexpr char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
constexpr char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

inline std::string UpperAscii(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = UpperChar(c);
  return u;
}
