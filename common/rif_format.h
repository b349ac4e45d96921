// The resource container format (little-endian throughout):
//
//   [DOS executable image and its overlay blocks ("FB", 2 bytes, a 32-bit
//    size, that many bytes), which the container then follows]
//   header   "RIF" 1A, format 2, eleven zero bytes                16 bytes
//   entries  back to back up to the end of the file, each:
//     signature   4  "ROB:"
//     type        1  the kind's code (kResourceKinds)
//     flags       1  bit 4 (10 hex): left out of the directory
//     extra       1  carried, not interpreted
//     id          2  the identifier the application knows it by
//     size        4  data bytes
//     unused      6  0 here
//     name       17  a length byte (0 to 16) and 16 positions
//     data           size bytes
//
// There is no index: readers walk the entries from the first to the end of
// the file. The reader (ResourceFile, which the help compiler looks names
// up in), the writer (kmt rif) and kmt's reports all take the layout from
// here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/little_endian.h"

constexpr char kResourceSignature[] = "RIF\x1a";
constexpr char kResourceEntrySignature[] = "ROB:";
constexpr char kOverlaySignature[] = "FB";
constexpr int kResourceHeaderSize = 16;
constexpr int kResourceEntryHeaderSize = 36;
constexpr int kOverlayHeadSize = 8;  // signature, two bytes not looked at, size
constexpr uint8_t kResourceFormat = 2;
constexpr uint8_t kResourceHiddenFlag = 0x10;
constexpr size_t kResourceNameLimit = 16;
// Entry positions are kept as signed 32-bit offsets.
constexpr int64_t kMaxResourceOffset = INT32_MAX;

// The kinds in the order of their type codes (0 to 5): the manifest's word
// for each, and the type name the container module carries (only carried,
// never read).
struct ResourceKind {
  const char* word;
  const char* typeName;
};
inline constexpr ResourceKind kResourceKinds[6] = {{"binary", "Binary  "}, {"image", "Image   "},
                                                   {"sound", "Sound   "},  {"font", "Font    "},
                                                   {"mouse", "Mouse   "},  {"palette", "Palette "}};

// The 16-byte header of a container this kit writes.
inline void EncodeResourceHeader(unsigned char* p) {
  std::memset(p, 0, kResourceHeaderSize);
  std::memcpy(p, kResourceSignature, 4);
  p[4] = kResourceFormat;
}

inline bool IsResourceHeader(const unsigned char* p) {
  return std::memcmp(p, kResourceSignature, 4) == 0;
}

struct ResourceHead {
  uint8_t type = 0;
  uint8_t flags = 0;
  uint8_t extra = 0;
  uint16_t id = 0;
  uint32_t size = 0;
  uint8_t nameLength = 0;  // as stored; readers keep at most 16
  char name[kResourceNameLimit] = {};

  // False when the bytes do not begin with the entry signature.
  bool Decode(const unsigned char* p) {
    if (std::memcmp(p, kResourceEntrySignature, 4) != 0) return false;
    type = p[4];
    flags = p[5];
    extra = p[6];
    id = GetWord(p + 7);
    size = GetLong(p + 9);
    nameLength = p[19];
    std::memcpy(name, p + 20, kResourceNameLimit);
    return true;
  }
  void Encode(unsigned char* p) const {
    std::memset(p, 0, kResourceEntryHeaderSize);
    std::memcpy(p, kResourceEntrySignature, 4);
    p[4] = type;
    p[5] = flags;
    p[6] = extra;
    PutWord(p + 7, id);
    PutLong(p + 9, size);
    p[19] = nameLength;
    std::memcpy(p + 20, name, kResourceNameLimit);
  }
  std::string_view Name() const {
    return {name, nameLength < kResourceNameLimit ? nameLength : kResourceNameLimit};
  }
  bool Hidden() const { return flags & kResourceHiddenFlag; }
};
