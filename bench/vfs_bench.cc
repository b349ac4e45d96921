// vfsmake over a tree of 2,000 files of mixed sizes (about 300 MB) and 5,000
// files under 1 KB, beside zip -0 (stored, with CRC-32, the nearest peer) and
// tar of the same tree; vfsdump of a 16,380-entry archive beside unzip -l of
// the equivalent zip.
#include <random>

#include "bench/bench_util.h"

namespace {

std::string Bytes(std::mt19937_64& rng, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t v = rng();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

// The archives of the flat trees, made when missing (the zip when zip is
// installed; its benchmark says so when it is not).
fs::path MakeArchives(const fs::path& d) {
  auto make = [&](const std::string& tree, const std::string& archive, const std::string& how) {
    if (!fs::exists(d / archive))
      std::system(("cd '" + (d / tree).string() + "' && " + how + " >/dev/null").c_str());
  };
  make("flat4095", "FLAT4095.VFS", KitBin("vfsmake") + " ../flat4095.vfs");
  make("flat", "FLAT.VFS", KitBin("vfsmake") + " ../flat.vfs");
  if (Have("zip")) make("flat", "flat.zip", "zip -0 -q -r ../flat.zip .");
  return d;
}

const fs::path& Tree() {
  static fs::path dir = [] {
    fs::path d = ScratchDir("vfs");
    fs::path tree = d / "tree";
    if (fs::exists(d / "done2")) return MakeArchives(d);
    std::mt19937_64 rng(5);
    for (int i = 0; i < 2000; ++i) {
      size_t size = i % 50 == 0 ? (4u << 20) : 1024 + rng() % (140 << 10);
      WriteFile(tree / Numbered("d", i % 20) / Numbered("f", i, ".dat"), Bytes(rng, size));
    }
    for (int i = 0; i < 5000; ++i)
      WriteFile(tree / "small" / Numbered("s", i % 50) / Numbered("t", i, ".txt"),
                Bytes(rng, rng() % 1000));
    fs::path flat = d / "flat";
    for (int i = 0; i < 16380; ++i) WriteFile(flat / Numbered("e", i, ".txt"), Bytes(rng, 100));
    // For the runs at N and 4N: trees of 1,250 and 5,000 small files, and a
    // flat archive of 4,095 entries beside the one of 16,380.
    for (int n : {1250, 5000})
      for (int i = 0; i < n; ++i)
        WriteFile(
            d / Numbered("scaled", n, "") / Numbered("s", i % 50, "") / Numbered("t", i, ".txt"),
            Bytes(rng, rng() % 1000));
    fs::path quarter = d / "flat4095";
    for (int i = 0; i < 4095; ++i) WriteFile(quarter / Numbered("e", i, ".txt"), Bytes(rng, 100));
    WriteFile(d / "done2", "");
    return MakeArchives(d);
  }();
  return dir;
}

void BM_Vfsmake(benchmark::State& state) {
  Tree();  // made before the clock starts
  for (auto _ : state)
    Run(state, Tree() / "tree", "rm -f ../OUT.VFS && " + KitBin("vfsmake") + " ../out.vfs");
}

void BM_Zip0(benchmark::State& state) {
  if (!Have("zip")) return state.SkipWithError("zip not installed");
  Tree();  // made before the clock starts
  for (auto _ : state) Run(state, Tree() / "tree", "rm -f ../out.zip && zip -0 -r -q ../out.zip .");
}

void BM_Tar(benchmark::State& state) {
  Tree();  // made before the clock starts
  for (auto _ : state) Run(state, Tree() / "tree", "rm -f ../out.tar && tar cf ../out.tar .");
}

void BM_Vfsdump(benchmark::State& state) {
  Tree();  // made before the clock starts
  for (auto _ : state) Run(state, Tree(), KitBin("vfsdump") + " flat.vfs");
}

void BM_UnzipList(benchmark::State& state) {
  if (!Have("unzip")) return state.SkipWithError("unzip not installed");
  Tree();  // made before the clock starts
  for (auto _ : state) Run(state, Tree(), "unzip -l flat.zip");
}

// The names alone, as vfsdump lists them.
void BM_ZipinfoNames(benchmark::State& state) {
  if (!Have("zipinfo")) return state.SkipWithError("zipinfo not installed (Debian package unzip)");
  Tree();  // made before the clock starts
  for (auto _ : state) Run(state, Tree(), "zipinfo -1 flat.zip");
}

// The floor: every file of the tree read and written once.
void BM_CatTree(benchmark::State& state) {
  Tree();  // made before the clock starts
  for (auto _ : state) Run(state, Tree() / "tree", "find . -type f -exec cat {} + > ../cat.out");
}

// N and 4N: 1,250 and 5,000 small files packed; 4,095 and 16,380 entries listed.
void BM_VfsmakeScaled(benchmark::State& state) {
  Tree();
  std::string dir = Numbered("scaled", static_cast<int>(state.range(0)), "");
  RunTimed(state, Tree() / dir, "rm -f ../S.VFS && " + KitBin("vfsmake") + " ../s.vfs", dir);
}

void BM_VfsdumpScaled(benchmark::State& state) {
  Tree();
  std::string archive = state.range(0) == 4 ? "flat.vfs" : "flat4095.vfs";
  RunTimed(state, Tree(), KitBin("vfsdump") + " " + archive, archive);
}

BENCHMARK(BM_Vfsmake)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Zip0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Tar)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Vfsdump)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_UnzipList)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ZipinfoNames)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CatTree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_VfsmakeScaled)
    ->Arg(1250)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1);
BENCHMARK(BM_VfsdumpScaled)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1);

}  // namespace

KIT_BENCHMARK_MAIN(PrintScaling("vfsmake, small files", "scaled1250", "scaled5000");
                   PrintScaling("vfsdump", "flat4095.vfs", "flat.vfs"))
