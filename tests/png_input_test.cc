// PNG pictures into VIFs: an indexed picture's indices kept exactly at every
// bit depth, width and interlace; pictures of many colours mapped to a
// palette file; damaged and hostile files refused; the palette files both
// ways; the artist's round trip through kmt png.
#include <cmath>

#include "tests/e2e_util.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/png_reader.h"
#include "tests/support/png_writer.h"

namespace {

const std::string kBanner = "PICVERT / BMP to VIF converter Version 1.00 (c) 1997 KMT\r\n";

// An indexed picture whose pixel (x, y) has the index f(x, y).
template <typename F>
pngtest::Picture Indexed(uint32_t width, uint32_t height, int depth, F f, bool interlaced = false) {
  pngtest::Picture p;
  p.width = width;
  p.height = height;
  p.depth = depth;
  p.interlaced = interlaced;
  for (int i = 0; i < (1 << depth); ++i)
    p.palette += {static_cast<char>(i * 3), static_cast<char>(255 - i), static_cast<char>(i)};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) p.samples.push_back(f(x, y));
  return p;
}

// A greyscale picture of 8-bit samples, all of one value.
pngtest::Picture Grey(uint32_t width, uint32_t height, uint32_t value) {
  pngtest::Picture p;
  p.width = width;
  p.height = height;
  p.colourType = 0;
  p.samples.assign(size_t{width} * height, value);
  return p;
}

// The colour indices a VIF holds, top row first.
std::vector<uint32_t> VifIndices(const std::string& vif) {
  auto word = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(vif[at]) | static_cast<uint8_t>(vif[at + 1])
                                                                     << 8);
  };
  uint32_t width = word(9), height = word(11);
  std::vector<uint32_t> out;
  if (vif[3] == '1') {
    for (size_t i = 0; i < size_t{width} * height; ++i)
      out.push_back(static_cast<uint8_t>(vif[14 + i]));
    return out;
  }
  size_t rowBytes = (width + 7) / 8, plane = rowBytes * height;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t c = 0;
      for (int k = 0; k < 4; ++k)
        if (static_cast<uint8_t>(vif[18 + k * plane + y * rowBytes + x / 8]) & (0x80 >> (x % 8)))
          c |= 1u << k;
      out.push_back(c);
    }
  return out;
}

}  // namespace

class PngInputTest : public TempDirTest {};

// Every bit depth, odd widths (a row that ends inside a byte) and both
// interlace methods: the VIF holds the very indices; a name without a dot
// still takes ".BMP", and a PNG is known by its signature whatever its name.
TEST_F(PngInputTest, IndexedPicturesKeepTheirIndices) {
  for (int depth : {1, 2, 4, 8})
    for (uint32_t width : {1u, 7u, 13u})
      for (bool interlaced : {false, true}) {
        SCOPED_TRACE(testing::Message() << depth << " bits, " << width << " wide"
                                        << (interlaced ? ", interlaced" : ""));
        uint32_t height = 9;
        auto f = [depth](uint32_t x, uint32_t y) { return (x * 3 + y * 5) % (1u << depth); };
        pngtest::Picture p = Indexed(width, height, depth, f, interlaced);
        WriteAll("art.png", pngtest::Encode(p));
        std::vector<uint32_t> expected;
        for (uint32_t y = 0; y < height; ++y)
          for (uint32_t x = 0; x < width; ++x) expected.push_back(f(x, y));
        RunResult r = RunBinary("PICVERT", {"art.png", "1"});
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(VifIndices(ReadAll("art.VIF")), expected);
        if (depth <= 4) {
          r = RunBinary("PICVERT", {"art.png", "2"});
          ASSERT_EQ(r.code, 0) << r.out;
          EXPECT_EQ(VifIndices(ReadAll("art.VIF")), expected);
          // The lines a bitmap of these pixels prints.
          EXPECT_NE(r.out.find("sy=9\r\nbx=" + std::to_string((width * 4 + 31) / 32 * 4) +
                               "\r\nxsize=" + std::to_string(width) + "\r\nysize=9\r\n"),
                    std::string::npos)
              << r.out;
        }
      }
  // Found by its signature: a PNG named like a bitmap, in a folder of both.
  WriteAll("mixed/a.bmp",
           pngtest::Encode(Indexed(4, 2, 4, [](uint32_t x, uint32_t) { return x; })));
  WriteAll("mixed/b.bmp", bmp::Bitmap(4, 2, 4, [](int x, int) { return 3 - x; }));
  fs::current_path("mixed");
  RunResult r = RunBinary("PICVERT", {"*", "2"});  // "*" takes ".BMP"
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(VifIndices(ReadAll("a.VIF")), (std::vector<uint32_t>{0, 1, 2, 3, 0, 1, 2, 3}));
  EXPECT_EQ(VifIndices(ReadAll("b.VIF")), (std::vector<uint32_t>{3, 2, 1, 0, 3, 2, 1, 0}));
  fs::current_path("..");
}

