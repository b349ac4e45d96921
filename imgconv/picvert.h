// The image converter: every BMP file matching a wildcard path becomes a
// VIF picture in the current directory.
//
// VIF layout (little-endian): "VIF", the version text ("1.0", "2.0"), 1A hex
// and two reserved bytes; then for 1.0 width, height, kind 1, the pixels
// (one byte each, top row first) and a 4-byte trailer; for 2.0 width,
// height, kind 2, four reserved bytes and the four planes of S bytes, S
// being (width + 7) / 8 * height. Any other version is the 9-byte header
// alone. Reserved bytes and the trailer are 0.
#pragma once

// Arguments: the wildcard path of the bitmaps and the VIF version. Exit code
// 0, or 1 after the usage lines and every error.
void PicvertMain();
