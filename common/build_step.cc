/*
 * Takes the options that build systems use out of a tool's command line, and writes the make rule
 * that names what a run wrote and read. TakeStepOptions goes first: it stores the accepted mask
 * that ShowStepOptionHelp prints from and leaves the other parameters for the tool's own parser.
 * StrictStop and JobsFor then answer from the StepOptions it returned and from the host's counts.
 * A Depfile works in two steps: Prepare checks each name through DepfileEscape and writes the text
 * to a staged file, and Commit puts that file in place.
 */
#include "common/build_step.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "common/codepage.h"
#include "common/diagnostic.h"
#include "common/exit_code.h"
#include "common/staged_output.h"
#include "common/stream.h"
#include "host/dos_case.h"
#include "host/host.h"

namespace {

// "--name=value" or "--name": the value after '=', and whether there was one.
bool LongOption(std::string_view param, std::string_view name, std::string* value) {
  // The name is matched as a prefix, so the rest decides: with the name "jobs", "--jobsize" leaves
  // "ize" and is refused. "--jobs" and "--jobs=" both return true with an empty value, which the
  // callers treat as a missing one. On false the value is left as it was.
  if (!param.starts_with("--") || !param.substr(2).starts_with(name)) return false;
  std::string_view rest = param.substr(2 + name.size());
  if (rest.empty()) {
    if (value) value->clear();
    return true;
  }
  if (rest[0] != '=') return false;
  if (value) *value = std::string(rest.substr(1));
  return true;
}

// Also used for a value that is present but not acceptable, as with --dither and --codepage.
// Callers go on to use the value without another check, so this must not return. For jobs and N
// the text reads "option --jobs needs N: --jobs=N".
[[noreturn]] void NeedsValue(std::string_view option, std::string_view what) {
  ReportDiagnostic(host::InvokedName(), Severity::kError,
                   "option --" + std::string(option) + " needs " + std::string(what) + ": --" +
                       std::string(option) + "=" + std::string(what));
  host::Exit(kExitFailure);
}

unsigned gAccepted = 0;  // the options of the running tool, for ShowStepOptionHelp

}  // namespace

void ShowStepOptionHelp() {
  struct Help {
    unsigned option;
    const char* line;
  };
  // The lines print in this order, and lines with the same mask appear or vanish together. A new
  // option needs its line here as well as its branch in TakeStepOptions.
  constexpr Help kHelp[] = {
      {kDepfileOption,
       "  --depfile=FILE     write FILE, a make rule of the outputs and every input read"},
      {kQuietOption,
       "  --quiet            nothing on standard output but the result; diagnostics as ever"},
      {kStrictOption, "  --strict           every warning is an error: no output is replaced"},
      {kArchiveOptions,
       "  --new              make the archive afresh, replacing the old one when complete"},
      {kArchiveOptions, "  --exclude=PATTERN  leave out names matching PATTERN (a path with \\)"},
      {kArchiveOptions, "  --directory=DIR    pack the tree below DIR"},
      {kArchiveOptions,
       "  --add=PATH[=NAME]  pack the file PATH (as NAME) or the tree PATH (below NAME)"},
      {kArchiveOptions,
       "  --files-from=LIST  pack each PATH[=NAME] line of LIST (- for standard input)"},
      {kJobsOption,
       "  --jobs=N           work on N threads (default: one per processor, at most 4)"},
      {kPictureOptions, "  --palette=FILE     map PNG pictures of many colours to FILE's palette"},
      {kPictureOptions, "  --dither=KIND      and dither them: floyd-steinberg or ordered"},
      {kPictureOptions, "  --output-directory=DIR  write the pictures in DIR"},
      {kReferenceOption,
       "  --reference=FILE   the names and numbers must be FILE's (a translation's original)"},
      {kReferenceOption,
       "  --fallback         a message the translation lacks takes FILE's text, with a warning"},
      {kCodePageOption, "  --codepage=N       the source is UTF-8, compiled to DOS code page N"},
  };
  if (gAccepted == 0) return;
  host::ConsoleWriteLine("");
  host::ConsoleWriteLine("Options for builds:");
  for (const Help& h : kHelp)
    if (gAccepted & h.option) host::ConsoleWriteLine(h.line);
}

