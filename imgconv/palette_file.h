// Palette files, read and written: JASC ("JASC-PAL", 0100, the count, a
// line "R G B" each), GIMP ("GIMP Palette", optional Name: and Columns:,
// "#" comments, a line "R G B [name]" each), Photoshop's .act (768 bytes of
// 256 colours, and 772 with the count and the transparent index, both
// 16-bit big-endian, FFFF for none), a raw table of 768 bytes, and the
// colour table of a BMP or a PNG. A VIF holds colour indices alone: the
// application supplies the palette, and these are the files it is kept in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "imgconv/png_file.h"

struct Palette {
  std::vector<Rgb> colours;  // 1 to 256
  int transparent = -1;      // the index of the transparent colour, or -1
};

enum class PaletteFormat { kJasc, kGimp, kAct, kRaw };

// The palette of a file of any of the formats, known by its content (a
// heading, a signature, 768 or 772 bytes); false, with why, for a file of
// none or one that breaks its format's rules.
bool ReadPalette(std::string_view bytes, Palette& palette, std::string& why);

// The format a file name asks for by its extension (.pal, .gpl, .act; any
// other: raw), looked at in the file name alone.
PaletteFormat PaletteFormatFor(std::string_view fileName);

// The file's bytes. JASC and GIMP lines end in CR LF and LF, as those
// programs write them; .act and raw tables are padded to 256 colours with
// black, an .act of fewer colours or with a transparent index takes 772.
std::string WritePalette(const Palette& palette, PaletteFormat format);
