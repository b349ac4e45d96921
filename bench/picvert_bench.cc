// PICVERT over 200 4-bit bitmaps of 640 x 480 (version 2) and 200 8-bit
// bitmaps of 320 x 200 (version 1) beside netpbm's bmptopnm on the same
// files.
#include <random>

#include "bench/bench_util.h"

namespace {

void Put(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
}

std::string Bitmap(int width, int height, int bpp, std::mt19937& rng) {
  int entries = 1 << bpp;
  int rowBytes = ((width * bpp + 31) / 32) * 4;
  int offset = 54 + 4 * entries;
  std::string b = "BM";
  Put(b, static_cast<uint32_t>(offset + rowBytes * height), 4);
  Put(b, 0, 4);
  Put(b, static_cast<uint32_t>(offset), 4);
  Put(b, 40, 4);
  Put(b, static_cast<uint32_t>(width), 4);
  Put(b, static_cast<uint32_t>(height), 4);
  Put(b, 1, 2);
  Put(b, static_cast<uint32_t>(bpp), 2);
  Put(b, 0, 4);
  Put(b, static_cast<uint32_t>(rowBytes * height), 4);
  Put(b, 2835, 4);
  Put(b, 2835, 4);
  Put(b, static_cast<uint32_t>(entries), 4);
  Put(b, 0, 4);
  for (int i = 0; i < entries; ++i) Put(b, static_cast<uint32_t>(i * 0x010101), 4);
  for (int i = 0; i < rowBytes * height; ++i) b += static_cast<char>(rng());
  return b;
}

const fs::path& Bitmaps() {
  static fs::path dir = [] {
    fs::path d = ScratchDir("picvert");
    if (fs::exists(d / "done")) return d;
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) {
      std::string n = std::to_string(i);
      WriteFile(d / "four" / ("p" + n + ".bmp"), Bitmap(640, 480, 4, rng));
      WriteFile(d / "eight" / ("q" + n + ".bmp"), Bitmap(320, 200, 8, rng));
    }
    WriteFile(d / "done", "");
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
  if (!Have("bmptopnm")) return state.SkipWithError("bmptopnm not installed (Debian package netpbm)");
  Bitmaps();
  const std::string each = "for f in *.bmp; do bmptopnm \"$f\" > \"${f%.bmp}.pnm\"; done";
  for (auto _ : state) {
    Run(state, Bitmaps() / "four", each);
    Run(state, Bitmaps() / "eight", each);
  }
}

BENCHMARK(BM_Picvert)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Bmptopnm)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
