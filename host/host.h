// The host layer: the DOS services the kit needs, provided on the machine it
// runs on. Everything above this folder is written as for DOS; only the files
// here talk to the operating system, so a port touches this folder alone.
//
// The services are: the command line, the console (standard output only,
// CR LF line ends, one input line), files opened with the DOS open modes,
// attribute queries, directory search, path expansion, the clock, the free
// memory figure, the break key and the exit code.
//
// Two kinds of name cross this boundary, and they are never mixed:
//
// - A DOS name is what the user typed (a parameter, an option value) or a
//   name a tool made from one. '/' counts as '\', a leading drive letter
//   ("C:") is dropped on this host, and opening, creating, querying and
//   searching resolve each typed component without regard to ASCII case:
//   the exact spelling first, otherwise the first case-insensitive match in
//   byte order. A file created where nothing matches keeps the spelling
//   given. Names holding '*' or '?' name nothing and cannot be created.
//   A relative name is resolved below the working directory as the host
//   spells it; only the typed components are matched without regard to case.
// - A HostPath is a name the host returned (a search result, a path the walk
//   built from search results). It is opened as it stands and never read
//   again as a DOS name: no drive letter is dropped from it and no character
//   of it becomes a separator.
//
// DOS limits belong to what the formats store and to the names the tools
// make (8.3 name parts, the short-string fields, messages cut to 79). A host
// path is never cut: names from the command line and paths the host makes
// are used whole, at any length and depth.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// ---- Command line -------------------------------------------------------

void SetCommandLine(std::vector<std::string> args);  // args[0] is the program
int ParamCount();
std::string ParamStr(int i);  // 0: the program's path; outside 0..count: ""
// The program's name as it was started, in lower case: ParamStr(0) without
// its directory or the ".exe" of a program file, for diagnostics.
std::string InvokedName();

// ---- Console ------------------------------------------------------------

void ConsoleWrite(std::string_view text);      // no line end added
void ConsoleWriteLine(std::string_view text);  // text, then CR LF
// The running program's result is its standard output (a lister): a write
// to it that fails (a full disk) makes the run end with exit code 1 and the
// system's reason on standard error, where a build tool's console only drops
// what it cannot write. A console that went away (a pipe whose reader left)
// still only drops it.
void ConsoleIsTheResult();
void ConsoleFlush();
// A quiet console drops what the tools show of their run (banner, progress,
// closing lines, the console form of errors); a line that is the tool's
// result (a listing, a value) still goes out through ConsoleWriteResult.
void SetConsoleQuiet(bool quiet);
// For the kit's own outputs (--help, --version), not the console text the
// formats fix: from now on lines end as the host's text does, LF on POSIX
// (so that $(quill --version) holds no CR) and CR LF on Windows.
void UseHostLineEnds();
// For a host-native program's own main (kmt): its arguments in UTF-8 (on
// Windows from the wide command line), and the C runtime's standard streams
// made binary, so that what it writes there is the bytes it writes (a
// source's CR LF stays CR LF, a PNG stays a PNG) on every host.
std::vector<std::string> NativeArguments(int argc, char** argv);
void ConsoleWriteResult(std::string_view line);  // the line, then CR LF
// True when standard output is a terminal, where a progress text must show
// at once; into a file or a pipe it may wait for the next flush.
bool ConsoleIsTerminal();
// One line of standard input without its line end; false at end of input.
// Characters past the limit are read and passed over, never kept.
bool ConsoleReadLine(std::string& line, size_t limit = 255);

// Pending outputs go out before the program speaks. While a BeforeSpeaking
// lives, its hook runs before any console text and before any error
// diagnostic (not before warnings): a tool that holds bytes back writes them
// first, so that a write failure among them is met where an unbuffered
// writer would have met it, and is what the run reports. The innermost one
// runs; what the hook itself says does not call it again.
class BeforeSpeaking {
 public:
  explicit BeforeSpeaking(std::function<void()> hook);
  ~BeforeSpeaking();
  BeforeSpeaking(const BeforeSpeaking&) = delete;
  BeforeSpeaking& operator=(const BeforeSpeaking&) = delete;

  // Runs the innermost hook, unless one is running already.
  static void RunHook();

