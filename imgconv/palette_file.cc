/*
 * Turns the bytes of a palette file into a list of colours with an optional transparent index, and
 * such a list back into bytes. Reading picks a parser by signature or heading first and by size
 * last, and the parsers append to a palette that was reset beforehand. A parser that fails fills
 * in the reason and returns false, and the palette may then hold part of the colours. Writing
 * picks its layout from the format alone, which a file name's extension can supply.
 */
#include "imgconv/palette_file.h"

#include <charconv>
#include <sstream>

#include "imgconv/bmp_format.h"

namespace {

constexpr size_t kTableBytes = 768;

// The lines are views into text, so its bytes must outlive them. A line end at the very end of the
// text adds no empty line, and CR LF and LF may be mixed.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Up to three numbers of 0 to 255 at the start of a line, blanks or tabs
// between; false for anything else there.
bool ReadColour(std::string_view line, Rgb& colour) {
  int v[3];
  const char* p = line.data();
  const char* end = p + line.size();
  // All three numbers must be there. What follows the third is ignored, which lets a GIMP line
  // carry a colour name.
  for (int& value : v) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    // from_chars skips no blanks itself, hence the loop before it, and a number too large for int
    // comes back as an error.
    auto [next, ec] = std::from_chars(p, end, value);
    if (ec != std::errc() || value < 0 || value > 255) return false;
    p = next;
  }
  colour = {static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2])};
  return true;
}

bool Fail(std::string& why, std::string text) {
  why = std::move(text);
  return false;
}

// Expects the caller to have matched the heading in lines[0]. Lines after the announced number of
// colours are ignored.
bool ReadJasc(const std::vector<std::string_view>& lines, Palette& p, std::string& why) {
  if (lines.size() < 3 || lines[1] != "0100") return Fail(why, "a JASC palette without 0100");
  int count = 0;
  auto [end, ec] = std::from_chars(lines[2].data(), lines[2].data() + lines[2].size(), count);
  if (ec != std::errc() || count < 1 || count > 256)
    return Fail(why, "a JASC palette of " + std::string(lines[2]) + " colours");
  if (lines.size() < 3 + static_cast<size_t>(count))
    return Fail(why, "a JASC palette that ends before its " + std::to_string(count) + " colours");
  for (int i = 0; i < count; ++i) {
    Rgb c;
    if (!ReadColour(lines[3 + i], c))
      return Fail(why, "line " + std::to_string(4 + i) + ": no colour");
    p.colours.push_back(c);
  }
  return true;
}

bool ReadGimp(const std::vector<std::string_view>& lines, Palette& p, std::string& why) {
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty() || line[0] == '#' || line.starts_with("Name:") || line.starts_with("Columns:"))
      continue;
    Rgb c;
    if (!ReadColour(line, c)) return Fail(why, "line " + std::to_string(i + 1) + ": no colour");
    // Tested only once a line has proved to be a colour, so comments and empty lines after the
    // 256th colour do no harm.
    if (p.colours.size() == 256) return Fail(why, "a GIMP palette of more than 256 colours");
    p.colours.push_back(c);
  }
  if (p.colours.empty()) return Fail(why, "a GIMP palette of no colour");
  return true;
}

// Needs exactly 768 or 772 bytes, which the caller has checked; the loop reads the first 768
// without a test of its own.
bool ReadTable(std::string_view bytes, Palette& p, std::string& why) {
  for (size_t i = 0; i < kTableBytes; i += 3)
    p.colours.push_back({static_cast<uint8_t>(bytes[i]), static_cast<uint8_t>(bytes[i + 1]),
                         static_cast<uint8_t>(bytes[i + 2])});
  if (bytes.size() == kTableBytes + 4) {  // .act: the count and the transparent index
    // Each byte goes through uint8_t first, because a signed char of 0x80 or more would spread its
    // sign over the high bits. The bytes 00 10 give 16.
    auto count = static_cast<unsigned>(static_cast<uint8_t>(bytes[768]) << 8 |
                                       static_cast<uint8_t>(bytes[769]));
    auto transparent = static_cast<unsigned>(static_cast<uint8_t>(bytes[770]) << 8 |
                                             static_cast<uint8_t>(bytes[771]));
    if (count < 1 || count > 256)
      return Fail(why, "an .act palette of " + std::to_string(count) + " colours");
    // Drops the padding after the real colours, so the transparent index is then held against the
    // true count.
    p.colours.resize(count);
    if (transparent != 0xFFFF) {
      if (transparent >= count)
        return Fail(why, "an .act palette whose transparent index " + std::to_string(transparent) +
                             " is past its " + std::to_string(count) + " colours");
      p.transparent = static_cast<int>(transparent);
    }
  }
  return true;
}

