// The host layer on Windows, through the wide-character calls, so that names
// of any length and any characters work. Names cross the boundary as UTF-8.
//
// Windows keeps DOS's shape: its file system ignores case, '\' and '/' both
// separate, drive letters stay, and files carry the DOS attribute bits. A
// DOS name is therefore opened as typed ('/' written as '\'), and the file
// system does the case-insensitive match that the POSIX host does itself.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <shellapi.h>
#undef DeleteFile  // the contract's own, not the macro for DeleteFileA/W

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/host_private.h"

namespace host {
namespace {

using detail::HasWildcard;
using detail::NoteFailure;

// The system's reason for the failure of the call just made, as the system
// words it.
// The system's wording of an error code, in ASCII.
std::string SystemText(DWORD error) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring reason = n && text ? std::wstring(text, n) : L"error " + std::to_wstring(error);
  if (text) LocalFree(text);
  while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' ||
                             reason.back() == L'.' || reason.back() == L' '))
    reason.pop_back();
  std::string narrow;
  for (wchar_t c : reason) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

template <typename T>
T Failed(T result, DWORD error = GetLastError()) {
  NoteFailure(SystemText(error), error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION);
  return result;
}
template <typename T>
T Failed(T result, const char* reason) {
  NoteFailure(reason);
  return result;
}

// ---- Names --------------------------------------------------------------

