#include "imgconv/bmp_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/little_endian.h"
#include "common/stream.h"
#include "host/host.h"

namespace {

// The fields the readers use: the pixel data offset, width, height and
// bits per pixel. A failed read leaves zeros.
BmpHead ReadHeader(Stream& file) {
  unsigned char raw[kBmpHeaderBytes] = {};
  file.Read(raw, kBmpHeaderBytes);
  BmpHead h;
  if (file.status == kStOk) h.Decode(raw);
  return h;
}

// Image row of the n-th row stored in the file.
uint16_t ImageRow(uint32_t n, uint16_t height, bool topDown) {
  return static_cast<uint16_t>(topDown ? n : height - 1 - n);
}

// For a byte of two 4-bit pixels (high nibble first), byte k of the entry
// holds the two pixels' bit k, the first pixel's in bit 1. Four such
// entries, shifted into place, give one byte of each of the four planes.
constexpr std::array<uint32_t, 256> MakeSpread() {
  std::array<uint32_t, 256> t{};
  for (uint32_t b = 0; b < 256; ++b)
    for (uint32_t k = 0; k < 4; ++k)
      t[b] |= ((((b >> (4 + k)) & 1) << 1) | ((b >> k) & 1)) << (8 * k);
  return t;
}
constexpr auto kSpread = MakeSpread();

// Sets the planes' bytes of one row from its packed 4-bit pixels (four
// bytes for each plane byte, zero past the pixels read), as SetPlanePixel
// would pixel by pixel: bits past the width stay 0.
void SpreadRow(BitplanedImage& image, uint16_t row, const uint8_t* packed) {
  size_t rowBytes = image.RowBytes();
  size_t at = static_cast<size_t>(row) * rowBytes;
  uint8_t* const planes[4] = {&image.planes[0][at], &image.planes[1][at], &image.planes[2][at],
                              &image.planes[3][at]};
  PackPlaneRow(packed, rowBytes, planes);
  if (image.width % 8)
    for (uint8_t* plane : planes)
      plane[rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - image.width % 8));
}

// Passes over the length bytes of one stored row, keeping its first keep
// bytes (fewer where the file ends) in out, as the buffer holds them. False
// when the file ended.
bool ReadStoredRow(BufStream& file, size_t length, uint8_t* out, size_t keep) {
  for (size_t got = 0, left = length; left > 0;) {
    std::string_view ahead = file.Ahead();
    if (ahead.empty()) return false;
    size_t take = std::min(left, ahead.size());
    size_t kept = got < keep ? std::min(take, keep - got) : 0;
    std::memcpy(out + got, ahead.data(), kept);
    got += kept;
    file.Skip(take);
    left -= take;
  }
  return true;
}

bool Refused(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return false;
}

std::string NegativeWidth(int32_t width) { return "negative width " + std::to_string(width); }

}  // namespace

std::unique_ptr<RasterImage> LoadRasterBmp(const host::HostPath& path, std::string* why) {
  BufStream file(path, host::kOpenRead, kBmpReadBuffer);
  return LoadRasterBmp(file, why);
}

bool ReadRasterBmp(BufStream& file, RasterImage& image, std::string* why) {
  if (file.status != kStOk) return Refused(why, host::LastErrorText());
  BmpHead h = ReadHeader(file);
  if (file.status != kStOk)
    return Refused(why, "shorter than its " + std::to_string(kBmpHeaderBytes) + "-byte header");
  if (h.width < 0) return Refused(why, NegativeWidth(h.width));
  bool topDown = h.TopRowFirst();
  int64_t rows = h.Rows();
  if (static_cast<int64_t>(h.width) * rows > kMaxRasterPixels)
    return Refused(why, std::to_string(h.width) + " x " + std::to_string(rows) +
                            " pixels: VIF 1.0 holds " + std::to_string(kMaxRasterPixels) +
                            " at most");

  image.width = static_cast<uint16_t>(h.width);
  image.height = static_cast<uint16_t>(rows);
  image.pixels.assign(static_cast<size_t>(image.width) * image.height, 0);
  file.Seek(static_cast<int32_t>(h.pixelOffset));
  // Stored rows are padded to a multiple of 4 bytes.
  int32_t padding = (4 - image.width % 4) % 4;
  for (uint32_t n = 0; n < image.height && image.width > 0; ++n) {
    uint8_t* row =
        &image.pixels[static_cast<size_t>(ImageRow(n, image.height, topDown)) * image.width];
    file.Read(row, image.width);      // a short read leaves the row 0
    if (file.status != kStOk) break;  // and every row after it
    file.Seek(file.GetPos() + padding);
  }
  return true;
}

std::unique_ptr<RasterImage> LoadRasterBmp(BufStream& file, std::string* why) {
  auto image = std::make_unique<RasterImage>();
  return ReadRasterBmp(file, *image, why) ? std::move(image) : nullptr;
}

