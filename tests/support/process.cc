/*
 * Runs a child program with redirected streams and a changed environment and turns its end into
 * one exit code. The Windows half builds a quoted command line and an environment block, opens
 * inheritable handles and retries the start. On POSIX, Spawn serves both entry points: it forks,
 * and the child rearranges its own descriptors, user and limits before it executes the program.
 * RunProcess adds the wait and, under a file size limit, collects the output through a pipe.
 */
#include "tests/support/process.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/scratch_dir.h"
#endif

#ifdef _WIN32

namespace {

// The first call measures and the second fills. Empty text returns early because the conversion
// rejects a length of zero.
std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// One argument as the C runtime's command-line parser reads it back:
// quoted, with backslashes doubled only before a quote.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  // An empty argument must still be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are held back until the next character shows what they mean. One before a quote
    // becomes 2 * 1 + 1 = 3, read back as a backslash and a literal quote; one before a letter
    // stays one.
    line.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    line += c;
  }
  // The closing quote follows, so one backslash at the end is written as two, or it would escape
  // that quote.
  line.append(2 * slashes, L'\\');
  line += L'"';
}

// The caller closes the handle. NUL is a device that already exists, so it is opened, not created,
// even for writing.
HANDLE OpenInherited(const std::string& name, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  std::wstring path = name.empty() ? L"NUL" : Widen(name);
  return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     write && !name.empty() ? CREATE_ALWAYS : OPEN_EXISTING, 0, nullptr);
}

// The parent's environment with the changes asked for the child, as CreateProcessW
// takes it.
std::wstring Environment(const std::map<std::string, std::string>& changes) {
  std::map<std::wstring, std::wstring> vars;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
    std::wstring entry = p;
    // The search starts at 1 because Windows keeps per-drive directories in entries such as
    // =C:=C:\dir, whose names begin with an equals sign.
    size_t eq = entry.find(L'=', 1);
    if (eq != std::wstring::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : changes) {
    if (value.empty())
      vars.erase(Widen(name));
    else
      vars[Widen(name)] = Widen(value);
  }
  std::wstring out;
  for (const auto& [name, value] : vars) out += name + L"=" + value + L'\0';
  out += L'\0';
  return out;
}

}  // namespace

int RunProcess(const ChildProcess& child) {
  std::wstring line;
  for (const std::string& arg : child.argv) {
    if (!line.empty()) line += L' ';
    AppendQuoted(line, Widen(arg));
  }
  HANDLE in = OpenInherited(child.input, false);
  HANDLE out = INVALID_HANDLE_VALUE, pipeRead = INVALID_HANDLE_VALUE;
  if (child.console == ChildProcess::Console::kFile) {
    out = OpenInherited(child.output, true);
  } else if (child.console == ChildProcess::Console::kBrokenPipe) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    CreatePipe(&pipeRead, &out, &inherit, 0);
    CloseHandle(pipeRead);  // nobody reads
  }
  HANDLE err =
      child.errors.empty() ? GetStdHandle(STD_ERROR_HANDLE) : OpenInherited(child.errors, true);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = in;
  start.hStdOutput = out == INVALID_HANDLE_VALUE ? nullptr : out;
  start.hStdError = child.mergeErrors && out != INVALID_HANDLE_VALUE ? out : err;
  std::wstring env = Environment(child.env);
  PROCESS_INFORMATION started{};
  int code = -1;
  // Under Wine a process start now and then fails while many tests start
  // theirs at once; it is tried again a few times before it counts.
  bool begun = false;
  for (int attempt = 0; attempt < 5 && !begun; ++attempt) {
    if (attempt > 0) Sleep(200u * static_cast<DWORD>(attempt));
    // CreateProcessW may write into the command line buffer, so each attempt gets a new copy.
    std::wstring commandLine = line;
    begun = CreateProcessW(Widen(child.argv[0]).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                           CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr, &start, &started) != 0;
    if (!begun)
      fprintf(stderr, "cannot start %s (error %lu)\n", child.argv[0].c_str(),
              static_cast<unsigned long>(GetLastError()));
  }
  if (begun) {
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD exit = 0;
    if (GetExitCodeProcess(started.hProcess, &exit)) code = static_cast<int>(exit);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }
  CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  // With no name given, err is the test's own standard error handle, which must stay open.
  if (!child.errors.empty()) CloseHandle(err);
  return code;
}

#else

