// Fixed-width texts of numbers and packed DOS dates and times: upper-case
// hexadecimal of 8, 16 and 32 bits, day/month/year dates and hour:minute
// times, built from digit strings and a mask as the tools print them.
#pragma once

#include <cstdint>

#include "common/short_string.h"

String255 HexByte(uint8_t b);
String255 HexWord(uint16_t w);
String255 HexLong(uint32_t x);

// Format codes (low 5 bits count).
enum FormatCode : uint8_t {
  kDateShortYear = 12,  // DDMMYY
  kDateLongYear = 13,   // DDMMYYYY
  kTime12 = 14,         // HHMM am/pm
  kTime12Seconds = 15,  // HHMMSS am/pm
  kTime24 = 16,         // HHMM
  kTime24Seconds = 17,  // HHMMSS
};

String255 DateDigits(uint16_t date, uint8_t code);  // empty for 0 and FFFF
String255 TimeDigits(uint16_t time, uint8_t code);
String255 DateText(uint16_t date, bool longYear);
String255 TimeText(uint16_t time, bool withSeconds, bool hour24);

// Mode in the high nibble of flags: 2 puts the mask in front, 3 behind;
// any other mode merges the text into the mask's space positions.
void ApplyMask(String255& s, std::string_view mask, uint8_t flags);
void SpacesToZeros(String255& s);