// A VIF 2.0 holds 16 colours: the first pixel of a higher index is named,
// and nothing is written.
TEST_F(PngInputTest, AnIndexPastFifteenIsRefusedForVifTwo) {
  WriteAll("art.png", pngtest::Encode(Indexed(5, 3, 8, [](uint32_t x, uint32_t y) {
             return x == 3 && y == 1 ? 16u : x;
           })));
  WriteAll("art.VIF", "old");
  RunResult r = RunBinary("PICVERT", {"art.png", "2"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kBanner + "\r\nVIF v2.0\r\nConverting : art.png ... Unable to open file\r\n");
  EXPECT_EQ(ReadAll("art.VIF"), "old");
}

// Colours mapped to the palette file given: exact colours to their index,
// others to the nearest, with a warning that counts them; without a
// palette, the picture is refused with the reason.
TEST_F(PngInputTest, PicturesOfManyColoursAreMappedToThePalette) {
  WriteAll("pal.gpl",
           "GIMP Palette\nName: four\n#\n0 0 0\tblack\n255 0 0 red\n0 0 255\n255 255 255\n");
  pngtest::Picture p;
  p.width = 4;
  p.height = 2;
  p.colourType = 2;
  p.samples = {0,  0, 0, 255, 0,  0,  0, 0,  255, 255, 255, 255,   // exact
               10, 5, 5, 240, 20, 10, 5, 10, 230, 250, 250, 240};  // near each
  WriteAll("rgb.png", pngtest::Encode(p));
  RunResult r = RunBinary("PICVERT", {"rgb.png", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(fs::exists("rgb.VIF"));
  r = RunBinary("PICVERT", {"rgb.png", "1", "--palette=pal.gpl"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(VifIndices(ReadAll("rgb.VIF")), (std::vector<uint32_t>{0, 1, 2, 3, 0, 1, 2, 3}));
  // The same at 16 bits a sample, with an alpha channel, and interlaced.
  pngtest::Picture q = p;
  q.colourType = 6;
  q.depth = 16;
  q.interlaced = true;
  q.samples.clear();
  for (size_t i = 0; i < p.samples.size(); i += 3)
    q.samples.insert(q.samples.end(),
                     {p.samples[i] * 257, p.samples[i + 1] * 257, p.samples[i + 2] * 257, 65535});
  WriteAll("rgba.png", pngtest::Encode(q));
  r = RunBinary("PICVERT", {"rgba.png", "1", "--palette=pal.gpl"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(VifIndices(ReadAll("rgba.VIF")), (std::vector<uint32_t>{0, 1, 2, 3, 0, 1, 2, 3}));
  // --strict: the inexact colours are an error.
  r = RunBinary("PICVERT", {"rgb.png", "1", "--palette=pal.gpl", "--strict"});
  EXPECT_EQ(r.code, 1);
}

// A grey picture whose gamma says its values are linear light is shown
// brighter: 128 stored is 186 on a display (255 x (128/255)^(1/2.2)).
TEST_F(PngInputTest, TheGammaAFileGivesIsApplied) {
  WriteAll("greys.gpl", "GIMP Palette\n128 128 128\n186 186 186\n");
  pngtest::Picture p = Grey(2, 1, 128);
  WriteAll("plain.png", pngtest::Encode(p));
  std::string gamma;
  pngtest::Put32(gamma, 100000);
  p.extraChunks = pngtest::Chunk("gAMA", gamma);
  WriteAll("linear.png", pngtest::Encode(p));
  ASSERT_EQ(RunBinary("PICVERT", {"plain.png", "1", "--palette=greys.gpl"}).code, 0);
  ASSERT_EQ(RunBinary("PICVERT", {"linear.png", "1", "--palette=greys.gpl"}).code, 0);
  EXPECT_EQ(VifIndices(ReadAll("plain.VIF")), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(VifIndices(ReadAll("linear.VIF")), (std::vector<uint32_t>{1, 1}));
}

// Damage and hostile heads are refused before any pixel is decoded, each
// with the console line a bitmap that cannot be read gets.
TEST_F(PngInputTest, DamagedAndHostilePicturesAreRefused) {
  std::string good = pngtest::Encode(Indexed(8, 8, 4, [](uint32_t x, uint32_t) { return x; }));
  std::string badCrc = good;
  badCrc[good.size() - 20] ^= 1;  // a byte inside the IDAT chunk
  std::string huge = good;
  std::string head;
  pngtest::Put32(head, 100000);
  pngtest::Put32(head, 100000);
  head += {4, 3, 0, 0, 0};
  huge.replace(8, 25, pngtest::Chunk("IHDR", head));
  std::string noPalette = pngtest::Encode([] {
    pngtest::Picture p = Indexed(2, 2, 8, [](uint32_t, uint32_t) { return 0u; });
    p.palette.clear();
    return p;
  }());
  std::string pastPalette = pngtest::Encode([] {
    pngtest::Picture p = Indexed(2, 2, 8, [](uint32_t x, uint32_t) { return x * 200; });
    p.palette.resize(3 * 100);
    return p;
  }());
  const std::pair<std::string, std::string> cases[] = {
      {good.substr(0, 60), "the chunk at byte 33 runs past the end of the file"},  // in PLTE
      {good.substr(0, 40), "cut short"},
      {badCrc, "the CRC of the IDAT chunk"},
      {huge, "100000 x 100000 pixels, more than a picture of the kit holds"},
      {noPalette, "an indexed picture without a palette"},
      {pastPalette, "has the index 200, past the palette's 100 colours"},
  };
  for (const auto& [bytes, reason] : cases) {
    SCOPED_TRACE(reason);
    WriteAll("bad.png", bytes);
    ChildProcess child;
    child.argv = KitCommand("PICVERT", {"bad.png", "1"});
    child.output = "out.txt";
    child.errors = "err.txt";
    EXPECT_EQ(RunProcess(child), 1);
    EXPECT_EQ(ReadAll("out.txt"),
              kBanner + "\r\nVIF v1.0\r\nConverting : bad.png ... Unable to open file\r\n");
    EXPECT_NE(ReadAll("err.txt").find(reason), std::string::npos) << ReadAll("err.txt");
    EXPECT_FALSE(fs::exists("bad.VIF"));
  }
}

// Every palette format, written by kmt palette and read back, gives the
// same colours; JASC's text is as that format lays it out.
TEST_F(PngInputTest, PaletteFilesBothWays) {
  WriteAll("src.gpl",
           "GIMP Palette\nName: three\nColumns: 3\n# a comment\n0 0 0\n"
           "255 128 7 orange\n  1   2   3\n");
  std::string listing = "0: 0 0 0 #000000\n1: 255 128 7 #FF8007\n2: 1 2 3 #010203\n";
  RunResult r = RunBinary("kmt", {"palette", "src.gpl"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.out, listing);
  ASSERT_EQ(RunBinary("kmt", {"palette", "src.gpl", "-o", "out.pal"}).code, 0);
  EXPECT_EQ(ReadAll("out.pal"), "JASC-PAL\r\n0100\r\n3\r\n0 0 0\r\n255 128 7\r\n1 2 3\r\n");
  for (const char* file : {"out.pal", "out.gpl", "out.act"}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(RunBinary("kmt", {"palette", "src.gpl", "-o", file}).code, 0);
    EXPECT_EQ(RunBinary("kmt", {"palette", file}).out, listing);
  }
  // An .act of fewer than 256 colours carries its count; a raw table is
  // 256 colours, black past the three.
  EXPECT_EQ(ReadAll("out.act").size(), 772u);
  ASSERT_EQ(RunBinary("kmt", {"palette", "src.gpl", "-o", "out.raw"}).code, 0);
  std::string raw = ReadAll("out.raw");
  ASSERT_EQ(raw.size(), 768u);
  EXPECT_EQ(raw.substr(0, 9), std::string("\0\0\0\xff\x80\x07\x01\x02\x03", 9));
  EXPECT_EQ(raw.substr(9), std::string(759, '\0'));
  // A bitmap's colour table and a PNG's palette are palettes too.
  WriteAll("four.bmp", bmp::Bitmap(2, 2, 4, [](int x, int) { return x; }));
  r = RunBinary("kmt", {"palette", "four.bmp"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 16);
  WriteAll("p.png", pngtest::Encode(Indexed(2, 2, 2, [](uint32_t x, uint32_t) { return x; })));
  EXPECT_EQ(RunBinary("kmt", {"palette", "p.png"}).out,
            "0: 0 255 0 #00FF00\n1: 3 254 1 #03FE01\n2: 6 253 2 #06FD02\n3: 9 252 3 #09FC03\n");
  for (const char* bad : {"JASC-PAL\r\n0100\r\n3\r\n1 2 3\r\n", "GIMP Palette\n1 2\n", "junk"}) {
    WriteAll("bad.pal", bad);
    EXPECT_EQ(RunBinary("kmt", {"palette", "bad.pal"}).code, 1) << bad;
  }
}

// The artist's path: an indexed PNG to a VIF, and kmt png of the VIF with
// the PNG's palette gives back its indices and colours.
TEST_F(PngInputTest, TheArtistsRoundTrip) {
  if (!pngtest::Available()) GTEST_SKIP() << "the tests are built without libpng, their oracle";
  pngtest::Picture p =
      Indexed(11, 7, 8, [](uint32_t x, uint32_t y) { return (x * 7 + y * 11) % 256; });
  WriteAll("art.png", pngtest::Encode(p));
  ASSERT_EQ(RunBinary("PICVERT", {"art.png", "1"}).code, 0);
  ASSERT_EQ(RunBinary("kmt", {"png", "art.VIF", "-o", "back.png", "--palette", "art.png"}).code, 0);
  pngtest::PngImage back;
  ASSERT_TRUE(pngtest::ReadIndexedPng("back.png", back));
  EXPECT_EQ(back.width, 11u);
  EXPECT_EQ(back.height, 7u);
  EXPECT_EQ(std::string(back.paletteRgb.begin(), back.paletteRgb.end()), p.palette);
  for (size_t i = 0; i < back.pixels.size(); ++i) EXPECT_EQ(back.pixels[i], p.samples[i]) << i;
}

// Dithering, on request, is deterministic and spreads a colour the palette
// lacks over the colours around it.
TEST_F(PngInputTest, DitheringIsDeterministic) {
  WriteAll("bw.gpl", "GIMP Palette\n0 0 0\n255 255 255\n");
  WriteAll("grey.png", pngtest::Encode(Grey(16, 16, 128)));
  for (const char* kind : {"floyd-steinberg", "ordered"}) {
    SCOPED_TRACE(kind);
    std::string option = std::string("--dither=") + kind;
    ASSERT_EQ(RunBinary("PICVERT", {"grey.png", "1", "--palette=bw.gpl", option}).code, 0);
    std::vector<uint32_t> first = VifIndices(ReadAll("grey.VIF"));
    ASSERT_EQ(RunBinary("PICVERT", {"grey.png", "1", "--palette=bw.gpl", option}).code, 0);
    EXPECT_EQ(VifIndices(ReadAll("grey.VIF")), first);
    auto white = std::count(first.begin(), first.end(), 1u);
    EXPECT_GT(white, 96) << "a mid grey is about half white";
    EXPECT_LT(white, 160);
  }
  EXPECT_EQ(RunBinary("PICVERT", {"grey.png", "1", "--palette=bw.gpl", "--dither=random"}).code, 1);
}

// --output-directory: the pictures go there, and nothing else does.
TEST_F(PngInputTest, PicturesGoToTheOutputDirectory) {
  WriteAll("art/a.png", pngtest::Encode(Indexed(3, 2, 4, [](uint32_t x, uint32_t) { return x; })));
  WriteAll("art/b.bmp", bmp::Bitmap(3, 2, 4, [](int x, int) { return x; }));
  fs::create_directory("out");
  RunResult r = RunBinary("PICVERT", {"art/*.*", "2", "--output-directory=out", "--depfile=p.d"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(VifIndices(ReadAll("out/a.VIF")), (std::vector<uint32_t>{0, 1, 2, 0, 1, 2}));
  EXPECT_TRUE(fs::exists("out/b.VIF"));
  EXPECT_FALSE(fs::exists("a.VIF"));
  EXPECT_NE(ReadAll("p.d").find("out/a.VIF"), std::string::npos) << ReadAll("p.d");
  r = RunBinary("PICVERT", {"art/a.png", "2", "--output-directory=nowhere"});
  EXPECT_EQ(r.code, 1);
}

// kmt png's file read back by PICVERT gives the VIF it came from, byte for
// byte, at both versions: the kit's PNG writer and reader agree on every
// host.
TEST_F(PngInputTest, AVifThroughPngComesBackTheSame) {
  WriteAll("four.bmp", bmp::Bitmap(13, 5, 4, [](int x, int y) { return (x + 3 * y) % 16; }));
  WriteAll("eight.bmp", bmp::Bitmap(9, 4, 8, [](int x, int y) { return (x * 29 + y) % 256; }));
  fs::create_directory("back");
  for (auto [bitmap, version] : {std::pair{"four", "2"}, std::pair{"eight", "1"}}) {
    SCOPED_TRACE(bitmap);
    ASSERT_EQ(RunBinary("PICVERT", {bitmap, version}).code, 0);
    std::string vif = std::string(bitmap) + ".VIF";
    ASSERT_EQ(RunBinary("kmt", {"png", vif, "-o", "back/" + std::string(bitmap) + ".png"}).code, 0);
    fs::current_path("back");
    ASSERT_EQ(RunBinary("PICVERT", {std::string(bitmap) + ".png", version}).code, 0);
    fs::current_path("..");
    EXPECT_EQ(ReadAll("back/" + vif), ReadAll(vif));
  }
}
