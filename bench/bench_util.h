// Helpers for the tool benchmarks: a scratch directory under the build
// folder (the inputs are made on the first run and kept there), file
// writing, and running a command line there with its output thrown away.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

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
