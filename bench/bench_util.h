// Helpers for the tool benchmarks: a scratch directory under the build
// folder (the inputs are made on the first run and kept there), file
// writing, running a command line there with its output thrown away, and
// the interleaved comparisons each benchmark prints after its Google
// Benchmark runs.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

struct Measured {
  double seconds;
  long maxKiB;  // peak resident memory of the command's largest process
};

// One run of the command through the shell in dir, its time and the peak
// memory of its largest process, as bench/peak_memory notes it. A failed run
// gives a negative time.
inline Measured Measure(const fs::path& dir, const std::string& command) {
  static const std::string peakFile =
      (fs::path(KIT_BENCH_DATA) / ("peak." + std::to_string(getpid()))).string();
  const std::string runner = std::string(KIT_BENCH_BIN_DIR) + "/peak_memory";
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    execl(runner.c_str(), "peak_memory", peakFile.c_str(), command.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  long kib = 0;
  if (FILE* f = std::fopen(peakFile.c_str(), "r")) {
    if (std::fscanf(f, "%ld", &kib) != 1) kib = 0;
    std::fclose(f);
  }
  std::remove(peakFile.c_str());  // each run writes its own
  return {ok ? s : -1, kib};
}

// A command of a comparison: what the table calls it, where and what it runs.
struct Contender {
  std::string name;
  fs::path dir;
  std::string command;
};

struct Timing {
  double median = 0, minimum = 0;  // seconds
  // The median over the rounds of the first command's time over this one's
  // in the same round: a round measures both under the same conditions, so
  // the machine's speed, which moves between rounds, cancels out of it.
  double pairedRatio = 0;
  long peakKiB = 0;
  bool failed = false;
};

// Runs the commands in turn, round after round (A B C A B C ...), so that
// each is measured under the same conditions as the others, and gives each
// one's median and minimum. The files each run wrote are put on disk before
// the next one starts, untimed: otherwise the next run would pay for the
// write-back of the last one's output.
inline std::vector<Timing> Interleave(const std::vector<Contender>& commands, int rounds = 9) {
  std::vector<std::vector<double>> times(commands.size());
  std::vector<Timing> result(commands.size());
  for (size_t i = 0; i < commands.size(); ++i) Measure(commands[i].dir, commands[i].command);
  for (int round = 0; round < rounds; ++round)
    for (size_t i = 0; i < commands.size(); ++i) {
      sync();
      Measured m = Measure(commands[i].dir, commands[i].command);
      if (m.seconds < 0) result[i].failed = true;
      times[i].push_back(m.seconds);
      result[i].peakKiB = std::max(result[i].peakKiB, m.maxKiB);
    }
  for (size_t i = 0; i < commands.size(); ++i) {
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round)
      ratios.push_back(times[0][round] / times[i][round]);
    std::sort(ratios.begin(), ratios.end());
    result[i].pairedRatio = ratios[ratios.size() / 2];
  }
  for (size_t i = 0; i < commands.size(); ++i) {
    std::sort(times[i].begin(), times[i].end());
    result[i].median = times[i][times[i].size() / 2];
    result[i].minimum = times[i].front();
  }
  return result;
}

// The kit's command beside its peers and floors, interleaved: each line
// gives the median and minimum in milliseconds and, after the first, the
// ratio of the first's median to this one's, and the paired ratio (Timing).
inline void Compare(const std::string& what, const std::vector<Contender>& commands,
                    int rounds = 9) {
  std::vector<Timing> t = Interleave(commands, rounds);
  std::printf("%s (interleaved, %d rounds, median / minimum):\n", what.c_str(), rounds);
  for (size_t i = 0; i < commands.size(); ++i) {
    if (t[i].failed) {
      std::printf("  %-36s failed (not installed?)\n", commands[i].name.c_str());
      continue;
    }
    std::printf("  %-36s %9.1f / %9.1f ms, peak %7ld KiB", commands[i].name.c_str(),
                t[i].median * 1e3, t[i].minimum * 1e3, t[i].peakKiB);
    if (i > 0 && !t[0].failed)
      std::printf("   kit / this: %.2fx (paired %.2fx)", t[0].median / t[i].median,
                  t[i].pairedRatio);
    std::printf("\n");
  }
  std::fflush(stdout);
}

// Growth: the same command at N, 4N and 16N (interleaved), and the ratios
// of the medians (linear growth gives about 4 and 4).
inline void Growth(const std::string& what, const std::vector<Contender>& sizes, int rounds = 5) {
  std::vector<Timing> t = Interleave(sizes, rounds);
  std::printf("%s: ", what.c_str());
  for (size_t i = 0; i < sizes.size(); ++i)
    std::printf("%s%s %.1f ms", i ? ", " : "", sizes[i].name.c_str(), t[i].median * 1e3);
  std::printf("; each size's time over the one before:");
  for (size_t i = 1; i < sizes.size(); ++i)
    std::printf("%s %.2f", i == 1 ? "" : ",", t[i].median / t[i - 1].median);
  std::printf(" (linear: the ratio of the sizes, about 4)\n");
  std::fflush(stdout);
}

// The system calls of one run of the command through the shell in dir and
// of every process it starts (strace -f -c), less the shell's own; -1
// without strace or when the run fails.
inline long SystemCalls(const fs::path& dir, const std::string& command) {
  if (!Have("strace")) return -1;
  fs::path base = fs::path(KIT_BENCH_DATA) / ("calls." + std::to_string(getpid()));
  std::string counts = base.string() + ".txt", script = base.string() + ".sh";
  auto total = [&](const std::string& traced) -> long {
    WriteFile(script, traced + "\n");
    std::string line = "cd '" + dir.string() + "' && strace -f -c -o '" + counts + "' sh '" +
                       script + "' >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) return -1;
    std::ifstream in(counts);
    std::string word;
    long calls = -1;
    for (std::string row; std::getline(in, row);) {
      std::istringstream fields(row);
      std::vector<std::string> f;
      while (fields >> word) f.push_back(word);
      if (!f.empty() && f.back() == "total" && f.size() >= 4) calls = std::stol(f[3]);
    }
    return calls;
  };
  long with = total(command), without = total("true");
  fs::remove(counts);
  fs::remove(script);
  return with < 0 || without < 0 ? -1 : with - without;
}

// Prints the system calls of each unit of work: the difference between the
// command's calls at two sizes over the difference of the sizes (what one
// more unit costs, without the program's start), and beside it the whole run
// of the larger size over its units.
inline void CallsPerUnit(const std::string& what, const Contender& small, long smallUnits,
                         const Contender& large, long largeUnits) {
  long a = SystemCalls(small.dir, small.command), b = SystemCalls(large.dir, large.command);
  if (a < 0 || b < 0) {
    std::printf("%s: system calls not counted (strace not installed?)\n", what.c_str());
    return;
  }
  std::printf("%s: %.2f system calls each (%ld at %ld, %ld at %ld; %.2f each over the whole run)\n",
              what.c_str(),
              static_cast<double>(b - a) / static_cast<double>(largeUnits - smallUnits), a,
              smallUnits, b, largeUnits, static_cast<double>(b) / static_cast<double>(largeUnits));
  std::fflush(stdout);
}

// A benchmark main that prints the interleaved comparisons after the runs.
#define KIT_BENCHMARK_MAIN(...)          \
  int main(int argc, char** argv) {      \
    benchmark::Initialize(&argc, argv);  \
    benchmark::RunSpecifiedBenchmarks(); \
    __VA_ARGS__;                         \
    benchmark::Shutdown();               \
    return 0;                            \
  }
