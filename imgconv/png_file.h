// PNG pictures, read and written for the converter and kmt alike. The
// chunks are walked here (signature, lengths, every chunk's CRC, the
// head's fields, the palette, transparency and gamma); the pixels are
// decoded by stb_image (public domain), which handles every bit depth,
// colour type, filter and the interlace, and compressed by stb_image_write's
// deflate. An indexed picture's indices come back exactly: it is decoded
// with its palette replaced by one whose entry i is the colour (i, 0, 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr size_t kPngSignatureSize = 8;
// Larger pictures are refused before any pixel is decoded: neither VIF
// version holds one, and a hostile head cannot make the decoder allocate
// more than this many pixels.
constexpr uint64_t kMaxPngPixels = 1u << 24;

inline bool IsPng(std::string_view head) {
  return head.substr(0, kPngSignatureSize) == std::string_view(kPngSignature, kPngSignatureSize);
}

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct PngPicture {
  uint32_t width = 0, height = 0;
  int bitDepth = 0;    // as stored: 1, 2, 4, 8 or 16
  int colourType = 0;  // 0 grey, 2 truecolour, 3 indexed, 4 grey and alpha, 6 truecolour and alpha
  bool interlaced = false;
  std::vector<Rgb> palette;    // an indexed picture's colours
  std::vector<uint8_t> alpha;  // their alpha (tRNS), as many as given
  uint32_t gamma = 0;          // gAMA times 100000; 0 when not given
  bool srgb = false;           // an sRGB chunk
  // Indexed: one index a pixel, top row first. Otherwise: four bytes a
  // pixel (red, green, blue, alpha), 8 bits each, as a display shows them
  // (a gamma the file gives is applied).
  std::vector<uint8_t> pixels;

  bool Indexed() const { return colourType == 3; }
};

// The picture in bytes; false, with why, for anything that is not a whole
// and sound PNG (a chunk cut short, a CRC that does not match, a head no
// PNG has, a picture larger than kMaxPngPixels, pixels that do not decode).
bool DecodePng(std::string_view bytes, PngPicture& picture, std::string& why);

// An indexed PNG of the pixels (width * height indices, top row first):
// 4 bits a pixel for a palette of 16 colours or fewer, else 8. The palette
// is written as given (at most 256 colours).
std::string EncodeIndexedPng(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels,
                             const std::vector<Rgb>& palette);
