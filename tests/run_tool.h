// Running a tool's entry in-process, for the tests and the fuzz harnesses:
// its console is captured and its exit, by return or through host::Exit,
// gives the exit code.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

struct RunResult {
  int code;
  std::string out;
};

// Runs a tool's entry in-process with its console captured.
inline RunResult RunTool(void (*entry)(), std::vector<std::string> args,
                         const std::string* input = nullptr) {
  std::string out;
  host::CaptureConsole(&out);
  host::SetConsoleInput(input);
  int code = host::RunProgram(std::move(args), entry);
  host::CaptureConsole(nullptr);
  host::SetConsoleInput(nullptr);
  return {code, out};
}
