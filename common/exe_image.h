// The DOS executable image that an archive or a resource container may
// follow: "MZ", then at offset 2 the bytes used in the last 512-byte page (0
// for a full page) and at offset 4 the number of pages, the last included.
// What follows the image begins where the image ends.
#pragma once

#include <cstdint>

#include "common/little_endian.h"

constexpr char kExeSignature[] = "MZ";
constexpr int kExeSizeFields = 6;  // the signature and the two size fields

// Where the image of the header's first kExeSizeFields bytes ends; negative
// for a header that describes no image (no pages, yet a last page).
inline int64_t ExeImageEnd(const unsigned char* header) {
  int64_t lastPage = GetWord(header + 2);
  int64_t pages = GetWord(header + 4);
  return lastPage == 0 ? pages * 512 : (pages - 1) * 512 + lastPage;
}
