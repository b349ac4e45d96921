// The BMP bitmap's heads, as far as the kit reads them (little-endian):
//
//   file head     "BM" (2), file size (4), reserved (4), pixel offset (4)
//   info head     its size (4), width (4), height (4, negative: stored top
//                 row first), planes (2), bits per pixel (2), compression (4),
//                 ... ; the colour table follows the info head
//
// Rows are stored bottom row first unless the height is negative, each
// padded to a multiple of 4 bytes.
#pragma once

#include <cstdint>

#include "common/little_endian.h"

constexpr int kBmpFileHeadSize = 14;
constexpr int kBmpHeaderBytes = 30;  // up to the bits per pixel: what the readers need
constexpr int kBmpHeadWithCompression = kBmpHeaderBytes + 4;

struct BmpHead {
  bool signature = false;  // "BM"
  uint32_t pixelOffset = 0;
  uint32_t infoSize = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bitsPerPixel = 0;
  uint32_t compression = 0;  // only when the bytes reach it

  // p holds kBmpHeaderBytes bytes, or kBmpHeadWithCompression with
  // withCompression.
  void Decode(const unsigned char* p, bool withCompression = false) {
    signature = p[0] == 'B' && p[1] == 'M';
    pixelOffset = GetLong(p + 10);
    infoSize = GetLong(p + 14);
    width = static_cast<int32_t>(GetLong(p + 18));
    height = static_cast<int32_t>(GetLong(p + 22));
    bitsPerPixel = GetWord(p + 28);
    compression = withCompression ? GetLong(p + 30) : 0;
  }
  // Rows as stored, whichever way they run.
  int64_t Rows() const { return height < 0 ? -static_cast<int64_t>(height) : height; }
  bool TopRowFirst() const { return height < 0; }
};
