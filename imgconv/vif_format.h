// The VIF picture formats (little-endian):
//
//   signature  "VIF", the version as text ("1.0", "2.0"), 1A, 00 00    9 bytes
//   picture    width (2), height (2), kind (1)                         5 bytes
//   VIF 1.0    kind 1: width * height colour indexes, top row first, then
//              a trailer of 4 zero bytes
//   VIF 2.0    kind 2: 4 reserved zero bytes, then four bit planes of
//              (width + 7) / 8 bytes a row, top row first; plane k holds bit
//              k of every pixel, the leftmost pixel in the top bit, the bits
//              past the width 0
//
// A file of another version holds the signature alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/little_endian.h"

constexpr int kVifSignatureSize = 9;
constexpr int kVifHeadSize = 14;                // signature and picture head
constexpr int kVifRasterTrailerSize = 4;        // VIF 1.0
constexpr int kVifPlanesAt = kVifHeadSize + 4;  // VIF 2.0, behind the reserved bytes
constexpr int kVifPlanes = 4;

// The signature of a version given as its digit character.
inline std::string VifSignature(char version) {
  std::string s = "VIF";
  s += version;
  s += ".0\x1a";
  s.append(2, '\0');
  return s;
}

struct VifHead {
  std::string version;  // "1.0", "2.0"
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t kind = 0;

  // False when the bytes are no VIF head.
  bool Decode(std::string_view bytes) {
    if (bytes.size() < kVifHeadSize || bytes.substr(0, 3) != "VIF" || bytes[6] != '\x1a')
      return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    version = bytes.substr(3, 3);
    width = GetWord(p + 9);
    height = GetWord(p + 11);
    kind = p[13];
    return true;
  }
  // The picture head alone (behind the signature).
  void EncodePicture(std::string& out) const {
    AppendWord(out, width);
    AppendWord(out, height);
    out += static_cast<char>(kind);
  }
};

// Bytes of one plane row, and of one plane.
constexpr uint32_t VifRowBytes(uint32_t width) { return (width + 7) / 8; }
constexpr uint32_t VifPlaneSize(uint32_t width, uint32_t height) {
  return VifRowBytes(width) * height;
}

// The size of the whole file that a head describes; 0 for a version without
// a picture.
inline uint64_t VifFileSize(const VifHead& head) {
  if (head.version == "1.0")
    return kVifHeadSize + uint64_t{head.width} * head.height + kVifRasterTrailerSize;
  if (head.version == "2.0")
    return kVifPlanesAt + uint64_t{kVifPlanes} * VifPlaneSize(head.width, head.height);
  return 0;
}
