// What makes a tool a build step a build system drives: the long options
// (--depfile=FILE, --quiet, --strict and vfsmake's own), taken out of the
// command line before the tool reads its parameters, so that every command
// line of the tools means what it meant; the --strict rule that every
// warning is an error; and the dependency file naming what a run wrote and
// what it read.
//
// The dependency file is in Make syntax, as compilers write it with -MD -MP:
//
//   target...: prerequisite...
//   prerequisite:            (one empty rule each, so a deleted input does
//                             not stop make)
//
// A blank, '#' and ':' are escaped with '\' (a '\' before a blank doubled),
// '$' as "$$", so that GNU make and ninja read every name back as it stands;
// a name that the two cannot both read so (a control character, one of
// ; | = % * ? ' " & ^ < > `, a '\' before '#', ':' or '$' or at the end, a
// ':' at the end, a '~' first, "[...]", "(...)" at the end) is refused with
// the reason. Names are the host's spelling, relative where they were given
// relative. It stands on the host layer and the shared types alone, so every
// tool links it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/staged_output.h"

// The long options a tool takes.
enum StepOption : unsigned {
  kDepfileOption = 1,
  kQuietOption = 2,
  kStrictOption = 4,
  kArchiveOptions = 8,    // vfsmake: --new, --exclude=PATTERN, --directory=DIR, --add, --files-from
  kJobsOption = 16,       // --jobs=N
  kPictureOptions = 32,   // PICVERT: --palette=FILE, --dither=KIND, --output-directory=DIR
  kReferenceOption = 64,  // PHRAC: --reference=FILE, --fallback
  kCodePageOption = 128,  // QUILL, PHRAC: --codepage=N
};

struct StepOptions {
  std::string depfile;                // --depfile=FILE; empty: none
  bool quiet = false;                 // --quiet: nothing of the run on standard output
  bool strict = false;                // --strict: every warning is an error
  bool fresh = false;                 // --new: the archive made afresh
  std::vector<std::string> excludes;  // --exclude=PATTERN, each
  std::string directory;              // --directory=DIR: the tree to pack
  // --add=PATH[=NAME] (list false) and --files-from=LIST (list true), in
  // the order given.
  struct ArchiveInput {
    bool list = false;
    std::string value;
  };
  std::vector<ArchiveInput> inputs;
  unsigned jobs = 0;            // --jobs=N: threads to compile on; 0: not given
  std::string palette;          // --palette=FILE: the colours of pictures that have none
  std::string dither;           // --dither=floyd-steinberg|ordered
  std::string outputDirectory;  // --output-directory=DIR: where the pictures go
  std::string reference;        // --reference=FILE: the source a translation must match
  bool fallback = false;        // --fallback: a message the translation lacks takes the reference's
  int codepage = 0;             // --codepage=N: a UTF-8 source in code page N; 0: bytes as they are
};

// Takes the accepted long options out of the command line (the tool then
// reads its parameters as ever) and makes the console quiet for --quiet. A
// long option that needs a value and has none stops the run with exit code
// 1. "--help" and "--version" are never taken; given alone, they switch the
// console to the host's line ends (host::UseHostLineEnds).
StepOptions TakeStepOptions(unsigned accepted);

// After the usage text of --help: the long options this run's tool takes
// (those TakeStepOptions was given), a line each.
void ShowStepOptionHelp();

// The threads a compile takes: --jobs, or else one per processor, at most
// kDefaultJobs (the compile's own thread reads and writes for them).
constexpr unsigned kDefaultJobs = 4;
unsigned JobsFor(const StepOptions& options);
// True when --strict is in force and a warning was given: the tool then stops
// with its error exit code before it replaces an output.
bool StrictStop(const StepOptions& options);
// The error that says so, for the tool's own error routine.
std::string StrictMessage();

// One host name as a dependency file spells it (host::BuildFileSpelling,
// then escaped) into out; false, with the reason in why, for a name that
// GNU make and ninja cannot both read back as it stands.
bool DepfileEscape(std::string_view hostName, std::string& out, std::string* why = nullptr);
// The dependency file's text for these targets and prerequisites, each of
// which can be written (DepfileEscape).
std::string DepfileText(const std::vector<std::string>& targets,
                        const std::vector<std::string>& prerequisites);

// The dependency file of a run (--depfile), staged as every output is. A
// tool prepares it once it knows every file of the run, before it replaces
// any output, and commits it just before it commits its first output: a
// dependency file that cannot be written, or that would name a file of the
// run (one of its outputs or inputs, by any spelling, a link or another
// case), or a name it cannot hold, stops the run with every output as it
// was. Without --depfile both do nothing.
class Depfile {
 public:
  explicit Depfile(const StepOptions& options) : name_(options.depfile) {}
  ~Depfile();
  Depfile(const Depfile&) = delete;
  Depfile& operator=(const Depfile&) = delete;

  // targets and prerequisites in the host's spelling. False with the
  // diagnostic in failure.
  bool Prepare(const std::vector<std::string>& targets,
               const std::vector<std::string>& prerequisites, std::string& failure);
  // Renames it into place (once; later calls do nothing). False with the
  // diagnostic in failure.
  bool Commit(std::string& failure);
  bool Asked() const { return !name_.empty(); }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::unique_ptr<StagedOutput> stage_;
  bool committed_ = false;
};
