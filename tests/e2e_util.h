// Running the built programs for end-to-end tests: each runs in the test's
// temporary directory with its standard input from a string, and its exit
// code and exact standard output come back.
// The fault tests that stop, signal or limit a process need the POSIX host;
// on Windows they are skipped with the reason (KIT_POSIX_ONLY).
#pragma once

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/test_util.h"

// Whether taking a file's permissions away makes it unreadable to the kit:
// not for root, and not on Windows, where only the read-only bit goes.
inline bool CanMakeFilesUnreadable() {
#ifdef _WIN32
  return false;
#else
  return geteuid() != 0;
#endif
}

inline std::string KitBinary(const std::string& name) {
  return std::string(KIT_BIN_DIR) + "/" + name + KIT_EXE_SUFFIX;
}

inline std::vector<std::string> KitCommand(const std::string& program,
                                           const std::vector<std::string>& args) {
  std::vector<std::string> argv{KitBinary(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

namespace kit_test_detail {

// Runs the child with its standard input from a string and its standard
// output captured; the capture files live outside the directory under test.
inline RunResult RunCaptured(ChildProcess child, const std::string& input) {
  fs::path io = MakeScratchDirectory("kitio_");
  WriteAll(io / "in", input);
  child.input = (io / "in").string();
  child.output = (io / "out").string();
  RunResult r{RunProcess(child), ReadAll(io / "out")};
  std::error_code ec;
  fs::remove_all(io, ec);
  return r;
}

}  // namespace kit_test_detail

inline RunResult RunBinary(const std::string& program, const std::vector<std::string>& args,
                           const std::string& input = "") {
  ChildProcess child;
  child.argv = KitCommand(program, args);
  return kit_test_detail::RunCaptured(std::move(child), input);
}

#if KIT_POSIX_HOST
// The program cannot grow any file beyond fileSizeLimit bytes: its writes
// fail as on a full disk.
inline RunResult RunBinaryWithFileLimit(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::string& input, long fileSizeLimit) {
  ChildProcess child;
  child.argv = KitCommand(program, args);
  child.fileSizeLimit = fileSizeLimit;
  return kit_test_detail::RunCaptured(std::move(child), input);
}

// Starts a program with its standard output in a file; with uid set, as that
// user (for tests that need an unprivileged run).
inline pid_t StartBinary(const std::string& program, const std::vector<std::string>& args,
                         const std::string& outFile, int uid = -1) {
  ChildProcess child;
  child.argv = KitCommand(program, args);
  child.output = outFile;
  child.uid = uid;
  return StartProcess(child);
}

// The exit code, or 128 + the signal that ended the process.
inline int WaitBinary(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

// Text lines joined with CR LF, each line ended.
inline std::string CrLf(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// Compiles a Pascal program with the Free Pascal compiler in Turbo Pascal
// mode and runs it; its standard output, or a failure naming the step. The
// unit files are compiled first, each by its file name: on a case-sensitive
// file system the compiler looks for a unit's source in lower or upper case
// only, never as "help.PAS", but it finds the compiled unit.
inline ::testing::AssertionResult CompilePascal(const std::string& source, std::string& output,
                                                const std::vector<std::string>& units = {}) {
  for (const std::string& unit : units)
    if (std::system(("fpc -Mtp '" + unit + "' >fpc.log 2>&1").c_str()) != 0)
      return ::testing::AssertionFailure() << "fpc failed on " << unit << ":\n"
                                           << ReadAll("fpc.log");
  WriteAll("prog.pas", source);
  if (std::system("fpc -Mtp prog.pas >fpc.log 2>&1") != 0)
    return ::testing::AssertionFailure() << "fpc failed:\n" << ReadAll("fpc.log");
  if (std::system("./prog > run.txt") != 0) return ::testing::AssertionFailure() << "prog failed";
  output = ReadAll("run.txt");
  return ::testing::AssertionSuccess();
}

// True when the POSIX host has the program on its PATH.
inline bool HaveTool(const char* tool) {
  return KIT_POSIX_HOST &&
         std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool HaveFpc() {
  return KIT_POSIX_HOST && std::system("command -v fpc >/dev/null 2>&1") == 0;
}
