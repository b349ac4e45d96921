// The parts of the host contract that are the same on every host: the
// command line, console buffering and its test seams, the DOS wildcard rule,
// the clock's SOURCE_DATE_EPOCH and DOS range, the exit request.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "host/dos_case.h"
#include "host/host_private.h"

namespace host {
namespace {

std::vector<std::string> gArgs;
std::string* gSink = nullptr;
std::string* gDiagnosticSink = nullptr;  // CaptureDiagnostics
// The program's result is its standard output (ConsoleIsTheResult), and the
// system's reason for the first write to it that failed.
bool gConsoleResult = false;
std::string gConsoleFault;
const std::string* gInput = nullptr;
size_t gInputPos = 0;
std::string gOut;
// Standard output ends in an unfinished line ("Compiling..."): a diagnostic
// that reaches the same log must begin a line of its own.
bool gOutMidLine = false;
bool gQuiet = false;
bool gHostLineEnds = false;  // UseHostLineEnds on a host whose lines end in LF
int gWarnings = 0;
const DateTime* gFixedClock = nullptr;
DateTime (*gClockSource)() = nullptr;
bool gOwnProcess = false;  // started by RunMain: the program ends with the run
// The system's reason for the last failed call, of each thread.
thread_local std::string gLastFailure;
thread_local bool gLastFailureInUse = false;

struct ExitRequest {
  int code;
};

bool GlobMatch(std::string_view pat, std::string_view name) {
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == '?' || UpperChar(pat[p]) == UpperChar(name[n]))) {
      ++p;
      ++n;
    } else if (p < pat.size() && pat[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

}  // namespace

namespace detail {

bool HasWildcard(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

bool DosPatternMatch(std::string_view pat, std::string_view name) {
  if (pat == "*.*") return true;  // every name, with a dot or without
  if (GlobMatch(pat, name)) return true;
  if (pat.size() >= 2 && pat.substr(pat.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos)
    return GlobMatch(pat.substr(0, pat.size() - 2), name);
  return false;
}

std::string StagedName(std::string_view dir, std::string_view base, unsigned long processId,
                       int attempt) {
  static unsigned counter = 0;
  // A name another program made first is passed over for one it cannot
  // foresee: the run's count first, then random numbers.
  static std::mt19937_64 random{std::random_device{}()};
  uint64_t number = attempt == 0 ? counter++ : random() >> 1;
  return std::string(dir) + "." + std::string(base) + "." + std::to_string(processId) + "-" +
         std::to_string(number) + ".tmp";
}

bool StagedProcess(std::string_view name, unsigned long& processId, std::string_view* base) {
  // ".BASE.PID-N.tmp"
  if (name.size() < 9 || name[0] != '.' || !name.ends_with(".tmp")) return false;
  std::string_view rest = name.substr(0, name.size() - 4);
  size_t dash = rest.rfind('-');
  size_t dot = rest.rfind('.', dash == std::string_view::npos ? 0 : dash);
  if (dash == std::string_view::npos || dot == std::string_view::npos || dot == 0) return false;
  auto digits = [](std::string_view s) {
    return !s.empty() && s.size() <= 19 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::string_view pid = rest.substr(dot + 1, dash - dot - 1), count = rest.substr(dash + 1);
  if (!digits(pid) || !digits(count) || pid.size() > 10) return false;
  processId = std::stoul(std::string(pid));
  if (base) *base = name.substr(1, dot - 1);
  return true;
}

void SortByName(std::vector<DirEntry>& entries) {
  // The order is found on the names alone, and each entry then moved once.
  std::vector<std::pair<std::string_view, uint32_t>> order;
  order.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    order.emplace_back(entries[i].name, static_cast<uint32_t>(i));
  std::sort(order.begin(), order.end());
  std::vector<DirEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& [name, i] : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

void NoteFailure(std::string reason, bool inUse) {
  gLastFailure = std::move(reason);
  gLastFailureInUse = inUse;
}

bool EpochFromEnvironment(int64_t& seconds) {
  const char* value = std::getenv("SOURCE_DATE_EPOCH");
  if (!value) return false;
  std::string_view v = value;
  bool digits = !v.empty() && v.size() <= 18 &&
                std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) {
    static bool warned = false;  // once a run, however often the clock is read
    if (warned) return false;
    warned = true;
    std::string program = InvokedName();
    Diagnostic((program.empty() ? "kit" : program) +
                   ": warning: SOURCE_DATE_EPOCH is not a whole number of seconds (\"" +
                   std::string(v) + "\"); the clock is used",
               true);
    return false;
  }
  seconds = std::stoll(std::string(v));
  return true;
}

DateTime ClampToDos(DateTime d) {
  auto key = [](const DateTime& x) {
    return std::make_tuple(x.year, x.month, x.day, x.hour, x.minute, x.second);
  };
  const DateTime first{1980, 1, 1, 0, 0, 0}, last{2107, 12, 31, 23, 59, 58};
  if (key(d) < key(first)) return first;
  if (key(d) > key(last)) return last;
  return d;
}

int RunOwnProcess(std::vector<std::string> args, void (*entry)()) {
  gOwnProcess = true;
  return RunProgram(std::move(args), entry);
}

bool OwnProcess() { return gOwnProcess; }

}  // namespace detail

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  return detail::DosPatternMatch(pattern, name);
}

bool FileIdentity(const HostPath& path, const NameLook& look, uint64_t& device, uint64_t& inode) {
  if (look.kind == NameLook::kAbsent) return false;
  if (look.kind != NameLook::kFile) return FileIdentity(path, device, inode);
  device = look.device;
  inode = look.inode;
  return true;
}

// ---- Command line -------------------------------------------------------

void SetCommandLine(std::vector<std::string> args) { gArgs = std::move(args); }

int ParamCount() { return gArgs.empty() ? 0 : static_cast<int>(gArgs.size()) - 1; }

std::string ParamStr(int i) {
  if (i < 0 || i >= static_cast<int>(gArgs.size())) return {};
  return gArgs[static_cast<size_t>(i)];
}

std::string InvokedName() {
  std::string p = ParamStr(0);
  size_t s = p.find_last_of("/\\");
  if (s != std::string::npos) p.erase(0, s + 1);
  if (p.size() > 4 && UpperAscii(std::string_view(p).substr(p.size() - 4)) == ".EXE")
    p.resize(p.size() - 4);
  // Lower case, however it was started (QUILL, quill): every tool names
  // itself in diagnostics the same way.
  for (char& c : p) c = LowerChar(c);
  return p;
}

// ---- Console ------------------------------------------------------------

namespace {
BeforeSpeaking* gSpeakingHook = nullptr;  // the innermost
bool gHookRunning = false;
}  // namespace

BeforeSpeaking::BeforeSpeaking(std::function<void()> hook)
    : hook_(std::move(hook)), outer_(gSpeakingHook) {
  gSpeakingHook = this;
}

BeforeSpeaking::~BeforeSpeaking() { gSpeakingHook = outer_; }

void BeforeSpeaking::RunHook() {
  if (!gSpeakingHook || gHookRunning) return;
  struct Running {
    Running() { gHookRunning = true; }
    ~Running() { gHookRunning = false; }
  } running;
  gSpeakingHook->hook_();
}

void ConsoleWrite(std::string_view text) {
  BeforeSpeaking::RunHook();
  if (gQuiet) return;
  if (gHostLineEnds && text.find('\r') != std::string_view::npos) {
    std::string lf(text);
    for (size_t at = lf.find("\r\n"); at != std::string::npos; at = lf.find("\r\n", at))
      lf.erase(at, 1);
    if (lf.size() != text.size()) return ConsoleWrite(lf);  // now without CR LF
  }
  if (gSink) {
    gSink->append(text);
    return;
  }
  gOut.append(text);
  if (gOut.size() >= 8192) ConsoleFlush();
}

void ConsoleWriteLine(std::string_view text) {
  ConsoleWrite(text);
  ConsoleWrite("\r\n");
}

void SetConsoleQuiet(bool quiet) { gQuiet = quiet; }

void UseHostLineEnds() { gHostLineEnds = detail::LineFeedEndsLines(); }

void ConsoleWriteResult(std::string_view line) {
  bool quiet = gQuiet;
  gQuiet = false;
  ConsoleWriteLine(line);
  gQuiet = quiet;
}

void ConsoleIsTheResult() { gConsoleResult = true; }

bool ConsoleIsTerminal() {
  static const bool terminal = detail::StandardOutputIsTerminal();
  return !gSink && terminal;
}

void ConsoleFlush() {
  if (gOut.empty()) return;
  std::string fault = detail::WriteStandardOutput(gOut);
  if (gConsoleFault.empty()) gConsoleFault = std::move(fault);
  gOutMidLine = gOut.back() != '\n';
  gOut.clear();
}

bool ConsoleReadLine(std::string& line, size_t limit) {
  line.clear();
  // One character more than the limit is kept, so that a CR closing a full
  // line can still be told from a character of the line.
  auto keep = [&line, limit](char c) {
    if (line.size() <= limit) line += c;
  };
  bool any = false;
  if (gInput) {
    if (gInputPos >= gInput->size()) return false;
    size_t e = gInput->find('\n', gInputPos);
    if (e == std::string::npos) e = gInput->size();
    for (size_t i = gInputPos; i < e; ++i) keep((*gInput)[i]);
    gInputPos = e + 1;
    any = true;
  } else {
    ConsoleFlush();
    char buf[4096];
    for (;;) {
      size_t n = detail::ReadStandardInput(buf, sizeof buf);
      if (n == 0) break;
      any = true;
      auto* nl = static_cast<char*>(std::memchr(buf, '\n', n));
      size_t take = nl ? static_cast<size_t>(nl - buf) : n;
      for (size_t i = 0; i < take; ++i) keep(buf[i]);
      if (nl) break;  // the rest of the input is never needed: one line is read
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > limit) line.resize(limit);
  return any;
}

void CaptureConsole(std::string* sink) {
  ConsoleFlush();
  gSink = sink;
}

void SetConsoleInput(const std::string* input) {
  gInput = input;
  gInputPos = 0;
}

void Exit(int code) { throw ExitRequest{code}; }

namespace {

// The clock as a run last read it, for a tool that reads it for every file
// (an archive's entries): the environment's epoch is looked up once a run,
// and a second is turned into its fields once.
struct ClockReading {
  bool epochLookedUp = false;
  bool fromEpoch = false;
  int64_t epoch = 0;
  std::time_t second = -1;  // the second fields holds, -1 before the first reading
  DateTime fields{};
};
ClockReading gClockReading;

}  // namespace

int RunProgram(std::vector<std::string> args, void (*entry)()) {
  SetCommandLine(std::move(args));
  gClockReading = {};  // and a reading of the clock
  gQuiet = false;      // each run starts with a console and a count of its own
  gHostLineEnds = false;
  gWarnings = 0;
  gConsoleResult = false;
  gConsoleFault.clear();
  int code = 0;
  try {
    entry();
  } catch (const ExitRequest& e) {
    code = e.code;
  }
  ConsoleFlush();
  gQuiet = false;
  if (gConsoleResult && !gConsoleFault.empty()) {
    Diagnostic(InvokedName() + ": error: cannot write standard output: " + gConsoleFault, false);
    if (code == 0) code = 1;
  }
  return code;
}

// ---- Diagnostics --------------------------------------------------------

std::string LastErrorText() { return gLastFailure; }
int WarningCount() { return gWarnings; }
bool LastFailureInUse() { return gLastFailureInUse; }

// The console's pending text goes out first, so that a log holding both
// streams has them in the order they were written; a diagnostic after an
// unfinished console line starts with a line end of its own there, and the
// console's bytes stay as they are.
void Diagnostic(std::string_view line, bool warning) {
  if (warning)
    ++gWarnings;
  else
    BeforeSpeaking::RunHook();
  ConsoleFlush();
  static const bool shared = detail::StandardStreamsShareTarget();
  std::string text;
  if (gOutMidLine && !gSink && shared) {
    text = "\n";
    gOutMidLine = false;  // the log is at the start of a line again
  }
  text += line;
  text += '\n';
  if (gDiagnosticSink)
    gDiagnosticSink->append(text);
  else
    detail::WriteStandardError(text);
}

void CaptureDiagnostics(std::string* sink) { gDiagnosticSink = sink; }

// ---- Clock and memory ---------------------------------------------------

void CheckClockSetting() {
  ClockReading& c = gClockReading;
  if (c.epochLookedUp) return;
  c.fromEpoch = detail::EpochFromEnvironment(c.epoch);
  c.epochLookedUp = true;
}

DateTime Now() {
  if (gClockSource) return gClockSource();
  if (gFixedClock) return *gFixedClock;
  ClockReading& c = gClockReading;
  if (!c.epochLookedUp) {
    c.fromEpoch = detail::EpochFromEnvironment(c.epoch);
    c.epochLookedUp = true;
  }
  std::time_t t = c.fromEpoch ? static_cast<std::time_t>(c.epoch) : std::time(nullptr);
  if (t == c.second) return c.fields;
  // The runtime's own; the tools run on one thread.
  const std::tm* tm = c.fromEpoch ? std::gmtime(&t) : detail::LocalTime(t);
  c.second = t;
  if (!tm) return c.fields = detail::ClampToDos({9999, 12, 31, 23, 59, 59});  // past the host's
  return c.fields = detail::ClampToDos({tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                                        tm->tm_hour, tm->tm_min, tm->tm_sec});
}

void SetFixedClock(const DateTime* fixed) { gFixedClock = fixed; }
void SetClockSource(DateTime (*source)()) { gClockSource = source; }

namespace {
// By FaultKind; 0: no fault planned. Counted down by every thread that
// calls (the compilers' workers read too).
std::atomic<int> gFaultCountdown[7] = {};
}  // namespace

void FailNthCall(FaultKind kind, int n) { gFaultCountdown[static_cast<int>(kind)] = n; }

bool detail::InjectedFault(FaultKind kind) {
  std::atomic<int>& left = gFaultCountdown[static_cast<int>(kind)];
  int now = left.load(std::memory_order_relaxed);
  while (now > 0 && !left.compare_exchange_weak(now, now - 1)) {
  }
  return now == 1;
}

uint32_t LargestFreeBlock() { return 65000; }

// ---- Workers ------------------------------------------------------------

struct Workers::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::packaged_task<void()>> tasks;
  bool stopping = false;
  std::vector<std::thread> threads;

  void Serve() {
    for (;;) {
      std::packaged_task<void()> task;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !tasks.empty(); });
        if (stopping) return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
  }
};

Workers::Workers(unsigned threads) : state_(std::make_unique<State>()) {
  try {
    for (unsigned i = 0; i < threads; ++i)
      state_->threads.emplace_back([s = state_.get()] { s->Serve(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked for, or none: the tasks still all run.
  }
}

Workers::~Workers() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  for (std::thread& t : state_->threads) t.join();
}

std::future<void> Workers::Run(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> done = packaged.get_future();
  if (state_->threads.empty()) {
    packaged();
    return done;
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(packaged));
  }
  state_->wake.notify_one();
  return done;
}

unsigned ProcessorCount() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace host