std::wstring Widen(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// '/' becomes '\'; the drive letter stays.
std::string HostForm(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string JoinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (IsSeparator(dir.back()) || dir.back() == ':') return dir + std::string(name);
  return dir + "\\" + std::string(name);
}

std::wstring FullPath(const std::wstring& w) {
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  full.resize(n);
  return full;
}

// The name a system call is given. A path that is or becomes longer than
// the classic limit is made absolute and given the "\\?\" prefix, under
// which the calls take paths of any length.
std::wstring SystemPath(std::string_view hostPath) {
  std::wstring w = Widen(hostPath.empty() ? "." : hostPath);
  if (w.rfind(L"\\\\?\\", 0) == 0) return w;
  std::wstring full = FullPath(w);
  if (full.size() < MAX_PATH - 12) return w;  // room for an 8.3 name below a directory
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// A name the host returned may end in a dot or a blank ("notes.", "a b "),
// which the system's name rules would drop from a path; under the "\\?\"
// form the name is taken as it stands. Such a path is made absolute here
// without those rules: "." and ".." are resolved, nothing else is changed.
bool EndsInDotOrBlank(std::wstring_view comp) {
  return !comp.empty() && comp != L"." && comp != L".." &&
         (comp.back() == L'.' || comp.back() == L' ');
}

std::wstring FoundPath(std::string_view hostPath) {
  std::wstring w = Widen(hostPath);
  if (w.rfind(L"\\\\?\\", 0) == 0) return w;
  bool verbatim = false;
  for (size_t i = 0; i <= w.size();) {
    size_t j = w.find_first_of(L"\\/", i);
    if (j == std::wstring::npos) j = w.size();
    std::wstring_view comp = std::wstring_view(w).substr(i, j - i);
    verbatim = verbatim || EndsInDotOrBlank(comp);
    i = j + 1;
  }
  if (!verbatim) return SystemPath(hostPath);
  // The root: a drive, a share, or the working directory's.
  std::wstring root, rest = w;
  if (w.rfind(L"\\\\", 0) == 0) {
    root = L"\\\\?\\UNC\\";
    rest = w.substr(2);
  } else if (w.size() >= 2 && w[1] == L':' && w.size() >= 3 && (w[2] == L'\\' || w[2] == L'/')) {
    root = L"\\\\?\\" + w.substr(0, 3);
    rest = w.substr(3);
  } else {
    std::wstring cwd = FullPath(L".");
    root = L"\\\\?\\" + cwd.substr(0, 3);
    rest = (w.empty() || w[0] == L'\\' || w[0] == L'/') ? w : cwd.substr(3) + L"\\" + w;
  }
  std::vector<std::wstring> kept;
  for (size_t i = 0; i <= rest.size();) {
    size_t j = rest.find_first_of(L"\\/", i);
    if (j == std::wstring::npos) j = rest.size();
    std::wstring comp = rest.substr(i, j - i);
    i = j + 1;
    if (comp.empty() || comp == L".") continue;
    if (comp == L"..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(comp));
  }
  std::wstring out = root;
  for (size_t k = 0; k < kept.size(); ++k) out += (k ? L"\\" : L"") + kept[k];
  return out;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kDosAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                                 FILE_ATTRIBUTE_ARCHIVE;

// A FileHandle holds the kernel handle; Windows keeps handle values within
// 32 bits so that they can be passed between 32- and 64-bit processes.
HANDLE ToHandle(FileHandle f) { return LongToHandle(f); }
FileHandle FromHandle(HANDLE h) { return h == INVALID_HANDLE_VALUE ? kNoFile : HandleToLong(h); }

// The file's name as the directory spells it, or the name given when the
// file does not exist.
std::string ExistingSpelling(const std::string& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(SystemPath(path).c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return path;
  FindClose(find);
  size_t cut = path.find_last_of("\\/:");
  return JoinPath(cut == std::string::npos ? "" : path.substr(0, cut + 1), Narrow(data.cFileName));
}

bool Identity(const std::wstring& path, uint64_t& device, uint64_t& inode) {
  HANDLE h = CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return false;
  device = info.dwVolumeSerialNumber;
  inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

// ---- Console ------------------------------------------------------------

namespace detail {

// Written straight to the handle: the bytes go out as they are, so a CR LF
// is never doubled.
std::string WriteStandardOutput(std::string_view text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (!text.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 20)), done = 0;
    if (!::WriteFile(out, text.data(), chunk, &done, nullptr)) {
      DWORD error = GetLastError();
      bool gone =
          error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_INVALID_HANDLE;
      return gone ? std::string() : SystemText(error);
    }
    if (done == 0) return SystemText(ERROR_DISK_FULL);
    text.remove_prefix(done);
  }
  return {};
}

size_t ReadStandardInput(char* buffer, size_t count) {
  DWORD done = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(count, 1u << 20));
  if (!::ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, want, &done, nullptr)) return 0;
  return done;
}

bool LineFeedEndsLines() { return false; }

bool StandardOutputIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace detail

// A process's own start: the command line is read in its wide form, so that
// every name arrives whole; a standard handle that is missing gets the null
// device; the C runtime's standard streams are binary, like the console;
// and no dialog box stops a build for a drive that is not ready.
int RunMain(int, char**, void (*entry)()) {
  const DWORD standard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (DWORD which : standard) {
    HANDLE h = GetStdHandle(which);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
    HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (null != INVALID_HANDLE_VALUE) SetStdHandle(which, null);
  }
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  std::vector<std::string> args;
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) args.push_back(Narrow(wide[i]));
    LocalFree(wide);
  }
  return detail::RunOwnProcess(std::move(args), entry);
}

// ---- Files --------------------------------------------------------------

namespace {

FileHandle OpenHostPath(const std::string& path, uint16_t mode, bool found = false) {
  if (path.empty()) return Failed(kNoFile, ERROR_FILE_NOT_FOUND);
  if (detail::InjectedFault(FaultKind::kOpen)) return Failed(kNoFile, ERROR_ACCESS_DENIED);
  DWORD access = GENERIC_READ | GENERIC_WRITE, disposition = OPEN_EXISTING;
  switch (mode) {
    case kCreate:
      disposition = OPEN_ALWAYS;  // emptied below: keeps a hidden file's attributes
      break;
    case kCreateNew:
      disposition = CREATE_NEW;
      break;
    case kOpenRead:
      access = GENERIC_READ;
      break;
    case kOpenWrite:
      access = GENERIC_WRITE;
      break;
    case kOpenReadWrite:
      break;
    default:
      return kNoFile;
  }
  // A read-only file refuses to be written, whoever runs the program (the
  // system itself does not refuse an administrator everywhere), and a
  // directory to be opened, as on DOS.
  std::wstring system = found ? FoundPath(path) : SystemPath(path);
  if (mode != kOpenRead && mode != kCreateNew) {
    DWORD attr = GetFileAttributesW(system.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_READONLY))
      return Failed(kNoFile, "read-only file");
  }
  HANDLE h = CreateFileW(system.c_str(), access, kShareAll, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Failed(kNoFile);
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);  // devices are not files here
    return Failed(kNoFile, "not a regular file");
  }
  if (mode == kCreate && !SetEndOfFile(h)) {
    Failed(0);
    CloseHandle(h);
    return kNoFile;
  }
  return FromHandle(h);
}

}  // namespace