namespace {

// A program run as another user must be one that user may start: the build
// may lie below a directory only its owner enters (a clone in root's home,
// a private temporary directory), so the program is copied first into a
// directory of the system's temporary directory that everyone may enter,
// once a test process, and the copies go when the process ends.
std::string CopyOthersMayRun(const std::string& program) {
  namespace fs = std::filesystem;
  // Keyed by the program's path, so a second run reuses the copy. The number in front of the
  // copy's name keeps equal file names from different directories apart, as 0_tool and 1_tool.
  static std::map<std::string, std::string> copies;
  static fs::path dir;
  if (auto it = copies.find(program); it != copies.end()) return it->second;
  if (dir.empty()) {
    dir = MakeScratchDirectory("kitbin_");
    // dir is constructed before this handler is registered, so it is still alive when the handler
    // runs at exit.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir, ec);
    });
  }
  fs::path copy =
      dir / (std::to_string(copies.size()) + "_" + fs::path(program).filename().string());
  std::error_code ec;
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec);
  fs::permissions(dir,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);
  fs::permissions(copy,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);
  return copies[program] = copy.string();
}

// Forks and runs the child; with capture (a pipe) its standard output goes
// into the pipe's write end.
pid_t Spawn(const ChildProcess& child, const int* capture) {
  std::vector<std::string> args = child.argv;
  if (child.uid >= 0 && !args.empty()) args[0] = CopyOthersMayRun(args[0]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (child.console == ChildProcess::Console::kBrokenPipe && pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : child.env) {
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
    auto redirect = [](const std::string& name, int flags, int fd) {
      int f = open(name.empty() ? "/dev/null" : name.c_str(), flags, 0644);
      dup2(f, fd);
      // If descriptor fd was closed before, open may return fd itself, and closing it would undo
      // the redirection.
      if (f != fd) close(f);
    };
    redirect(child.input, O_RDONLY, 0);
    if (capture) {
      dup2(capture[1], 1);
      close(capture[0]);
      close(capture[1]);
    } else if (child.console == ChildProcess::Console::kFile) {
      redirect(child.output, O_WRONLY | O_CREAT | O_TRUNC, 1);
    } else if (child.console == ChildProcess::Console::kBrokenPipe) {
      dup2(fds[1], 1);
      // The child must drop its copy of the read end too, or the pipe would still have a reader
      // and writes would succeed.
      close(fds[0]);
      close(fds[1]);
    } else {
      close(1);
    }
    // This comes after standard output is settled, as dup2 copies whatever descriptor 1 refers to
    // at this moment.
    if (child.mergeErrors)
      dup2(1, 2);
    else if (!child.errors.empty())
      redirect(child.errors, O_WRONLY | O_CREAT | O_TRUNC, 2);
    // The files above are opened with the test's own rights. The group goes first, since a process
    // that has given up root may no longer change it.
    if (child.uid >= 0 &&
        (setgid(static_cast<gid_t>(child.uid)) != 0 || setuid(static_cast<uid_t>(child.uid)) != 0))
      _exit(126);
    if (child.memoryLimit >= 0) {
      struct rlimit lim = {static_cast<rlim_t>(child.memoryLimit),
                           static_cast<rlim_t>(child.memoryLimit)};
      setrlimit(RLIMIT_AS, &lim);
    }
    if (child.fileSizeLimit >= 0) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the child
      auto limit = static_cast<rlim_t>(child.fileSizeLimit);
      struct rlimit lim = {limit, limit};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    // execv returns only on failure. _exit skips the exit handlers inherited from the test, one of
    // which would delete the copied programs while the test still uses them.
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (child.console == ChildProcess::Console::kBrokenPipe) {
    close(fds[0]);  // nobody reads
    close(fds[1]);
  }
  return pid;
}

}  // namespace

// Returns right after the fork, so the caller has to wait for the process itself. A program that
// cannot be executed shows up as exit code 127, not as -1.
int StartProcess(const ChildProcess& child) { return Spawn(child, nullptr); }

int RunProcess(const ChildProcess& child) {
  bool captured = child.fileSizeLimit >= 0 && child.console == ChildProcess::Console::kFile;
  int capture[2];
  if (captured && pipe(capture) != 0) return -1;
  pid_t pid = Spawn(child, captured ? capture : nullptr);
  std::string out;
  if (captured) {
    // With its own write end open the test would never see the end of the output. Reading comes
    // before waitpid because a child that fills the pipe blocks until someone reads.
    close(capture[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(capture[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(capture[0]);
  }
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (captured && !child.output.empty()) std::ofstream(child.output, std::ios::binary) << out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif
