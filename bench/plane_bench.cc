// The plane packing of VIF 2.0 pictures: a 640 x 480 picture of 16 colours
// (480 rows of 320 packed bytes) turned into four planes by the kit's
// routine (the processor's bit extraction where it is fast) beside its
// table form, which every processor runs.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "imgconv/bmp_reader.h"

namespace {

constexpr size_t kRowBytes = 80, kRows = 480;

template <void (*Pack)(const uint8_t*, size_t, uint8_t* const[4])>
void BM_Pack(benchmark::State& state) {
  std::vector<uint8_t> packed(4 * kRowBytes * kRows);
  std::mt19937 rng(2);
  for (auto& b : packed) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> planes(4 * kRowBytes * kRows);
  for (auto _ : state) {
    for (size_t row = 0; row < kRows; ++row) {
      uint8_t* const out[4] = {&planes[row * kRowBytes], &planes[(kRows + row) * kRowBytes],
                               &planes[(2 * kRows + row) * kRowBytes],
                               &planes[(3 * kRows + row) * kRowBytes]};
      Pack(&packed[4 * kRowBytes * row], kRowBytes, out);
    }
    benchmark::DoNotOptimize(planes.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packed.size()));
}

BENCHMARK(BM_Pack<PackPlaneRow>)->Name("BM_PackPlaneRow")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pack<PackPlaneRowTables>)
    ->Name("BM_PackPlaneRowTables")
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
