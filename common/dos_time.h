// Packed DOS date and time, 16 bits each.
//   date: bits 15..9 year - 1980, bits 8..5 month, bits 4..0 day
//   time: bits 15..11 hours, bits 10..5 minutes, bits 4..0 seconds / 2
#pragma once

#include <cstdint>

struct DosDate {
  int year, month, day;
};
struct DosTime {
  int hour, minute, second;
};

constexpr uint16_t PackDosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr uint16_t PackDosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}
constexpr DosDate UnpackDosDate(uint16_t d) { return {1980 + (d >> 9), (d >> 5) & 0x0F, d & 0x1F}; }
constexpr DosTime UnpackDosTime(uint16_t t) { return {t >> 11, (t >> 5) & 0x3F, (t & 0x1F) * 2}; }