 private:
  std::function<void()> hook_;
  BeforeSpeaking* outer_;
};

// Test seams: collect console output in a string instead of standard output,
// and take standard input from a string. Passing nullptr restores the real one.
void CaptureConsole(std::string* sink);
// The same for the diagnostics (a tool run in-process whose errors another
// program shows, as kmt serve does): the lines go to sink, "\n" after each.
void CaptureDiagnostics(std::string* sink);
void SetConsoleInput(const std::string* input);

// Ends the program with the exit code. Unwinds to RunProgram, which returns
// the code, so that tools can run in-process in tests.
[[noreturn]] void Exit(int code);

// Runs a tool's entry with the given command line and returns its exit code,
// whether it returned normally (0) or through Exit.
int RunProgram(std::vector<std::string> args, void (*entry)());
// The same for a process's own command line; what main returns.
int RunMain(int argc, char** argv, void (*entry)());

// ---- Files --------------------------------------------------------------

// DOS open modes (the AX value of the DOS call).
enum OpenMode : uint16_t {
  kCreate = 0x3C00,     // create; an existing file is emptied
  kOpenRead = 0x3D00,   // open for reading
  kOpenWrite = 0x3D01,  // open for writing
  kOpenReadWrite = 0x3D02,
  kCreateNew = 0x5B00,  // create; fails when the file exists
};

using FileHandle = int;
constexpr FileHandle kNoFile = -1;

// A name in the host's own spelling, as the host returned it.
struct HostPath {
  std::string path;
  // A staged output's temporary file also carries the identity it was made
  // with, so that a file another program put in its place is never taken
  // for it (0: not known).
  uint64_t device = 0, inode = 0;
};

FileHandle OpenFile(std::string_view name, uint16_t mode);
FileHandle OpenFile(const HostPath& path, uint16_t mode);
// False when the system reports a failure at the close (a write it had held
// back that failed: a network file system, a full disk), the reason noted.
bool CloseFile(FileHandle f);
// Bytes transferred, or -1 on failure.
int64_t ReadFile(FileHandle f, void* buffer, size_t count);
int64_t WriteFile(FileHandle f, const void* buffer, size_t count);
// Writes at an absolute position, leaving the file's position where it was;
// bytes written, or -1.
int64_t WriteFileAt(FileHandle f, int64_t pos, const void* buffer, size_t count);
// Reads at an absolute position, leaving the file's position where it was;
// bytes read (fewer at the end of the file), or -1. Several threads may
// read one file this way at once, as long as none uses its position.
int64_t ReadFileAt(FileHandle f, int64_t pos, void* buffer, size_t count);
// Absolute position; returns the new position or -1.
int64_t SeekFile(FileHandle f, int64_t pos);
int64_t FileSize(FileHandle f);
bool TruncateFile(FileHandle f, int64_t size);
// Takes an exclusive (one writer) or shared (readers) lock on an open file
// for as long as it stays open; false at once when another run holds one
// that conflicts.
bool LockFile(FileHandle f, bool exclusive);
// False on a host that cannot rename a file over one this process holds
// open (Windows): the holder closes it just before the rename.
bool CanReplaceOpenFile();
bool DeleteFile(std::string_view name);  // files only, not directories

