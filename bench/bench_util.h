// Helpers for the tool benchmarks: a scratch directory under the build
// folder (the inputs are made on the first run and kept there), file
// writing, and running a command line there with its output thrown away.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace fs = std::filesystem;

// Name + number; spelled out to keep clear of a false -Wrestrict in GCC 12.
inline std::string Numbered(const char* prefix, int n, const char* suffix = "") {
  std::string s = prefix;
  s += std::to_string(n);
  s += suffix;
  return s;
}

inline std::string KitBin(const std::string& name) { return std::string(KIT_BIN_DIR) + "/" + name; }

inline fs::path ScratchDir(const std::string& name) { return fs::path(KIT_BENCH_DATA) / name; }

inline void WriteFile(const fs::path& p, const std::string& bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Runs the shell command in dir; a failure stops the benchmark with its name.
inline void Run(benchmark::State& state, const fs::path& dir, const std::string& command) {
  std::string line = "cd '" + dir.string() + "' && { " + command + "; } >/dev/null 2>&1";
  if (std::system(line.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

inline bool Have(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs at N and 4N: the wall time of each run is noted under its name, and
// PrintScaling prints the ratio of the two (linear growth gives about 4).
inline std::map<std::string, double>& ScaledTimes() {
  static std::map<std::string, double> times;
  return times;
}

inline void RunTimed(benchmark::State& state, const fs::path& dir, const std::string& command,
                     const std::string& name) {
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    Run(state, dir, command);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (state.iterations() > 0) ScaledTimes()[name] = total / static_cast<double>(state.iterations());
}

inline void PrintScaling(const std::string& what, const std::string& small,
                         const std::string& large) {
  auto& t = ScaledTimes();
  if (t.count(small) && t.count(large) && t[small] > 0)
    std::printf("%s, 4N / N: %.2f (linear: about 4)\n", what.c_str(), t[large] / t[small]);
}

// A benchmark main that prints the scaling ratios after the runs.
#define KIT_BENCHMARK_MAIN(...)          \
  int main(int argc, char** argv) {      \
    benchmark::Initialize(&argc, argv);  \
    benchmark::RunSpecifiedBenchmarks(); \
    __VA_ARGS__;                         \
    benchmark::Shutdown();               \
    return 0;                            \
  }
