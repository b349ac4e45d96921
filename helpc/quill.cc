// The help compiler's driver: banner, options, resource index, the three
// passes with their progress lines, and the error routines.
#include <cstdio>

#include "common/codepage.h"
#include "common/mem_util.h"
#include "common/staged_output.h"
#include "common/str_util.h"
#include "common/tool_util.h"
#include "helpc/help_compiler.h"
#include "host/host.h"

namespace {

constexpr char kTitle[] = "ZEMRA / Help compiler";
constexpr char kVersion[] = "2.04a";
constexpr char kAuthor[] = "KMT";
constexpr char kBell = 0x07;
constexpr uint16_t kSourceBuffer = 65535;

constexpr const char* kUsageScreen[] = {
    "Usage : QUILL helptext[.TXT] [options]\r\n",
    " /?         This help screen",
    " /t         Test. Do not compile. Only test help text",
    " /ns        Do not create symbol file",
    " /nr        Do not put resource id's in symbol file",
    " /nh        Do not put help contexts in symbol file",
    " /o:path    Output path for help files",
    " /s:path    PathName for symbol file",
    " /a:rif     Automatically assign resource id's",
};

constexpr char kInterrupted[] = "interrupted";

// The usage screen ends the run with exit code 1, or 0 when it was asked
// for with "--help".
void ShowUsageScreen() {
  for (const char* line : kUsageScreen) host::ConsoleWriteLine(line);
  if (AskedFor("--help")) ShowStepOptionHelp();
  host::Exit(AskedFor("--help") ? kExitSuccess : kExitFailure);
}

// Accepts a file only when its first four bytes are the container signature, so a container in the
// tail of an executable, which ResourceFile could find, is refused here. The probe's block closes
// it before ResourceFile opens the same name.
void LoadResourceIndex(HelpCompiler& run) {
  const std::string& name = run.resourceIndexName;
  if (!FileExists(name))
    CompileError("RIF not found",
                 "cannot open " + host::HostSpelling(name) + ": " + WhyNotAFile(name));
  unsigned char signature[4];
  {
    FileStream probe(name, host::kOpenRead);
    probe.Read(signature, 4);
  }
  if (!SameBytes(signature, kResourceSignature, 4))
    CompileError("Invalid resource format",
                 host::HostSpelling(name) + ": not a resource container (no \"RIF\" signature)");
  // Kept in the run state for the scan, which looks up image, sound and font identifiers in it by
  // name. Listing the file as an input keeps an output from replacing it and puts it in the
  // depfile.
  run.resourceIndex = std::make_unique<ResourceFile>(name, host::kOpenRead);
  run.inputNames.push_back(name);
}

// Every option the compiler takes, read once into the run state.
void ReadOptions(HelpCompiler& run) {
  run.testOnly = FindOption("t") != 0;
  run.noUnit = FindOption("nc") != 0;
  run.leaveOutTopics = FindOption("nh") != 0;
  run.leaveOutResources = FindOption("nr") != 0;
  if (int16_t s = FindOption("s"); s != 0) {
    run.symbolGiven = true;
    run.symbolName = OptionValue(s);
  }
  if (int16_t a = FindOption("a"); a != 0) {
    run.resourceIndexGiven = true;
    run.resourceIndexName = OptionValue(a);
  }
  if (int16_t o = FindOption("o"); o != 0) {
    // An empty value (an empty make variable) means the current directory.
    run.outputPath = OptionValue(o);
    if (!run.outputPath.empty() && !IsPathSeparator(run.outputPath.back())) run.outputPath += '\\';
  }
}

// The outputs take the source's name part, cut to 8 characters as DOS
// names are; the user is told when that changes the name.
void WarnIfCut(std::string_view path) {
  if (std::string warning = NameCutWarning("output", NamePart(path)); !warning.empty())
    ReportProgramWarning(warning);
}

// The text has no line end, so it is flushed to be visible while the pass runs; Done finishes the
// same line.
void Progress(std::string_view text) {
  host::ConsoleWrite(text);
  host::ConsoleFlush();
}

void Done() { host::ConsoleWriteLine("done."); }

}  // namespace

namespace {

[[noreturn]] void StopCompile(std::string_view message) {
  host::ConsoleWriteLine(std::string(1, kBell) + std::string(message));
  host::Exit(kExitCompileError);
}

}  // namespace

// The console gets the short message and the error report the fuller diagnostic; with no
// diagnostic the message serves for both.
void CompileError(std::string_view message, std::string_view diagnostic) {
  ReportProgramError(diagnostic.empty() ? message : diagnostic);
  StopCompile(message);
}

// The fault may come from a worker thread: CompileUnit catches it into the slot, and it is
// reported here on the run's thread, after the records before it have been handed to the writer.
void BodyError(const HelpCompiler& run, const BodyFault& fault) {
  ReportError(run.sourcePath, fault.line, fault.message);
  StopCompile(fault.message);
}

void HelpWriteError(const HelpCompiler& run) {
  CompileError("Cannot write output",
               WithReason("cannot write " + host::HostSpelling(run.helpName)));
}

// Must run before the output is staged, and relies on inputNames holding the names as they were
// opened. An empty answer from SameFileAs means that no input matches.
void CheckNotAnInput(const HelpCompiler& run, std::string_view failure, std::string_view output) {
  std::string input = SameFileAs(output, run.inputNames);
  if (!input.empty())
    CompileError(std::string(failure) + " " + std::string(output) + ": same file as " + input);
}

void SourceReadError(const HelpCompiler& run) {
  CompileError("Cannot read source file",
               "cannot read " + run.sourcePath + ": a read of the file failed");
}

void LineError(const HelpCompiler& run, std::string_view message, uint32_t line) {
  LineError(run, message, line, message);
}

