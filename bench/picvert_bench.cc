// PICVERT over 200 4-bit bitmaps of 640 x 480 (version 2) and 200 8-bit
// bitmaps of 320 x 200 (version 1) beside netpbm's bmptopnm on the same
// files.
#include <random>

#include "bench/bench_util.h"
#include "tests/support/bmp_writer.h"

namespace {

// Random pixels: colour indices as random bytes.
std::string Bitmap(int width, int height, int bpp, std::mt19937& rng) {
  return bmp::Bitmap(width, height, bpp,
                     [&rng](int, int) { return static_cast<int>(rng() & 0xFF); });
}

const fs::path& Bitmaps() {
  static fs::path dir = [] {
    fs::path d = ScratchDir("picvert");
    if (fs::exists(d / "done2")) return d;
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) {
      std::string n = std::to_string(i);
      WriteFile(d / "four" / ("p" + n + ".bmp"), Bitmap(640, 480, 4, rng));
      WriteFile(d / "eight" / ("q" + n + ".bmp"), Bitmap(320, 200, 8, rng));
      if (i < 50) WriteFile(d / "four50" / ("p" + n + ".bmp"), Bitmap(640, 480, 4, rng));
    }
    WriteFile(d / "done2", "");
    return d;
  }();
  return dir;
}

void BM_Picvert(benchmark::State& state) {
  Bitmaps();
  for (auto _ : state) {
    Run(state, Bitmaps() / "four", KitBin("PICVERT") + " '*.bmp' 2");
    Run(state, Bitmaps() / "eight", KitBin("PICVERT") + " '*.bmp' 1");
  }
}

void BM_Bmptopnm(benchmark::State& state) {
  if (!Have("bmptopnm"))
    return state.SkipWithError("bmptopnm not installed (Debian package netpbm)");
  Bitmaps();
  const std::string each = "for f in *.bmp; do bmptopnm \"$f\" > \"${f%.bmp}.pnm\"; done";
  for (auto _ : state) {
    Run(state, Bitmaps() / "four", each);
    Run(state, Bitmaps() / "eight", each);
  }
}

// The floor: the bitmaps read and written once.
void BM_Cat(benchmark::State& state) {
  Bitmaps();
  for (auto _ : state) Run(state, Bitmaps(), "cat four/*.bmp eight/*.bmp > copy.out");
}

// N = 50 and 4N = 200 4-bit bitmaps.
void BM_PicvertScaled(benchmark::State& state) {
  Bitmaps();
  std::string dir = state.range(0) == 4 ? "four" : "four50";
  RunTimed(state, Bitmaps() / dir, KitBin("PICVERT") + " '*.bmp' 2", dir);
}

BENCHMARK(BM_Picvert)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Bmptopnm)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_PicvertScaled)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1);

}  // namespace

KIT_BENCHMARK_MAIN(PrintScaling("PICVERT", "four50", "four"))