FileHandle OpenFile(std::string_view name, uint16_t mode) {
  if (HasWildcard(name)) return Failed(kNoFile, "a wildcard in the name");
  return OpenHostPath(HostForm(name), mode);
}

FileHandle OpenFile(const HostPath& path, uint16_t mode) {
  return OpenHostPath(path.path, mode, true);
}

bool CloseFile(FileHandle f) {
  if (f == kNoFile) return true;
  if (detail::InjectedFault(FaultKind::kClose)) {
    CloseHandle(ToHandle(f));
    return Failed(false, ERROR_WRITE_FAULT);
  }
  return CloseHandle(ToHandle(f)) || Failed(false);
}

namespace {

// Reads from where the handle stands, as much as there is up to count.
int64_t ReadFromHandle(HANDLE h, void* buffer, size_t count) {
  size_t done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < count) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30)), n = 0;
    if (!::ReadFile(h, p + done, chunk, &n, nullptr)) return Failed(-1);
    if (n == 0) break;
    done += n;
  }
  return static_cast<int64_t>(done);
}

}  // namespace

int64_t ReadFile(FileHandle f, void* buffer, size_t count) {
  if (detail::InjectedFault(FaultKind::kRead)) return Failed(-1, ERROR_READ_FAULT);
  return ReadFromHandle(ToHandle(f), buffer, count);
}

int64_t WriteFile(FileHandle f, const void* buffer, size_t count) {
  if (detail::InjectedFault(FaultKind::kWrite)) return Failed(int64_t{-1}, ERROR_DISK_FULL);
  size_t done = 0;
  const auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30)), n = 0;
    if (!::WriteFile(ToHandle(f), p + done, chunk, &n, nullptr) || n == 0)
      return Failed(done ? static_cast<int64_t>(done) : -1);
    done += n;
  }
  return static_cast<int64_t>(done);
}

