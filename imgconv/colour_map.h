// Pictures of many colours mapped to a palette: each pixel to the nearest
// colour by the "red mean" weighted distance (a perceptual measure in whole
// numbers, so that every host picks the same index), ties to the lowest
// index; on request with Floyd-Steinberg error diffusion or an 8 x 8 Bayer
// dither. A pixel whose alpha is below half takes the palette's transparent
// index when it has one.
#pragma once

#include <cstdint>
#include <vector>

#include "imgconv/palette_file.h"

enum class Dither { kNone, kFloydSteinberg, kOrdered };

struct MapStats {
  uint64_t inexact = 0;  // pixels whose colour is not exactly in the palette
  double largest = 0;    // the largest distance from a pixel to the colour it got
};

// The distance of two colours, 0 for the same colour, 765 at most.
double ColourDistance(Rgb a, Rgb b);

// The indices of width * height pixels of four bytes (red, green, blue,
// alpha), top row first.
std::vector<uint8_t> MapToPalette(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                                  const Palette& palette, Dither dither, MapStats& stats);