void PackPlaneRowTables(const uint8_t* packed, size_t rowBytes, uint8_t* const planes[4]) {
  for (size_t j = 0; j < rowBytes; ++j) {
    const uint8_t* s = packed + 4 * j;
    uint32_t v = kSpread[s[0]] << 6 | kSpread[s[1]] << 4 | kSpread[s[2]] << 2 | kSpread[s[3]];
    for (size_t k = 0; k < 4; ++k) planes[k][j] = static_cast<uint8_t>(v >> (8 * k));
  }
}

void PackPlaneRow(const uint8_t* packed, size_t rowBytes, uint8_t* const planes[4]) {
  if (!PackPlaneRowExtracting(packed, rowBytes, planes))
    PackPlaneRowTables(packed, rowBytes, planes);
}

void SetPlanePixel(BitplanedImage& image, uint16_t row, uint16_t x, uint8_t colour) {
  size_t at = static_cast<size_t>(row) * image.RowBytes() + x / 8;
  auto bit = static_cast<uint8_t>(0x80 >> (x % 8));
  for (int k = 0; k < 4; ++k)
    if (colour & (1 << k)) image.planes[static_cast<size_t>(k)][at] |= bit;
}

std::unique_ptr<BitplanedImage> LoadBitplanedBmp(const host::HostPath& path, std::string* why) {
  BufStream file(path, host::kOpenRead, kBmpReadBuffer);
  return LoadBitplanedBmp(file, why);
}

bool ReadBitplanedBmp(BufStream& file, BitplanedImage& image, std::string* why,
                      std::string* planeLines) {
  if (file.status != kStOk) return Refused(why, host::LastErrorText());
  BmpHead h = ReadHeader(file);  // a short header reads as zeros
  if (h.width < 0) return Refused(why, NegativeWidth(h.width));
  bool topDown = h.TopRowFirst();
  // The limits are tested on the sizes as stored, before they are cut to
  // the image's 16-bit fields, so that no size wraps into an accepted one.
  int64_t rows = h.Rows();
  int64_t storedRowBytes = (static_cast<int64_t>(h.width) + 7) / 8;
  if (storedRowBytes > kMaxPlaneRowBytes)
    return Refused(why, "width " + std::to_string(h.width) + ": VIF 2.0 holds " +
                            std::to_string(kMaxPlaneRowBytes * 8) + " at most");
  if (storedRowBytes * rows > kMaxPlaneSize)
    return Refused(why, "planes of " + std::to_string(storedRowBytes * rows) +
                            " bytes: VIF 2.0 holds " + std::to_string(kMaxPlaneSize) + " at most");
  image.width = static_cast<uint16_t>(h.width);
  image.height = static_cast<uint16_t>(rows);
  auto rowBytes = static_cast<int32_t>(storedRowBytes);
  int32_t planeSize = rowBytes * image.height;
  for (auto& plane : image.planes) plane.assign(static_cast<size_t>(planeSize), 0);
  if (planeSize == 0) return true;

  int32_t fileSize = file.GetSize();
  file.Seek(static_cast<int32_t>(h.pixelOffset));
  // (file size - pixel offset) div height as a signed 32-bit division: the
  // difference wraps in 32 bits, and the low 16 bits of the quotient count.
  auto difference =
      static_cast<int32_t>(static_cast<uint32_t>(fileSize) - static_cast<uint32_t>(h.pixelOffset));
  auto rowLength = static_cast<uint16_t>(difference / static_cast<int32_t>(image.height));
  std::string lines = "sy=" + std::to_string(image.height) + "\r\nbx=" + std::to_string(rowLength) +
                      "\r\nxsize=" + std::to_string(image.width) +
                      "\r\nysize=" + std::to_string(image.height) + "\r\n";
  if (planeLines)
    *planeLines += lines;
  else
    host::ConsoleWrite(lines);

  // Other depths set no pixel: the planes stay 0, whatever the file holds.
  if (h.bitsPerPixel != 4) return true;
  // Each stored row is rowLength bytes; its first bytes hold two pixels
  // each, high nibble first, and bytes past the width are dropped. From the
  // end of the file on every pixel is 0.
  size_t used = std::min<size_t>(rowLength, (image.width + 1) / 2);
  std::vector<uint8_t> packed(static_cast<size_t>(rowBytes) * 4);
  for (uint32_t n = 0; n < image.height; ++n) {
    std::fill(packed.begin(), packed.end(), 0);
    bool ended = !ReadStoredRow(file, rowLength, packed.data(), used);
    SpreadRow(image, ImageRow(n, image.height, topDown), packed.data());
    if (ended) break;
  }
  return true;
}

std::unique_ptr<BitplanedImage> LoadBitplanedBmp(BufStream& file, std::string* why) {
  auto image = std::make_unique<BitplanedImage>();
  return ReadBitplanedBmp(file, *image, why) ? std::move(image) : nullptr;
}
