// The tool frame: banner and usage line, options on the command line, fatal
// errors, the file-name operations the tools share, and two console
// indicators for long file operations (a percentage that overwrites itself,
// and the closing "ok  ").
//
// Options begin with "/" or "-", are matched whole and without regard to
// case, may carry a value after a colon ("/o:out"), and the last of several
// wins. On this host "/" counts as a backslash wherever a path is split.
//
// File names are used whole, at any length: the DOS limits apply only to
// the parts of names the tools make (a name part of 8 characters, an
// extension of 4 with its dot) and to messages, which show 79 characters.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostic.h"
#include "common/exit_code.h"
#include "common/file_name.h"
#include "common/short_string.h"
#include "host/host.h"

// Writes the banner line and an empty line; with fewer than minParams
// parameters it writes the usage line and ends the program with exit code 1.
// "--help" as the only parameter writes the same usage line and ends with
// exit code 0 (when minParams is above 0); "--version" as the only
// parameter writes the banner line and the kit's version, exit code 0.
void ShowBanner(std::string_view title, std::string_view version, std::string_view author,
                int16_t minParams, std::string_view usage);
// Writes the message (79 characters) as the console's last line and ends the
// program with exit code 1; the message also goes to standard error as
// "program: error: message". StopRun does the same without the diagnostic,
// for a stop already reported or one that is no error ("Test complete").
[[noreturn]] void FatalError(std::string_view message);
// The same with a diagnostic that says more than the console line: the file
// as the host spells it, the system's reason (WithReason).
[[noreturn]] void FatalError(std::string_view message, std::string_view diagnostic);
[[noreturn]] void StopRun(std::string_view message);

// --codepage: the source (a typed name) read whole and its UTF-8 written in
// the page's bytes to a temporary file beside the output beside, staged and
// never committed, so it goes with the run; returns the open file, at its
// start, for the compiler to read as the source. A character that is not
// UTF-8 or that the page lacks stops the run ("cannot convert"), naming
// shown:line:column and the character.
struct CodePageTable;
class StagedOutput;
host::FileHandle ConvertedSource(const std::string& typed, const std::string& shown,
                                 const std::string& beside, const CodePageTable& page,
                                 std::unique_ptr<StagedOutput>& temp);

// Diagnostics on standard error, in the form editors and CI parse:
// "file:line: error: text", "file:line: warning: text", or with the
// program's name in place of file:line where no line is concerned. They
// never change the console text or the exit code.
void ReportError(std::string_view file, uint32_t line, std::string_view text);
void ReportWarning(std::string_view file, uint32_t line, std::string_view text);
void ReportProgramError(std::string_view text);
void ReportProgramWarning(std::string_view text);

// The warning for a source written in UTF-8, given once a file.
constexpr char kUtf8Warning[] =
    "text in UTF-8: each character of more than one byte is stored as its bytes, which DOS "
    "shows as characters of its code page";

// True for a Pascal identifier: a letter or '_', then letters, digits, '_'.
bool IsPascalIdentifier(std::string_view name);
// A letter, a digit or an underscore.
constexpr bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// True when the only parameter is exactly this text ("--help", "--version").
bool AskedFor(std::string_view option);

int16_t FindOption(std::string_view name);  // parameter number, 0 when absent

// The options a tool takes, for the warnings of WarnAboutOptions.
struct OptionRule {
  std::string_view name;
  bool needsValue = false;  // "/o:path"
  std::string_view note;    // when not empty, a warning of its own ("changes nothing")
};
// Warns of each parameter from number first on that names no option of the
// table (it is ignored) or that is no option at all, and of an option that
// needs a value given without its colon (the whole parameter is then taken
// as the value).
void WarnAboutOptions(int first, std::initializer_list<OptionRule> rules);
std::string OptionValue(int16_t i);  // whole, as typed

// Adds ext to a name whose file name has no extension (HasExtension).
std::string DefaultExtension(std::string_view name, std::string_view ext);
std::string ForceExtension(std::string_view name, std::string_view ext);
bool FileExists(std::string_view name);
// Why a name is not a file that can be opened, for a diagnostic after
// FileExists said no: the system's reason, or that it is a directory.
std::string WhyNotAFile(std::string_view name);
std::string PathDirectory(std::string_view name);
std::string PathFileName(std::string_view name);

// The first of inputs that is the same file as output (by device and
// inode, whatever the names), or "" when none is: a tool stops before it
// writes an output that would destroy one of its inputs.
std::string SameFileAs(std::string_view output, const std::vector<std::string>& inputs);

void ShowOk();
void ShowProgress(int32_t done, int32_t total);

// The split of a path: directory up to and including the last separator or
// colon (whole), name up to the first dot behind it (8 characters at most),
// extension from that dot (4 at most).
struct PathParts {
  std::string dir;
  NameStr name;
  ExtStr ext;
};
PathParts SplitPath(std::string_view path);
bool IsPathSeparator(char c);  // '\' and, on this host, '/'

// The running program's name as usage lines show it (upper case, 8 at most).
NameStr ProgramName();