// Outputs replaced whole: a build step writes each output under a new
// temporary name in the output's own directory (hidden, so no search finds
// it) and renames it over the output only once the run is complete, so an
// output is either as it was before the run or as the whole run made it.
// Creating one
// fails where opening the output for writing would (a read-only file, a
// directory, a name with wildcards, a directory that does not exist).
//
// The temporary file is created new, with no link followed, and comes back
// open (kNoFile on failure): it is written through that handle and never
// opened again by its name. It takes the mode, owner and group of the
// output it replaces where the process may set them, and its extended
// attributes (the access list among them), but never the set-user-ID and
// set-group-ID bits; an output that is a symbolic link keeps the link, and
// the file it names is replaced (staged beside that file). The run holds a
// lock on each of its temporary files until it commits or removes it; the
// temporary files of killed runs (named for the same output, the runner's,
// no lock held) are removed when a run stages that output.
//
// The commit renames the staged file to the name it was made for, beside
// it: an output that became a link while the run wrote it is replaced, not
// followed elsewhere.
FileHandle CreateStaged(std::string_view target, HostPath& temp);
bool CommitStaged(const HostPath& temp, std::string_view target);  // renames
// What one look at an output's name found, for the steps that act on the
// name at once after it (the check that it is no input, its staging), so
// that they need not look again. kUnknown (a link, a name matched without
// regard to case, a host that keeps no looks) makes them look themselves.
struct NameLook {
  enum Kind : uint8_t { kUnknown, kAbsent, kFile } kind = kUnknown;
  uint64_t device = 0, inode = 0;           // kFile: its identity,
  uint32_t mode = 0, owner = 0, group = 0;  // permission bits and owner
};
// The same for an output the host named (a file made from a search
// result), with the look taken at it when there is one.
FileHandle CreateStaged(const HostPath& target, HostPath& temp, const NameLook* look = nullptr);
bool CommitStaged(const HostPath& temp, const HostPath& target);
void DiscardStaged(const HostPath& temp);  // removes
// Commits two outputs that belong together (a compiler's file and its
// unit): two runs on the same pair commit one after the other, and when the
// second rename fails the first output is put back as it was (or removed
// when there was none); when the old first output cannot be kept meanwhile
// (no second link, no room for a copy), neither is renamed. A run killed
// between the two renames (SIGKILL, a power cut) can still leave the new
// first output beside the old second one, and the old first file under a
// staged name that the next run of the pair removes.
// secondFailed tells which of the two failed.
bool CommitStagedPair(const HostPath& tempA, std::string_view targetA, const HostPath& tempB,
                      std::string_view targetB, bool& secondFailed);

// ---- Trees written below a directory ------------------------------------
// For a host-native program that writes many files below a directory it was
// given (kmt extract), and for reading the files of a tree walked (vfsmake). Each directory is
// opened relative to its parent with no link followed, so that a directory another program swaps
// for a link while the tree is written never takes a file outside; each file is made under a
// temporary name in its directory and renamed over its name there. On Windows the names are joined
// into paths and looked at before each step instead: a narrower guard against the same swap.
struct DirHandle {
  FileHandle fd = kNoFile;  // POSIX: the open directory
  std::string path;         // the directory's path, for messages and on Windows
  bool Open() const;
};
// The directory the user named (links on its way are followed: it is the
// user's), or one that does not open.
DirHandle OpenDirectory(const std::string& path);
// The subdirectory of parent, made when it is not there; one that does not
// open when the name stands for a link or anything but a directory.
DirHandle MakeDirectoryIn(const DirHandle& parent, std::string_view name);
void CloseDirectory(DirHandle& dir);
// A file of dir (a name the host's search returned) opened for reading, as
// OpenFile opens it by its path, without the path's walk from the working
// directory.
FileHandle OpenFileIn(const DirHandle& dir, std::string_view name);
enum class EntryKind { kNone, kFile, kDirectory, kLink, kOther };
EntryKind EntryKindIn(const DirHandle& dir, std::string_view name);  // no link followed
// A new temporary file in dir for name, open for writing; tempName says it.
FileHandle CreateStagedIn(const DirHandle& dir, std::string_view name, std::string& tempName);
// Renames it to name: with replace, over a file or a link there (replaced,
// not followed); without, only where nothing stands (kExists otherwise).
enum class Commit { kDone, kExists, kFailed };
Commit CommitStagedIn(const DirHandle& dir, const std::string& tempName, std::string_view name,
                      bool replace);
void DiscardStagedIn(const DirHandle& dir, const std::string& tempName);
// Sets a file's modification time (seconds since 1970), no link followed.
void SetFileTimeIn(const DirHandle& dir, std::string_view name, int64_t seconds);
// A new file of dir with no name yet, open for writing, where the host can
// make one: a run killed before it is named leaves nothing behind, and no
// temporary name needs sweeping or holding. Where the host or its file
// system cannot, kNoFile with unsupported set: the caller then stages the
// file under a temporary name; kNoFile alone is a failure. name: the name
// it will take (a killed run's temporary file for it is swept all the same).
FileHandle CreateUnnamedIn(const DirHandle& dir, std::string_view name, bool& unsupported);
// Gives the file CreateUnnamedIn made (still open) its modification time
// and name, where nothing stands under the name (kExists otherwise, never
// replaced).
Commit NameUnnamedIn(const DirHandle& dir, FileHandle file, std::string_view name, int64_t seconds);

