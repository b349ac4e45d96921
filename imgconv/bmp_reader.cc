#include "imgconv/bmp_reader.h"

#include <algorithm>
#include <string>

#include "common/stream.h"
#include "host/host.h"

namespace {

constexpr uint16_t kReadBuffer = 32768;

struct BmpHeader {
  int32_t pixelOffset = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bitsPerPixel = 0;
};

int32_t Long(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

// The fields the readers use: the pixel data offset (10), width (18),
// height (22) and bits per pixel (28). A failed read leaves zeros.
BmpHeader ReadHeader(Stream& file) {
  unsigned char raw[kBmpHeaderBytes];
  file.Read(raw, kBmpHeaderBytes);
  BmpHeader h;
  h.pixelOffset = Long(raw + 10);
  h.width = Long(raw + 18);
  h.height = Long(raw + 22);
  h.bitsPerPixel = static_cast<uint16_t>(raw[28] | raw[29] << 8);
  return h;
}

// Image row of the n-th row stored in the file.
uint16_t ImageRow(uint32_t n, uint16_t height, bool topDown) {
  return static_cast<uint16_t>(topDown ? n : height - 1 - n);
}

std::string_view Cut79(std::string_view path) { return path.substr(0, 79); }

}  // namespace

std::unique_ptr<RasterImage> LoadRasterBmp(std::string_view path) {
  BufStream file(Cut79(path), host::kOpenRead, kReadBuffer);
  if (file.status != kStOk) return nullptr;
  BmpHeader h = ReadHeader(file);
  if (file.status != kStOk || h.width < 0) return nullptr;
  bool topDown = h.height < 0;
  int64_t rows = topDown ? -static_cast<int64_t>(h.height) : h.height;
  if (static_cast<int64_t>(h.width) * rows > kMaxRasterPixels) return nullptr;

  auto image = std::make_unique<RasterImage>();
  image->width = static_cast<uint16_t>(h.width);
  image->height = static_cast<uint16_t>(rows);
  image->pixels.assign(static_cast<size_t>(image->width) * image->height, 0);
  file.Seek(h.pixelOffset);
  // Stored rows are padded to a multiple of 4 bytes.
  int32_t padding = (4 - image->width % 4) % 4;
  for (uint32_t n = 0; n < image->height && image->width > 0; ++n) {
    uint8_t* row = &image->pixels[static_cast<size_t>(ImageRow(n, image->height, topDown)) *
                                  image->width];
    file.Read(row, image->width);  // a short read leaves the row 0
    if (file.status != kStOk) break;  // and every row after it
    file.Seek(file.GetPos() + padding);
  }
  return image;
}

void SetPlanePixel(BitplanedImage& image, uint16_t row, uint16_t x, uint8_t colour) {
  size_t at = static_cast<size_t>(row) * image.RowBytes() + x / 8;
  auto bit = static_cast<uint8_t>(0x80 >> (x % 8));
  for (int k = 0; k < 4; ++k)
    if (colour & (1 << k)) image.planes[static_cast<size_t>(k)][at] |= bit;
}

std::unique_ptr<BitplanedImage> LoadBitplanedBmp(std::string_view path) {
  BufStream file(Cut79(path), host::kOpenRead, kReadBuffer);
  if (file.status != kStOk) return nullptr;
  BmpHeader h = ReadHeader(file);  // a short header reads as zeros
  if (h.width < 0) return nullptr;
  bool topDown = h.height < 0;
  auto image = std::make_unique<BitplanedImage>();
  image->width = static_cast<uint16_t>(h.width);
  image->height = static_cast<uint16_t>(topDown ? -h.height : h.height);
  int32_t rowBytes = (image->width + 7) / 8;
  int32_t planeSize = rowBytes * image->height;
  if (rowBytes > kMaxPlaneRowBytes || planeSize > kMaxPlaneSize) return nullptr;
  if (planeSize == 0) return image;
  for (auto& plane : image->planes) plane.assign(static_cast<size_t>(planeSize), 0);

  int32_t fileSize = file.GetSize();
  file.Seek(h.pixelOffset);
  auto rowLength =
      static_cast<uint16_t>((static_cast<int64_t>(fileSize) - h.pixelOffset) / image->height);
  host::ConsoleWriteLine("sy=" + std::to_string(image->height));
  host::ConsoleWriteLine("bx=" + std::to_string(rowLength));
  host::ConsoleWriteLine("xsize=" + std::to_string(image->width));
  host::ConsoleWriteLine("ysize=" + std::to_string(image->height));

  // Each stored row is rowLength bytes; with 4 bits per pixel its first
  // bytes hold two pixels each, high nibble first. The bytes are taken as
  // the buffer holds them; at the end of the file every further pixel is 0.
  bool fourBit = h.bitsPerPixel == 4;
  for (uint32_t n = 0; n < image->height; ++n) {
    uint16_t row = ImageRow(n, image->height, topDown);
    uint32_t x = 0;
    for (size_t left = rowLength; left > 0;) {
      std::string_view ahead = file.Ahead();
      if (ahead.empty()) return image;
      size_t take = std::min(left, ahead.size());
      for (size_t i = 0; fourBit && i < take && x < image->width; ++i, x += 2) {
        auto byte = static_cast<uint8_t>(ahead[i]);
        SetPlanePixel(*image, row, static_cast<uint16_t>(x), byte >> 4);
        if (x + 1 < image->width) SetPlanePixel(*image, row, static_cast<uint16_t>(x + 1), byte & 0x0F);
      }
      file.Skip(take);
      left -= take;
    }
  }
  return image;
}
