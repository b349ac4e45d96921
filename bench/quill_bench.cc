// QUILL on a source of 16,380 topics and notes (20 lines and 5 links each),
// and on one thread (--jobs=1), beside its floor: the compiler reads its source twice and writes a
// help file and a unit, so the floor is the source read twice and as many bytes written to two
// staged files (staged_copy); cat copying the source twice is shown too. Growth: 1,023, 4,092 and
// 16,380 objects.
#include "bench/bench_util.h"

namespace {

// A source of n topics and notes in d/name.
void MakeSource(const fs::path& d, const std::string& name, int kObjects) {
  std::string src;
  for (int i = 0; i < kObjects; ++i) {
    bool note = i % 4 == 3;
    src += note ? ".NOTE N" : ".TOPIC T";
    src += std::to_string(i) + "\r\n";
    for (int line = 0; line < 20; ++line) {
      if (line % 4 == 0) {
        int target = (i * 7 + line * 13) % kObjects;
        std::string name = target % 4 == 3 ? "N" : "T";
        name += std::to_string(target);
        src += "See {the topic:" + name + "} for more about line " + std::to_string(line) + ".\r\n";
      } else if (line == 19) {
        src += "  an indented line with {T0} in it\r\n";
      } else {
        src += "Some ordinary help text that flows into a paragraph of words.\r\n";
      }
    }
    src += ".END\r\n";
  }
  WriteFile(d / name, src);
}

const fs::path& Source() {
  static fs::path dir = [] {
    fs::path d = ScratchDir("quill");
    fs::create_directories(d);
    if (fs::exists(d / "done3")) return d;
    MakeSource(d, "big.txt", 16380);
    MakeSource(d, "quarter.txt", 4092);
    MakeSource(d, "small.txt", 1023);
    WriteFile(d / "done3", "");
    return d;
  }();
  return dir;
}

const std::string kQuill = KitBin("QUILL") + " big.txt";
const std::string kCatTwice = "cat big.txt big.txt > copy.txt";

// The staged-copy floor, sized by the outputs of a run of QUILL.
std::string StagedCopy() {
  const fs::path& dir = Source();
  if (!fs::exists(dir / "big.HLP"))
    std::system(("cd '" + dir.string() + "' && " + kQuill + " >/dev/null").c_str());
  return std::string(KIT_BENCH_BIN_DIR) + "/staged_copy --reads=2 big.txt copy.hlp=" +
         std::to_string(fs::file_size(dir / "big.HLP")) +
         " copy.pas=" + std::to_string(fs::file_size(dir / "big.PAS"));
}

void BM_Quill(benchmark::State& state) {
  for (auto _ : state) Run(state, Source(), kQuill);
}

void BM_StagedCopy(benchmark::State& state) {
  std::string command = StagedCopy();
  for (auto _ : state) Run(state, Source(), command);
}

void BM_CatTwice(benchmark::State& state) {
  for (auto _ : state) Run(state, Source(), kCatTwice);
}

BENCHMARK(BM_Quill)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_StagedCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CatTwice)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void Interleaved() {
  const fs::path& d = Source();
  Compare("QUILL, 16,380 topics and notes", {{"QUILL", d, kQuill},
                                             {"QUILL --jobs=1", d, kQuill + " --jobs=1"},
                                             {"staged copy (the floor)", d, StagedCopy()},
                                             {"cat of the source twice", d, kCatTwice}});
  Growth("QUILL growth", {{"1,023 objects", d, KitBin("QUILL") + " small.txt"},
                          {"4,092", d, KitBin("QUILL") + " quarter.txt"},
                          {"16,380", d, kQuill}});
}

}  // namespace

KIT_BENCHMARK_MAIN(Interleaved())
