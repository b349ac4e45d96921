// Writes PNG files for the tests, with zlib, independently of the kit's own
// PNG code: every colour type and bit depth, Adam7 interlace, the chunks a
// test asks for, and the damage a test plants.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pngtest {

struct Picture {
  uint32_t width = 0, height = 0;
  int colourType = 3;  // 0, 2, 3, 4, 6
  int depth = 8;
  bool interlaced = false;
  // One sample value a channel (0 to 2^depth - 1), channels per pixel as
  // the colour type has them, top row first.
  std::vector<uint32_t> samples;
  std::string palette;      // PLTE: three bytes a colour
  std::string extraChunks;  // whole chunks placed before IDAT (gAMA, tRNS, ...)
};

inline void Put32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>(v >> shift);
}

inline std::string Chunk(const std::string& type, const std::string& data) {
  std::string s;
  Put32(s, static_cast<uint32_t>(data.size()));
  std::string body = type + data;
  s += body;
  Put32(s, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                       static_cast<uInt>(body.size()))));
  return s;
}

inline int Channels(int colourType) {
  return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
}

// The rows of the pixels (x0 + k * dx, y0 + j * dy), each with filter 0.
inline std::string Rows(const Picture& p, uint32_t x0, uint32_t y0, uint32_t dx, uint32_t dy) {
  int channels = Channels(p.colourType);
  std::string out;
  for (uint32_t y = y0; y < p.height; y += dy) {
    if (x0 >= p.width) break;
    out += '\0';
    uint32_t acc = 0;
    int bits = 0;
    for (uint32_t x = x0; x < p.width; x += dx)
      for (int c = 0; c < channels; ++c) {
        uint32_t v = p.samples[(size_t{y} * p.width + x) * channels + c];
        if (p.depth == 16) {
          out += static_cast<char>(v >> 8);
          out += static_cast<char>(v & 0xFF);
        } else if (p.depth == 8) {
          out += static_cast<char>(v);
        } else {
          acc = acc << p.depth | v;
          bits += p.depth;
          if (bits == 8) {
            out += static_cast<char>(acc);
            acc = 0;
            bits = 0;
          }
        }
      }
    if (bits) out += static_cast<char>(acc << (8 - bits));
  }
  return out;
}

inline std::string Encode(const Picture& p) {
  std::string raw;
  if (!p.interlaced) {
    raw = Rows(p, 0, 0, 1, 1);
  } else {
    const uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& pass : passes) raw += Rows(p, pass[0], pass[1], pass[2], pass[3]);
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  packed.resize(size);
  std::string head;
  Put32(head, p.width);
  Put32(head, p.height);
  head += {static_cast<char>(p.depth), static_cast<char>(p.colourType), 0, 0,
           static_cast<char>(p.interlaced ? 1 : 0)};
  std::string png = "\x89PNG\r\n\x1a\n" + Chunk("IHDR", head);
  if (!p.palette.empty()) png += Chunk("PLTE", p.palette);
  return png + p.extraChunks + Chunk("IDAT", packed) + Chunk("IEND", "");
}

}  // namespace pngtest
