/*
 * Turns indexed pictures into PNG bytes in memory and reads indexed PNG files back from disk, both
 * through libpng. Encoding passes libpng's output through a callback into the caller's string,
 * while reading pulls from a file that closes itself. libpng reports an error by jumping to the
 * point set with setjmp, so both directions set it before any other libpng work on their
 * structures, and free them there.
 */
#include "kmt/png_file.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace kmt {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

namespace {

// The pointer libpng hands back is the string registered with png_set_write_fn; pieces arrive in
// file order.
void AppendBytes(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}
// The string needs no flushing, but a null callback would make libpng use its default, which
// treats the registered pointer as a FILE.
void NoFlush(png_structp) {}

}  // namespace

bool PngAvailable() { return true; }

// When this returns false, bytes may hold the beginning of a file and must not be used.
bool EncodePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels,
               const std::vector<uint8_t>& paletteRgb, std::string& bytes) {
  bytes.clear();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &bytes, AppendBytes, NoFlush);
  // Sixteen colours or fewer take 4 bits a pixel, two pixels a byte.
  int depth = paletteRgb.size() <= 16 * 3 ? 4 : 8;
  png_set_IHDR(png, info, width, height, depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> colours(paletteRgb.size() / 3);
  for (size_t i = 0; i < colours.size(); ++i)
    colours[i] = {paletteRgb[3 * i], paletteRgb[3 * i + 1], paletteRgb[3 * i + 2]};
  png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
  png_write_info(png, info);
  std::vector<png_byte> row((width + 1) / 2);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* p = pixels.data() + static_cast<size_t>(y) * width;
    if (depth == 8) {
      png_write_row(png, const_cast<png_bytep>(p));
      continue;
    }
    // The left pixel takes the high half: indices 3, 10, 7 become 3A 70 hex, an odd width leaving
    // the last low half zero. Only the low four bits of an index survive.
    for (uint32_t x = 0; x < width; x += 2)
      row[x / 2] = static_cast<png_byte>(p[x] << 4 | (x + 1 < width ? p[x + 1] & 15 : 0));
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool ReadPng(const std::string& path, PngImage& image) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file.get());
  png_read_info(png, info);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  image.bitDepth = png_get_bit_depth(png, info);
  // Only indexed pictures of depth 4 or 8 count; for others the size and depth are still filled
  // in, the pixels stay zero and the result is false.
  bool indexed = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE &&
                 (image.bitDepth == 8 || image.bitDepth == 4);
  if (image.bitDepth < 8) png_set_packing(png);  // a byte a pixel, as the rows are read
  png_read_update_info(png, info);
  png_colorp colours = nullptr;
  // Stays 0 for a picture that is not indexed, so the null colours is not read.
  int count = 0;
  if (indexed) png_get_PLTE(png, info, &colours, &count);
  for (int i = 0; i < count; ++i)
    image.paletteRgb.insert(image.paletteRgb.end(),
                            {colours[i].red, colours[i].green, colours[i].blue});
  image.pixels.assign(static_cast<size_t>(image.width) * image.height, 0);
  if (indexed)
    for (uint32_t y = 0; y < image.height; ++y)
      png_read_row(png, image.pixels.data() + static_cast<size_t>(y) * image.width, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return indexed;
}

}  // namespace kmt
