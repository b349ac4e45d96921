#include "common/str_util.h"

#include <cstring>

#include "common/diagnostic.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int32_t StrToInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) return 0;
  if (text[i] == '$') {
    ++i;
    // At most 8 digits fit 32 bits, leading zeros included. The value is taken as a bit pattern,
    // so "$FFFFFFFF" gives -1.
    if (i >= text.size() || text.size() - i > 8) return 0;
    uint32_t v = 0;
    for (; i < text.size(); ++i) {
      int d = HexDigit(text[i]);
      if (d < 0) return 0;
      v = (v << 4) | static_cast<uint32_t>(d);
    }
    if (negative) v = 0u - v;
    return static_cast<int32_t>(v);
  }
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    v = v * 10 + (text[i] - '0');
    // Checked at each digit, so v cannot overflow however long the text is. 2147483648 itself must
    // pass here because "-2147483648" is valid; without the minus sign the range check after the
    // loop turns it into 0.
    if (v > 2147483648LL) return 0;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return 0;
  return static_cast<int32_t>(v);
}

String255 IntToStr(int32_t n) { return String255(std::to_string(n)); }

String255 PadLeft(std::string_view s, uint8_t width) {
  String255 r = s;
  PadLeftInPlace(r, width);
  return r;
}

void PadLeftInPlace(String255& s, uint8_t width) {
  if (s.size() < width) s.Insert(0, std::string(width - s.size(), ' '));
}

String255 PadRight(std::string_view s, uint8_t width) {
  String255 r = s;
  PadRightInPlace(r, width);
  return r;
}

// Unlike PadLeftInPlace this also cuts: a text longer than width loses its end.
void PadRightInPlace(String255& s, uint8_t width) { s.resize(width, ' '); }

String255 UpperCase(std::string_view s) {
  String255 r = s;
  UpperCaseInPlace(r);
  return r;
}

String255 Printable(std::string_view name) { return String255(ControlsShown(name)); }

bool HoldsUtf8(std::string_view s) {
  auto byte = [&s](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto continuation = [&](size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  // Plain ASCII holds no sequence, and most text is all of it: 32 bytes at
  // a time go by while none has its top bit set.
  size_t start = 0;
  for (uint64_t w[4]; start + 32 <= s.size(); start += 32) {
    std::memcpy(w, s.data() + start, 32);
    if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) != 0) break;
  }
  // Starts at the 32-byte block that stopped the loop above, or at the tail shorter than 32 bytes.
  // A failed candidate moves on by one byte only, so a valid sequence right behind a broken one is
  // still found.
  for (size_t i = start; i < s.size(); ++i) {
    // Eight bytes at a time where none has its top bit set: plain ASCII
    // holds no sequence, and most lines are all of it.
    if (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 7;
        continue;
      }
    }
    unsigned char c = byte(i);
    if (c < 0xC2 || c > 0xF4) continue;  // ASCII, a continuation, or no lead byte
    size_t n = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    bool whole = true;
    for (size_t k = 1; k < n && whole; ++k) whole = continuation(i + k);
    if (!whole) continue;
    // No overlong forms, surrogates or code points past U+10FFFF.
    unsigned char second = byte(i + 1);
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) ||
        (c == 0xF0 && second < 0x90) || (c == 0xF4 && second > 0x8F))
      continue;
    return true;
  }
  return false;
}

String255 RepeatChar(char c, uint8_t count) { return String255(std::string(count, c)); }

void ReplaceFirst(String255& s, std::string_view pattern, std::string_view replacement) {
  if (pattern.empty()) return;
  size_t at = s.find(pattern);
  if (at == std::string_view::npos) return;
  // Erasing first makes room, so Insert cuts only what passes 255 characters in the final text.
  // The replacement must not point into s, whose characters move here before Insert reads it.
  s.Erase(at, pattern.size());
  s.Insert(at, replacement);
}
