// VIF pictures as PNG files, with the standard palettes.
#include <cstdio>
#include <iostream>

#include "common/exit_code.h"
#include "imgconv/palette_file.h"
#include "imgconv/png_file.h"
#include "imgconv/vif_format.h"
#include "kmt/kmt.h"
#include "kmt/kmt_util.h"

namespace kmt {

// Turns VIF pictures into indexed PNG files, and lists or converts palette files. Png reads the
// whole VIF, VifPicture unpacks it into one colour index a pixel, and StandardPalette or a palette
// file gives the colours for those indices before both are encoded. PaletteOf stands apart and
// only reads a palette to print or rewrite it. StandardPalette returns three bytes a colour: 16
// colours when asked for 16 or fewer, otherwise 256. No state is shared between the functions.
std::vector<uint8_t> StandardPalette(int colours) {
  std::vector<uint8_t> rgb;
  auto put6 = [&rgb](int r, int g, int b) {  // 6-bit levels, as the hardware holds them
    // Repeating the top two bits at the bottom spreads 0-63 over the full 0-255: 0x3F becomes 255,
    // 0x2A becomes 170.
    for (int v : {r, g, b}) rgb.push_back(static_cast<uint8_t>((v << 2) | (v >> 4)));
  };
  // The 16: bit 0 blue, 1 green, 2 red, 3 bright; colour 6 is brown.
  for (int i = 0; i < 16; ++i) {
    int base = i & 8 ? 0x15 : 0;
    int r = (i & 4 ? 0x2A : 0) + base, g = (i & 2 ? 0x2A : 0) + base, b = (i & 1 ? 0x2A : 0) + base;
    // By the rule above, colour 6 would be a dark yellow (2A, 2A, 00); half the green makes it
    // brown.
    if (i == 6) g = 0x15;
    put6(r, g, b);
  }
  if (colours <= 16) return rgb;
  for (int v : {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32,
                0x38, 0x3F})
    put6(v, v, v);
  // Each run: five levels from its minimum to its value, 24 hues around the
  // wheel from blue through magenta, red, yellow, green and cyan.
  const int kLevels[9][5] = {
      {0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F},
      {0x2D, 0x31, 0x36, 0x3A, 0x3F}, {0x00, 0x07, 0x0E, 0x15, 0x1C},
      {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C},
      {0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0C, 0x0E, 0x10},
      {0x0B, 0x0C, 0x0D, 0x0F, 0x10},
  };
  // 9 runs of 24 hues fill indices 32 to 247, after the 16 colours and 16 greys.
  for (const auto& l : kLevels)
    for (int h = 0; h < 24; ++h) {
      // With h = 5 in the first run, case 1 and up = 1 give red 3F, green 00, blue 2F. Level 4 is
      // never reached by up: the next case begins there.
      int up = h % 4;  // the channel that moves, and how far
      switch (h / 4) {
        case 0:
          put6(l[up], l[0], l[4]);
          break;  // blue to magenta
        case 1:
          put6(l[4], l[0], l[4 - up]);
          break;  // magenta to red
        case 2:
          put6(l[4], l[up], l[0]);
          break;  // red to yellow
        case 3:
          put6(l[4 - up], l[4], l[0]);
          break;  // yellow to green
        case 4:
          put6(l[0], l[4], l[up]);
          break;  // green to cyan
        default:
          put6(l[0], l[4 - up], l[4]);
          break;  // cyan to blue
      }
    }
  while (rgb.size() < 256 * 3) rgb.push_back(0);
  return rgb;
}

// Checks the head and the exact size before touching the pixels, since the loops below read
// without bounds checks. Width, height and planes may already be set when it returns false.
bool VifPicture(const std::string& v, uint32_t& width, uint32_t& height, bool& planes,
                std::vector<uint8_t>& pixels, std::string& why) {
  const auto* p = reinterpret_cast<const unsigned char*>(v.data());
  VifHead head;
  if (!head.Decode(v)) {
    why = "not a VIF picture";
    return false;
  }
  planes = head.version == "2.0";
  width = head.width;
  height = head.height;
  size_t pixelsAt = planes ? kVifPlanesAt : kVifHeadSize;
  size_t rowBytes = VifRowBytes(width), plane = VifPlaneSize(width, height);
  uint64_t need = VifFileSize(head);
  if (need == 0 || width == 0 || height == 0) {
    why = "no picture in it";
    return false;
  }
  // A file of another size than its head gives is damaged, as info says.
  if (v.size() != need) {
    why = "damaged: the head gives " + std::to_string(need) + " bytes, the file has " +
          std::to_string(v.size());
    return false;
  }
  pixels.assign(static_cast<size_t>(width) * height, 0);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t c = 0;
      if (planes) {
        // Plane k holds bit k of the index, the leftmost pixel in a byte's top bit. For x = 10
        // that is byte 1 of the row, mask 0x20; set in planes 0 and 2, it gives index 5.
        for (int k = 0; k < 4; ++k)
          if (p[pixelsAt + k * plane + y * rowBytes + x / 8] & (0x80 >> (x % 8))) c |= 1 << k;
      } else {
        c = p[pixelsAt + y * width + x];
      }
      pixels[y * width + x] = c;
    }
  return true;
}