// DOS attribute bits.
enum Attribute : uint8_t {
  kReadOnly = 0x01,
  kHidden = 0x02,
  kSystem = 0x04,
  kVolumeLabel = 0x08,
  kDirectory = 0x10,
  kArchive = 0x20,
};

// The attribute byte of a file or directory; false when the name names
// nothing (also a broken link or a device).
bool GetAttributes(std::string_view name, uint8_t& attr);

// The host's spelling of the file a DOS name resolves to, for diagnostics
// that an editor must find ("h" typed, "h.txt" opened).
std::string HostSpelling(std::string_view name);

// A host path as build files (make rules, ninja dependency files) spell it:
// on Windows with '/' between its parts, which make and ninja read there
// without escapes; elsewhere as it stands ('\' is a character of a POSIX
// name).
std::string BuildFileSpelling(std::string_view path);
// A path a user typed for a host-native program (kmt) in the host's own
// form: on Windows '/' becomes '\', which every call there reads; elsewhere
// as it stands.
std::string NativePath(std::string_view typed);

// Full-path expansion, the DOS view of a name for what the tools show and
// store: absolute, '/' separators, "." and ".." resolved, a-z upper-cased, a
// leading drive letter dropped. Never used to open: the name as typed is.
std::string ExpandPath(std::string_view name);

// ---- Directory search ---------------------------------------------------

struct DirEntry {
  std::string name;  // as the directory holds it
  HostPath path;     // the searched directory's host path joined with name
  uint8_t attr = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
};

// A file a search returned, opened for reading with the search's look at it
// (that it is a file, and its size) in place of a look of its own.
FileHandle OpenFoundFile(const DirEntry& entry);

// All entries matching a wildcard path ("DIR\*.BMP", "*.*") whose attributes
// pass the DOS mask rule, sorted by name in byte order. The search is done at
// once; the tools walk the result as find first / find next.
std::vector<DirEntry> FindFiles(std::string_view wildcardPath, uint8_t attrMask);
// The same search in a directory the host named ("" is the working
// directory), for a walk that goes on from search results. unreadable, when
// given, tells a directory that could not be read from one that holds no
// match.
std::vector<DirEntry> FindFiles(const HostPath& dir, std::string_view pattern, uint8_t attrMask,
                                bool* unreadable = nullptr);

// The search's own rule for one name: '*' any run, '?' one character,
// without regard to ASCII case, "*.*" every name.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Device and inode of a name; false when it names nothing.
bool FileIdentity(std::string_view name, uint64_t& device, uint64_t& inode);
// Device and inode of an open file.
bool OpenFileIdentity(FileHandle file, uint64_t& device, uint64_t& inode);
bool FileIdentity(const HostPath& path, uint64_t& device, uint64_t& inode);

// A file of the working directory named by one host name component (a name
// made from a search result): no character of it is a separator or a drive.
// The exact spelling when that exists, otherwise the first name that equals
// it without regard to ASCII case, otherwise the name as given. look, when
// given, says what the look at the name found.
HostPath WorkingDirectoryFile(std::string_view name, NameLook* look = nullptr);
// The identity of the file a name stands for, from its look when that was
// taken; false when it names nothing.
bool FileIdentity(const HostPath& path, const NameLook& look, uint64_t& device, uint64_t& inode);

// ---- Diagnostics --------------------------------------------------------

// A line on standard error ("\n" added), for editors and build logs: never
// part of the console text, and it changes neither standard output nor the
// exit code. Failures to write it are dropped.
void Diagnostic(std::string_view line, bool warning = false);
// How many of the diagnostics so far were warnings.
int WarningCount();
// The system's reason for the last file call of this layer that failed
// ("Permission denied", "No such file or directory", "read-only file"), for
// a diagnostic made right after the failure; empty before any failure.
std::string LastErrorText();
// True when that call failed because another program holds the file open
// in a way that shuts others out (Windows; never on POSIX, whose locks the
// kit takes itself).
bool LastFailureInUse();
// True when standard error is a terminal, where a progress bar may be drawn.
bool DiagnosticsAreTerminal();

