// kmt beside the tools that do the same work on the same data: ls of an
// archive beside zipinfo -1 of the equivalent stored zip, test beside cat of
// the archive, extract beside cp -r of the tree, png of a 16-colour picture
// beside pnmtopng of the same pixels; and on an archive of 50,000 small
// entries, test beside unzip -tq and extract beside tar xf of the same
// files. After the Google Benchmark runs, each
// pair is run interleaved (A B A B, 9 rounds) and the medians, minimums,
// their ratio and the peak memory are printed.
#include <algorithm>
#include <random>
#include <vector>

#include "bench/bench_util.h"

namespace {

// A tree of 1,000 files of mixed sizes (about 100 MB), its archive and its
// stored zip; a 640 x 480 picture of 16 colours as a VIF and as a PNM.
const fs::path& Data() {
  static fs::path dir = [] {
    fs::path d = ScratchDir("kmt");
    if (fs::exists(d / "done")) return d;
    std::mt19937_64 rng(9);
    for (int i = 0; i < 1000; ++i) {
      size_t size = i % 100 == 0 ? (4u << 20) : 1024 + rng() % (120 << 10);
      std::string bytes(size, '\0');
      for (size_t k = 0; k + 8 <= size; k += 8) {
        uint64_t v = rng();
        std::memcpy(&bytes[k], &v, 8);
      }
      WriteFile(d / "tree" / Numbered("d", i % 10) / Numbered("f", i, ".dat"), bytes);
    }
    std::system(("cd '" + (d / "tree").string() + "' && " + KitBin("vfsmake") +
                 " ../tree.vfs >/dev/null && zip -0 -q -r ../tree.zip . 2>/dev/null")
                    .c_str());
    // The picture: a BMP for PICVERT, a PNM (P6) of its colours for pnmtopng.
    const int w = 640, h = 480;
    std::string bmp = "BM";
    auto le = [&bmp](uint32_t v, int n) {
      for (int i = 0; i < n; ++i) bmp += static_cast<char>(v >> (8 * i));
    };
    uint32_t row = (w / 2 + 3) / 4 * 4, offset = 14 + 40 + 64;
    le(offset + row * h, 4), le(0, 4), le(offset, 4), le(40, 4), le(w, 4), le(h, 4), le(1, 2),
        le(4, 2), le(0, 4), le(row * h, 4), le(0, 4), le(0, 4), le(16, 4), le(0, 4);
    for (int i = 0; i < 16; ++i) le(static_cast<uint32_t>(i * 0x111111), 4);
    std::string pnm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<std::string> rows(h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int c = ((x / 40) ^ (y / 30)) & 15;
        if (x % 2 == 0)
          rows[y] += static_cast<char>(c << 4);
        else
          rows[y].back() = static_cast<char>(rows[y].back() | c);
        for (int k = 0; k < 3; ++k) pnm += static_cast<char>(c * 0x11);
      }
    for (int y = h - 1; y >= 0; --y) bmp += rows[y] + std::string(row - rows[y].size(), '\0');
    WriteFile(d / "pic.bmp", bmp);
    WriteFile(d / "pic.pnm", pnm);
    std::system(("cd '" + d.string() + "' && " + KitBin("PICVERT") + " pic 2 >/dev/null").c_str());
    WriteFile(d / "done", "");
    return d;
  }();
  return dir;
}

// 50,000 files of 20 to 400 bytes in 50 folders, as an archive, a stored
// zip and a tar file.
const fs::path& Small() {
  static fs::path dir = [] {
    fs::path d = ScratchDir("kmt-small");
    if (fs::exists(d / "done")) return d;
    std::mt19937_64 rng(5);
    for (int i = 0; i < 50000; ++i) {
      std::string bytes(20 + rng() % 381, '\0');
      for (char& c : bytes) c = static_cast<char>(rng());
      WriteFile(d / "tree" / Numbered("d", i % 50) / Numbered("f", i, ".txt"), bytes);
    }
    std::system(("cd '" + (d / "tree").string() + "' && " + KitBin("vfsmake") +
                 " ../small.vfs >/dev/null && zip -0 -q -r ../small.zip . 2>/dev/null && "
                 "tar cf ../small.tar .")
                    .c_str());
    WriteFile(d / "done", "");
    return d;
  }();
  return dir;
}

const std::string kLs = KitBin("kmt") + " ls TREE.VFS";
const std::string kZipinfo = "zipinfo -1 tree.zip";
const std::string kTest = KitBin("kmt") + " test TREE.VFS";
const std::string kCat = "cat TREE.VFS";
const std::string kExtract = "rm -rf x && " + KitBin("kmt") + " extract TREE.VFS -C x";
const std::string kCopy = "rm -rf y && cp -r tree y";
const std::string kPng = KitBin("kmt") + " png pic.VIF -o pic.png";
const std::string kPnmtopng = "pnmtopng pic.pnm > pic2.png";

void BM_KmtLs(benchmark::State& s) {
  for (auto _ : s) Run(s, Data(), kLs);
}
void BM_Zipinfo(benchmark::State& s) {
  if (!Have("zipinfo")) return s.SkipWithError("zipinfo is not installed");
  for (auto _ : s) Run(s, Data(), kZipinfo);
}
void BM_KmtTest(benchmark::State& s) {
  for (auto _ : s) Run(s, Data(), kTest);
}
void BM_Cat(benchmark::State& s) {
  for (auto _ : s) Run(s, Data(), kCat);
}
void BM_KmtExtract(benchmark::State& s) {
  for (auto _ : s) Run(s, Data(), kExtract);
}
void BM_CpR(benchmark::State& s) {
  for (auto _ : s) Run(s, Data(), kCopy);
}
void BM_KmtPng(benchmark::State& s) {
  for (auto _ : s) Run(s, Data(), kPng);
}
void BM_Pnmtopng(benchmark::State& s) {
  if (!Have("pnmtopng")) return s.SkipWithError("pnmtopng is not installed");
  for (auto _ : s) Run(s, Data(), kPnmtopng);
}
BENCHMARK(BM_KmtLs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zipinfo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KmtTest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KmtExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CpR)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_KmtPng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pnmtopng)->Unit(benchmark::kMillisecond)->UseRealTime();

void Interleaved() {
  const fs::path& d = Data();
  Compare("kmt ls beside zipinfo -1", {{"kmt ls", d, kLs}, {"zipinfo -1", d, kZipinfo}});
  Compare("kmt test beside cat", {{"kmt test", d, kTest}, {"cat", d, kCat}});
  Compare("kmt extract beside cp -r", {{"kmt extract", d, kExtract}, {"cp -r", d, kCopy}});
  Compare("kmt png beside pnmtopng", {{"kmt png", d, kPng}, {"pnmtopng", d, kPnmtopng}});
  const fs::path& s = Small();
  Compare(
      "kmt test beside unzip -tq, 50,000 small entries (target: at or under)",
      {{"kmt test", s, KitBin("kmt") + " test SMALL.VFS"}, {"unzip -tq", s, "unzip -tq small.zip"}},
      5);
  Compare("kmt extract beside tar xf, 50,000 small entries (target: within 1.15x)",
          {{"kmt extract", s, "rm -rf x && " + KitBin("kmt") + " extract SMALL.VFS -C x"},
           {"tar xf", s, "rm -rf y && mkdir y && tar xf small.tar -C y"}},
          5);
}

}  // namespace

KIT_BENCHMARK_MAIN(Interleaved())
