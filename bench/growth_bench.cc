// Costs that must grow no faster than the input, each measured interleaved
// at three sizes a factor of 4 apart (the ratios of the times are printed;
// linear growth gives about the ratio of the sizes):
// - PICVERT writing 125, 500 and 2,000 new VIF files into one directory
//   (each new name is looked up without regard to case);
// - vfsmake appending one file to archives of 1,024, 4,095 and 16,380
//   entries (the new name is checked against every name the archive holds);
// - vfsdump of a 16,380-entry archive whose entries are in name order and in
//   reverse name order (the directory is sorted at mount time).
#include <fstream>
#include <iterator>
#include <vector>

#include "bench/bench_util.h"
#include "tests/support/bmp_writer.h"

namespace {

const int kBitmaps[] = {125, 500, 2000};
const int kEntries[] = {1024, 4095, 16380};

// An archive of the same entries in reverse order, made from the sorted one.
void MakeReversed(const fs::path& sorted, const fs::path& reversed) {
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

const fs::path& Data() {
  static fs::path dir = [] {
    fs::path d = ScratchDir("growth");
    if (fs::exists(d / "done2")) return d;
    std::string bitmap = bmp::Bitmap(16, 16, 4, [](int x, int y) { return (x + y) & 15; });
    for (int n : kBitmaps)
      for (int i = 0; i < n; ++i)
        WriteFile(d / Numbered("bitmaps", n) / "src" / Numbered("p", i, ".bmp"), bitmap);
    // Entries of 10 bytes named e100000.txt ... in name order.
    for (int n : kEntries) {
      fs::path tree = d / Numbered("tree", n);
      for (int i = 0; i < n; ++i) WriteFile(tree / Numbered("e", 100000 + i, ".txt"), "0123456789");
      std::system(("cd '" + tree.string() + "' && " + KitBin("vfsmake") + " ../" +
                   Numbered("sorted", n, ".vfs") + " >/dev/null")
                      .c_str());
    }
    MakeReversed(d / "SORTED16380.VFS", d / "REVERSED.VFS");
    WriteFile(d / "one" / "new.txt", "new");
    WriteFile(d / "done2", "");
    return d;
  }();
  return dir;
}

// The outputs of the last run are removed first, so that every name is new.
std::string PicvertNew(int n) {
  return "cd " + Numbered("bitmaps", n) + " && rm -f *.VIF && " + KitBin("PICVERT") +
         " 'src/*.bmp' 2";
}

// The archive is copied afresh first (a copy of at most 400 KB), each size
// to a name of its own.
std::string Append(int n) {
  return "cp " + Numbered("SORTED", n, ".VFS") + " " + Numbered("APPEND", n, ".VFS") +
         " && cd one && " + KitBin("vfsmake") + " ../" + Numbered("append", n, ".vfs");
}

const std::string kDumpSorted = KitBin("vfsdump") + " SORTED16380.VFS";
const std::string kDumpReversed = KitBin("vfsdump") + " REVERSED.VFS";

void BM_PicvertNewOutputs(benchmark::State& state) {
  std::string command = PicvertNew(static_cast<int>(state.range(0)));
  for (auto _ : state) Run(state, Data(), command);
}

void BM_AppendInto(benchmark::State& state) {
  std::string command = Append(static_cast<int>(state.range(0)));
  for (auto _ : state) Run(state, Data(), command);
}

void BM_MountOrder(benchmark::State& state) {
  const std::string& command = state.range(0) ? kDumpReversed : kDumpSorted;
  for (auto _ : state) Run(state, Data(), command);
}

BENCHMARK(BM_PicvertNewOutputs)
    ->Arg(125)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AppendInto)
    ->Arg(1024)
    ->Arg(4095)
    ->Arg(16380)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MountOrder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void Interleaved() {
  const fs::path& d = Data();
  Growth("PICVERT, new outputs", {{"125 bitmaps", d, PicvertNew(125)},
                                  {"500", d, PicvertNew(500)},
                                  {"2,000", d, PicvertNew(2000)}});
  Growth("vfsmake, one file appended", {{"1,024 entries", d, Append(1024)},
                                        {"4,095", d, Append(4095)},
                                        {"16,380", d, Append(16380)}});
  Compare("vfsdump, 16,380 entries (the sort at mount)",
          {{"in reverse name order", d, kDumpReversed}, {"in name order", d, kDumpSorted}});
}

}  // namespace

KIT_BENCHMARK_MAIN(Interleaved())