int Png(const std::string& vifFile, const std::string& pngFile, const std::string& paletteFile,
        std::ostream& err) {
  if (!OpenableInput(vifFile, err)) return kExitFailure;
  bool ok = false;
  std::string v = ReadFileBytes(vifFile, ok);
  uint32_t width = 0, height = 0;
  bool planes = false;
  std::vector<uint8_t> pixels;
  std::string why;
  if (!ok || !VifPicture(v, width, height, planes, pixels, why)) {
    // When the read failed, VifPicture was not called and why is empty.
    err << "kmt: " << vifFile << ": " << (ok ? why : std::string("cannot read")) << "\n";
    return kExitFailure;
  }
  std::vector<uint8_t> standard = StandardPalette(planes ? 16 : 256);
  std::vector<Rgb> palette;
  for (size_t i = 0; i + 2 < standard.size(); i += 3)
    palette.push_back({standard[i], standard[i + 1], standard[i + 2]});
  if (!paletteFile.empty()) {
    if (!OpenableInput(paletteFile, err)) return kExitFailure;
    Palette given;
    std::string why;
    if (!ReadPalette(ReadFileBytes(paletteFile, ok), given, why)) {
      err << "kmt: " << Shown(paletteFile) << ": " << why << "\n";
      return kExitFailure;
    }
    // Indices past the palette's colours show black.
    palette = given.colours;
    while (palette.size() < (planes ? 16u : 256u)) palette.push_back({});
  }
  std::string bytes = EncodeIndexedPng(width, height, pixels, palette);
  if (pngFile == "-") {  // standard output
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushed here so that a failed write shows in the exit code.
    std::cout.flush();
    return std::cout ? kExitSuccess : kExitFailure;
  }
  return WriteOutput(pngFile, bytes, {vifFile, paletteFile}, err) ? kExitSuccess : kExitFailure;
}

int PaletteOf(const std::string& file, const std::string& outFile, std::ostream& out,
              std::ostream& err) {
  if (!OpenableInput(file, err)) return kExitFailure;
  bool ok = false;
  Palette palette;
  std::string why;
  if (!ReadPalette(ReadFileBytes(file, ok), palette, why)) {
    err << "kmt: " << Shown(file) << ": " << why << "\n";
    return kExitFailure;
  }
  // No name or "-" gives the readable listing below, not a converted palette.
  if (!outFile.empty() && outFile != "-") {
    std::string bytes = WritePalette(palette, PaletteFormatFor(outFile));
    return WriteOutput(outFile, bytes, {file}, err) ? kExitSuccess : kExitFailure;
  }
  // Exactly "#", six digits and the ending zero.
  char hex[8];
  for (size_t i = 0; i < palette.colours.size(); ++i) {
    const Rgb& c = palette.colours[i];
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", c.r, c.g, c.b);
    // The int casts print numbers, not characters: "5: 255 0 128 #FF0080".
    out << i << ": " << int(c.r) << " " << int(c.g) << " " << int(c.b) << " " << hex
        << (static_cast<int>(i) == palette.transparent ? " transparent" : "") << "\n";
  }
  return kExitSuccess;
}

std::string PngNameFor(const std::string& vifFile) {
  size_t dot = vifFile.find_last_of('.');
  size_t slash = vifFile.find_last_of("/\\");
  // A dot counts only after the last separator: "pics.old/logo" becomes "pics.old/logo.png", not
  // "pics.png".
  bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (extension ? vifFile.substr(0, dot) : vifFile) + ".png";
}

}  // namespace kmt
