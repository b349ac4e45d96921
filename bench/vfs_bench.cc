// vfsmake over a tree of 2,000 files of mixed sizes (about 300 MB) and 5,000
// files under 1 KB, beside zip -0 (stored, with CRC-32, the nearest peer),
// tar and cat of the same tree; vfsmake over 50,000 tiny files beside tar;
// vfsdump of a 16,380-entry archive beside unzip -l and zipinfo -1 of the
// equivalent zip. Growth: 1,250, 5,000 and 20,000 small files packed;
// 1,024, 4,095 and 16,380 entries listed.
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

// Each tree is made once, when its folder is missing.
template <typename Fill>
void MakeTree(const fs::path& tree, Fill fill) {
  if (fs::exists(tree)) return;
  fs::path part = tree.string() + ".part";
  fs::remove_all(part);
  fill(part);
  fs::rename(part, tree);
}

// The archives of the flat trees, made when missing (the zip when zip is
// installed; its benchmark says so when it is not).
fs::path MakeArchives(const fs::path& d) {
  auto make = [&](const std::string& tree, const std::string& archive, const std::string& how) {
    if (!fs::exists(d / archive))
      std::system(("cd '" + (d / tree).string() + "' && " + how + " >/dev/null").c_str());
  };
  make("flat1024", "FLAT1024.VFS", KitBin("vfsmake") + " ../flat1024.vfs");
  make("flat4095", "FLAT4095.VFS", KitBin("vfsmake") + " ../flat4095.vfs");
  make("flat", "FLAT.VFS", KitBin("vfsmake") + " ../flat.vfs");
  if (Have("zip")) make("flat", "flat.zip", "zip -0 -q -r ../flat.zip .");
  return d;
}

const fs::path& Tree() {
  static fs::path dir = [] {
    fs::path d = ScratchDir("vfs");
    std::mt19937_64 rng(5);
    MakeTree(d / "tree", [&](const fs::path& tree) {
      for (int i = 0; i < 2000; ++i) {
        size_t size = i % 50 == 0 ? (4u << 20) : 1024 + rng() % (140 << 10);
        WriteFile(tree / Numbered("d", i % 20) / Numbered("f", i, ".dat"), Bytes(rng, size));
      }
      for (int i = 0; i < 5000; ++i)
        WriteFile(tree / "small" / Numbered("s", i % 50) / Numbered("t", i, ".txt"),
                  Bytes(rng, rng() % 1000));
    });
    // 50,000 files of 1 to 64 bytes in 100 folders.
    MakeTree(d / "tiny", [&](const fs::path& tree) {
      for (int i = 0; i < 50000; ++i)
        WriteFile(tree / Numbered("d", i % 100) / Numbered("t", i, ".txt"),
                  Bytes(rng, 1 + rng() % 64));
    });
    for (int n : {1024, 4095, 16380}) {
      std::string name = n == 16380 ? "flat" : Numbered("flat", n);
      MakeTree(d / name, [&](const fs::path& flat) {
        for (int i = 0; i < n; ++i) WriteFile(flat / Numbered("e", i, ".txt"), Bytes(rng, 100));
      });
    }
    for (int n : {1250, 5000, 20000})
      MakeTree(d / Numbered("scaled", n), [&](const fs::path& tree) {
        for (int i = 0; i < n; ++i)
          WriteFile(tree / Numbered("s", i % 50) / Numbered("t", i, ".txt"),
                    Bytes(rng, rng() % 1000));
      });
    return MakeArchives(d);
  }();
  return dir;
}

std::string Vfsmake(const std::string& out) {
  return "rm -f ../" + out + ".VFS && " + KitBin("vfsmake") + " ../" + out + ".vfs";
}
const std::string kZip0 = "rm -f ../out.zip && zip -0 -r -q ../out.zip .";
const std::string kTar = "rm -f ../out.tar && tar cf ../out.tar .";
const std::string kCatTree = "find . -type f -exec cat {} + > ../cat.out";
const std::string kVfsdump = KitBin("vfsdump") + " flat.vfs";
const std::string kUnzipList = "unzip -l flat.zip";
const std::string kZipinfoNames = "zipinfo -1 flat.zip";

