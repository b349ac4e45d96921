// The PNG reader on any file, twice: as it stands (the chunk walk and its
// CRC checks), and with every chunk's CRC made right, so that the pixels'
// decoder is reached too. A picture it returns must hold as many pixels as
// its size says. The palette reader takes the same bytes.
#include <zlib.h>

#include <cstdlib>

#include "imgconv/palette_file.h"
#include "imgconv/png_file.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

std::string WithCrcsMadeRight(std::string bytes) {
  size_t at = kPngSignatureSize;
  while (bytes.size() >= at + 12) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    size_t length = size_t{p[0]} << 24 | size_t{p[1]} << 16 | size_t{p[2]} << 8 | p[3];
    if (length > bytes.size() - at - 12) break;
    uLong crc = crc32(0, p + 4, static_cast<uInt>(4 + length));
    for (int i = 0; i < 4; ++i) bytes[at + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
  return bytes;
}

void Check(const std::string& bytes) {
  PngPicture picture;
  std::string why;
  if (!DecodePng(bytes, picture, why)) return;
  size_t pixels = size_t{picture.width} * picture.height;
  if (picture.pixels.size() != (picture.Indexed() ? pixels : 4 * pixels)) std::abort();
  if (picture.Indexed())
    for (uint8_t index : picture.pixels)
      if (index >= picture.palette.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(fuzz::AsText(data, size));
  Check(bytes);
  if (IsPng(bytes)) Check(WithCrcsMadeRight(bytes));
  Palette palette;
  std::string why;
  if (ReadPalette(bytes, palette, why) && (palette.colours.empty() || palette.colours.size() > 256))
    std::abort();
  return 0;
}
