// Costs that must grow no faster than the input, each timed at a small and a
// large size (the ratio of the two times is printed; linear growth gives
// about the ratio of the sizes):
// - PICVERT writing 500 and 2,000 new VIF files into one directory (each new
//   name is looked up without regard to case);
// - vfsdump of a 16,380-entry archive whose entries are in name order and in
//   reverse name order (the directory is sorted at mount time);
// - vfsmake appending one file to archives of 1,000 and 16,380 entries (the
//   new name is checked against every name the archive holds).
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "bench/bench_util.h"
#include "tests/support/bmp_writer.h"

namespace {

fs::path Data() {
  static fs::path dir = [] {
    fs::path d = ScratchDir("growth");
    if (fs::exists(d / "done")) return d;
    std::string bitmap = bmp::Bitmap(16, 16, 4, [](int x, int y) { return (x + y) & 15; });
    for (int n : {500, 2000})
      for (int i = 0; i < n; ++i)
        WriteFile(d / Numbered("bitmaps", n, "") / "src" / Numbered("p", i, ".bmp"), bitmap);
    // Entries of 10 bytes named e00000.txt ... in both orders.
    for (int n : {1000, 16380}) {
      fs::path tree = d / Numbered("tree", n, "");
      for (int i = 0; i < n; ++i) WriteFile(tree / Numbered("e", 100000 + i, ".txt"), "0123456789");
      std::system(("cd '" + tree.string() + "' && " + KitBin("vfsmake") + " ../" +
                   Numbered("sorted", n, ".vfs") + " >/dev/null")
                      .c_str());
    }
    WriteFile(d / "one" / "new.txt", "new");
    WriteFile(d / "done", "");
    return d;
  }();
  return dir;
}

// An archive of the same entries in reverse order, made from the sorted one.
void MakeReversed() {
  fs::path sorted = Data() / "SORTED16380.VFS", reversed = Data() / "REVERSED.VFS";
  if (fs::exists(reversed)) return;
  std::string f;
  {
    std::ifstream in(sorted, std::ios::binary);
    f.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> entries;
  for (size_t pos = 8; pos + 14 <= f.size();) {
    uint32_t size = 0;
    std::memcpy(&size, &f[pos], 4);
    size_t len = 14 + static_cast<unsigned char>(f[pos + 13]) + size;
    entries.push_back(f.substr(pos, len));
    pos += len;
  }
  std::string out = f.substr(0, 8);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) out += *it;
  WriteFile(reversed, out);
}

std::map<std::string, double> gTimes;

void Note(const std::string& name, benchmark::State& state, double seconds) {
  gTimes[name] = seconds / static_cast<double>(state.iterations());
}

void BM_PicvertNewOutputs(benchmark::State& state) {
  fs::path dir = Data() / Numbered("bitmaps", static_cast<int>(state.range(0)), "");
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Run(state, dir, "rm -f *.VIF");
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    Run(state, dir, KitBin("PICVERT") + " 'src/*.bmp' 2");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Note("picvert" + std::to_string(state.range(0)), state, total);
}

void BM_MountOrder(benchmark::State& state) {
  MakeReversed();
  std::string archive = state.range(0) ? "REVERSED.VFS" : "SORTED16380.VFS";
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    Run(state, Data(), KitBin("vfsdump") + " " + archive);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Note(state.range(0) ? "reversed" : "sorted", state, total);
}

void BM_AppendInto(benchmark::State& state) {
  std::string archive = Numbered("SORTED", static_cast<int>(state.range(0)), ".VFS");
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Run(state, Data(), "cp " + archive + " APPEND.VFS");
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    Run(state, Data() / "one", KitBin("vfsmake") + " ../append.vfs");
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  Note("append" + std::to_string(state.range(0)), state, total);
}

BENCHMARK(BM_PicvertNewOutputs)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MountOrder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppendInto)->Arg(1000)->Arg(16380)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  auto ratio = [](const char* what, const char* big, const char* small, const char* expect) {
    if (gTimes.count(big) && gTimes.count(small))
      std::printf("%s: %.2f (linear: %s)\n", what, gTimes[big] / gTimes[small], expect);
  };
  ratio("PICVERT, 2,000 / 500 new outputs", "picvert2000", "picvert500", "about 4");
  ratio("vfsdump, reversed / sorted archive", "reversed", "sorted", "about 1");
  ratio("vfsmake, append into 16,380 / 1,000 entries", "append16380", "append1000",
        "the archive walk only");
  benchmark::Shutdown();
}
