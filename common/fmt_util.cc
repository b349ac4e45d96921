/*
 * Turns numbers and packed DOS dates and times into text in two stages. The digit functions unpack
 * a value and build a run of digits without separators; the text functions then merge a mask into
 * it to set the separators. Blanks become zeros before the mask goes in, so blanks the mask itself
 * leaves stay blank.
 */
#include "common/fmt_util.h"

#include "common/dos_time.h"
#include "common/str_util.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::string_view kDateMask = "  /  /";
constexpr std::string_view kTimeMask = "  :  :";

String255 TwoDigits(int n) {
  String255 s = IntToStr(n);
  PadLeftInPlace(s, 2);
  SpacesToZeros(s);
  return s;
}

}  // namespace

String255 HexByte(uint8_t b) {
  String255 s;
  s += kHexDigits[b >> 4];
  s += kHexDigits[b & 0x0F];
  return s;
}

String255 HexWord(uint16_t w) {
  return HexByte(static_cast<uint8_t>(w >> 8)) + HexByte(static_cast<uint8_t>(w));
}

String255 HexLong(uint32_t x) {
  return HexWord(static_cast<uint16_t>(x >> 16)) + HexWord(static_cast<uint16_t>(x));
}

// Zeros are filled in after joining: day 5, month 3 of 1995 give " 5 31995", then "05031995", or
// "050395" with the short year.
String255 DateDigits(uint16_t date, uint8_t code) {
  if (date == 0 || date == 0xFFFF) return {};
  DosDate d = UnpackDosDate(date);
  String255 day = PadLeft(IntToStr(d.day), 2);
  String255 month = PadLeft(IntToStr(d.month), 2);
  String255 year = PadLeft(IntToStr(d.year), 4);
  String255 s = day + month;
  s += (code & 0x1F) == kDateShortYear ? year.substr(2, 2) : year.view();
  SpacesToZeros(s);
  return s;
}

String255 TimeDigits(uint16_t time, uint8_t code) {
  uint8_t c = code & 0x1F;
  DosTime t = UnpackDosTime(time);
  bool clock24 = c == kTime24 || c == kTime24Seconds;
  std::string_view suffix;
  int hour = t.hour;
  // Hour 0 becomes 12 am, 12 stays 12 pm and 13 becomes 1 pm.
  if (!clock24) {
    suffix = hour >= 12 ? "pm" : "am";
    if (hour >= 12) hour -= 12;
    if (hour == 0) hour = 12;
  }
  String255 s = TwoDigits(hour) + TwoDigits(t.minute);
  if (c != kTime12 && c != kTime24) s += TwoDigits(t.second);
  s += suffix;
  return s;
}

// A date without digits comes out as the bare mask, so its column keeps the separators.
String255 DateText(uint16_t date, bool longYear) {
  ShortString<15> digits = DateDigits(date, longYear ? kDateLongYear : kDateShortYear);
  String255 d = digits;
  ApplyMask(d, kDateMask, 1);
  return d;
}

String255 TimeText(uint16_t time, bool withSeconds, bool hour24) {
  uint8_t code =
      withSeconds ? (hour24 ? kTime24Seconds : kTime12Seconds) : (hour24 ? kTime24 : kTime12);
  ShortString<10> digits = TimeDigits(time, code);
  String255 t = digits;
  if (withSeconds) {
    ApplyMask(t, kTimeMask, 1);  // the am/pm suffix stays behind the seconds
    return t;
  }
  t.Insert(2, ":");
  return ShortString<10>(t);
}

void ApplyMask(String255& s, std::string_view mask, uint8_t flags) {
  switch (flags >> 4) {
    case 2:
      s = mask + s;
      return;
    case 3:
      s += mask;
      return;
    default:
      break;
  }
  // Merging reads "25121995" with "  /  /" as "25/12/1995": each insertion moves the rest right,
  // so i counts positions in the finished text. Past the end of a short text, the mask's own
  // characters are appended.
  for (size_t i = 0; i < mask.size(); ++i) {
    if (i >= s.size())
      s += mask[i];
    else if (mask[i] != ' ')
      s.Insert(i, mask.substr(i, 1));
  }
}

void SpacesToZeros(String255& s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == ' ') s[i] = '0';
}
