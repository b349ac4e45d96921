// What the host layers share: the parts of the contract that need no
// operating-system call (the command line, console buffering and its test
// seams, the DOS wildcard rule, the clock's SOURCE_DATE_EPOCH and DOS range,
// the exit request) live in host_shared.cc; each host file provides the few
// calls below that do.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos_case.h"
#include "host/host.h"

namespace host::detail {

// ---- Provided by host_shared.cc ----------------------------------------

// A DOS name with a wildcard names no file: it can be neither opened nor
// created.
bool HasWildcard(std::string_view name);
// '*' any run, '?' one character, without regard to ASCII case; a pattern
// ending in ".*" also matches a name without a dot, as on DOS.
bool DosPatternMatch(std::string_view pattern, std::string_view name);
// DOS returns hidden, system and directory entries only when asked for.
inline bool PassesMask(uint8_t attr, uint8_t mask) {
  return !(attr & (kHidden | kSystem | kDirectory) & ~mask);
}
void SortByName(std::vector<DirEntry>& entries);
// A new temporary name for a staged output called base in dir (dir ends with
// its separator, or is empty): hidden by its leading dot, the process's id
// and a count of the run's names making it unique. A later attempt, after
// the name was taken, gets a random number in place of the count.
constexpr int kStagedNameAttempts = 1000;
std::string StagedName(std::string_view dir, std::string_view base, unsigned long processId,
                       int attempt = 0);
// The process that made a staged file of that name, and the output's name
// it was made for (base); false for any other name.
bool StagedProcess(std::string_view name, unsigned long& processId,
                   std::string_view* base = nullptr);

// Notes the system's reason for a failed call, for LastErrorText, and
// whether it failed because another program holds the file.
void NoteFailure(std::string reason, bool inUse = false);

// True when this call of the kind is the one FailNthCall planned to fail.
bool InjectedFault(FaultKind kind);

// SOURCE_DATE_EPOCH as a whole number of seconds; false when unset, and
// false with a warning (once a run) when it is not such a number.
bool EpochFromEnvironment(int64_t& seconds);
// A broken-down time as a DOS date can hold it.
DateTime ClampToDos(DateTime d);

// Runs the program as RunProgram does, marked as the process's own run.
int RunOwnProcess(std::vector<std::string> args, void (*entry)());
// True in a process started by RunMain: the program ends with the run.
bool OwnProcess();

// ---- Provided by each host file ----------------------------------------

// The local time of t (the runtime's own buffer; the tools run on one
// thread), the time zone read once a run; nullptr past what it can show.
const std::tm* LocalTime(std::time_t t);

// Writes all of text to standard output; stops quietly when it cannot. The
// system's reason when a write failed ("" when all went out, or when the
// console went away: a pipe whose reader left).
std::string WriteStandardOutput(std::string_view text);
// Reads up to count bytes of standard input; 0 at its end or on failure.
size_t ReadStandardInput(char* buffer, size_t count);
bool StandardOutputIsTerminal();
// The host's own text ends its lines with LF alone (POSIX), not CR LF.
bool LineFeedEndsLines();
// Writes all of text to standard error; stops quietly when it cannot.
void WriteStandardError(std::string_view text);
// True when standard output and standard error reach the same file, pipe
// or terminal, so that their lines mix in one log.
bool StandardStreamsShareTarget();

}  // namespace host::detail
