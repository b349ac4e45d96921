// Readers of uncompressed BMP bitmaps (14-byte file header and 40-byte
// information header) into the two image forms the VIF formats store:
//
//   RasterImage     one colour index per byte, from 8-bit bitmaps, at most
//                   65,530 pixels;
//   BitplanedImage  four bit planes from 4-bit bitmaps: plane k holds bit k
//                   of every pixel, rows of (width + 7) / 8 bytes, the
//                   leftmost pixel in the top bit, bits past the width 0.
//
// Rows are turned over (bitmaps store the bottom row first), so images hold
// their top row first; a bitmap stored top row first (negative height) is
// read as it stands. The colour table is never read. Pixels past the end of
// a truncated file are 0.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "imgconv/bmp_format.h"
#include "imgconv/vif_format.h"

constexpr int32_t kMaxRasterPixels = 65530;
constexpr uint16_t kMaxPlaneRowBytes = 255;  // widths up to 2040 pixels
constexpr int32_t kMaxPlaneSize = 65535;

struct RasterImage {
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t kind = 1;
  std::vector<uint8_t> pixels;  // width * height, top row first
};

struct BitplanedImage {
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t kind = 2;
  std::array<std::vector<uint8_t>, 4> planes;  // S bytes each

  uint16_t RowBytes() const { return static_cast<uint16_t>(VifRowBytes(width)); }
  uint16_t PlaneSize() const { return static_cast<uint16_t>(VifPlaneSize(width, height)); }
};

// The bitmap is a file the directory search found, opened as the host
// spells it.
//
// Null when the file cannot be opened, is shorter than 30 bytes, has a
// negative width or more than 65,530 pixels; why, when given, then says
// which. Prints nothing.
std::unique_ptr<RasterImage> LoadRasterBmp(const host::HostPath& path, std::string* why = nullptr);
// The same from a bitmap already open (read from its start).
class BufStream;
std::unique_ptr<RasterImage> LoadRasterBmp(BufStream& file, std::string* why = nullptr);
// The same into an image of the caller's, whose room is used again: false
// where the others give null.
bool ReadRasterBmp(BufStream& file, RasterImage& image, std::string* why = nullptr);

// Null when the file cannot be opened, has a negative width, is wider than
// 2040 pixels or needs planes of more than 65,535 bytes. Prints the four
// diagnostic lines ("sy=", "bx=", "xsize=", "ysize=") unless the image is
// empty. Pixels are taken from 4-bit bitmaps only; other depths give blank
// planes of the right size.
std::unique_ptr<BitplanedImage> LoadBitplanedBmp(const host::HostPath& path,
                                                 std::string* why = nullptr);
std::unique_ptr<BitplanedImage> LoadBitplanedBmp(BufStream& file, std::string* why = nullptr);
// The same into an image used again from bitmap to bitmap; planeLines, when
// given, takes the four lines (each ending in CR LF) in place of the
// console, for a caller that shows them once the picture is written.
bool ReadBitplanedBmp(BufStream& file, BitplanedImage& image, std::string* why = nullptr,
                      std::string* planeLines = nullptr);

// The buffer the readers read a bitmap through: 60 KiB, so that a 640 x 480
// bitmap of 16 colours takes three reads.
constexpr uint16_t kBmpReadBuffer = 61440;
// The buffer for a bitmap whose size is known: the whole file, read in one
// call, up to 320 KiB (more than the largest bitmap either VIF version
// takes in, 65,535 bytes of each of four planes from 4-bit pixels).
constexpr size_t BmpReadBufferFor(int64_t fileSize) {
  return fileSize <= 0 ? kBmpReadBuffer : static_cast<size_t>(std::min<int64_t>(fileSize, 327680));
}

// Sets the bits of colour (0..15) for pixel x of a row in the planes: the
// rule the readers' row spreading follows, pixel by pixel. Only the tests
// call it; the readers spread whole rows at once.
void SetPlanePixel(BitplanedImage& image, uint16_t row, uint16_t x, uint8_t colour);

// One row's plane bytes from its 4-bit pixels, two a byte, high nibble
// first: packed holds 4 * rowBytes bytes, and byte j of planes[k] gets bit
// k of pixels 8j to 8j + 7, the first in the top bit. PackPlaneRow takes the
// processor's bit extraction where it is fast, PackPlaneRowTables is the
// table form every processor runs; both give the same bytes.
void PackPlaneRow(const uint8_t* packed, size_t rowBytes, uint8_t* const planes[4]);
void PackPlaneRowTables(const uint8_t* packed, size_t rowBytes, uint8_t* const planes[4]);
// The bit-extraction form (planes_x86.cc; planes_portable.cc elsewhere):
// false, and planes untouched, where the processor has none that is fast.
bool PackPlaneRowExtracting(const uint8_t* packed, size_t rowBytes, uint8_t* const planes[4]);
