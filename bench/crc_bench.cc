// CRC-32 throughput of the kit's table-driven routine beside zlib's crc32()
// over the same 64 MiB buffer.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "common/mem_util.h"

namespace {

const std::vector<unsigned char>& Buffer() {
  static std::vector<unsigned char> data = [] {
    std::vector<unsigned char> d(64u << 20);
    std::mt19937 rng(1);
    for (auto& b : d) b = static_cast<unsigned char>(rng());
    return d;
  }();
  return data;
}

void BM_KitCrc32(benchmark::State& state) {
  const auto& d = Buffer();
  for (auto _ : state) benchmark::DoNotOptimize(Crc32Buffer(d.data(), d.size(), kCrc32Start));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

void BM_KitCrc32Tables(benchmark::State& state) {
  const auto& d = Buffer();
  for (auto _ : state) benchmark::DoNotOptimize(Crc32BufferTables(d.data(), d.size(), kCrc32Start));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

void BM_ZlibCrc32(benchmark::State& state) {
  const auto& d = Buffer();
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0L, d.data(), static_cast<uInt>(d.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}

BENCHMARK(BM_KitCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KitCrc32Tables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
