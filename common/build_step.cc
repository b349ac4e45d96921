/*
 * Strips the long options a build system passes from the host's command line, so the tool's own
 * parameter reading sees just what is left, and supports the later stages of a run that depend on
 * them. TakeStepOptions has to run first: it fills the StepOptions that the thread count, the
 * strict check and the dependency file are worked out from, and it records the accepted set that
 * the help text reads back. A dependency file passes from name lists through de-duplication and
 * escaping to a staged output, which is committed when the write succeeded.
 */
#include "common/build_step.h"

#include <algorithm>

#include "common/diagnostic.h"
#include "common/exit_code.h"
#include "common/staged_output.h"
#include "common/stream.h"
#include "host/host.h"

namespace {

// "--name=value" or "--name": the value after '=', and whether there was one.
bool LongOption(std::string_view param, std::string_view name, std::string* value) {
  // A longer word that merely begins with the name fails at the '=' test below: "--jobsx" leaves
  // "x" and is no match. Bare "--jobs" and "--jobs=" both match with an empty value, so callers
  // refuse both with one check.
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

// Never returns, so callers go on as if the value were present. For jobs and N the text reads
// "option --jobs needs N: --jobs=N".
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
      {kJobsOption,
       "  --jobs=N           work on N threads (default: one per processor, at most 4)"},
  };
  if (gAccepted == 0) return;
  host::ConsoleWriteLine("");
  host::ConsoleWriteLine("Options for builds:");
  // Rows may share a bit: kArchiveOptions alone brings out three lines.
  for (const Help& h : kHelp)
    if (gAccepted & h.option) host::ConsoleWriteLine(h.line);
}

StepOptions TakeStepOptions(unsigned accepted) {
  gAccepted = accepted;
  StepOptions options;
  // Parameter 0 is carried over so that the remaining parameters still count from 1.
  std::vector<std::string> kept{host::ParamStr(0)};
  for (int i = 1; i <= host::ParamCount(); ++i) {
    std::string p = host::ParamStr(i);
    std::string value;
    // The accepted bit is tested first, so an option this tool does not take falls through to kept
    // and stays an ordinary parameter. When repeated, the last --depfile, --directory or --jobs
    // wins, while --exclude accumulates.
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
      options.excludes.push_back(value);
    } else if ((accepted & kArchiveOptions) && LongOption(p, "directory", &value)) {
      if (value.empty()) NeedsValue("directory", "DIR");
      options.directory = value;
    } else if ((accepted & kJobsOption) && LongOption(p, "jobs", &value)) {
      // Four digits at most keep std::stoul from throwing on overflow. "0" passes this test but is
      // refused below, since 0 means not given.
      bool digits = !value.empty() && value.size() <= 4 &&
                    value.find_first_not_of("0123456789") == std::string::npos;
      options.jobs = digits ? static_cast<unsigned>(std::stoul(value)) : 0;
      if (options.jobs == 0) NeedsValue("jobs", "N");
    } else {
      kept.push_back(std::move(p));
    }
  }
  // Must precede the ParamCount test below, which counts what is left: "--quiet --help" counts as
  // --help alone once an accepted --quiet is gone.
  host::SetCommandLine(std::move(kept));
  if (options.quiet) host::SetConsoleQuiet(true);
  // --help and --version print the kit's own text, in the host's line ends.
  std::string only = host::ParamCount() == 1 ? host::ParamStr(1) : "";
  if (only == "--help" || only == "--version") host::UseHostLineEnds();
  return options;
}

unsigned JobsFor(const StepOptions& options) {
  // With 16 processors this gives 4, but --jobs=16 gives 16: the cap applies to the default only.
  return options.jobs ? options.jobs : std::min(host::ProcessorCount(), kDefaultJobs);
}

// The count is read at the call, so ask after the last step that can warn.
bool StrictStop(const StepOptions& options) { return options.strict && host::WarningCount() > 0; }

std::string StrictMessage() {
  int n = host::WarningCount();
  return std::to_string(n) + (n == 1 ? " warning" : " warnings") +
         " with --strict: no output is replaced";
}

std::string DepfileEscape(std::string_view hostName) {
  std::string name = host::BuildFileSpelling(hostName);
  std::string out;
  size_t slashes = 0;  // backslashes just before this character
  for (char c : name) {
    // Backslashes already copied to out are doubled only here: one before a blank becomes three,
    // while the one in "a\b" stays single.
    if (c == ' ' || c == '#') {
      out.append(slashes, '\\');  // each one doubled, then the escape
      out += '\\';
    }
    if (c == '$') out += '$';
    out += c;
    slashes = c == '\\' ? slashes + 1 : 0;
  }
  return out;
}

std::string DepfileText(const std::vector<std::string>& targets,
                        const std::vector<std::string>& prerequisites) {
  std::string text;
  for (size_t i = 0; i < targets.size(); ++i) text += (i ? " " : "") + DepfileEscape(targets[i]);
  text += ":";
  for (const std::string& p : prerequisites) text += " \\\n  " + DepfileEscape(p);
  text += "\n";
  // Target a with inputs b and c gives a rule for a, then the empty rules "b:" and "c:".
  for (const std::string& p : prerequisites) text += "\n" + DepfileEscape(p) + ":\n";
  return text;
}

bool WriteDepfile(const StepOptions& options, const std::vector<std::string>& targets,
                  const std::vector<std::string>& prerequisites) {
  if (options.depfile.empty()) return true;
  // Each prerequisite once, in the order first met.
  std::vector<std::string> unique;
  // Compares names as given, before escaping, so two spellings of one file both stay.
  for (const std::string& p : prerequisites)
    if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(p);
  std::string text = DepfileText(targets, unique);
  StagedOutput out(options.depfile);  // a typed name, as the outputs' are
  bool ok = out.Made();
  if (ok) {
    FileStream file(out.TakeFile());
    WriteBytes(file, text.data(), text.size());
    file.Close();
    // Read after Close, so that a failure recorded while closing is counted too.
    ok = file.status == kStOk;
  }
  return ok && out.Commit();
}

// WithReason reads the host's last error at the call, so call this before other host work can
// replace it.
std::string DepfileFailure(const StepOptions& options) {
  return WithReason("cannot write " + options.depfile);
}
