// Writes uncompressed BMP bitmaps (14-byte file header, 40-byte information
// header, a grey colour table, padded rows) for the example project, the
// tests and the benchmarks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace bmp {

inline void Put(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
}

// A bitmap of 1, 4 or 8 bits per pixel whose pixel (x, y), y counted from the
// top, has the colour index colour(x, y). Rows are stored bottom first, or
// top first (a negative height in the header) when topDown.
inline std::string Bitmap(int width, int height, int bpp,
                          const std::function<int(int, int)>& colour, bool topDown = false,
                          int tableEntries = -1) {
  if (tableEntries < 0) tableEntries = 1 << bpp;
  int rowBytes = ((width * bpp + 31) / 32) * 4;
  int offset = 54 + 4 * tableEntries;
  std::string b = "BM";
  Put(b, static_cast<uint32_t>(offset + rowBytes * height), 4);
  Put(b, 0, 4);
  Put(b, static_cast<uint32_t>(offset), 4);
  Put(b, 40, 4);
  Put(b, static_cast<uint32_t>(width), 4);
  Put(b, static_cast<uint32_t>(topDown ? -height : height), 4);
  Put(b, 1, 2);
  Put(b, static_cast<uint32_t>(bpp), 2);
  Put(b, 0, 4);  // no compression
  Put(b, static_cast<uint32_t>(rowBytes * height), 4);
  Put(b, 2835, 4);
  Put(b, 2835, 4);
  Put(b, static_cast<uint32_t>(tableEntries), 4);
  Put(b, 0, 4);
  for (int i = 0; i < tableEntries; ++i)
    Put(b, static_cast<uint32_t>(tableEntries > 1 ? i * 255 / (tableEntries - 1) : 0) * 0x010101u,
        4);
  for (int n = 0; n < height; ++n) {
    int y = topDown ? n : height - 1 - n;
    std::string row(static_cast<size_t>(rowBytes), '\0');
    for (int x = 0; x < width; ++x) {
      int c = colour(x, y);
      auto at = static_cast<size_t>(x * bpp / 8);
      if (bpp == 8) row[at] = static_cast<char>(c);
      if (bpp == 4) row[at] |= static_cast<char>(x % 2 ? c & 15 : (c & 15) << 4);
      if (bpp == 1 && c) row[at] |= static_cast<char>(0x80 >> (x % 8));
    }
    b += row;
  }
  return b;
}

}  // namespace bmp
