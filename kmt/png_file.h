// PNG files through libpng: an indexed picture written (4 bits a pixel for
// 16 colours or fewer, else 8), and read back (for tests) as its size,
// palette indices and palette.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kmt {

// Writes the picture; 0, or 1 with a message on err.
// The PNG file's bytes for an 8-bit indexed picture; false when libpng
// fails. The caller writes them where they go.
bool EncodePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels,
               const std::vector<uint8_t>& paletteRgb, std::string& bytes);

struct PngImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;      // palette indices, row by row
  std::vector<uint8_t> paletteRgb;  // three bytes a colour
  int bitDepth = 0;                 // as stored
};

// False in a kmt built without libpng (the PNG files cannot be made).
bool PngAvailable();
bool ReadPng(const std::string& path, PngImage& image);

}  // namespace kmt
