// Running the built programs for end-to-end tests: each runs in the test's
// temporary directory with its standard input from a string, and its exit
// code and exact standard output come back.
// The fault tests that stop, signal or limit a process need the POSIX host;
// on Windows they are skipped with the reason (KIT_POSIX_ONLY).
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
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

#if KIT_POSIX_HOST

// The argument vector of a kit program for exec: the program's path, then
// the arguments. It owns the strings the pointers point into.
struct KitArgv {
  KitArgv(const std::string& program, const std::vector<std::string>& args)
      : store(KitCommand(program, args)) {
    for (auto& a : store) pointers.push_back(a.data());
    pointers.push_back(nullptr);
  }
  char* const* get() { return pointers.data(); }
  std::vector<std::string> store;
  std::vector<char*> pointers;
};

// Starts a program with its standard output in a file; with uid set, as that
// user (for tests that need an unprivileged run).
inline pid_t StartBinary(const std::string& program, const std::vector<std::string>& args,
                         const std::string& outFile, int uid = -1) {
  KitArgv argv(program, args);
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(out, 1);
    if (uid >= 0 && (setgid(static_cast<gid_t>(uid)) != 0 || setuid(static_cast<uid_t>(uid)) != 0))
      _exit(126);
    execv(argv.get()[0], argv.get());
    _exit(127);
  }
  return pid;
}

// The exit code, or 128 + the signal that ended the process.
inline int WaitBinary(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The program cannot grow any file beyond fileSizeLimit bytes: its writes
// fail as on a full disk.
inline RunResult RunBinaryWithFileLimit(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::string& input, long fileSizeLimit) {
  std::string io = MakeScratchDirectory("kitio_").string();
  WriteAll(io + "/in", input);
  KitArgv argv(program, args);
  pid_t pid;
  int status = 0;
  std::string piped;
  {
    // Standard output goes through a pipe: the limit applies to files only.
    int fds[2];
    if (pipe(fds) != 0) return {-1, ""};
    pid = fork();
    if (pid == 0) {
      int in = open((io + "/in").c_str(), O_RDONLY);
      dup2(in, 0);
      dup2(fds[1], 1);
      close(fds[0]);
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim = {static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &lim);
      execv(argv.get()[0], argv.get());
      _exit(127);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) piped.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, &status, 0);
  }
  RunResult r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, piped};
  std::error_code ec;
  fs::remove_all(io, ec);
  return r;
}
#endif

inline RunResult RunBinary(const std::string& program, const std::vector<std::string>& args,
                           const std::string& input = "") {
  // The capture files live outside the directory under test.
  fs::path io = MakeScratchDirectory("kitio_");
  WriteAll(io / "in", input);
  ChildProcess child;
  child.argv = KitCommand(program, args);
  child.input = (io / "in").string();
  child.output = (io / "out").string();
  RunResult r{RunProcess(child), ReadAll(io / "out")};
  std::error_code ec;
  fs::remove_all(io, ec);
  return r;
}

// Text lines joined with CR LF, each line ended.
inline std::string CrLf(std::initializer_list<std::string> lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// Compiles a Pascal program with the Free Pascal compiler in Turbo Pascal
// mode and runs it; its standard output, or a failure naming the step.
inline ::testing::AssertionResult CompilePascal(const std::string& source, std::string& output) {
  WriteAll("prog.pas", source);
  if (std::system("fpc -Mtp prog.pas >fpc.log 2>&1") != 0)
    return ::testing::AssertionFailure() << "fpc failed:\n" << ReadAll("fpc.log");
  if (std::system("./prog > run.txt") != 0) return ::testing::AssertionFailure() << "prog failed";
  output = ReadAll("run.txt");
  return ::testing::AssertionSuccess();
}

inline bool HaveFpc() {
  return KIT_POSIX_HOST && std::system("command -v fpc >/dev/null 2>&1") == 0;
}
