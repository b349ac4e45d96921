#include <array>
#include <functional>
#include <random>

#include "imgconv/bmp_reader.h"
#include "tests/e2e_util.h"
#include "tests/support/bmp_writer.h"

namespace {

const std::string kBanner = "PICVERT / BMP to VIF converter Version 1.00 (c) 1997 KMT\r\n\r\n";

using bmp::Put;

// Rows are stored bottom-up unless topDown is set, which is why the truncation tests lose the
// upper rows of the picture first.
std::string Bmp(int32_t width, int32_t height, int bpp, const std::function<int(int, int)>& colour,
                bool topDown = false, int tableEntries = 16) {
  return bmp::Bitmap(width, height, bpp, colour, topDown, tableEntries);
}

// Neighbouring pixels and rows differ, so a shifted, flipped or repeated row shows in the
// comparison.
int Pattern(int x, int y) { return (x * 7 + y * 3) & 0xFF; }
int Nibbles(int x, int y) { return (x + 2 * y) & 0x0F; }

// Nine bytes: "VIF", the version digit, ".0", 1A hex and two zeros.
std::string VifHeader(char version) {
  return std::string("VIF") + version + ".0\x1a" + std::string(2, '\0');
}

// The size is 18 + w * h: 9 bytes of header, 2 each for width and height, a 1, the pixels from the
// top row down, and 4 zeros. For 320 x 200 that is 64,018.
std::string RasterVif(int w, int h, const std::function<int(int, int)>& c) {
  std::string v = VifHeader('1');
  Put(v, static_cast<uint32_t>(w), 2);
  Put(v, static_cast<uint32_t>(h), 2);
  v += '\x01';
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v += static_cast<char>(c(x, y));
  return v + std::string(4, '\0');
}

// The planes built pixel by pixel, the reference for the reader.
std::string PlanedVif(int w, int h, const std::function<int(int, int)>& c) {
  std::string v = VifHeader('2');
  Put(v, static_cast<uint32_t>(w), 2);
  Put(v, static_cast<uint32_t>(h), 2);
  v += '\x02';
  v += std::string(4, '\0');
  // Rounded up to whole bytes, so a row of 10 pixels takes 2 in each plane.
  int rowBytes = (w + 7) / 8;
  for (int k = 0; k < 4; ++k) {
    // Plane k collects bit k of every pixel, the leftmost pixel in the top bit. Pixel 9 lands in
    // byte 1 under the mask 0x80 >> 1 = 0x40.
    std::string plane(static_cast<size_t>(rowBytes * h), '\0');
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (c(x, y) & (1 << k))
          plane[static_cast<size_t>(y * rowBytes + x / 8)] |= static_cast<char>(0x80 >> (x % 8));
    v += plane;
  }
  return v;
}

// The text printed for a bit-plane conversion; bx is the number of bytes per stored row, padding
// included, so 10 pixels of 4 bits give 8 and not 5.
std::string Diagnostics(int w, int h, int bx) {
  return "sy=" + std::to_string(h) + "\r\nbx=" + std::to_string(bx) +
         "\r\nxsize=" + std::to_string(w) + "\r\nysize=" + std::to_string(h) + "\r\n";
}

}  // namespace

class PicvertTest : public TempDirTest {};

