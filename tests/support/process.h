// Running a built program as a child process on either host, with its
// standard streams in files and its environment changed, for the end-to-end
// tests.
#pragma once

#include <map>
#include <string>
#include <vector>

struct ChildProcess {
  std::vector<std::string> argv;  // argv[0]: the program's path
  std::string input;              // file for standard input; "": the null device
  std::string output;             // file for standard output; "": the null device
  std::string errors;             // file for standard error; "": the test's own
  bool mergeErrors = false;       // standard error into standard output's file, as 2>&1
  // Standard output a pipe whose reader is gone (broken) or no standard
  // output at all (closed); output is then not used.
  enum class Console { kFile, kBrokenPipe, kClosed } console = Console::kFile;
  // Variables set for the child; an empty value unsets one.
  std::map<std::string, std::string> env;
  // POSIX only: the user the child runs as (-1: the test's own; the program
  // is then started from a copy that user may run), and a limit
  // on the size of the files it writes (-1: none), past which its writes
  // fail as on a full disk. Under a limit, standard output goes through a
  // pipe that the test copies into output, so the limit holds for the
  // child's own files alone.
  int uid = -1;
  long fileSizeLimit = -1;
  long memoryLimit = -1;  // POSIX: bytes of address space (RLIMIT_AS); -1: none
};

// The child's exit code, or -1 when it could not start or a signal ended it.
int RunProcess(const ChildProcess& child);

#ifndef _WIN32
// Starts the child without waiting for it (no limit: output is its file);
// its process id, or -1.
int StartProcess(const ChildProcess& child);
#endif