void BM_Vfsmake(benchmark::State& state) {
  fs::path dir = Tree() / "tree";  // made before the clock starts
  for (auto _ : state) Run(state, dir, Vfsmake("OUT"));
}

void BM_Zip0(benchmark::State& state) {
  if (!Have("zip")) return state.SkipWithError("zip not installed");
  fs::path dir = Tree() / "tree";
  for (auto _ : state) Run(state, dir, kZip0);
}

void BM_Tar(benchmark::State& state) {
  fs::path dir = Tree() / "tree";
  for (auto _ : state) Run(state, dir, kTar);
}

// The floor: every file of the tree read and written once.
void BM_CatTree(benchmark::State& state) {
  fs::path dir = Tree() / "tree";
  for (auto _ : state) Run(state, dir, kCatTree);
}

void BM_VfsmakeTiny(benchmark::State& state) {
  fs::path dir = Tree() / "tiny";
  for (auto _ : state) Run(state, dir, Vfsmake("TINY"));
}

void BM_TarTiny(benchmark::State& state) {
  fs::path dir = Tree() / "tiny";
  for (auto _ : state) Run(state, dir, kTar);
}

void BM_Vfsdump(benchmark::State& state) {
  for (auto _ : state) Run(state, Tree(), kVfsdump);
}

void BM_UnzipList(benchmark::State& state) {
  if (!Have("unzip")) return state.SkipWithError("unzip not installed");
  for (auto _ : state) Run(state, Tree(), kUnzipList);
}

// The names alone, as vfsdump lists them.
void BM_ZipinfoNames(benchmark::State& state) {
  if (!Have("zipinfo")) return state.SkipWithError("zipinfo not installed (Debian package unzip)");
  for (auto _ : state) Run(state, Tree(), kZipinfoNames);
}

BENCHMARK(BM_Vfsmake)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Zip0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Tar)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CatTree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_VfsmakeTiny)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_TarTiny)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Vfsdump)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_UnzipList)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ZipinfoNames)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void Interleaved() {
  const fs::path& d = Tree();
  std::vector<Contender> make = {{"vfsmake", d / "tree", Vfsmake("OUT")},
                                 {"tar cf", d / "tree", kTar},
                                 {"cat of every file (the floor)", d / "tree", kCatTree}};
  if (Have("zip")) make.push_back({"zip -0 -r", d / "tree", kZip0});
  Compare("vfsmake, 7,000 files, 300 MB", make);
  Compare("vfsmake, 50,000 tiny files",
          {{"vfsmake", d / "tiny", Vfsmake("TINY")}, {"tar cf", d / "tiny", kTar}});
  std::vector<Contender> dump = {{"vfsdump", d, kVfsdump}};
  if (Have("unzip")) dump.push_back({"unzip -l", d, kUnzipList});
  if (Have("zipinfo")) dump.push_back({"zipinfo -1", d, kZipinfoNames});
  Compare("vfsdump, 16,380 entries", dump);
  // Each size has an archive of its own: none pays for removing another's.
  Growth("vfsmake growth, small files", {{"1,250 files", d / "scaled1250", Vfsmake("S1")},
                                         {"5,000", d / "scaled5000", Vfsmake("S4")},
                                         {"20,000", d / "scaled20000", Vfsmake("S16")}});
  CallsPerUnit("vfsmake, small files", {"1,250", d / "scaled1250", Vfsmake("S1")}, 1250,
               {"20,000", d / "scaled20000", Vfsmake("S16")}, 20000);
  CallsPerUnit("tar cf, the same files", {"1,250", d / "scaled1250", kTar}, 1250,
               {"20,000", d / "scaled20000", kTar}, 20000);
  Growth("vfsdump growth", {{"1,024 entries", d, KitBin("vfsdump") + " flat1024.vfs"},
                            {"4,095", d, KitBin("vfsdump") + " flat4095.vfs"},
                            {"16,380", d, kVfsdump}});
}

}  // namespace

KIT_BENCHMARK_MAIN(Interleaved())