StepOptions TakeStepOptions(unsigned accepted) {
  gAccepted = accepted;
  StepOptions options;
  // The program's name stays at index 0, so the kept parameters still count from 1.
  std::vector<std::string> kept{host::ParamStr(0)};
  for (int i = 1; i <= host::ParamCount(); ++i) {
    std::string p = host::ParamStr(i);
    std::string value;
    // Each branch tests the accepted mask first. An option this tool does not accept therefore
    // falls through to the last branch and stays on the command line, as does a form that no
    // branch matches, such as "--quiet=1".
    if ((accepted & kDepfileOption) && LongOption(p, "depfile", &value)) {
      if (value.empty()) NeedsValue("depfile", "FILE");
      options.depfile = value;
    } else if ((accepted & kQuietOption) && p == "--quiet") {
      options.quiet = true;
    } else if ((accepted & kStrictOption) && p == "--strict") {
      options.strict = true;
    } else if ((accepted & kArchiveOptions) && p == "--new") {
      options.fresh = true;
    } else if ((accepted & kArchiveOptions) && LongOption(p, "exclude", &value)) {
      if (value.empty()) NeedsValue("exclude", "PATTERN");
      std::replace(value.begin(), value.end(), '/', '\\');  // typed: '/' counts as '\\'
      options.excludes.push_back(value);
    } else if ((accepted & kArchiveOptions) && LongOption(p, "directory", &value)) {
      if (value.empty()) NeedsValue("directory", "DIR");
      // A repeated --directory replaces the earlier one, with a warning. --exclude, --add and
      // --files-from gather their values instead, and the other options that take a value keep the
      // last one silently.
      if (!options.directory.empty())
        ReportDiagnostic(host::InvokedName(), Severity::kWarning,
                         "--directory given again: the tree below " + value +
                             " is packed, not the one below " + options.directory);
      options.directory = value;
    } else if ((accepted & kArchiveOptions) && LongOption(p, "add", &value)) {
      if (value.empty()) NeedsValue("add", "PATH[=NAME]");
      // Both kinds of input share one list, so the order typed between --add and --files-from is
      // kept; the flag is true for a list file.
      options.inputs.push_back({false, value});
    } else if ((accepted & kArchiveOptions) && LongOption(p, "files-from", &value)) {
      if (value.empty()) NeedsValue("files-from", "LIST");
      options.inputs.push_back({true, value});
    } else if ((accepted & kPictureOptions) && LongOption(p, "palette", &value)) {
      if (value.empty()) NeedsValue("palette", "FILE");
      options.palette = value;
    } else if ((accepted & kPictureOptions) && LongOption(p, "dither", &value)) {
      if (value != "floyd-steinberg" && value != "ordered")
        NeedsValue("dither", "floyd-steinberg|ordered");
      options.dither = value;
    } else if ((accepted & kPictureOptions) && LongOption(p, "output-directory", &value)) {
      if (value.empty()) NeedsValue("output-directory", "DIR");
      options.outputDirectory = value;
    } else if ((accepted & kCodePageOption) && LongOption(p, "codepage", &value)) {
      options.codepage = std::atoi(value.c_str());
      // atoi stops at the first character that is not a digit, so "850x" would read as 850; the
      // search for other characters refuses it.
      if (value.find_first_not_of("0123456789") != std::string::npos ||
          !FindCodePage(options.codepage))
        NeedsValue("codepage", "N, one of " + CodePageList());
    } else if ((accepted & kReferenceOption) && p == "--fallback") {
      options.fallback = true;
    } else if ((accepted & kReferenceOption) && LongOption(p, "reference", &value)) {
      if (value.empty()) NeedsValue("reference", "FILE");
      options.reference = value;
    } else if ((accepted & kJobsOption) && LongOption(p, "jobs", &value)) {
      // Four digits at most keep stoul within range, so the accepted values are 1 to 9999. "0", an
      // empty value and "12a" all end as 0 and are refused, which leaves 0 free to mean "not
      // given" in JobsFor.
      bool digits = !value.empty() && value.size() <= 4 &&
                    value.find_first_not_of("0123456789") == std::string::npos;
      options.jobs = digits ? static_cast<unsigned>(std::stoul(value)) : 0;
      if (options.jobs == 0) NeedsValue("jobs", "N");
    } else {
      kept.push_back(std::move(p));
    }
  }
  // The loop above reads the parameters by index, so the shortened list replaces them only once it
  // is done.
  host::SetCommandLine(std::move(kept));
  if (options.quiet) host::SetConsoleQuiet(true);
  if (accepted & kStrictOption) host::CheckClockSetting();  // a build tool's clock
  // --help and --version print the kit's own text, in the host's line ends.
  std::string only = host::ParamCount() == 1 ? host::ParamStr(1) : "";
  if (only == "--help" || only == "--version") host::UseHostLineEnds();
  return options;
}

