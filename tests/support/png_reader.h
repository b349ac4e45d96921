// An indexed PNG read back through libpng, for the tests: an oracle beside
// the kit's own PNG code. KIT_TEST_LIBPNG is 1 where the tests link libpng.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#if KIT_TEST_LIBPNG
#include <png.h>
#endif

namespace pngtest {

struct PngImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;      // palette indices, row by row
  std::vector<uint8_t> paletteRgb;  // three bytes a colour
  int bitDepth = 0;                 // as stored
};

inline bool Available() { return KIT_TEST_LIBPNG; }

// False for a file libpng cannot read or that is not an indexed picture of
// 4 or 8 bits.
inline bool ReadIndexedPng(const std::string& path, PngImage& image) {
#if KIT_TEST_LIBPNG
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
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
  bool indexed = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE &&
                 (image.bitDepth == 8 || image.bitDepth == 4);
  if (image.bitDepth < 8) png_set_packing(png);  // a byte a pixel, as the rows are read
  png_read_update_info(png, info);
  png_colorp colours = nullptr;
  int count = 0;
  if (indexed) png_get_PLTE(png, info, &colours, &count);
  for (int i = 0; i < count; ++i)
    image.paletteRgb.insert(image.paletteRgb.end(),
                            {colours[i].red, colours[i].green, colours[i].blue});
  image.pixels.assign(static_cast<size_t>(image.width) * image.height, 0);
  if (indexed)
    for (uint32_t y = 0; y < image.height; ++y)
      png_read_row(png, image.pixels.data() + static_cast<size_t>(y) * image.width, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return indexed;
#else
  (void)path;
  (void)image;
  return false;
#endif
}

}  // namespace pngtest
