// The tool frame: banner and usage line, options on the command line, fatal
// errors, the file-name operations the tools share, and two console
// indicators for long file operations (a percentage that overwrites itself,
// and the closing "ok  ").
//
// Options begin with "/" or "-", are matched whole and without regard to
// case, may carry a value after a colon ("/o:out"), and the last of several
// wins. File names are cut to 79 characters; on this host "/" counts as a
// backslash wherever a path is split.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/short_string.h"

constexpr int kExitToolError = 1;  // usage line or fatal error

// Writes the banner line and an empty line; with fewer than minParams
// parameters it writes the usage line and ends the program with exit code 1.
void ShowBanner(std::string_view title, std::string_view version, std::string_view author,
                int16_t minParams, std::string_view usage);
[[noreturn]] void FatalError(std::string_view message);

int16_t FindOption(std::string_view name);  // parameter number, 0 when absent
String255 OptionValue(int16_t i);

FileNameStr DefaultExtension(std::string_view name, std::string_view ext);
FileNameStr ForceExtension(std::string_view name, std::string_view ext);
bool FileExists(std::string_view name);
DirStr PathDirectory(std::string_view name);
FileNameStr PathFileName(std::string_view name);

void ShowOk();
void ShowProgress(int32_t done, int32_t total);

// The split of a path: directory up to and including the last separator or
// colon, name up to the first dot behind it, extension from that dot.
struct PathParts {
  DirStr dir;
  NameStr name;
  ExtStr ext;
};
PathParts SplitPath(std::string_view path);
bool IsPathSeparator(char c);  // '\' and, on this host, '/'

// The running program's name as usage lines show it (upper case, 8 at most).
NameStr ProgramName();
