// PICVERT over 200 4-bit bitmaps of 640 x 480 (version 2) and 200 8-bit
// bitmaps of 320 x 200 (version 1) beside netpbm's bmptopnm on the same
// files, and beside cat of the bitmaps (the floor). Growth: 12, 50 and 200
// 4-bit bitmaps. Then 200 indexed PNG pictures of 640 x 480 at 4 bits
// beside netpbm's pngtopnm, and their growth.
#include <random>

#include "bench/bench_util.h"
#include "tests/support/bmp_writer.h"
#if KIT_BENCH_PNG
#include "tests/support/png_writer.h"
#endif

namespace {

// Random pixels: colour indices as random bytes.
std::string Bitmap(int width, int height, int bpp, std::mt19937& rng) {
  // The generator is taken by reference, so its state moves on from one bitmap to the next and no
  // two are filled from the same draws. The coordinates are ignored.
  return bmp::Bitmap(width, height, bpp,
                     [&rng](int, int) { return static_cast<int>(rng() & 0xFF); });
}

const fs::path& Bitmaps() {
  static fs::path dir = [] {
    fs::path d = ScratchDir("picvert");
    // The marker is written after all the bitmaps, so a set cut short has none and is made again
    // from the start by the next run.
    if (fs::exists(d / "done3")) return d;
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) {
      std::string n = std::to_string(i);
      WriteFile(d / "four" / ("p" + n + ".bmp"), Bitmap(640, 480, 4, rng));
      WriteFile(d / "eight" / ("q" + n + ".bmp"), Bitmap(320, 200, 8, rng));
      // These are fresh draws, not copies of the files in "four": only the dimensions and depth
      // are the same.
      if (i < 50) WriteFile(d / "four50" / ("p" + n + ".bmp"), Bitmap(640, 480, 4, rng));
      if (i < 12) WriteFile(d / "four12" / ("p" + n + ".bmp"), Bitmap(640, 480, 4, rng));
    }
    WriteFile(d / "done3", "");
    return d;
  }();
  return dir;
}

// The quotes keep the shell from expanding the pattern, so PICVERT receives *.bmp itself and does
// a whole folder in one process.
const std::string kPicvert = "cd four && " + KitBin("PICVERT") + " '*.bmp' 2 && cd ../eight && " +
                             KitBin("PICVERT") + " '*.bmp' 1";
// The parentheses run each folder in a subshell, so its cd does not carry over to the next. One
// bmptopnm process starts per file, and p7.bmp gives p7.pnm.
const std::string kBmptopnm =
    "for d in four eight; do (cd $d && for f in *.bmp; do bmptopnm \"$f\" > \"${f%.bmp}.pnm\"; "
    "done); done";
const std::string kCat = "cat four/*.bmp eight/*.bmp > copy.out";

#if KIT_BENCH_PNG
// Indexed PNGs of 16 colours: runs of a colour, as drawn pictures have,
// so that the deflate has work of both kinds.
const fs::path& Pngs() {
  static fs::path dir = [] {
    fs::path d = ScratchDir("picvert-png");
    if (fs::exists(d / "done1")) return d;
    std::mt19937 rng(5);
    for (int i = 0; i < 200; ++i) {
      pngtest::Picture p;
      p.width = 640;
      p.height = 480;
      p.depth = 4;
      for (int c = 0; c < 16; ++c) p.palette += {char(c * 16), char(255 - c * 16), char(c * 8)};
      uint32_t colour = 0;
      for (uint32_t k = 0; k < 640u * 480u; ++k) {
        // A new colour is drawn at about one pixel in 16 and may equal the old one, so runs
        // average about 17 pixels. They carry on across row ends.
        if (rng() % 16 == 0) colour = rng() % 16;
        p.samples.push_back(colour);
      }
      std::string png = pngtest::Encode(p);
      std::string n = std::to_string(i);
      WriteFile(d / "all" / ("p" + n + ".png"), png);
      // Unlike the bitmap sets, the smaller PNG folders hold the same pictures as the first 50 and
      // 12 of "all".
      if (i < 50) WriteFile(d / "png50" / ("p" + n + ".png"), png);
      if (i < 12) WriteFile(d / "png12" / ("p" + n + ".png"), png);
    }
    WriteFile(d / "done1", "");
    return d;
  }();
  return dir;
}
#endif

void BM_Picvert(benchmark::State& state) {
  // Makes the files before the loop starts, so their creation is not timed.
  Bitmaps();
  for (auto _ : state) Run(state, Bitmaps(), kPicvert);
}

void BM_Bmptopnm(benchmark::State& state) {
  if (!Have("bmptopnm"))
    return state.SkipWithError("bmptopnm not installed (Debian package netpbm)");
  Bitmaps();
  for (auto _ : state) Run(state, Bitmaps(), kBmptopnm);
}

// The floor: the bitmaps read and written once.
void BM_Cat(benchmark::State& state) {
  Bitmaps();
  for (auto _ : state) Run(state, Bitmaps(), kCat);
}

BENCHMARK(BM_Picvert)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Bmptopnm)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void Interleaved() {
  const fs::path& d = Bitmaps();
  // PICVERT stays first because Compare takes its ratios against the first entry.
  std::vector<Contender> commands = {{"PICVERT", d, kPicvert}, {"cat of the bitmaps", d, kCat}};
  if (Have("bmptopnm")) commands.push_back({"bmptopnm", d, kBmptopnm});
  Compare("PICVERT, 400 bitmaps", commands);
  std::string picvert = KitBin("PICVERT") + " '*.bmp' 2";
  // The command is the same each time; the folder alone sets the size. The steps are 50 / 12,
  // about 4.2, and 200 / 50, exactly 4.
  Growth("PICVERT growth", {{"12 bitmaps", d / "four12", picvert},
                            {"50", d / "four50", picvert},
                            {"200", d / "four", picvert}});
  // Growth has already run this command in both folders, so the outputs exist by now. The
  // difference in calls is divided by 200 - 12 = 188: totals of 1,000 and 4,760 would give 20 a
  // bitmap.
  CallsPerUnit("PICVERT, 4-bit bitmaps replacing their VIF files", {"12", d / "four12", picvert},
               12, {"200", d / "four", picvert}, 200);
#if KIT_BENCH_PNG
  const fs::path& p = Pngs();
  std::string pngs = KitBin("PICVERT") + " '*.png' 2";
  std::vector<Contender> pngCommands = {{"PICVERT", p / "all", pngs}};
  if (Have("pngtopnm"))
    pngCommands.push_back(
        {"pngtopnm", p / "all", "for f in *.png; do pngtopnm \"$f\" > \"${f%.png}.pnm\"; done"});
  Compare("PICVERT, 200 indexed PNG pictures", pngCommands);
  Growth("PICVERT growth, PNG pictures",
         {{"12 pictures", p / "png12", pngs}, {"50", p / "png50", pngs}, {"200", p / "all", pngs}});
#endif
}

}  // namespace

// The argument is pasted into main after the registered benchmarks, so the comparisons run even
// when a filter selects none of those.
KIT_BENCHMARK_MAIN(Interleaved())
