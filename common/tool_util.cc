/*
 * Frames a command-line run: it announces the tool, looks up slash or dash options by parameter
 * number, takes paths apart and reports failures. Control leaves early through host::Exit, either
 * from the banner when help, version or usage is asked for or due, or from StopRun, where both
 * forms of FatalError end. Parameters are read afresh from the host on each query, so no parsed
 * state is kept between calls. Path helpers build on one split function, and the source conversion
 * draws on the error path and on a staged file its caller holds.
 */
#include "common/tool_util.h"

#include <algorithm>

#include "common/build_step.h"
#include "common/codepage.h"
#include "common/diagnostic.h"
#include "common/kit_version.h"
#include "common/staged_output.h"
#include "common/str_util.h"
#include "common/stream.h"
#include "host/host.h"

namespace {

constexpr char kYear[] = "1997";
constexpr size_t kMessageLimit = 79;

}  // namespace

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// For "C:\A.B\LONGNAME1.TAR.GZ" dir is "C:\A.B\", name "LONGNAME" and ext ".TAR": the dot in the
// directory doesn't count because the search for it starts behind the last separator or colon.
// Without a dot, ext stays empty and the name takes the whole rest.
PathParts SplitPath(std::string_view path) {
  size_t dirEnd = 0;
  for (size_t i = 0; i < path.size(); ++i)
    if (IsPathSeparator(path[i]) || path[i] == ':') dirEnd = i + 1;
  std::string_view rest = path.substr(dirEnd);
  size_t dot = rest.find('.');
  PathParts parts;
  parts.dir = std::string(path.substr(0, dirEnd));
  parts.name = rest.substr(0, dot);
  if (dot != std::string_view::npos) parts.ext = rest.substr(dot);
  return parts;
}

NameStr ProgramName() { return SplitPath(host::ExpandPath(host::ParamStr(0))).name; }

void ShowBanner(std::string_view title, std::string_view version, std::string_view author,
                int16_t minParams, std::string_view usage) {
  String255 banner = title;
  banner += " Version ";
  banner += version;
  banner += " (c) ";
  banner += kYear;
  banner += " ";
  banner += author;
  host::ConsoleWriteLine(banner);
  if (AskedFor("--version")) {
    host::ConsoleWriteLine(kKitVersionLine);
    host::Exit(kExitSuccess);
  }
  host::ConsoleWriteLine("");
  // With minParams 0 the word is left to the tool as an ordinary parameter.
  bool help = minParams > 0 && AskedFor("--help");
  // A lone "--help" already satisfies a minParams of 1, so the count alone would let the run go
  // on; help has to be tested as well.
  if (host::ParamCount() >= minParams && !help) return;
  host::ConsoleWriteLine("Usage : " + ProgramName() + " " + usage);
  if (help) ShowStepOptionHelp();
  host::Exit(help ? kExitSuccess : kExitFailure);
}

bool AskedFor(std::string_view option) {
  return host::ParamCount() == 1 && host::ParamStr(1) == option;
}

void FatalError(std::string_view message) { FatalError(message, message); }

void FatalError(std::string_view message, std::string_view diagnostic) {
  ReportProgramError(diagnostic);
  // Has to come second, since StopRun does not return.
  StopRun(message);
}

void StopRun(std::string_view message) {
  host::ConsoleWriteLine(ControlsShown(message.substr(0, kMessageLimit)));
  host::Exit(kExitFailure);
}

void ReportError(std::string_view file, uint32_t line, std::string_view text) {
  ReportDiagnostic(SourceLocation(file, line), Severity::kError, text);
}

void ReportWarning(std::string_view file, uint32_t line, std::string_view text) {
  ReportDiagnostic(SourceLocation(file, line), Severity::kWarning, text);
}

void ReportProgramError(std::string_view text) {
  ReportDiagnostic(host::InvokedName(), Severity::kError, text);
}
void ReportProgramWarning(std::string_view text) {
  ReportDiagnostic(host::InvokedName(), Severity::kWarning, text);
}

bool IsPascalIdentifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), IsIdentifierChar);
}

// The loop runs on after a match, which is what lets the last of several win: "/o:a -O:b" gives 2.
// Only the text between the first character and the first colon is compared.
int16_t FindOption(std::string_view name) {
  String255 wanted = UpperCase(name);
  int16_t found = 0;
  for (int i = 1; i <= host::ParamCount(); ++i) {
    String255 p = host::ParamStr(i);
    if (p.empty() || (p[0] != '/' && p[0] != '-')) continue;
    std::string_view rest = p.substr(1);
    rest = rest.substr(0, rest.find(':'));
    if (UpperCase(rest) == wanted.view()) found = static_cast<int16_t>(i);
  }
  return found;
}

void WarnAboutOptions(int first, std::initializer_list<OptionRule> rules) {
  for (int i = first; i <= host::ParamCount(); ++i) {
    std::string p = host::ParamStr(i);
    auto warn = [&p](std::string_view text) {
      ReportProgramWarning("parameter \"" + p + "\": " + std::string(text));
    };
    if (p.empty() || (p[0] != '/' && p[0] != '-')) {
      warn("not an option (options begin with / or -); ignored");
      continue;
    }
    std::string_view name = std::string_view(p).substr(1);
    bool hasValue = name.find(':') != std::string_view::npos;
    name = name.substr(0, name.find(':'));
    const OptionRule* rule = nullptr;
    for (const OptionRule& r : rules)
      if (UpperCase(r.name) == UpperCase(name).view()) rule = &r;
    // The tests form one chain, so a parameter gets at most one warning, and a rule's own note
    // takes precedence over a missing value.
    if (!rule)
      warn("no option of this tool; ignored");
    else if (!rule->note.empty())
      warn(rule->note);
    else if (rule->needsValue && !hasValue)
      warn("the option's value follows a colon (" + std::string(1, p[0]) + std::string(name) +
           ":value); without one the whole parameter is taken as the value");
  }
}

