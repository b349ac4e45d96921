// QUILL on a source of 16,380 topics and notes (20 lines and 5 links each)
// beside cat copying the same source twice into one file: the compiler reads
// its source twice, so the copy is the floor it is measured against.
#include "bench/bench_util.h"

namespace {

const fs::path& Source() {
  static fs::path dir = [] {
    fs::path d = ScratchDir("quill");
    fs::create_directories(d);
    std::string src;
    const int kObjects = 16380;
    for (int i = 0; i < kObjects; ++i) {
      bool note = i % 4 == 3;
      src += note ? ".NOTE N" : ".TOPIC T";
      src += std::to_string(i) + "\r\n";
      for (int line = 0; line < 20; ++line) {
        if (line % 4 == 0) {
          int target = (i * 7 + line * 13) % kObjects;
          std::string name = target % 4 == 3 ? "N" : "T";
          name += std::to_string(target);
          src +=
              "See {the topic:" + name + "} for more about line " + std::to_string(line) + ".\r\n";
        } else if (line == 19) {
          src += "  an indented line with {T0} in it\r\n";
        } else {
          src += "Some ordinary help text that flows into a paragraph of words.\r\n";
        }
      }
      src += ".END\r\n";
    }
    WriteFile(d / "big.txt", src);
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

BENCHMARK(BM_Quill)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CatTwice)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