namespace {

int64_t Position(HANDLE h) {
  LARGE_INTEGER zero{}, pos{};
  if (!SetFilePointerEx(h, zero, &pos, FILE_CURRENT)) return -1;
  return pos.QuadPart;
}

bool SetPosition(HANDLE h, int64_t pos) {
  LARGE_INTEGER to;
  to.QuadPart = pos;
  return SetFilePointerEx(h, to, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

// A write at an offset moves the position of a synchronous handle; it is put
// back afterwards.
int64_t WriteFileAt(FileHandle f, int64_t pos, const void* buffer, size_t count) {
  HANDLE h = ToHandle(f);
  int64_t was = Position(h);
  if (was < 0 || pos < 0 || !SetPosition(h, pos)) return -1;
  int64_t n = WriteFile(f, buffer, count);
  if (!SetPosition(h, was)) return -1;
  return n;
}

// Reads at an offset take turns: each moves the handle's position and puts it
// back, so that threads reading one file side by side never see another's.
std::mutex gReadsAt;

int64_t ReadFileAt(FileHandle f, int64_t pos, void* buffer, size_t count) {
  if (detail::InjectedFault(FaultKind::kRead)) return Failed(-1, ERROR_READ_FAULT);
  std::lock_guard turn(gReadsAt);
  HANDLE h = ToHandle(f);
  int64_t was = Position(h);
  if (was < 0 || pos < 0 || !SetPosition(h, pos)) return -1;
  int64_t n = ReadFromHandle(h, buffer, count);
  if (!SetPosition(h, was)) return -1;
  return n;
}

int64_t SeekFile(FileHandle f, int64_t pos) {
  if (pos < 0 || !SetPosition(ToHandle(f), pos)) return -1;
  return pos;
}

int64_t FileSize(FileHandle f) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(ToHandle(f), &size)) return -1;
  return size.QuadPart;
}

bool TruncateFile(FileHandle f, int64_t size) {
  if (detail::InjectedFault(FaultKind::kTruncate)) return Failed(false, ERROR_WRITE_FAULT);
  HANDLE h = ToHandle(f);
  int64_t was = Position(h);
  if (was < 0 || !SetPosition(h, size)) return false;
  bool ok = SetEndOfFile(h) != 0;
  return SetPosition(h, was) && ok;
}

// Windows locks byte ranges and enforces them on reads and writes. The lock
// taken is of one byte far past any data, so it keeps other runs out (they
// take the same byte) without standing in the way of the file's own I/O.
bool CanReplaceOpenFile() { return false; }

bool LockFile(FileHandle f, bool exclusive) {
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFE;
  at.OffsetHigh = 0x7FFFFFFF;
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return LockFileEx(ToHandle(f), flags, 0, 1, 0, &at) != 0;
}

bool DeleteFile(std::string_view name) {
  if (HasWildcard(name) || name.empty()) return false;
  return DeleteFileW(SystemPath(HostForm(name)).c_str()) != 0;
}

// The temporary file is hidden, so that no search finds it; the output it
// becomes is not.
namespace {

// The temporary files of killed runs are removed by the next run that stages
// the same output beside them (their names carry the output and the
// process, which no longer exists); each output is looked at once a run.
void RemoveStaleStaged(const std::string& dir, const std::string& base) {
  static std::vector<std::string> swept;
  std::string key = dir + '\0' + base;
  if (std::find(swept.begin(), swept.end(), key) != swept.end()) return;
  swept.push_back(key);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(SystemPath(dir + "*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = Narrow(data.cFileName);
    unsigned long pid = 0;
    std::string_view made;
    if (!detail::StagedProcess(name, pid, &made) || made != base || pid == GetCurrentProcessId())
      continue;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process) {
      CloseHandle(process);  // alive
      continue;
    }
    if (GetLastError() == ERROR_INVALID_PARAMETER) DeleteFileW(SystemPath(dir + name).c_str());
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

// The staged file is made new and handed over open: nothing opens it again
// by its name.
FileHandle CreateStagedAt(const std::string& path, HostPath& temp) {
  if (path.empty()) return Failed(kNoFile, ERROR_FILE_NOT_FOUND);
  if (detail::InjectedFault(FaultKind::kOpen)) return Failed(kNoFile, ERROR_ACCESS_DENIED);
  if (IsSeparator(path.back())) return Failed(kNoFile, ERROR_DIRECTORY);
  DWORD attr = GetFileAttributesW(SystemPath(path).c_str());
  if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY))
    return Failed(kNoFile, ERROR_DIRECTORY);
  if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_READONLY))
    return Failed(kNoFile, "read-only file");
  size_t cut = path.find_last_of("\\/:");
  std::string dir = cut == std::string::npos ? "" : path.substr(0, cut + 1);
  std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
  if (HasWildcard(base)) return Failed(kNoFile, "a wildcard in the name");
  RemoveStaleStaged(dir, base);
  for (int attempt = 0; attempt < detail::kStagedNameAttempts; ++attempt) {
    std::string name = detail::StagedName(dir, base, GetCurrentProcessId(), attempt);
    HANDLE h = CreateFileW(SystemPath(name).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      temp.path = std::move(name);
      return FromHandle(h);
    }
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return Failed(kNoFile, error);
  }
  return Failed(kNoFile, ERROR_FILE_EXISTS);
}

