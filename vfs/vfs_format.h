// The VFS archive format (little-endian throughout):
//
//   [DOS executable whose load image ends where the archive begins]
//   header   "VFS" 1A, version 1, three reserved bytes          8 bytes
//   entries  back to back up to the end of the file, each:
//     size        4  data bytes, kept below 2^31
//     time        2  packed DOS time the entry was created
//     date        2  packed DOS date
//     check       4  CRC-32 register of the data, no final inversion
//     reserved    1  0
//     nameLength  1
//     name           nameLength bytes, backslashes between directories
//     data           size bytes, stored as they are
//
// There is no index: readers walk the entries from the first to the end of
// the file. An entry being written holds size 0 and check 0 until closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/dos_time.h"
#include "common/little_endian.h"

constexpr char kVfsMagic[] = "VFS\x1a";
constexpr uint8_t kVfsVersion = 1;
constexpr int kVfsHeaderSize = 8;
constexpr int kEntryHeadSize = 14;
constexpr int64_t kMaxVfsOffset = INT32_MAX;  // offsets are signed 32-bit
// Entry names are DOS paths: the readers keep 79 characters of a name.
constexpr size_t kMaxEntryName = 79;

struct EntryHead {
  uint32_t size = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t check = 0;
  uint8_t reserved = 0;
  uint8_t nameLength = 0;

  void Decode(const unsigned char* p) {
    size = GetLong(p);
    time = GetWord(p + 4);
    date = GetWord(p + 6);
    check = GetLong(p + 8);
    reserved = p[12];
    nameLength = p[13];
  }
  void Encode(unsigned char* p) const {
    PutLong(p, size);
    PutWord(p + 4, time);
    PutWord(p + 6, date);
    PutLong(p + 8, check);
    p[12] = reserved;
    p[13] = nameLength;
  }
};

// The marks a killed run leaves on the head of the entry it was writing:
// size and check 0 (no complete entry has both: the check of no data is
// FFFFFFFF), the reserved byte 0, a stored name and a time and date that
// are one. Any other head of size and check 0 is damage.
inline bool IsUnfinishedHead(const EntryHead& h, const unsigned char* name) {
  if (h.size != 0 || h.check != 0 || h.reserved != 0 || h.nameLength == 0) return false;
  for (int i = 0; i < h.nameLength; ++i)
    if (name[i] < 0x20 || name[i] == 0x7F) return false;
  DosDate d = UnpackDosDate(h.date);
  DosTime t = UnpackDosTime(h.time);
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31 && t.hour < 24 &&
         t.minute < 60 && t.second < 60;
}