void LineError(const HelpCompiler& run, std::string_view message, uint32_t line,
               std::string_view diagnostic) {
  ReportError(run.sourcePath, line, diagnostic);
  StopCompile(std::to_string(line) + ": " + std::string(message));
}

void QuillMain() {
  auto state = std::make_unique<HelpCompiler>();  // large: the identifier bitmap
  HelpCompiler& run = *state;
  run.step = TakeStepOptions(kDepfileOption | kQuietOption | kStrictOption | kJobsOption |
                             kCodePageOption);
  run.jobs = JobsFor(run.step);
  // Ctrl-C or a request to terminate is taken between the passes and before
  // the outputs are replaced; the temporary files go with the run.
  host::InterruptWatch watch;
  ShowBanner(kTitle, kVersion, kAuthor, 0, "");
  if (host::ParamCount() == 0 || FindOption("?") != 0 || AskedFor("--help")) ShowUsageScreen();
  constexpr bool kValue = true;  // the option needs one
  WarnAboutOptions(2, {{"?", false, {}},
                       {"t", false, {}},
                       {"ns", false, "changes nothing: /nc leaves the symbol file out"},
                       {"nr", false, {}},
                       {"nh", false, {}},
                       {"nc", false, {}},
                       {"o", kValue, {}},
                       {"s", kValue, {}},
                       {"a", kValue, {}}});
  ReadOptions(run);
  if (run.resourceIndexGiven) LoadResourceIndex(run);

  run.sourceName = DefaultExtension(host::ParamStr(1), ".TXT");
  // A larger buffer than the usual 2048 bytes: the source is read twice
  // from end to end, and the bytes read are the same whatever its size.
  run.source = std::make_unique<TextFileStream>(run.sourceName, host::kOpenRead, kSourceBuffer);
  if (run.source->status != kStOk)
    CompileError("Cannot open source file",
                 WithReason("cannot open " + host::HostSpelling(run.sourceName)));
  run.sourcePath = host::HostSpelling(run.sourceName);
  // --codepage: the UTF-8 source is compiled in the page's bytes, read from a
  // converted copy beside the help file; what the run says still names the
  // source.
  if (const CodePageTable* page = run.step.codepage ? FindCodePage(run.step.codepage) : nullptr) {
    PathParts parts = SplitPath(run.sourceName);
    std::string beside = run.outputPath + parts.name.str() + ".HLP";
    run.source = std::make_unique<TextFileStream>(
        ConvertedSource(run.sourceName, run.sourcePath, beside, *page, run.convertedCopy),
        kSourceBuffer);
  }
  run.sourceSize = run.source->GetSize();
  run.inputNames.push_back(run.sourceName);

  Progress("Reading objects...");
  ScanObjects(run);
  if (run.source->ReadFailed()) SourceReadError(run);
  Done();

  PathParts parts = SplitPath(run.sourceName);
  WarnIfCut(run.sourceName);
  run.sourceName = run.outputPath + parts.name.str() + parts.ext.str();
  if (run.testOnly) StopRun("Test complete");
  if (run.objects.Count() == 0) CompileError("No object(s) - compiling is meaningless");

  if (host::Interrupted()) FatalError(kInterrupted);
  Progress("Compiling...");
  run.helpName = ForceExtension(run.sourceName, ".HLP");
  const std::string& helpName = run.helpName;
  CheckNotAnInput(run, "Cannot write output", helpName);
  auto cannotCreate = [&helpName] {
    CompileError("Cannot create output",
                 WithReason("cannot create " + host::HostSpelling(helpName)));
  };
  StagedOutput help(helpName);
  if (!help.Made()) cannotCreate();
  {
    ScrambledWriter helpOut(help.TakeFile(), helpName);
    if (!helpOut.Opened()) cannotCreate();
    CompileHelpFile(run, helpOut);
    if (!helpOut.Close()) HelpWriteError(run);
  }
  Done();

  std::unique_ptr<StagedOutput> unit;
  if (!run.noUnit) {
    if (host::Interrupted()) FatalError(kInterrupted);
    Progress("Creating symbol file...");
    if (run.symbolGiven)
      WarnIfCut(run.symbolName);
    else
      run.symbolName = ForceExtension(run.sourceName, ".PAS");
    std::string unitName = ForceExtension(run.symbolName, ".PAS");
    CheckNotAnInput(run, "Cannot create symbol file", unitName);
    unit = std::make_unique<StagedOutput>(unitName);
    WriteSymbolUnit(run, *unit);
  }
  // Both outputs are complete: only now do they replace the old ones.
  if (host::Interrupted()) FatalError(kInterrupted);
  if (StrictStop(run.step)) CompileError("Warnings are errors", StrictMessage());
  std::vector<std::string> targets{host::HostSpelling(helpName)};
  if (unit) targets.push_back(host::HostSpelling(unit->Target()));
  std::vector<std::string> inputs;
  for (const std::string& input : run.inputNames) inputs.push_back(host::HostSpelling(input));
  // The dependency file goes in first: one that cannot be written leaves the
  // outputs as they were.
  Depfile depfile(run.step);
  std::string failure;
  if (!depfile.Prepare(targets, inputs, failure) || !depfile.Commit(failure))
    CompileError("Cannot write output", failure);
  bool unitFailed = false;
  if (unit ? !help.CommitWith(*unit, unitFailed) : !help.Commit()) {
    if (unitFailed)
      CompileError("Cannot create symbol file " + unit->Target(),
                   WithReason("cannot replace " + host::HostSpelling(unit->Target())));
    CompileError("Cannot write output",
                 WithReason("cannot replace " + host::HostSpelling(helpName)));
  }
  if (unit) Done();
}