// The new file takes the hidden and system attributes of the one it
// replaces; a new output is a plain file.
bool CommitStagedAt(const HostPath& temp, const std::string& to) {
  std::wstring from = SystemPath(temp.path);
  DWORD old = GetFileAttributesW(SystemPath(to).c_str());
  DWORD kept =
      old == INVALID_FILE_ATTRIBUTES ? 0 : old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  if (!SetFileAttributesW(from.c_str(), FILE_ATTRIBUTE_ARCHIVE | kept)) return Failed(false);
  if (detail::InjectedFault(FaultKind::kRename)) {
    SetFileAttributesW(from.c_str(), FILE_ATTRIBUTE_HIDDEN);
    return Failed(false, ERROR_ACCESS_DENIED);
  }
  if (!MoveFileExW(from.c_str(), SystemPath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    Failed(0);
    SetFileAttributesW(from.c_str(), FILE_ATTRIBUTE_HIDDEN);
    return false;
  }
  return true;
}

}  // namespace

FileHandle CreateStaged(std::string_view target, HostPath& temp) {
  return HasWildcard(target) ? Failed(kNoFile, "a wildcard in the name")
                             : CreateStagedAt(HostForm(target), temp);
}
FileHandle CreateStaged(const HostPath& target, HostPath& temp, const NameLook*) {
  return CreateStagedAt(target.path, temp);
}

// An output that exists keeps its spelling.
bool CommitStaged(const HostPath& temp, std::string_view target) {
  return CommitStagedAt(temp, ExistingSpelling(HostForm(target)));
}
bool CommitStaged(const HostPath& temp, const HostPath& target) {
  return CommitStagedAt(temp, target.path);
}

// The pair is committed under a mutex named after the first output's
// directory, held only for the renames, so two runs on the same pair commit
// one after the other. The first output's old file is moved to a staged name
// until the second rename has worked, and moved back when it fails.
bool CommitStagedPair(const HostPath& tempA, std::string_view targetA, const HostPath& tempB,
                      std::string_view targetB, bool& secondFailed) {
  secondFailed = false;
  std::string a = ExistingSpelling(HostForm(targetA));
  size_t cut = a.find_last_of("\\/:");
  std::string dir = cut == std::string::npos ? "" : a.substr(0, cut + 1);
  std::wstring key = FullPath(Widen(dir.empty() ? "." : dir));
  for (wchar_t& c : key)
    if (c == L'\\' || c == L':') c = L'_';
  CharUpperW(key.data());
  HANDLE mutex = CreateMutexW(nullptr, FALSE, (L"Local\\kmtkit-" + key).c_str());
  if (mutex) WaitForSingleObject(mutex, INFINITE);
  std::string backup = detail::StagedName(dir, a.substr(cut + 1), GetCurrentProcessId());
  DWORD old = GetFileAttributesW(SystemPath(a).c_str());
  bool moved = MoveFileExW(SystemPath(a).c_str(), SystemPath(backup).c_str(), 0) != 0;
  bool ok = CommitStagedAt(tempA, a);
  if (ok && old != INVALID_FILE_ATTRIBUTES)  // as a replaced output keeps them
    SetFileAttributesW(
        SystemPath(a).c_str(),
        FILE_ATTRIBUTE_ARCHIVE | (old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)));
  if (!ok && moved) MoveFileExW(SystemPath(backup).c_str(), SystemPath(a).c_str(), 0);
  if (ok && !CommitStaged(tempB, targetB)) {
    secondFailed = true;
    std::string reason = LastErrorText();  // the second rename's, kept over what follows
    if (moved &&
        MoveFileExW(SystemPath(backup).c_str(), SystemPath(a).c_str(), MOVEFILE_REPLACE_EXISTING)) {
      moved = false;
    } else if (moved) {
      // The old first output stays under its other name rather than go.
      reason += "; the old first output is kept as " + backup;
      moved = false;
    } else {
      DeleteFileW(SystemPath(a).c_str());  // there was no first output before the run
    }
    NoteFailure(reason);
    ok = false;
  }
  if (moved) DeleteFileW(SystemPath(backup).c_str());
  if (mutex) {
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
  return ok;
}

void DiscardStaged(const HostPath& temp) {
  if (!temp.path.empty()) DeleteFileW(SystemPath(temp.path).c_str());
}

const std::tm* detail::LocalTime(std::time_t t) { return std::localtime(&t); }