// A count given with --jobs is taken as it stands, even above the number of processors;
// kDefaultJobs limits only the default.
unsigned JobsFor(const StepOptions& options) {
  return options.jobs ? options.jobs : std::min(host::ProcessorCount(), kDefaultJobs);
}

// The count is read at the moment of the call, so ask after the last step that can warn and before
// any output is replaced.
bool StrictStop(const StepOptions& options) { return options.strict && host::WarningCount() > 0; }

std::string StrictMessage() {
  int n = host::WarningCount();
  return std::to_string(n) + (n == 1 ? " warning" : " warnings") +
         " with --strict: no output is replaced";
}

namespace {

// Characters that make or ninja read as syntax wherever they stand: a
// recipe or an order-only list begins, a variable is assigned, a pattern or
// a wildcard is matched, or ninja ends the name.
constexpr std::string_view kSyntax = ";|=%*?'\"&^<>`";

// Why the name cannot be written, or "" when it can.
std::string Refusal(std::string_view name) {
  // This test comes first because back() and name[0] below need at least one character.
  if (name.empty()) return "an empty name";
  for (size_t i = 0; i < name.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters;
    // the cast keeps UTF-8 names acceptable.
    auto u = static_cast<unsigned char>(name[i]);
    if (u < 0x20 || u == 0x7F) return "a control character";
    if (kSyntax.find(name[i]) != std::string_view::npos)
      return std::string("'") + name[i] + "', which make or ninja reads as syntax";
    // make and ninja take a backslash before these (or at the end) each in
    // its own way.
    bool last = i + 1 == name.size();
    // "a\#b" is refused, but a backslash before a space is not: DepfileEscape can write that one.
    // Testing for the last character first keeps name[i + 1] within the name.
    if (name[i] == '\\' &&
        (last || std::string_view("#:$").find(name[i + 1]) != std::string_view::npos))
      return last ? "a backslash at its end"
                  : std::string("a backslash before '") + name[i + 1] + "'";
  }
  if (name.back() == ':') return "':' at its end";
  if (name[0] == '~') return "'~' at its start, which make reads as a home directory";
  // Only a ']' after the first '[' counts: "a[1].txt" is refused, "a]b[" is not.
  size_t open = name.find('[');
  if (open != std::string_view::npos && name.find(']', open) != std::string_view::npos)
    return "'[...]', which make matches as a wildcard";
  // "lib(x)" is refused, while "lib(x).a" passes because it does not end in ')'.
  if (name.back() == ')' && name.find('(') != std::string_view::npos)
    return "'(...)' at its end, which make reads as an archive member";
  return {};
}

// A drive's colon (a host whose names begin "C:/") is written as it stands.
bool IsDriveColon(std::string_view name, size_t i) {
#if defined(_WIN32)
  // The separator is required: the colon of "C:/x" stays bare, that of "C:x" is escaped.
  return i == 1 && name.size() > 2 && (name[2] == '/' || name[2] == '\\');
#else
  (void)name;
  (void)i;
  return false;
#endif
}

}  // namespace

// Works on the build's spelling of the name, not on the one passed in. On a refusal it returns
// false, leaves out untouched and gives the reason if why is not null.
bool DepfileEscape(std::string_view hostName, std::string& out, std::string* why) {
  std::string name = host::BuildFileSpelling(hostName);
  std::string refusal = Refusal(name);
  if (!refusal.empty()) {
    if (why) *why = refusal;
    return false;
  }
  out.clear();
  size_t slashes = 0;  // backslashes just before this character
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == ' ' || c == '#') {
      out.append(slashes, '\\');  // each one doubled, then the escape
      out += '\\';
    }
    if (c == ':' && !IsDriveColon(name, i)) out += '\\';
    if (c == '$') out += '$';
    out += c;
    slashes = c == '\\' ? slashes + 1 : 0;
  }
  return true;
}

