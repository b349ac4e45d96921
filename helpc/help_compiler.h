// The help compiler: one help source becomes a scrambled help file of topic
// and note records and a Pascal unit of help-context and resource constants.
//
// The run goes through three passes over the state below: the scan builds
// the object table from the dot commands (scanner.cc), the compiler writes
// one record per topic and note with its body compiled from the source again
// (help_writer.cc, body_compiler.cc), and the symbol unit lists the
// identifiers (symbol_writer.cc). Each pass takes the run state by
// reference; nothing of it is global. Every error ends the run through
// CompileError, LineError or BodyError with BEL in front and exit code 2. The help file
// and the unit are written under temporary names and replace their outputs
// together, only once both are complete.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/build_step.h"
#include "common/lists.h"
#include "common/name_table.h"
#include "common/scrambled_writer.h"
#include "common/short_string.h"
#include "common/staged_output.h"
#include "common/stream_util.h"
#include "helpc/help_format.h"
#include "helpc/resource_file.h"

struct HelpObject {
  ObjectKind kind = kTopic;
  int16_t id = 0;
  std::string name;     // upper case, never empty, at most 255 characters
  int32_t bodyPos = 0;  // topics and notes: where the line after the definition begins
  int32_t endPos = 0;   // and where the line after their ".END" begins (0: none came)
  uint32_t line = 0;    // the source line that defines it
};

// The run state, owned by QuillMain for the whole run and handed to each
// pass by reference.
struct HelpCompiler {
  // Names are whole host strings; only the name parts the compiler makes
  // (8 characters and the extension) follow the DOS rule.
  std::string sourceName;
  std::string sourcePath;  // the source as named, for diagnostics
  std::string outputPath;  // empty, or ending in a separator
  std::string symbolName;
  std::string helpName;                 // the help file, once the compiler makes it
  std::vector<std::string> inputNames;  // the source and the resource index
  std::unique_ptr<TextFileStream> source;
  // --codepage: the copy of the source in the page's bytes that source reads.
  std::unique_ptr<StagedOutput> convertedCopy;
  int32_t sourceSize = 0;
  OrderedList<HelpObject> objects{100};
  // Present once the resource index passed its signature test and was opened.
  std::unique_ptr<ResourceFile> resourceIndex;
  // The options, each read once from the command line (ReadOptions).
  StepOptions step;                 // --depfile, --quiet, --strict
  bool testOnly = false;            // option t
  bool noUnit = false;              // option nc
  bool leaveOutTopics = false;      // option nh
  bool leaveOutResources = false;   // option nr
  bool symbolGiven = false;         // option s, its value in symbolName
  bool resourceIndexGiven = false;  // option a, its value in resourceIndexName
  std::string resourceIndexName;

  // Identifiers in use and the lowest free ones for automatic topics (from 0
  // upward) and notes (from -2 downward); both only ever move away from 0.
  std::bitset<65536> idsInUse;
  int32_t nextTopicId = 0;
  int32_t nextNoteId = -2;
  // Name to the first object of that name.
  NameTable firstByName;
  // What a link to each object needs, by the object's index: beside the
  // objects and small enough to stay in the cache while the bodies compile.
  struct LinkTarget {
    ObjectKind kind;
    int16_t id;
  };
  std::vector<LinkTarget> linkTargets;
  // Threads the scan and the bodies work on (--jobs); 1: the run's own alone.
  unsigned jobs = 1;
};

// Error routines: BEL and the message on the console, exit code 2; the
// message also goes to standard error, with the source line where there is
// one (a scan error's, or a body's).
// The diagnostic, when given, says more than the console line: the file as
// the host spells it and the system's reason.
[[noreturn]] void CompileError(std::string_view message, std::string_view diagnostic = {});
// A read of the source failed (not its end): the run stops rather than
// compile a part of it.
[[noreturn]] void SourceReadError(const HelpCompiler& run);
// "Cannot write output": a write of the help file failed.
[[noreturn]] void HelpWriteError(const HelpCompiler& run);
[[noreturn]] void LineError(const HelpCompiler& run, std::string_view message, uint32_t line);
// The same, standard error saying more than the console's message (which
// object, and why).
[[noreturn]] void LineError(const HelpCompiler& run, std::string_view message, uint32_t line,
                            std::string_view diagnostic);
// An error found in a body, with the line it was found on.
struct BodyFault {
  std::string message;
  uint32_t line;
};
[[noreturn]] void BodyError(const HelpCompiler& run, const BodyFault& fault);
// Stops with the message and both names when the output is one of the inputs.
void CheckNotAnInput(const HelpCompiler& run, std::string_view failure, std::string_view output);

// Scanner (scanner.cc): builds the object table. The source has ended once
// a read failed or reached its size.
void ScanObjects(HelpCompiler& run);
String255 CommandWord(std::string_view line);
void TrimBlanks(String255& s);
std::string_view WithoutBlanks(std::string_view s);  // blanks at both ends gone

// Body compiler (body_compiler.cc): what it reads a body from. It reads
// only the source and the run's name index, so bodies compile on any
// thread; an error throws its BodyFault.
struct BodySource {
  const HelpCompiler& run;
  BufStream& source;  // the run's, or bytes of it held for one thread
  int32_t end;        // the source ends here, or sooner if a read failed
  uint32_t line = 0;  // the line last read
};
// They append the record's body to body.
void CompileTopic(BodySource& from, const HelpObject& topic, std::string& body);
void CompileNote(BodySource& from, const HelpObject& note, std::string& body);

// Help file (help_writer.cc): every record, then the header and the index.
void CompileHelpFile(HelpCompiler& run, ScrambledWriter& out);

// Symbol unit (symbol_writer.cc), into the staged file of unitOut.
class StagedOutput;
void WriteSymbolUnit(const HelpCompiler& run, StagedOutput& unitOut);

// The program.
void QuillMain();