// Takes the number FindOption returns, 0 included, which gives an empty value. Only the first
// colon separates, so "/o:C:\X" yields "C:\X"; without a colon the parameter comes back whole, its
// "/" or "-" included.
std::string OptionValue(int16_t i) {
  if (i == 0) return {};
  std::string p = host::ParamStr(i);
  size_t colon = p.find(':');
  if (colon == std::string::npos) return p;
  return p.substr(colon + 1);
}

std::string DefaultExtension(std::string_view name, std::string_view ext) {
  std::string n(name);
  if (!HasExtension(n)) n += ext.substr(0, ExtStr::kLimit);
  return n;
}

// The name is rebuilt from its split parts, so it is cut to 8 characters and loses all from its
// first dot on: "LONGNAME1.A.B" with ".VFS" becomes "LONGNAME.VFS".
std::string ForceExtension(std::string_view name, std::string_view ext) {
  PathParts parts = SplitPath(name);
  return parts.dir + parts.name.str() + std::string(ext.substr(0, ExtStr::kLimit));
}

bool FileExists(std::string_view name) {
  uint8_t attr = 0;
  if (!host::GetAttributes(name, attr)) return false;
  return !(attr & (host::kDirectory | host::kVolumeLabel));
}

std::string WhyNotAFile(std::string_view name) {
  uint8_t attr = 0;
  if (!host::GetAttributes(name, attr)) return host::LastErrorText();
  // Relies on FileExists having failed: with the attributes readable and no directory bit, only
  // the volume label is left.
  return attr & host::kDirectory ? "Is a directory" : "a volume label";
}

std::string PathDirectory(std::string_view name) { return SplitPath(host::ExpandPath(name)).dir; }

std::string PathFileName(std::string_view name) {
  PathParts parts = SplitPath(host::ExpandPath(name));
  return parts.name.str() + parts.ext.str();
}

std::string SameFileAs(std::string_view output, const std::vector<std::string>& inputs) {
  uint64_t device = 0, inode = 0;
  // An output with no identity to read, such as one not yet created, matches no input.
  if (!host::FileIdentity(output, device, inode)) return {};
  for (const std::string& input : inputs) {
    uint64_t d = 0, i = 0;
    if (host::FileIdentity(input, d, i) && d == device && i == inode) return input;
  }
  return {};
}

void ShowOk() { host::ConsoleWriteLine("ok  "); }

void ShowProgress(int32_t done, int32_t total) {
  if (done == 0) {  // every file's first step, and the whole of a small one
    host::ConsoleWrite("0%  \b\b\b\b");
    if (host::ConsoleIsTerminal()) host::ConsoleFlush();
    return;
  }
  // Guards the division when total is 0. Working in long double also keeps the product with 100
  // from overflowing 32 bits; the cast then drops the fraction, so 2 of 3 shows 66.
  long double divisor = total == 0 ? 1 : total;
  auto percent = static_cast<int64_t>(static_cast<long double>(done) / divisor * 100);
  String255 text = IntToStr(static_cast<int32_t>(percent));
  text += "%  ";
  // As many backspaces as characters put the cursor back at the start, so the next call writes
  // over this one.
  host::ConsoleWrite(text + RepeatChar('\b', static_cast<uint8_t>(text.size())));
  if (host::ConsoleIsTerminal()) host::ConsoleFlush();  // the same bytes either way
}

host::FileHandle ConvertedSource(const std::string& typed, const std::string& shown,
                                 const std::string& beside, const CodePageTable& page,
                                 std::unique_ptr<StagedOutput>& temp) {
  FileStream file(typed, host::kOpenRead);
  // The -1 marks a failed open, which keeps it apart from an empty source of size 0.
  int64_t size = file.status == kStOk ? file.FullSize() : -1;
  std::string utf8(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size < 0 || !file.ReadAt(0, utf8.data(), utf8.size()))
    FatalError("cannot read source", WithReason("cannot read " + shown));
  if (utf8.starts_with("\xEF\xBB\xBF")) utf8.erase(0, 3);  // a mark that says UTF-8
  std::string bytes;
  CodePageFault fault;
  // Converted in memory before the temporary file is made, so a character that cannot be converted
  // stops the run with nothing staged.
  if (!Utf8ToCodePage(utf8, page, bytes, fault)) {
    // A zero character in the fault means the bytes did not decode at all, so there is no
    // character to name.
    std::string what = fault.character ? DescribeCharacter(fault.character) +
                                             " is not in code page " + std::to_string(page.number)
                                       : std::string("bytes that are not UTF-8");
    ReportDiagnostic(SourceLocation(shown, fault.line) + ":" + std::to_string(fault.column),
                     Severity::kError, what);
    StopRun("cannot convert " + typed + " to code page " + std::to_string(page.number));
  }
  temp = std::make_unique<StagedOutput>(beside + ".SRC");
  host::FileHandle f = temp->Made() ? temp->TakeFile() : host::kNoFile;
  // The tests run in order and stop at the first failure, so nothing is written without a handle.
  // A short write counts as failure, and the seek is needed because writing leaves the position at
  // the end.
  if (f == host::kNoFile ||
      host::WriteFile(f, bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size()) ||
      host::SeekFile(f, 0) != 0) {
    host::CloseFile(f);
    FatalError("cannot convert " + typed,
               WithReason("cannot write a temporary file beside " + host::HostSpelling(beside)));
  }
  return f;
}