std::string DepfileText(const std::vector<std::string>& targets,
                        const std::vector<std::string>& prerequisites) {
  // The result of DepfileEscape is dropped here, and a refused name would come out empty, so
  // callers check each name first, as Prepare does.
  auto escaped = [](const std::string& name) {
    std::string out;
    DepfileEscape(name, out);
    return out;
  };
  std::string text;
  for (size_t i = 0; i < targets.size(); ++i) text += (i ? " " : "") + escaped(targets[i]);
  text += ":";
  for (const std::string& p : prerequisites) text += " \\\n  " + escaped(p);
  text += "\n";
  // Each prerequisite also gets an empty rule of its own. Without it, make would stop with "no
  // rule to make target" once a listed input had been deleted or renamed.
  for (const std::string& p : prerequisites) text += "\n" + escaped(p) + ":\n";
  return text;
}

namespace {

// The directory part of a path ("" for none) and its last part.
std::pair<std::string, std::string> SplitName(std::string_view path) {
  // The separator stays with the directory, so "/x" splits into "/" and "x", and the root is not
  // mistaken for "no directory".
  size_t sep = path.find_last_of("/\\");
  if (sep == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, sep + 1)), std::string(path.substr(sep + 1))};
}

// True when the typed name and the host's file are one file, or would be
// once made: the same file (a link to it, another spelling), or the same
// name without regard to case in the same directory.
bool SameFile(const std::string& typed, const std::string& hostPath) {
  uint64_t d1 = 0, i1 = 0, d2 = 0, i2 = 0;
  // When both files exist, their identities alone decide: "A.d" and "a.d" that are two separate
  // files are not the same here.
  if (host::FileIdentity(typed, d1, i1) && host::FileIdentity(host::HostPath{hostPath}, d2, i2))
    return d1 == d2 && i1 == i2;
  // At least one file could not be identified, perhaps because it is not made yet, so the names
  // are compared. Typed "OUT.D" and host "./out.d" match: the last parts are equal in capitals,
  // and an empty directory is looked up as ".". A directory that cannot be identified gives false.
  auto [typedDir, typedBase] = SplitName(typed);
  auto [hostDir, hostBase] = SplitName(hostPath);
  if (UpperAscii(typedBase) != UpperAscii(hostBase)) return false;
  if (!host::FileIdentity(typedDir.empty() ? "." : typedDir, d1, i1)) return false;
  return host::FileIdentity(host::HostPath{hostDir.empty() ? "." : hostDir}, d2, i2) && d1 == d2 &&
         i1 == i2;
}

}  // namespace

// Defined here, where StagedOutput is a complete type, as deleting it through stage_ requires.
Depfile::~Depfile() = default;

// Without a dependency file name there is nothing to do, and that counts as success. All names are
// checked before the stage is made, so a refused name leaves no staged file behind.
bool Depfile::Prepare(const std::vector<std::string>& targets,
                      const std::vector<std::string>& prerequisites, std::string& failure) {
  if (name_.empty()) return true;
  std::string shown = host::HostSpelling(name_);
  // Each prerequisite once, in the order first met.
  std::vector<std::string> unique;
  for (const std::string& p : prerequisites)
    if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(p);
  // as_const gives both pointers the same type, which the braced list needs. The address of the
  // list later tells an output from an input in the message.
  for (const std::vector<std::string>* names : {&targets, &std::as_const(unique)}) {
    for (const std::string& name : *names) {
      std::string escaped, why;
      if (!DepfileEscape(name, escaped, &why)) {
        failure =
            "cannot write " + name + " in the dependency file " + shown + ": the name holds " + why;
        return false;
      }
      // Committing over an output or an input of the run would destroy it, so such a name is
      // refused.
      if (SameFile(name_, name)) {
        failure = "cannot write the dependency file " + shown + ": it is " +
                  (names == &targets ? "an output" : "an input") + " of the run (" + name + ")";
        return false;
      }
    }
  }
  std::string text = DepfileText(targets, unique);
  stage_ = std::make_unique<StagedOutput>(name_);  // a typed name, as the outputs' are
  bool ok = stage_->Made();
  if (ok) {
    FileStream file(stage_->TakeFile());
    WriteBytes(file, text.data(), text.size());
    file.Close();
    // The status is read after Close, so whatever Close records there counts too.
    ok = file.status == kStOk;
  }
  if (!ok) failure = WithReason("cannot write " + shown);
  return ok;
}

// Call this only after Prepare returned true, since stage_ is set even when writing it failed.
// With no stage it succeeds at once. The flag is set before the attempt, so a second call does
// nothing and returns true even if the first failed; the first result is the one to act on.
bool Depfile::Commit(std::string& failure) {
  if (!stage_ || committed_) return true;
  committed_ = true;
  if (stage_->Commit()) return true;
  failure = WithReason("cannot write " + host::HostSpelling(name_));
  return false;
}