// ---- Clock and memory ---------------------------------------------------

struct DateTime {
  int year, month, day, hour, minute, second;
};
// The local date and time; when SOURCE_DATE_EPOCH holds a whole number of
// seconds, that moment in UTC (a malformed value gives a warning and the real
// clock). A moment outside what a DOS date can hold is clamped to
// 1980-01-01 00:00:00 or 2107-12-31 23:59:58.
DateTime Now();
// Looks at SOURCE_DATE_EPOCH now, as the clock's first reading would: a
// malformed value's warning comes at the start of the run, where --strict
// sees it, whether or not the run reads the clock.
void CheckClockSetting();
void SetFixedClock(const DateTime* fixed);  // test seam; nullptr: real clock
// Test seam: each reading of the clock asks source (a clock that moves
// between readings); nullptr: as above.
void SetClockSource(DateTime (*source)());

// Test seam: the n-th call of the kind from now on (1: the very next) fails,
// once, with the system's reason a full disk gives a write and a refusal
// gives an open or a rename; kLink: the n-th commit meets a file system
// that neither exchanges two names nor makes hard links; kClose: the n-th
// close of a file reports a held-back write that failed (EIO); kRead: the
// n-th read fails (EIO), on whichever thread it comes; kTruncate: the n-th
// cut of a file fails (EIO). Every file call of the program
// counts (the console does not); n = 0 takes the fault back.
enum class FaultKind { kWrite, kOpen, kRename, kLink, kClose, kRead, kTruncate };
void FailNthCall(FaultKind kind, int n);

// The largest block of free memory, as DOS would report it.
uint32_t LargestFreeBlock();
// Room for a large table that is filled soon after (a name index's slots):
// from 2 MiB on, whole large pages, backed by them where the host has them,
// so that filling it takes a few page faults rather than one each 4 KiB.
// Released with std::free; nullptr when there is no room.
void* AllocateTable(size_t bytes);

// ---- Processes ----------------------------------------------------------

// This process's number, for names that must differ between runs at once.
int ProcessId();
// The path of a program in the folder this program was started from; the
// bare name (found on the search path) when that folder cannot be known.
std::string ProgramBeside(std::string_view name);
// Runs program with args (args[0] its own name) in this process's place and
// ends with its exit code; returns false only when it cannot be started,
// with the system's reason in LastErrorText().
bool RunInPlace(const std::string& program, const std::vector<std::string>& args);

// ---- Interruption -------------------------------------------------------

// While watching, Ctrl-C (the break key; on this host also a request to
// terminate, a hang-up of the terminal and the quit key) does not end the
// program but raises a flag, which the program looks at where it can stop
// without leaving a file half-written. A signal ignored when the watch
// begins (a background job) stays ignored. Ending the watch brings back the
// handlers in place before it, except in a process started by RunMain: there
// the watch ends only as the program ends, and a signal that arrives while it
// cleans up and exits is noted and changes nothing, so the exit code is
// always the one the program chose.
void WatchInterrupts(bool on);
bool Interrupted();

// Watches interrupts for the lifetime of the object, whichever way the
// program leaves the scope.
class InterruptWatch {
 public:
  InterruptWatch() { WatchInterrupts(true); }
  ~InterruptWatch() { WatchInterrupts(false); }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
};

// ---- Work beside the program ------------------------------------------

// Threads that compute while the program reads and writes. A task handed to
// Workers only computes: it touches no file, no console and nothing the
// program changes before it waits for the task's future. With no threads (a
// count of 0, or a host that cannot start one) each task runs at once on the
// caller's thread, so the program's results never depend on them.
class Workers {
 public:
  explicit Workers(unsigned threads);
  // Tasks not yet begun are dropped (their futures say so); running ones
  // are waited for.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // The task, handed to the next free thread; its future is ready once it
  // ran, and gives what it threw.
  std::future<void> Run(std::function<void()> task);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// How many threads the host's processors run at once; 1 when it cannot say.
unsigned ProcessorCount();

}  // namespace host