bool ReadBmpTable(std::string_view bytes, Palette& p, std::string& why) {
  if (bytes.size() < kBmpHeaderBytes + 4) return Fail(why, "a BMP file cut short");
  const auto* q = reinterpret_cast<const unsigned char*>(bytes.data());
  BmpHead head;
  head.Decode(q);
  if (head.bitsPerPixel > 8)
    return Fail(why, "a BMP file of more than 8 bits a pixel has no colour table");
  // Added in 64 bits, since an info head size near 4 GiB would wrap in 32 and point back into the
  // file.
  uint64_t at = uint64_t{kBmpFileHeadSize} + head.infoSize;
  size_t most = size_t{1} << head.bitsPerPixel;
  // The table ends at the depth's limit, the pixel data or the end of the file, whichever comes
  // first. An 8-bit bitmap with a 40-byte info head and pixels at 118 has its table at 54, so it
  // gives (118 - 54) / 4 = 16 colours, not 256.
  for (size_t i = 0;
       i < most && at + 4 * i + 4 <= head.pixelOffset && at + 4 * i + 4 <= bytes.size(); ++i)
    p.colours.push_back({q[at + 4 * i + 2], q[at + 4 * i + 1], q[at + 4 * i]});  // stored B G R
  if (p.colours.empty()) return Fail(why, "a BMP file without a colour table");
  return true;
}

}  // namespace

bool ReadPalette(std::string_view bytes, Palette& palette, std::string& why) {
  // The parsers append, so colours or a transparent index left from an earlier file would mix with
  // the new ones.
  palette = Palette{};
  if (IsPng(bytes)) {
    PngPicture picture;
    if (!DecodePng(bytes, picture, why)) return false;
    if (!picture.Indexed()) return Fail(why, "a PNG picture without a palette");
    palette.colours = picture.palette;
    // Only the first entry with alpha 0 becomes the transparent index; partly transparent entries
    // count as ordinary colours.
    for (size_t i = 0; i < picture.alpha.size() && i < palette.colours.size(); ++i)
      if (picture.alpha[i] == 0) {
        palette.transparent = static_cast<int>(i);
        break;
      }
    return true;
  }
  if (bytes.starts_with("BM")) return ReadBmpTable(bytes, palette, why);
  // The heading is looked for in the first 64 KiB, so a large file of another kind is not split
  // whole; a match splits all the bytes again.
  std::vector<std::string_view> lines = Lines(bytes.substr(0, 64 * 1024));
  if (!lines.empty() && lines[0] == "JASC-PAL") return ReadJasc(Lines(bytes), palette, why);
  if (!lines.empty() && lines[0] == "GIMP Palette") return ReadGimp(Lines(bytes), palette, why);
  if (bytes.size() == kTableBytes || bytes.size() == kTableBytes + 4)
    return ReadTable(bytes, palette, why);
  return Fail(why, "no palette file (JASC, GIMP, .act, a 768-byte table, a BMP or a PNG)");
}

PaletteFormat PaletteFormatFor(std::string_view fileName) {
  size_t sep = fileName.find_last_of("/\\");
  // Cutting the directory off first keeps a dot there from passing as an extension: "a.pal/table"
  // is raw.
  std::string_view name = sep == std::string_view::npos ? fileName : fileName.substr(sep + 1);
  size_t dot = name.find_last_of('.');
  std::string ext;
  if (dot != std::string_view::npos)
    for (char c : name.substr(dot + 1)) ext += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (ext == "pal") return PaletteFormat::kJasc;
  if (ext == "gpl") return PaletteFormat::kGimp;
  if (ext == "act") return PaletteFormat::kAct;
  return PaletteFormat::kRaw;
}

// The text formats carry no transparent index, so one set in the palette is lost there.
std::string WritePalette(const Palette& palette, PaletteFormat format) {
  std::ostringstream out;
  auto line = [](const Rgb& c) {
    return std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b);
  };
  switch (format) {
    case PaletteFormat::kJasc:
      out << "JASC-PAL\r\n0100\r\n" << palette.colours.size() << "\r\n";
      for (const Rgb& c : palette.colours) out << line(c) << "\r\n";
      return out.str();
    case PaletteFormat::kGimp:
      out << "GIMP Palette\nName: kmt\nColumns: 16\n#\n";
      for (const Rgb& c : palette.colours) out << line(c) << "\n";
      return out.str();
    default:
      break;
  }
  std::string bytes;
  // Writes 768 bytes whatever the palette's size; colours past the 256th are left out.
  for (size_t i = 0; i < 256; ++i) {
    Rgb c = i < palette.colours.size() ? palette.colours[i] : Rgb{};
    bytes += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
  }
  // A full palette without a transparent index stays at 768 bytes, which reads back as 256
  // colours. With 16 colours the tail starts 00 10, so ReadPalette returns 16 again, while a raw
  // table of them returns 256.
  if (format == PaletteFormat::kAct && (palette.colours.size() < 256 || palette.transparent >= 0)) {
    auto count = static_cast<unsigned>(palette.colours.size());
    unsigned transparent =
        palette.transparent < 0 ? 0xFFFF : static_cast<unsigned>(palette.transparent);
    bytes += {static_cast<char>(count >> 8), static_cast<char>(count & 0xFF),
              static_cast<char>(transparent >> 8), static_cast<char>(transparent & 0xFF)};
  }
  return bytes;
}
