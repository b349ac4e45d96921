/*
 * Converts text between UTF-8 and a code page whose upper 128 characters come from a
 * CodePageTable. A caller finds the table with FindCodePage, which may give null, and hands it to
 * either conversion. Utf8ToCodePage and IsUtf8 both decode through NextCharacter, so they agree on
 * what valid UTF-8 is. A conversion that fails records its place and character in the fault, and
 * DescribeCharacter makes message text of a character.
 */
#include "common/codepage.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace {

// Does not check c, so a surrogate would be encoded like any other value. E9 hex takes the
// two-byte form and gives C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The next character of s at i, i moved past it; false for bytes that are
// not UTF-8 (overlong forms and surrogates included).
bool NextCharacter(std::string_view s, size_t& i, char32_t& c) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte sets the length; a continuation byte or one from F8 up gives 0 and is refused. i
  // must be below s.size().
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return false;
  c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) {
    auto next = static_cast<unsigned char>(s[i + k]);
    if ((next >> 6) != 2) return false;
    c = c << 6 | (next & 0x3F);
  }
  // The least character each length may carry, indexed by n: C0 80 decodes to 0, below 80 hex, and
  // is refused as overlong.
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  i += n;
  return true;
}

}  // namespace

const CodePageTable* FindCodePage(int number) {
  for (const CodePageTable& t : kCodePageTables)
    if (t.number == number) return &t;
  return nullptr;
}

std::string CodePageList() {
  std::string out;
  for (const CodePageTable& t : kCodePageTables)
    out += (out.empty() ? "" : ", ") + std::to_string(t.number);
  return out;
}

bool Utf8ToCodePage(std::string_view utf8, const CodePageTable& page, std::string& out,
                    CodePageFault& fault) {
  // The page's upper half turned round, character to byte. Entries of 0 are left out, and where
  // two bytes share a character the lower byte is kept.
  std::unordered_map<char32_t, char> bytes;
  for (int i = 0; i < 128; ++i)
    if (page.upper[i] != 0) bytes.emplace(page.upper[i], static_cast<char>(0x80 + i));
  out.clear();
  out.reserve(utf8.size());
  uint32_t line = 1, column = 1;
  for (size_t i = 0; i < utf8.size(); ++column) {
    char32_t c = 0;
    if (!NextCharacter(utf8, i, c)) {
      fault = {line, column, 0};
      return false;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      if (c == '\n') {
        ++line;
        // The loop header adds 1 even after continue, so the next line starts at column 1.
        column = 0;
      }
      continue;
    }
    auto it = bytes.find(c);
    if (it == bytes.end()) {
      fault = {line, column, c};
      return false;
    }
    out += it->second;
  }
  return true;
}

std::string CodePageToUtf8(std::string_view bytes, const CodePageTable& page) {
  std::string out;
  out.reserve(bytes.size());
  for (char b : bytes) {
    auto u = static_cast<unsigned char>(b);
    char32_t c = u < 0x80 ? u : page.upper[u - 0x80];
    AppendUtf8(out, c == 0 ? U'\xFFFD' : c);
  }
  return out;
}

bool IsUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    // Eight ASCII bytes at a time (none with its high bit).
    for (uint64_t w; i + 8 <= bytes.size() &&
                     (std::memcpy(&w, bytes.data() + i, 8), (w & 0x8080808080808080ull) == 0);)
      i += 8;
    // The eight-byte steps can end exactly at the end, where NextCharacter would have no byte to
    // read.
    if (i == bytes.size()) break;
    char32_t c = 0;
    if (!NextCharacter(bytes, i, c)) return false;
  }
  return true;
}

std::string DescribeCharacter(char32_t c) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  std::string out = code;
  // Control characters, 80 to 9F hex included, are given by code alone, so none reaches the
  // message.
  if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)) {
    out += " '";
    AppendUtf8(out, c);
    out += "'";
  }
  return out;
}