std::vector<std::string> NativeArguments(int argc, char** argv) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) args.push_back(Narrow(wide[i]));
    LocalFree(wide);
  }
  if (args.empty()) args.assign(argv, argv + argc);
  return args;
}

// ---- Trees written below a directory --------------------------------------
// Joined paths, each looked at before it is used: a reparse point (a link or
// a junction) is never entered or written through.

bool DirHandle::Open() const { return fd != kNoFile; }

namespace {

std::string JoinIn(const DirHandle& dir, std::string_view name) {
  if (dir.path.empty()) return std::string(name);
  std::string p = dir.path;
  if (!IsSeparator(p.back())) p += '\\';
  return p + std::string(name);
}

DWORD AttributesOf(const std::string& path) { return GetFileAttributesW(SystemPath(path).c_str()); }

}  // namespace

DirHandle OpenDirectory(const std::string& path) {
  DirHandle dir;
  dir.path = path;
  DWORD attr = AttributesOf(path.empty() ? "." : path);
  if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY))
    dir.fd = 1;  // open: the path names a directory
  else
    Failed(0);
  return dir;
}

FileHandle OpenFoundFile(const DirEntry& entry) {
  if (entry.attr & kDirectory) return Failed(kNoFile, ERROR_DIRECTORY);
  return OpenFile(entry.path, kOpenRead);
}

FileHandle OpenFileIn(const DirHandle& dir, std::string_view name) {
  return OpenHostPath(JoinIn(dir, name), kOpenRead, true);
}

DirHandle MakeDirectoryIn(const DirHandle& parent, std::string_view name) {
  DirHandle dir;
  dir.path = JoinIn(parent, name);
  if (AttributesOf(dir.path) == INVALID_FILE_ATTRIBUTES &&
      !CreateDirectoryW(SystemPath(dir.path).c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    Failed(0);
    return dir;
  }
  DWORD attr = AttributesOf(dir.path);
  if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY) ||
      (attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
    Failed(0, ERROR_DIRECTORY);
    return dir;
  }
  dir.fd = 1;
  return dir;
}

void CloseDirectory(DirHandle& dir) { dir.fd = kNoFile; }

