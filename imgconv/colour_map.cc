/*
 * Reduces RGBA pixels to palette indices, row by row from left to right, the way the diffused
 * error travels. A pixel is shifted by the chosen dither, clamped to 0 to 255 and given to a
 * cached nearest-colour search. One squared distance serves both the search and the statistics.
 * The palette needs at least one colour as soon as a pixel is searched for.
 */
#include "imgconv/colour_map.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

// The weighted square distance: red and blue count by how much red the
// two hold on average, green four times.
int64_t SquareDistance(int r1, int g1, int b1, Rgb c) {
  int64_t mean = (r1 + c.r) / 2, dr = r1 - c.r, dg = g1 - c.g, db = b1 - c.b;
  return ((512 + mean) * dr * dr >> 8) + 4 * dg * dg + ((767 - mean) * db * db >> 8);
}

// Keeps a reference to the palette, which must outlive it and stay unchanged, or cached answers go
// stale. The key packs one byte per channel, so Find needs values of 0 to 255.
class Nearest {
 public:
  explicit Nearest(const Palette& p) : palette_(p) {}
  uint8_t Find(int r, int g, int b) {
    uint32_t key = static_cast<uint32_t>(r << 16 | g << 8 | b);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    size_t best = 0;
    int64_t bestDistance = INT64_MAX;
    for (size_t i = 0; i < palette_.colours.size(); ++i) {
      if (static_cast<int>(i) == palette_.transparent) continue;
      int64_t d = SquareDistance(r, g, b, palette_.colours[i]);
      if (d < bestDistance) {
        bestDistance = d;
        best = i;
      }
    }
    auto index = static_cast<uint8_t>(best);
    cache_.emplace(key, index);
    return index;
  }

 private:
  const Palette& palette_;
  std::unordered_map<uint32_t, uint8_t> cache_;
};

constexpr int kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                              {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                              {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                              {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

}  // namespace

double ColourDistance(Rgb a, Rgb b) {
  return std::sqrt(static_cast<double>(SquareDistance(a.r, a.g, a.b, b)) / 3.0);
}

std::vector<uint8_t> MapToPalette(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                                  const Palette& palette, Dither dither, MapStats& stats) {
  stats = MapStats{};
  Nearest nearest(palette);
  std::vector<uint8_t> out(size_t{width} * height);
  // Floyd-Steinberg: the error still to be spread on this row and the next,
  // in sixteenths, a red, green and blue value a pixel (one more on each side).
  std::vector<int> thisRow(3 * (size_t{width} + 2)), nextRow(thisRow.size());
  // Sets the reach of the ordered offset: -15 to 15 for up to 16 colours, -7 to 7 for more. Cell 0
  // gives -63 * 32 / 128, which truncates to -15.
  int spread = palette.colours.size() <= 16 ? 32 : 16;
  for (uint32_t y = 0; y < height; ++y) {
    // After the swap nextRow still holds the finished row's error, which would otherwise be spread
    // twice.
    std::fill(nextRow.begin(), nextRow.end(), 0);
    for (uint32_t x = 0; x < width; ++x) {
      size_t i = size_t{y} * width + x;
      const uint8_t* p = &rgba[4 * i];
      // Such a pixel drops the error that reached it, passes none on and stays out of the
      // statistics.
      if (p[3] < 128 && palette.transparent >= 0) {
        out[i] = static_cast<uint8_t>(palette.transparent);
        continue;
      }
      Rgb original{p[0], p[1], p[2]};
      int c[3] = {p[0], p[1], p[2]};
      if (dither == Dither::kFloydSteinberg) {
        for (int k = 0; k < 3; ++k) c[k] = std::clamp(c[k] + thisRow[3 * (x + 1) + k] / 16, 0, 255);
      } else if (dither == Dither::kOrdered) {
        int offset = (kBayer[y % 8][x % 8] * 2 - 63) * spread / 128;
        for (int& v : c) v = std::clamp(v + offset, 0, 255);
      }
      uint8_t index = nearest.Find(c[0], c[1], c[2]);
      out[i] = index;
      const Rgb& got = palette.colours[index];
      if (dither == Dither::kFloydSteinberg) {
        // Measured from the clamped value, so it stays within 255 either way. An error of 16 adds
        // 112, 48, 80 and 16 sixteenths, read back as 7, 3, 5 and 1.
        int error[3] = {c[0] - got.r, c[1] - got.g, c[2] - got.b};
        for (int k = 0; k < 3; ++k) {
          thisRow[3 * (x + 2) + k] += error[k] * 7;
          nextRow[3 * x + k] += error[k] * 3;
          nextRow[3 * (x + 1) + k] += error[k] * 5;
          nextRow[3 * (x + 2) + k] += error[k];
        }
      }
      // Both statistics start from the colour before dithering, so the largest distance includes
      // what the dither shifted.
      if (std::find(palette.colours.begin(), palette.colours.end(), original) ==
          palette.colours.end())
        ++stats.inexact;
      stats.largest = std::max(stats.largest, ColourDistance(original, got));
    }
    std::swap(thisRow, nextRow);
  }
  return out;
}
