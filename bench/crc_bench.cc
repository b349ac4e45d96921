// CRC-32 throughput of the kit's routine (the widest fold the processor
// has), its 256-bit and 128-bit folds and its table code, beside zlib's crc32() and
// libdeflate's, over the same 64 MiB buffer.
#include <benchmark/benchmark.h>
#include <zlib.h>
#if KIT_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <map>
#include <random>
#include <vector>

#include "common/crc32_clmul.h"
#include "common/mem_util.h"

namespace {

// The buffer of a run: 1 MiB stays in the cache and shows the routine's own
// speed; 64 MiB comes from memory, whose bandwidth then bounds the fastest.
const std::vector<unsigned char>& Buffer(const benchmark::State& state) {
  // The map lives as long as the process, so each size is filled once, by whichever benchmark
  // first asks for it, and shared by the rest. Map entries do not move when another is added, so a
  // reference returned earlier stays valid.
  static std::map<int64_t, std::vector<unsigned char>> buffers;
  std::vector<unsigned char>& d = buffers[state.range(0)];
  if (d.empty()) {
    d.resize(static_cast<size_t>(state.range(0)));
    // The fixed seed gives the same bytes in every run, so figures from different runs compare.
    // Each byte is the low 8 bits of one draw.
    std::mt19937 rng(1);
    for (auto& b : d) b = static_cast<unsigned char>(rng());
  }
  return d;
}

void BM_KitCrc32(benchmark::State& state) {
  const auto& d = Buffer(state);
  // Every pass starts again from kCrc32Start, so no pass depends on the last. DoNotOptimize keeps
  // the compiler from dropping a result nobody reads.
  for (auto _ : state) benchmark::DoNotOptimize(Crc32Buffer(d.data(), d.size(), kCrc32Start));
  // The total over the whole run: 10 iterations over 1 MiB count as 10 MiB, which the library
  // divides by the time to give a rate.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

void BM_KitCrc32Tables(benchmark::State& state) {
  const auto& d = Buffer(state);
  for (auto _ : state) benchmark::DoNotOptimize(Crc32BufferTables(d.data(), d.size(), kCrc32Start));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

void BM_KitCrc32Fold256(benchmark::State& state) {
  const auto& d = Buffer(state);
  // This has to come before the loop: returning here means the 256-bit routine is never called on
  // a processor that lacks its instructions.
  if (!Vpclmul256Available()) return state.SkipWithError("no 256-bit carry-less multiply");
  for (auto _ : state) benchmark::DoNotOptimize(Crc32Vpclmul256(d.data(), d.size(), kCrc32Start));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

void BM_KitCrc32Fold128(benchmark::State& state) {
  const auto& d = Buffer(state);
  for (auto _ : state) benchmark::DoNotOptimize(Crc32Clmul128(d.data(), d.size(), kCrc32Start));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

#if KIT_HAVE_LIBDEFLATE
void BM_LibdeflateCrc32(benchmark::State& state) {
  const auto& d = Buffer(state);
  for (auto _ : state) benchmark::DoNotOptimize(libdeflate_crc32(0, d.data(), d.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
// Registered inside the #if because the function exists only when libdeflate was found.
BENCHMARK(BM_LibdeflateCrc32)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
#endif

void BM_ZlibCrc32(benchmark::State& state) {
  const auto& d = Buffer(state);
  // zlib takes the length as a uInt; the largest size here, 67,108,864 bytes, fits.
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0L, d.data(), static_cast<uInt>(d.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

BENCHMARK(BM_KitCrc32)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_KitCrc32Fold256)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_KitCrc32Fold128)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_KitCrc32Tables)
    ->Arg(1 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_ZlibCrc32)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