EntryKind EntryKindIn(const DirHandle& dir, std::string_view name) {
  DWORD attr = AttributesOf(JoinIn(dir, name));
  if (attr == INVALID_FILE_ATTRIBUTES) return EntryKind::kNone;
  if (attr & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kLink;
  return attr & FILE_ATTRIBUTE_DIRECTORY ? EntryKind::kDirectory : EntryKind::kFile;
}

FileHandle CreateStagedIn(const DirHandle& dir, std::string_view name, std::string& tempName) {
  if (detail::InjectedFault(FaultKind::kOpen)) return Failed(kNoFile, ERROR_ACCESS_DENIED);
  for (int attempt = 0; attempt < detail::kStagedNameAttempts; ++attempt) {
    tempName = detail::StagedName("", name, GetCurrentProcessId(), attempt);
    HANDLE h = CreateFileW(SystemPath(JoinIn(dir, tempName)).c_str(), GENERIC_READ | GENERIC_WRITE,
                           kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h != INVALID_HANDLE_VALUE) return FromHandle(h);
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return Failed(kNoFile, error);
  }
  return Failed(kNoFile, ERROR_FILE_EXISTS);
}

Commit CommitStagedIn(const DirHandle& dir, const std::string& tempName, std::string_view name,
                      bool replace) {
  if (detail::InjectedFault(FaultKind::kRename))
    return Failed(Commit::kFailed, ERROR_ACCESS_DENIED);
  EntryKind there = EntryKindIn(dir, name);
  if (there == EntryKind::kDirectory) return Failed(Commit::kFailed, ERROR_DIRECTORY);
  if (!replace && there != EntryKind::kNone) return Commit::kExists;
  std::wstring from = SystemPath(JoinIn(dir, tempName));
  if (!SetFileAttributesW(from.c_str(), FILE_ATTRIBUTE_ARCHIVE)) return Failed(Commit::kFailed);
  if (!MoveFileExW(from.c_str(), SystemPath(JoinIn(dir, name)).c_str(),
                   replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
    DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
               ? Commit::kExists
               : Failed(Commit::kFailed, error);
  }
  return Commit::kDone;
}

void DiscardStagedIn(const DirHandle& dir, const std::string& tempName) {
  DeleteFileW(SystemPath(JoinIn(dir, tempName)).c_str());
}

void SetFileTimeIn(const DirHandle& dir, std::string_view name, int64_t seconds) {
  HANDLE h = CreateFileW(SystemPath(JoinIn(dir, name)).c_str(), FILE_WRITE_ATTRIBUTES, kShareAll,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  // 100-nanosecond steps since 1601.
  uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL;
  FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SetFileTime(h, nullptr, nullptr, &t);
  CloseHandle(h);
}

// No file without a name here: the caller stages.
FileHandle CreateUnnamedIn(const DirHandle&, std::string_view, bool& unsupported) {
  unsupported = true;
  return kNoFile;
}

Commit NameUnnamedIn(const DirHandle&, FileHandle, std::string_view, int64_t) {
  return Commit::kFailed;
}

bool GetAttributes(std::string_view name, uint8_t& attr) {
  if (name.empty()) return Failed(false, ERROR_FILE_NOT_FOUND);
  if (HasWildcard(name)) return Failed(false, "a wildcard in the name");
  DWORD a = GetFileAttributesW(SystemPath(HostForm(name)).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return Failed(false);
  if (a & FILE_ATTRIBUTE_DEVICE) return Failed(false, "not a regular file");
  attr = static_cast<uint8_t>(a & kDosAttributes);
  return true;
}

std::string HostSpelling(std::string_view name) {
  return HasWildcard(name) ? HostForm(name) : ExistingSpelling(HostForm(name));
}

std::string NativePath(std::string_view typed) {
  std::string out(typed);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::string BuildFileSpelling(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string ExpandPath(std::string_view name) {
  std::string path = HostForm(name);
  std::string full = Narrow(FullPath(Widen(path.empty() ? "." : path)));
  if (full.rfind("\\\\?\\", 0) == 0) full.erase(0, 4);
  return UpperAscii(full);
}

// ---- Directory search ---------------------------------------------------

std::vector<DirEntry> FindFiles(std::string_view wildcardPath, uint8_t attrMask) {
  std::string form = HostForm(wildcardPath);
  size_t cut = form.find_last_of("\\:");
  std::string dir = cut == std::string::npos ? "" : form.substr(0, cut + 1);
  std::string pattern = cut == std::string::npos ? form : form.substr(cut + 1);
  return FindFiles(HostPath{dir}, pattern, attrMask);
}

// The directory is read through its handle, which gives each entry's file
// number with its attributes and size, so that identities cost no further
// call.
std::vector<DirEntry> FindFiles(const HostPath& dir, std::string_view pattern, uint8_t attrMask,
                                bool* unreadable) {
  std::vector<DirEntry> found;
  if (unreadable) *unreadable = false;
  if (pattern.empty()) return found;
  HANDLE h = CreateFileW(FoundPath(dir.path).c_str(), FILE_LIST_DIRECTORY, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) {
    Failed(0);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (unreadable) *unreadable = true;
    return found;
  }
  alignas(8) static char buffer[64 * 1024];
  FILE_INFO_BY_HANDLE_CLASS request = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(h, request, buffer, sizeof buffer)) {
      if (DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES) {
        Failed(0, error);
        if (unreadable) *unreadable = true;
      }
      break;
    }
    request = FileIdBothDirectoryInfo;
    for (size_t at = 0;;) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      std::string name = Narrow({e->FileName, e->FileNameLength / sizeof(WCHAR)});
      auto attr = static_cast<uint8_t>(e->FileAttributes & kDosAttributes);
      if (detail::DosPatternMatch(pattern, name) && detail::PassesMask(attr, attrMask) &&
          !(e->FileAttributes & FILE_ATTRIBUTE_DEVICE)) {
        DirEntry entry;
        entry.path.path = JoinPath(dir.path, name);
        entry.name = std::move(name);
        entry.attr = attr;
        entry.device = info.dwVolumeSerialNumber;
        entry.inode = static_cast<uint64_t>(e->FileId.QuadPart);
        entry.size = e->EndOfFile.QuadPart;
        found.push_back(std::move(entry));
      }
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
  CloseHandle(h);
  detail::SortByName(found);
  return found;
}

bool FileIdentity(std::string_view name, uint64_t& device, uint64_t& inode) {
  if (HasWildcard(name) || name.empty()) return false;
  return Identity(SystemPath(HostForm(name)), device, inode);
}
bool FileIdentity(const HostPath& path, uint64_t& device, uint64_t& inode) {
  return !path.path.empty() && Identity(FoundPath(path.path), device, inode);
}

bool OpenFileIdentity(FileHandle file, uint64_t& device, uint64_t& inode) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(ToHandle(file), &info)) return false;
  device = info.dwVolumeSerialNumber;
  inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// The file system matches case itself.
HostPath WorkingDirectoryFile(std::string_view name, NameLook* look) {
  if (look) *look = {};
  return {std::string(name)};
}

// ---- Diagnostics --------------------------------------------------------

void* AllocateTable(size_t bytes) { return std::malloc(bytes); }

bool DiagnosticsAreTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

std::string ProgramBeside(std::string_view name) {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  if (n == 0 || n >= sizeof self) return std::string(name);
  std::string path(self, n);
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(name)
                                    : path.substr(0, slash + 1) + std::string(name);
}

// Windows has no exec that keeps the process: the program runs as a child
// and this process ends with its exit code.
bool RunInPlace(const std::string& program, const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  intptr_t code = _spawnv(_P_WAIT, program.c_str(), argv.data());
  if (code == -1) {
    NoteFailure(std::strerror(errno));
    return false;
  }
  std::exit(static_cast<int>(code));
}

namespace detail {

void WriteStandardError(std::string_view text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  while (!text.empty()) {
    DWORD done = 0;
    if (!::WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) ||
        done == 0)
      return;
    text.remove_prefix(done);
  }
}

// Two consoles, or two handles of one file, are one target; two pipes are
// taken for one, as "2>&1" makes them (the system cannot tell them apart).
bool StandardStreamsShareTarget() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
  if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE || !out || !err) return false;
  if (out == err) return true;
  DWORD mode;
  bool outConsole = GetConsoleMode(out, &mode) != 0, errConsole = GetConsoleMode(err, &mode) != 0;
  if (outConsole || errConsole) return outConsole && errConsole;
  DWORD type = GetFileType(out);
  if (type != GetFileType(err)) return false;
  if (type == FILE_TYPE_PIPE) return true;
  BY_HANDLE_FILE_INFORMATION a, b;
  return GetFileInformationByHandle(out, &a) && GetFileInformationByHandle(err, &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace detail

// ---- Interruption -------------------------------------------------------

namespace {

volatile LONG gInterrupted = 0;
bool gWatching = false;

// Called on a thread of its own. Ctrl-C and Ctrl-Break only raise the flag.
// When the console is closed (or the user logs off) the system ends the
// process once this returns, so it does not return: the program sees the
// flag, finishes its files and exits, which ends this thread too.
BOOL WINAPI NoteInterrupt(DWORD event) {
  InterlockedExchange(&gInterrupted, 1);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    Sleep(INFINITE);
  return TRUE;
}

}  // namespace

// A process started with Ctrl-C ignored (a background job) keeps ignoring
// it: the system calls no handler for it then.
void WatchInterrupts(bool on) {
  if (!on && detail::OwnProcess()) return;  // the handler stays until the process ends
  InterlockedExchange(&gInterrupted, 0);
  if (on == gWatching) return;
  gWatching = on;
  SetConsoleCtrlHandler(NoteInterrupt, on ? TRUE : FALSE);
}

bool Interrupted() { return InterlockedCompareExchange(&gInterrupted, 0, 0) != 0; }

}  // namespace host
