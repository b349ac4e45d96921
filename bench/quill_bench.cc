// QUILL on a source of 16,380 topics and notes (20 lines and 5 links each)
// beside cat copying the same source twice into one file: the compiler reads
// its source twice, so the copy is the floor it is measured against.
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
    MakeSource(d, "big.txt", 16380);
    MakeSource(d, "quarter.txt", 4095);
    return d;
  }();
  return dir;
}

void BM_Quill(benchmark::State& state) {
  for (auto _ : state) Run(state, Source(), KitBin("QUILL") + " big.txt");
}

void BM_CatTwice(benchmark::State& state) {
  for (auto _ : state) Run(state, Source(), "cat big.txt big.txt > copy.txt");
}

// N = 4,095 and 4N = 16,380 objects (the most a source may hold).
void BM_QuillScaled(benchmark::State& state) {
  std::string src = state.range(0) == 4 ? "big.txt" : "quarter.txt";
  RunTimed(state, Source(), KitBin("QUILL") + " " + src, src);
}

BENCHMARK(BM_Quill)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CatTwice)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_QuillScaled)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

}  // namespace

KIT_BENCHMARK_MAIN(PrintScaling("QUILL", "quarter.txt", "big.txt"))