TEST_F(PicvertTest, RasterFrom8BitBitmaps) {
  WriteAll("TITLE.BMP", Bmp(320, 200, 8, Pattern, false, 256));
  RunResult r = RunBinary("PICVERT", {"TITLE", "1"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(
      r.out,
      kBanner + "VIF v1.0\r\nConverting : TITLE.BMP ... Done.\r\nKMT Operation complete...\r\n");
  std::string vif = ReadAll("TITLE.VIF");
  EXPECT_EQ(vif.size(), 64018u);
  // Width and height are stored low byte first: 40 01 is 320 and C8 00 is 200.
  EXPECT_EQ(vif.substr(0, 14),
            Bytes({0x56, 0x49, 0x46, 0x31, 0x2E, 0x30, 0x1A, 0, 0, 0x40, 0x01, 0xC8, 0, 1}));
  EXPECT_EQ(vif, RasterVif(320, 200, Pattern));
  // Row padding is passed over; top-down bitmaps are read right side up.
  WriteAll("w3.bmp", Bmp(3, 5, 8, Pattern));
  WriteAll("td.bmp", Bmp(7, 4, 8, Pattern, true));
  // A version of "1.5" gives the same files as "1", header included.
  ASSERT_EQ(RunBinary("PICVERT", {"*.bmp", "1.5"}).code, 0);
  EXPECT_EQ(ReadAll("w3.VIF"), RasterVif(3, 5, Pattern));
  EXPECT_EQ(ReadAll("td.VIF"), RasterVif(7, 4, Pattern));
}

// A control character of a bitmap's name reaches the console as '?', as
// the diagnostics show it: a hostile name moves no terminal.
TEST_F(PicvertTest, ControlCharactersOfNamesAreShownAsQuestionMarks) {
  KIT_POSIX_ONLY("names holding control characters");
  WriteAll("a\x1b[2Jb.bmp", bmp::Bitmap(8, 2, 8, [](int x, int) { return x; }));
  RunResult r = RunBinary("PICVERT", {"*", "1"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kBanner +
                       "VIF v1.0\r\nConverting : a?[2Jb.bmp ... Done.\r\nKMT Operation "
                       "complete...\r\n");
}

TEST_F(PicvertTest, RasterLimits) {
  // 65,529, 65,530 and 65,531 pixels.
  struct Case {
    int width, height;
    bool fits;
  } cases[] = {{3, 21843, true}, {6553, 10, true}, {19, 3449, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width * c.height);
    WriteAll("a.bmp", Bmp(c.width, c.height, 8, Pattern));
    // Without this, the output of an earlier round could pass for this one's, or make the check
    // for a missing file fail.
    fs::remove("a.VIF");
    RunResult r = RunBinary("PICVERT", {"a.bmp", "1"});
    if (c.fits) {
      EXPECT_EQ(r.code, 0) << r.out;
      EXPECT_EQ(ReadAll("a.VIF"), RasterVif(c.width, c.height, Pattern));
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, kBanner + "VIF v1.0\r\nConverting : a.bmp ... Unable to open file\r\n");
      EXPECT_FALSE(fs::exists("a.VIF"));  // a picture that failed is not written
    }
  }
  // A 32-bit product that wraps is refused too, as is a negative width.
  std::string wrap = Bmp(1, 1, 8, Pattern);
  // Width and height lie at offsets 18 and 22. Their product is 2^32, which is 0 in 32 bits and
  // would pass a limit checked after the wrap.
  wrap.replace(18, 8, Bytes({0, 0, 1, 0, 0, 0, 1, 0}));  // 65536 x 65536
  WriteAll("c.bmp", wrap);
  EXPECT_EQ(RunBinary("PICVERT", {"c.bmp", "1"}).code, 1);
  WriteAll("d.bmp", Bmp(-4, 2, 8, Pattern));
  EXPECT_EQ(RunBinary("PICVERT", {"d.bmp", "1"}).code, 1);
  // Eight bytes, too short to hold the size fields.
  WriteAll("e.bmp", "BM short");
  EXPECT_EQ(RunBinary("PICVERT", {"e.bmp", "1"}).code, 1);
}

TEST_F(PicvertTest, TruncatedPixelsAreZero) {
  std::string full = Bmp(8, 4, 8, Pattern, false, 0);
  // Of 4 rows of 8 bytes, 32 - 11 = 21 remain: rows 3 and 2 whole and 5 bytes of row 1. The
  // expected picture has row 1 all zero, so a row cut short is dropped as a whole.
  WriteAll("t.bmp", full.substr(0, full.size() - 8 - 3));  // ends inside the third stored row
  ASSERT_EQ(RunBinary("PICVERT", {"t", "1"}).code, 0);
  EXPECT_EQ(ReadAll("t.VIF"),
            RasterVif(8, 4, [](int x, int y) { return y >= 2 ? Pattern(x, y) : 0; }));
  std::string full4 = Bmp(8, 2, 4, Nibbles, false, 0);
  // Two bytes of pixels remain; the row length follows the file size (one
  // byte a row), so each row gets one byte and the rest of it is 0.
  WriteAll("p.bmp", full4.substr(0, full4.size() - 4 - 2));
  RunResult r = RunBinary("PICVERT", {"p", "2"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find(Diagnostics(8, 2, 1)) != std::string::npos, true);
  // The first remaining byte holds pixels 0 and 1 of row 1, the bottom row, and goes there. The
  // second holds pixels 2 and 3 of that same row but is taken as the start of row 0, hence x + 2
  // with y still 1.
  EXPECT_EQ(ReadAll("p.VIF"), PlanedVif(8, 2, [](int x, int y) {
              return x >= 2 ? 0 : y == 1 ? Nibbles(x, 1) : Nibbles(x + 2, 1);
            }));
}

TEST_F(PicvertTest, BitplanesFrom4BitBitmaps) {
  WriteAll("big.bmp", Bmp(640, 480, 4, Nibbles));
  WriteAll("ten.bmp", Bmp(10, 3, 4, Nibbles));
  WriteAll("top.bmp", Bmp(9, 2, 4, Nibbles, true));
  WriteAll("one.bmp", Bmp(16, 4, 1, Pattern));
  WriteAll("zero.bmp", Bmp(0, 5, 4, Nibbles));
  // A source without write permission must still convert.
  fs::permissions("ten.bmp", fs::perms::owner_write, fs::perm_options::remove);
  RunResult r = RunBinary("PICVERT", {"*.bmp", "2"});
  EXPECT_EQ(r.code, 0);
  // Files are converted in order of name, and the bitmap of width 0 prints no diagnostics.
  EXPECT_EQ(r.out, kBanner + "VIF v2.0\r\n" + "Converting : big.bmp ... " +
                       Diagnostics(640, 480, 320) + "Done.\r\n" + "Converting : one.bmp ... " +
                       Diagnostics(16, 4, 4) + "Done.\r\n" + "Converting : ten.bmp ... " +
                       Diagnostics(10, 3, 8) + "Done.\r\n" + "Converting : top.bmp ... " +
                       Diagnostics(9, 2, 8) + "Done.\r\n" +
                       "Converting : zero.bmp ... Done.\r\nKMT Operation complete...\r\n");
  // 18 bytes before the planes and 4 planes of 80 * 480 bytes.
  EXPECT_EQ(ReadAll("big.VIF").size(), 153618u);
  EXPECT_EQ(ReadAll("big.VIF"), PlanedVif(640, 480, Nibbles));
  EXPECT_EQ(ReadAll("ten.VIF"), PlanedVif(10, 3, Nibbles));
  EXPECT_EQ(ReadAll("top.VIF"), PlanedVif(9, 2, Nibbles));
  // A bitmap of 1 bit a pixel is accepted, but its planes come out all zero whatever its pixels
  // are.
  EXPECT_EQ(ReadAll("one.VIF"), PlanedVif(16, 4, [](int, int) { return 0; }));
  EXPECT_EQ(ReadAll("zero.VIF"), PlanedVif(0, 5, Nibbles));
}

// The bytes per stored row are (file size - pixel offset) div height in
// signed 32 bits; with an offset of 2^31 the difference is negative, and the
// quotient is cut toward zero before its low 16 bits are shown.
TEST_F(PicvertTest, RowLengthIsASigned32BitDivision) {
  std::string b = Bmp(8, 3, 4, Nibbles);
  b.replace(10, 4, Bytes({0, 0, 0, 0x80}));  // pixel offset 2^31
  WriteAll("odd.bmp", b);
  int64_t difference = static_cast<int64_t>(b.size()) - (int64_t{1} << 31);  // fits 32 bits
  // Signed division in C++ cuts toward zero too: -7 / 3 is -2, whose low 16 bits are 65,534.
  auto bx = static_cast<uint16_t>((difference / 3) & 0xFFFF);
  RunResult r = RunBinary("PICVERT", {"odd.bmp", "2"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("Converting : odd.bmp ... " + Diagnostics(8, 3, bx) + "Done."),
            std::string::npos)
      << r.out;
}

// Widths of 2,039, 2,040 and 2,041 pixels (rows of 255, 255 and 256 plane
// bytes) and planes of 65,534, 65,535 and 65,536 bytes.
TEST_F(PicvertTest, PlaneLimits) {
  // Two separate limits: 2041 x 2 fails by its row of 256 bytes though a plane has only 512, and
  // 16 x 32768 fails by its plane of 65,536 bytes though a row has only 2.
  struct Case {
    int width, height;
    bool fits;
  } cases[] = {{2039, 2, true},   {2040, 2, true},   {2041, 2, false},
               {16, 32767, true}, {2040, 257, true}, {16, 32768, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    WriteAll("p.bmp", Bmp(c.width, c.height, 4, Nibbles));
    fs::remove("p.VIF");
    RunResult r = RunBinary("PICVERT", {"p", "2"});
    if (c.fits) {
      EXPECT_EQ(r.code, 0) << r.out;
      EXPECT_EQ(ReadAll("p.VIF"), PlanedVif(c.width, c.height, Nibbles));
    } else {
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.out.find(" ... Unable to open file\r\n"), std::string::npos);
      EXPECT_FALSE(fs::exists("p.VIF"));
    }
  }
}

// Odd widths leave a padding nibble in a row's last stored byte and padding
// bytes behind it; whatever they hold, the planes' bits past the width are 0.
TEST_F(PicvertTest, PaddingNibblesStayOutOfThePlanes) {
  for (int width : {1, 5, 7, 9, 15}) {
    SCOPED_TRACE(width);
    std::string b = Bmp(width, 3, 4, Nibbles);
    uint32_t pixels = Long32(b, 10);
    // Two pixels a byte, then rounded up to a multiple of 4: width 5 stores 3 bytes in a stride of
    // 4, width 9 stores 5 in a stride of 8.
    size_t stored = static_cast<size_t>((width + 1) / 2), stride = (stored + 3) / 4 * 4;
    for (size_t row = 0; row < 3; ++row) {
      size_t at = pixels + row * stride;
      // The last pixel of an odd width sits in the high nibble, so only the unused low one is set.
      if (width % 2) b[at + stored - 1] = static_cast<char>(b[at + stored - 1] | 0x0F);
      for (size_t k = stored; k < stride; ++k) b[at + k] = '\xFF';
    }
    WriteAll("o.bmp", b);
    ASSERT_EQ(RunBinary("PICVERT", {"o", "2"}).code, 0);
    EXPECT_EQ(ReadAll("o.VIF"), PlanedVif(width, 3, Nibbles));
  }
}

TEST_F(PicvertTest, DriverRules) {
  WriteAll("ART/LOGO.PIC", Bmp(4, 4, 8, Pattern));
  WriteAll("ART/a.bmp", Bmp(4, 4, 4, Nibbles));
  WriteAll("ART/.hidden.bmp", Bmp(4, 4, 4, Nibbles));
  WriteAll("TITLE.BMP", Bmp(4, 4, 8, Pattern));
  RunResult r = RunBinary("PICVERT", {"ART/*.BMP", "2"});
  // The pattern matches without regard to case, passes over the name with a leading dot, and the
  // file is shown without its directory.
  EXPECT_EQ(r.out, kBanner + "VIF v2.0\r\nConverting : a.bmp ... " + Diagnostics(4, 4, 4) +
                       "Done.\r\nKMT Operation complete...\r\n");
  EXPECT_TRUE(fs::exists("a.VIF"));  // in the current directory
  // A dot in the file name keeps the name as typed; one in a directory on
  // the way does not count.
  ASSERT_EQ(RunBinary("PICVERT", {".\\ART\\LOGO.PIC", "1"}).code, 0);
  EXPECT_EQ(ReadAll("LOGO.VIF"), RasterVif(4, 4, Pattern));
  // With no dot in the file name the BMP extension is assumed, so LOGO.PIC is not found.
  EXPECT_EQ(RunBinary("PICVERT", {".\\ART\\LOGO", "1"}).out,
            kBanner + "VIF v1.0\r\nNo BMP files found\r\n");
  ASSERT_EQ(
      RunBinary("PICVERT", {"title", "3"}).out,
      kBanner + "VIF v3.0\r\nConverting : TITLE.BMP ... Done.\r\nKMT Operation complete...\r\n");
  // Version 3 succeeds but writes the nine header bytes alone.
  EXPECT_EQ(ReadAll("TITLE.VIF"), Bytes({0x56, 0x49, 0x46, 0x33, 0x2E, 0x30, 0x1A, 0, 0}));
  const std::string usage =
      kBanner + CrLf({"Usage: PICVERT filespec version",
                      "PICVERT can convert BMPs to following VIF Versions:", "  1.0 - Raster",
                      "  2.0 - Bitplaned"});
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"x"}, {"a", "1", "c"}}) {
    r = RunBinary("PICVERT", args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, usage);
  }
  r = RunBinary("PICVERT", {"none", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kBanner + "VIF v1.0\r\nNo BMP files found\r\n");
}

TEST_F(PicvertTest, StopsAtTheFirstFailure) {
  WriteAll("a.bmp", Bmp(4, 4, 8, Pattern));
  // 65,536 pixels, over the raster limit, so this file fails after a.bmp is done and c.bmp is
  // never reached.
  WriteAll("b.bmp", Bmp(256, 256, 8, Pattern));
  WriteAll("c.bmp", Bmp(4, 4, 8, Pattern));
  RunResult r = RunBinary("PICVERT", {"*", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(ReadAll("a.VIF"), RasterVif(4, 4, Pattern));
  EXPECT_FALSE(fs::exists("b.VIF"));
  EXPECT_FALSE(fs::exists("c.VIF"));
}

TEST(SetPlanePixelTest, SetsTheColourBitsOnly) {
  BitplanedImage img;
  img.width = 10;
  img.height = 1;
  for (auto& p : img.planes) p.assign(2, 0);
  // The arguments are row, column and colour. Colour 5 sets bit 0x80 of byte 1 in planes 0 and 2,
  // and 15 at column 9 adds 0x40 in all four, which gives C0, 40, C0, 40.
  SetPlanePixel(img, 0, 8, 5);
  SetPlanePixel(img, 0, 9, 15);
  SetPlanePixel(img, 0, 0, 0);
  EXPECT_EQ(img.planes[0], (std::vector<uint8_t>{0, 0xC0}));
  EXPECT_EQ(img.planes[1], (std::vector<uint8_t>{0, 0x40}));
  EXPECT_EQ(img.planes[2], (std::vector<uint8_t>{0, 0xC0}));
  EXPECT_EQ(img.planes[3], (std::vector<uint8_t>{0, 0x40}));
}

// Both forms of the plane packing against the definition, bit by bit, at
// every row length up to 40 plane bytes (odd and even counts of the 8-byte
// steps and the tail) and on random pixels.
TEST(PackPlaneRowTest, BothFormsGiveEveryPixelsBits) {
  std::mt19937 rng(11);
  for (size_t rowBytes = 1; rowBytes <= 40; ++rowBytes) {
    std::vector<uint8_t> packed(4 * rowBytes);
    for (auto& b : packed) b = static_cast<uint8_t>(rng());
    std::array<std::vector<uint8_t>, 4> expected;
    for (size_t k = 0; k < 4; ++k) {
      expected[k].assign(rowBytes, 0);
      for (size_t x = 0; x < 8 * rowBytes; ++x) {
        // The even pixel is the high nibble: a byte of A3 hex holds 10, then 3.
        int pixel = x % 2 == 0 ? packed[x / 2] >> 4 : packed[x / 2] & 15;
        if (pixel >> k & 1) expected[k][x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
    for (auto pack : {&PackPlaneRow, &PackPlaneRowTables}) {
      std::array<std::vector<uint8_t>, 4> got;
      // Filled with AA hex so that a form which only sets bits, or leaves a byte unwritten, is
      // caught.
      for (auto& g : got) g.assign(rowBytes, 0xAA);
      uint8_t* const planes[4] = {got[0].data(), got[1].data(), got[2].data(), got[3].data()};
      pack(packed.data(), rowBytes, planes);
      EXPECT_EQ(got, expected) << rowBytes << " bytes, "
                               << (pack == &PackPlaneRow ? "fast" : "table");
    }
  }
}
