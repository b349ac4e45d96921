// The host layer on a POSIX system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <set>
#include <unordered_map>

#include "host/host_private.h"

namespace host {
namespace {

using detail::DosPatternMatch;
using detail::HasWildcard;
using detail::NoteFailure;

// The system's reason for the failure of the call just made.
template <typename T>
T Failed(T result, int error = errno) {
  NoteFailure(std::strerror(error));
  return result;
}

// DOS refuses to write a read-only file; a name with a wildcard names none.
template <typename T>
T ReadOnly(T result) {
  NoteFailure("read-only file");
  return result;
}
template <typename T>
T Wildcard(T result) {
  NoteFailure("a wildcard in the name");
  return result;
}

// A file that is not one for DOS (a directory, a device, a FIFO).
template <typename T>
T NotAFile(T result, const struct stat& st) {
  return S_ISDIR(st.st_mode) ? Failed(result, EISDIR) : (NoteFailure("not a regular file"), result);
}

// The process's id, asked once: it names every staged file of the run (a
// process of the kit forks none that goes on writing).
unsigned long OwnProcessId() {
  static const auto pid = static_cast<unsigned long>(getpid());
  return pid;
}

// ---- Names --------------------------------------------------------------

// '\' becomes '/', and a leading drive letter is dropped.
std::string HostForm(std::string_view name) {
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    name.remove_prefix(2);
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string JoinPath(const std::string& dir, std::string_view comp) {
  if (dir.empty()) return std::string(comp);
  if (dir.back() == '/') return dir + std::string(comp);
  return dir + "/" + std::string(comp);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Case-insensitive lookups read a directory once: its names are kept by
// their upper-cased spelling, keyed by the directory's device and inode, so
// that one directory has one listing however it is spelled. The tool's own
// creates, renames and deletes keep the listing right, and cost no look at
// the directory: the clock's time after the last of them is noted, and a
// directory whose time of last change is no later than that changed by
// them alone. A listing whose directory changed otherwise (later, or with
// no change of the tool's to account for it) is read again.
class CaseIndex {
 public:
  // The name in dir that equals comp without regard to ASCII case; the first
  // in byte order when there are several. Empty when none does.
  std::string Find(const std::string& dir, std::string_view comp) {
    Listing* listing = Read(dir);
    if (!listing) return {};
    auto it = listing->names.find(UpperAscii(comp));
    return it == listing->names.end() || it->second.empty() ? std::string() : *it->second.begin();
  }
  void Added(const std::string& path) {
    auto [dir, name] = Split(path);
    Update(dir, {}, name);
  }
  void Removed(const std::string& path) {
    auto [dir, name] = Split(path);
    Update(dir, name, {});
  }
  // A rename within one directory costs one look at it.
  void Renamed(const std::string& from, const std::string& to) {
    auto [dir, name] = Split(from);
    auto [toDir, toName] = Split(to);
    if (dir != toDir) {
      Removed(from);
      Added(to);
      return;
    }
    Update(dir, name, toName);
  }

 private:
  struct Listing {
    std::unordered_map<std::string, std::set<std::string>> names;
    timespec changed{};
    bool own = false;     // the tool changed the directory since changed was noted
    timespec ownUntil{};  // the clock after the tool's last change
  };
  using DirKey = std::pair<uint64_t, uint64_t>;
  struct KeyHash {
    size_t operator()(const DirKey& k) const {
      return std::hash<uint64_t>{}(k.first * 31 + k.second);
    }
  };

  static bool Same(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }
  // The directory part of a path as Resolve builds it, and the last name.
  static std::pair<std::string, std::string> Split(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
  }
  static bool Later(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
  }
  bool StatDir(const std::string& dir, DirKey& key, timespec& changed) {
    struct stat st;
    if (stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return false;
    key = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    changed = st.st_mtim;
    keys_[dir] = key;
    return true;
  }
  // The clock the file system stamps directories by: a stamp made before
  // this moment is no later than it, whether the system stamps coarsely
  // or finely.
  static timespec Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
  }

  // The tool's own change in dir: removed gone, added there (either may be
  // empty).
  void Update(const std::string& dir, const std::string& removed, const std::string& added) {
    if (dirs_.empty()) return;  // no listing to keep right
    auto key = keys_.find(dir);
    if (key == keys_.end()) return;  // not looked at: no listing of it
    auto it = dirs_.find(key->second);
    if (it == dirs_.end()) return;
    if (!removed.empty()) it->second.names[UpperAscii(removed)].erase(removed);
    if (!added.empty()) it->second.names[UpperAscii(added)].insert(added);
    it->second.own = true;
    it->second.ownUntil = Now();
  }

  Listing* Read(const std::string& dir) {
    DirKey key;
    timespec changed;
    if (!StatDir(dir, key, changed)) return nullptr;
    auto it = dirs_.find(key);
    if (it != dirs_.end() && Same(it->second.changed, changed)) return &it->second;
    // Changed since, by the tool alone: stamped no later than its last change.
    if (it != dirs_.end() && it->second.own && !Later(changed, it->second.ownUntil)) {
      it->second.changed = changed;
      it->second.own = false;
      return &it->second;
    }
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return nullptr;
    Listing& listing = dirs_[key];
    listing.names.clear();
    listing.changed = changed;
    listing.own = false;
    while (dirent* e = readdir(d)) listing.names[UpperAscii(e->d_name)].insert(e->d_name);
    closedir(d);
    return &listing;
  }

  std::unordered_map<DirKey, Listing, KeyHash> dirs_;
  std::unordered_map<std::string, DirKey> keys_;  // each directory as spelled, as last looked at
};

CaseIndex gCaseIndex;

// The host path a DOS name stands for: the exact spelling when it exists,
// otherwise each component matched without regard to case. Components that
// match nothing keep their spelling, so a new file is created as given.
std::string Resolve(std::string_view dosName) {
  std::string path = HostForm(dosName);
  if (path.empty() || Exists(path)) return path;
  std::string out = path[0] == '/' ? "/" : "";
  bool missing = false;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string_view comp = std::string_view(path).substr(i, j - i);
    i = j + 1;
    if (comp.empty()) continue;
    std::string exact = JoinPath(out, comp);
    if (missing || comp == "." || comp == ".." || Exists(exact)) {
      out = exact;
      continue;
    }
    std::string match = gCaseIndex.Find(out, comp);
    if (match.empty()) missing = true;
    out = match.empty() ? exact : JoinPath(out, match);
  }
  if (path.back() == '/' && !out.empty() && out.back() != '/') out += '/';
  return out;
}

std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

// The DOS attributes of what a look at a file found; false for what is no
// file or directory.
bool AttributesFrom(const struct stat& st, const std::string& name, uint8_t& attr) {
  if (S_ISDIR(st.st_mode))
    attr = kDirectory;
  else if (S_ISREG(st.st_mode))
    attr = kArchive;
  else
    return NotAFile(false, st);  // devices, FIFOs and sockets are not files here
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") attr |= kHidden;
  if (!(st.st_mode & S_IWUSR)) attr |= kReadOnly;
  return true;
}

bool AttributesOf(const std::string& path, const std::string& name, uint8_t& attr,
                  struct stat* out = nullptr) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Failed(false);  // follows links; broken ones fail
  if (!AttributesFrom(st, name, attr)) return false;
  if (out) *out = st;
  return true;
}

}  // namespace

// ---- Console ------------------------------------------------------------

namespace detail {

// Writes all of text to a standard descriptor; the system's reason when a
// write failed ("" when all went out, or when a pipe's reader left).
std::string WriteStandard(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EPIPE ? std::string() : std::strerror(errno);
    if (n == 0) return std::strerror(ENOSPC);
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string WriteStandardOutput(std::string_view text) { return WriteStandard(1, text); }

size_t ReadStandardInput(char* buffer, size_t count) {
  for (;;) {
    ssize_t n = ::read(0, buffer, count);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? 0 : static_cast<size_t>(n);
  }
}

bool StandardOutputIsTerminal() { return ::isatty(1) != 0; }

bool LineFeedEndsLines() { return true; }

}  // namespace detail

// A process's own start: a standard descriptor that is closed gets the null
// device, so that no file the tool opens becomes its console; a console
// that has gone away (a closed pipe) only drops what is written to it, as on
// DOS, and the run finishes its files.
int RunMain(int argc, char** argv, void (*entry)()) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      ::close(null);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  return detail::RunOwnProcess(std::vector<std::string>(argv, argv + argc), entry);
}

// ---- Files --------------------------------------------------------------

namespace {

// Each file open for reading: its size, from the look its open takes (such
// a file is the kit's input, whose size counts as of its opening), and where
// the file's position stands, so that a read that came up short at that size
// takes it as the end without asking again.
struct OpenedFile {
  int64_t size;
  int64_t pos = 0;
};
std::unordered_map<int, OpenedFile> gOpenedFiles;

// A file open for reading (opened first, then looked at: one call fewer
// than a look first), or kNoFile when it is no regular file.
FileHandle TakeForReading(int fd) {
  if (fd < 0) return Failed(kNoFile);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    Failed(0);
    ::close(fd);
    return kNoFile;
  }
  if (!S_ISREG(st.st_mode)) {  // DOS opens files only
    ::close(fd);
    return NotAFile(kNoFile, st);
  }
  gOpenedFiles[fd] = {static_cast<int64_t>(st.st_size)};
  return fd;
}

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

FileHandle OpenHostPath(const std::string& path, uint16_t mode) {
  if (path.empty()) return Failed(kNoFile, ENOENT);
  if (detail::InjectedFault(FaultKind::kOpen)) return Failed(kNoFile, EACCES);
  if (mode == kOpenRead) return TakeForReading(::open(path.c_str(), kReadFlags));
  struct stat st;
  bool exists = stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return NotAFile(kNoFile, st);  // DOS opens files only
  bool writes = mode != kOpenRead;
  // DOS refuses to write a read-only file, whoever runs the program.
  if (exists && writes && !(st.st_mode & S_IWUSR)) return ReadOnly(kNoFile);
  int flags;
  switch (mode) {
    case kCreate:
      flags = O_RDWR | O_CREAT | O_TRUNC;
      break;
    case kCreateNew:
      if (exists) return Failed(kNoFile, EEXIST);
      flags = O_RDWR | O_CREAT | O_EXCL;
      break;
    case kOpenRead:
      flags = O_RDONLY;
      break;
    case kOpenWrite:
      flags = O_WRONLY;
      break;
    case kOpenReadWrite:
      flags = O_RDWR;
      break;
    default:
      return kNoFile;
  }
  if (!exists && mode != kCreate && mode != kCreateNew) return Failed(kNoFile, ENOENT);
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return Failed(kNoFile);
  if (!exists) gCaseIndex.Added(path);
  return fd;
}

}  // namespace

FileHandle OpenFile(std::string_view name, uint16_t mode) {
  if (HasWildcard(name)) return Wildcard(kNoFile);
  return OpenHostPath(Resolve(name), mode);
}

FileHandle OpenFile(const HostPath& path, uint16_t mode) { return OpenHostPath(path.path, mode); }

bool CloseFile(FileHandle f) {
  if (f < 0) return true;
  gOpenedFiles.erase(f);
  if (detail::InjectedFault(FaultKind::kClose)) {
    ::close(f);
    return Failed(false, EIO);
  }
  // A close interrupted by a signal has closed the file all the same.
  return ::close(f) == 0 || errno == EINTR || Failed(false);
}

int64_t ReadFile(FileHandle f, void* buffer, size_t count) {
  if (detail::InjectedFault(FaultKind::kRead)) return Failed(-1, EIO);
  auto opened = gOpenedFiles.find(f);
  size_t done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t n = ::read(f, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(-1);
    if (n == 0) break;
    done += static_cast<size_t>(n);
    if (opened != gOpenedFiles.end() && done < count &&
        opened->second.pos + static_cast<int64_t>(done) >= opened->second.size)
      break;  // short at the size it had when opened: its end
  }
  if (opened != gOpenedFiles.end()) opened->second.pos += static_cast<int64_t>(done);
  return static_cast<int64_t>(done);
}

int64_t WriteFile(FileHandle f, const void* buffer, size_t count) {
  if (detail::InjectedFault(FaultKind::kWrite)) return Failed(int64_t{-1}, ENOSPC);
  size_t done = 0;
  const auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    ssize_t n = ::write(f, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Failed(done ? static_cast<int64_t>(done) : -1, n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t ReadFileAt(FileHandle f, int64_t pos, void* buffer, size_t count) {
  if (detail::InjectedFault(FaultKind::kRead)) return Failed(-1, EIO);
  size_t done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t n =
        ::pread(f, p + done, count - done, static_cast<off_t>(pos + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(-1);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t WriteFileAt(FileHandle f, int64_t pos, const void* buffer, size_t count) {
  if (detail::InjectedFault(FaultKind::kWrite)) return Failed(int64_t{-1}, ENOSPC);
  size_t done = 0;
  const auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    ssize_t n =
        ::pwrite(f, p + done, count - done, static_cast<off_t>(pos) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Failed(done ? static_cast<int64_t>(done) : -1, n < 0 ? errno : ENOSPC);
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t SeekFile(FileHandle f, int64_t pos) {
  if (pos < 0) return -1;
  off_t r = ::lseek(f, static_cast<off_t>(pos), SEEK_SET);
  auto opened = gOpenedFiles.find(f);
  if (opened != gOpenedFiles.end()) opened->second.pos = r < 0 ? INT64_MIN / 2 : r;
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t FileSize(FileHandle f) {
  if (auto it = gOpenedFiles.find(f); it != gOpenedFiles.end()) return it->second.size;
  struct stat st;
  if (fstat(f, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool TruncateFile(FileHandle f, int64_t size) {
  if (detail::InjectedFault(FaultKind::kTruncate)) return Failed(false, EIO);
  return ::ftruncate(f, static_cast<off_t>(size)) == 0 || Failed(false);
}

bool LockFile(FileHandle f, bool exclusive) {
  for (;;) {
    if (::flock(f, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool CanReplaceOpenFile() { return true; }

bool DeleteFile(std::string_view name) {
  if (HasWildcard(name)) return false;
  std::string path = Resolve(name);
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (::unlink(path.c_str()) != 0) return false;
  gCaseIndex.Removed(path);
  return true;
}

namespace {

// A file name with a wildcard cannot be created, whatever kind of name
// holds it.
// The file a name stands for once its symbolic links are followed: an output
// that is a link keeps the link, and the file it names is replaced. Only the
// runner's own links and root's are followed: a link another user put in a
// shared directory is replaced itself, and leads no write out of it.
//
// Where the path it gives is no link, look (when given) holds that look at
// it, and looked says whether it is there; a caller that wants the file
// behind the path need not look again.
enum class Look { kNone, kFound, kAbsent };
std::string FollowLinks(std::string path, struct stat* look = nullptr, Look* looked = nullptr) {
  if (looked) *looked = Look::kNone;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (path.empty()) return path;
    if (lstat(path.c_str(), &st) != 0) {
      if (looked) *looked = Look::kAbsent;  // a follow of links would find nothing either
      return path;
    }
    if (!S_ISLNK(st.st_mode)) {
      if (look) *look = st;
      if (looked) *looked = Look::kFound;
      return path;
    }
    if (st.st_uid != geteuid() && st.st_uid != 0) return path;
    std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = readlink(path.c_str(), to.data(), to.size());
    if (n < 0 || static_cast<size_t>(n) >= to.size()) return path;
    to.resize(static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    path = to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
  }
  return path;
}

// Every staged file (and the second name an old output keeps while it is
// replaced) is held under an exclusive lock for as long as the run that made
// it lives: the lock goes with the process, however it ends, and is seen by
// runs in other process namespaces sharing the directory. The run keeps a
// second descriptor of each for the lock, so that it outlives the stream
// that writes and closes the first, until the file is committed or removed.
std::unordered_map<std::string, int> gStagedLocks;

void HoldStaged(const std::string& path, int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return;
  int lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (lock >= 0) gStagedLocks[path] = lock;
}

void ReleaseStaged(const std::string& path) {
  auto it = gStagedLocks.find(path);
  if (it == gStagedLocks.end()) return;
  ::close(it->second);
  gStagedLocks.erase(it);
}

// A killed run's staged file is removed by the next run that stages the same
// output beside it, and only when it is provably one: named for that output
// (".NAME.PID-N.tmp"), a regular file of the runner's, and held by no live
// run (its lock can be taken). dirFd and prefix name the directory (an open
// directory, or AT_FDCWD with the directory's path).
void RemoveStale(int dirFd, const std::string& prefix, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::string path = prefix + name;
    int fd = ::openat(dirFd, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st, now;
    bool stale = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                 ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                 ::fstatat(dirFd, path.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                 now.st_dev == st.st_dev && now.st_ino == st.st_ino;
    if (stale && ::unlinkat(dirFd, path.c_str(), 0) == 0 && dirFd == AT_FDCWD)
      gCaseIndex.Removed(path);
    ::close(fd);
  }
}

// The names in the directory open as fd that have the form of staged files,
// by the output each was made for; fd is closed.
using StaleNames = std::unordered_map<std::string, std::vector<std::string>>;
StaleNames StagedNamesIn(int fd) {
  StaleNames found;
  DIR* d = fd < 0 ? nullptr : fdopendir(fd);
  if (!d) {
    if (fd >= 0) ::close(fd);
    return found;
  }
  while (dirent* e = readdir(d)) {
    unsigned long pid = 0;
    std::string_view base;
    if (detail::StagedProcess(e->d_name, pid, &base)) found[std::string(base)].push_back(e->d_name);
  }
  closedir(d);
  return found;
}

// What a run knows of a directory it stages outputs in, from one look at it.
// shared: a user other than the runner and root may rename what lies there
// (the directory is another user's, or others may write it without the
// sticky bit). There the staged file's identity is taken when it is made
// and compared before and after its rename, and the old output keeps a
// second name until the new one is in place. Elsewhere only the runner's own
// programs can touch its name, and they can change the file itself as well;
// the output is looked at after the rename alone, to be sure it is a file
// and no link that a later run would follow. predictable: a new file there
// gets 0666 less the umask, the runner as owner and the directory's group
// (which is the runner's unless the directory has the setgid bit; no default
// access list), so its mode and owner are known without a look. stale: the
// names there that have the form of staged files, by output.
struct StagingDir {
  bool shared = true;
  bool predictable = false;
  uid_t newOwner = 0;
  gid_t newGroup = 0;
  StaleNames stale;
};

// The umask, read once (set and put back) while the tool has one thread.
mode_t ProcessUmask() {
  static const mode_t mask = [] {
    mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return mask;
}

// Each directory is looked at once a run.
StagingDir& PrepareStagingDir(const std::string& dir) {
  static std::unordered_map<std::string, StagingDir> dirs;
  auto [it, isNew] = dirs.try_emplace(dir);
  StagingDir& info = it->second;
  if (!isNew) return info;
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return info;
  struct stat st;
  if (fstat(fd, &st) == 0) {
    bool trusted = st.st_uid == geteuid() || st.st_uid == 0;
    bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
    info.shared = !trusted || othersWrite;
    info.newOwner = geteuid();
    // The directory's group with the setgid bit, and on file systems that
    // always give it; the runner's otherwise. Where the two differ and the
    // bit is off, the group is looked at.
    info.newGroup = st.st_gid;
    bool groupKnown = (st.st_mode & S_ISGID) != 0 || st.st_gid == getegid();
#if defined(__linux__)
    info.predictable = groupKnown && fgetxattr(fd, "system.posix_acl_default", nullptr, 0) < 0;
#else
    (void)groupKnown;
#endif
  }
  info.stale = StagedNamesIn(fd);
  return info;
}

// The killed runs' staged files of the output base in the directory.
void SweepFor(StagingDir& staging, const std::string& dir, const std::string& base) {
  auto it = staging.stale.find(base);
  if (it == staging.stale.end()) return;
  RemoveStale(AT_FDCWD, dir, it->second);
  staging.stale.erase(it);
}

// Extended attributes, the access list among them, go from the replaced
// output to the file that replaces it (set after its mode, which would
// otherwise set the list's mask).
void CopyExtendedAttributes(const std::string& from, int to) {
#if defined(__linux__)
  ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
  if (size <= 0) return;
  std::string names(static_cast<size_t>(size), '\0');
  size = ::listxattr(from.c_str(), names.data(), names.size());
  for (size_t at = 0; size > 0 && at < static_cast<size_t>(size); at = names.find('\0', at) + 1) {
    const char* name = names.c_str() + at;
    ssize_t n = ::getxattr(from.c_str(), name, nullptr, 0);
    if (n < 0) continue;
    std::string value(static_cast<size_t>(n), '\0');
    n = ::getxattr(from.c_str(), name, value.data(), value.size());
    if (n >= 0) ::fsetxattr(to, name, value.data(), static_cast<size_t>(n), 0);
  }
#else
  (void)from;
  (void)to;
#endif
}

// Creates a new staged file for base (no link followed, nothing there
// before), under a name no other program made first, and locks it. The
// directory is dirFd with name relative to it, or AT_FDCWD with dir, the
// path name begins with; the lock is kept under lockPrefix + name.
int CreateStagedFile(int dirFd, std::string_view dir, std::string_view base, std::string& name,
                     const std::string& lockPrefix = {}) {
  for (int attempt = 0; attempt < detail::kStagedNameAttempts; ++attempt) {
    name = detail::StagedName(dir, base, OwnProcessId(), attempt);
    int fd =
        ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      HoldStaged(lockPrefix + name, fd);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

// The staged file is made new (no link followed, nothing there before) and
// handed over open: nothing opens it again by its name, so no other writer
// in the directory can swap it for a link in between. It takes the mode,
// owner, group and extended attributes of the output it will replace, where
// the process may set them (never the set-user-ID and set-group-ID bits); a
// new output gets what the umask gives.
FileHandle CreateStagedAt(std::string path, HostPath& temp, const NameLook* given = nullptr) {
  struct stat st;
  Look looked = Look::kNone;
  if (given && given->kind == NameLook::kFile) {
    st = {};
    st.st_mode = S_IFREG | static_cast<mode_t>(given->mode);
    st.st_uid = static_cast<uid_t>(given->owner);
    st.st_gid = static_cast<gid_t>(given->group);
    looked = Look::kFound;
  } else if (given && given->kind == NameLook::kAbsent) {
    looked = Look::kAbsent;
  } else {
    path = FollowLinks(std::move(path), &st, &looked);
  }
  if (path.empty() || path.back() == '/') return Failed(kNoFile, path.empty() ? ENOENT : EISDIR);
  bool replaces = looked == Look::kNone ? stat(path.c_str(), &st) == 0 : looked == Look::kFound;
  if (replaces) {
    if (!S_ISREG(st.st_mode)) return NotAFile(kNoFile, st);
    if (!(st.st_mode & S_IWUSR)) return ReadOnly(kNoFile);
  }
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (HasWildcard(base)) return Wildcard(kNoFile);
  StagingDir& staging = PrepareStagingDir(dir);
  SweepFor(staging, dir, base);
  if (detail::InjectedFault(FaultKind::kOpen)) return Failed(kNoFile, EACCES);
  std::string name;
  int fd = CreateStagedFile(AT_FDCWD, dir, base, name);
  if (fd < 0) {
    if (errno == EACCES && replaces && access(path.c_str(), W_OK) == 0) {
      NoteFailure(
          "the directory cannot be written, and an output is replaced whole through a "
          "new file beside it");
      return kNoFile;
    }
    return Failed(kNoFile);
  }
  // The file is looked at for its identity in a shared directory, and for
  // its mode and owner where they cannot be known without.
  struct stat made {};
  bool known = false;
  if (staging.shared || (replaces && !staging.predictable)) {
    known = fstat(fd, &made) == 0;
  } else if (replaces) {
    made.st_mode = S_IFREG | (0666 & ~ProcessUmask());
    made.st_uid = staging.newOwner;
    made.st_gid = staging.newGroup;
    known = true;
  }
  temp.device = temp.inode = 0;  // no identity: the output is looked at once renamed
  if (known && staging.shared) {
    temp.device = static_cast<uint64_t>(made.st_dev);
    temp.inode = static_cast<uint64_t>(made.st_ino);
  }
  if (replaces) {
    // The replaced output's mode, owner and group, where they differ.
    mode_t mode = st.st_mode & 01777;
    if (!known || (made.st_mode & 07777) != mode) fchmod(fd, mode);
    if ((!known || st.st_uid != made.st_uid || st.st_gid != made.st_gid) &&
        fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0)
      errno = 0;  // another owner cannot be given: the file stays the runner's
    CopyExtendedAttributes(path, fd);
  }
  gCaseIndex.Added(name);
  temp.path = std::move(name);
  return fd;
}

// The output a staged file was made for: NAME in the staged file's own
// directory.
std::string StagedTarget(const std::string& tempPath) {
  size_t slash = tempPath.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::string_view name = std::string_view(tempPath).substr(start);
  unsigned long pid = 0;
  std::string_view base;
  if (!detail::StagedProcess(name, pid, &base)) return {};
  return tempPath.substr(0, start) + std::string(base);
}

// True when name is the staged file itself, not a file or link another
// program put in its place: by its identity where that was taken, else a
// file at least (no link, which a later run would follow).
bool IsOwnStaged(const std::string& name, const HostPath& temp) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return temp.inode == 0 || (static_cast<uint64_t>(st.st_dev) == temp.device &&
                             static_cast<uint64_t>(st.st_ino) == temp.inode);
}

// A copy of the old output under a staged name, where no second link to it
// can be made; empty when it cannot be made either (the reason noted).
HostPath CopyOld(const std::string& dir, const std::string& base, const std::string& path,
                 const struct stat& old) {
  int from = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (from < 0) return Failed(HostPath{});
  std::string name;
  int to = CreateStagedFile(AT_FDCWD, dir, base, name);
  bool ok = to >= 0;
  char buffer[65536];
  while (ok) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (ok && detail::InjectedFault(FaultKind::kWrite)) {
      errno = ENOSPC;  // as a full disk refuses the copy
      ok = false;
    }
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
      ok = w > 0 || (w < 0 && errno == EINTR);
      if (w > 0) done += w;
    }
  }
  int error = errno;
  struct stat made {};
  ok = ok && fstat(to, &made) == 0;
  if (ok) {
    fchmod(to, old.st_mode & 01777);
    if (fchown(to, old.st_uid, old.st_gid) != 0) errno = 0;
  }
  ::close(from);
  // A copy whose close reports a failed write is no copy to put back.
  if (to >= 0 && ::close(to) != 0 && ok) {
    error = errno;
    ok = false;
  }
  if (!ok) {
    if (to >= 0) {
      ::unlink(name.c_str());
      ReleaseStaged(name);
    }
    return Failed(HostPath{}, error);
  }
  gCaseIndex.Added(name);
  return HostPath{name, static_cast<uint64_t>(made.st_dev), static_cast<uint64_t>(made.st_ino)};
}

// A second name for the old output path while it is replaced, so that it can
// be put back: a hard link to it, or, on a file system that gives none (or
// has no room for one), a copy. Locked as a staged file is, so that no other
// run takes it for a killed run's. Empty when neither can be made (the
// reason noted).
HostPath KeepOld(const std::string& path, const struct stat& old, bool links) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
  for (int attempt = 0; attempt < detail::kStagedNameAttempts; ++attempt) {
    std::string name = detail::StagedName(dir, base, OwnProcessId(), attempt);
    int linked = links ? ::link(path.c_str(), name.c_str()) : (errno = EPERM, -1);
    if (linked == 0) {
      int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        HoldStaged(name, fd);
        ::close(fd);
      }
      gCaseIndex.Added(name);
      return HostPath{name, static_cast<uint64_t>(old.st_dev), static_cast<uint64_t>(old.st_ino)};
    }
    if (errno != EEXIST) break;
  }
  return CopyOld(dir, base, path, old);
}

// Removes the second name of an old output once it is not needed.
void DropKept(const HostPath& kept) {
  if (kept.path.empty()) return;
  if (IsOwnStaged(kept.path, kept) && ::unlink(kept.path.c_str()) == 0)
    gCaseIndex.Removed(kept.path);
  ReleaseStaged(kept.path);
}

// Puts the old output back under path from its second name; true when path
// holds it again. What another program put under the second name in between
// is not left at path.
bool PutBack(const HostPath& kept, const std::string& path) {
  if (kept.path.empty() || !IsOwnStaged(kept.path, kept)) return false;
  if (::rename(kept.path.c_str(), path.c_str()) != 0) return false;
  gCaseIndex.Renamed(kept.path, path);
  ReleaseStaged(kept.path);
  if (IsOwnStaged(path, kept)) return true;
  ::unlink(path.c_str());
  gCaseIndex.Removed(path);
  return false;
}

constexpr char kReplacedStaged[] =
    "another program replaced the staged file in the directory; the output is not replaced";

// The old output while a commit replaces it. kept is a name that holds it
// until the commit is sure, locked as staged files are: the staged file's
// own name when the two were exchanged, or else a second link or a copy
// (whose identity kept then carries).
struct OldOutput {
  bool had = false;
  bool exchanged = false;
  HostPath kept;
};

// Replaces path with the staged file by exchanging the two names in one
// step, so the old output stands under the staged file's name until the
// caller is sure of the commit, and no file is removed on the way. False
// with old.had clear where there is no old output or the file system cannot
// exchange names (the caller then renames); false with old.had set when the
// exchange failed (the reason noted).
bool ExchangeOver(const HostPath& temp, const std::string& path, OldOutput& old, bool links) {
#ifdef RENAME_EXCHANGE
  if (!links) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Locked before it moves, so that no other run takes it for a killed one's.
  int lock = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock);
    lock = -1;
  }
  bool injected = detail::InjectedFault(FaultKind::kRename);
  if (injected ||
      ::renameat2(AT_FDCWD, temp.path.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
    int error = injected ? EACCES : errno;
    if (lock >= 0) ::close(lock);
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) return false;
    old.had = true;
    return Failed(false, error);
  }
  ReleaseStaged(temp.path);  // the new file's lock: it is the output now
  if (lock >= 0) gStagedLocks[temp.path] = lock;
  old = {
      true, true, {temp.path, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}};
  return true;
#else
  (void)temp;
  (void)path;
  (void)old;
  (void)links;
  return false;
#endif
}

// Which file stands at path once exchanges that another program may race
// are done: the staged name and path are exchanged until path holds want (or
// also, when given), for a tenth of a second at most (the other program
// may hold the file under a name of its own meanwhile).
enum class Settled { kWanted, kAlso, kNeither };
Settled Settle(const std::string& staged, const std::string& path, const HostPath& want,
               const HostPath* also) {
  for (int round = 0;; ++round) {
    if (IsOwnStaged(path, want)) return Settled::kWanted;
    if (also && IsOwnStaged(path, *also)) return Settled::kAlso;
#ifdef RENAME_EXCHANGE
    if (round == 100) return Settled::kNeither;
    if (round >= 8) {
      struct timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
    }
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0 &&
        errno != ENOENT)
      return Settled::kNeither;
#else
    (void)staged;
    (void)round;
    return Settled::kNeither;
#endif
  }
}

// Removes the staged name once it holds file (the new one, given up).
void RemoveIfHolds(const std::string& staged, const HostPath& file) {
  if (IsOwnStaged(staged, file) && ::unlink(staged.c_str()) == 0) gCaseIndex.Removed(staged);
}

// Puts the old output back at path after a commit that cannot stand: by a
// second exchange, or from its second name. True when path holds it again;
// what another program put under the staged name is not left at path.
bool PutBack(const OldOutput& old, const HostPath& temp, const std::string& path) {
  if (!old.exchanged) return PutBack(old.kept, path);
  if (Settle(old.kept.path, path, old.kept, nullptr) != Settled::kWanted) return false;
  ReleaseStaged(old.kept.path);
  RemoveIfHolds(old.kept.path, temp);
  return true;
}

// The commit is sure: the old output's name of the meantime goes.
void DropOld(const OldOutput& old) {
  if (old.had) DropKept(old.kept);
}

// What stands at an output's name after a commit that failed there: the old
// output put back, or nothing where there was none. The note says which,
// truly.
void UndoCommit(const OldOutput& old, const HostPath& temp, const std::string& path) {
  if (!old.had) {
    ::unlink(path.c_str());
    gCaseIndex.Removed(path);
    NoteFailure(kReplacedStaged);
  } else if (PutBack(old, temp, path)) {
    NoteFailure(kReplacedStaged);
  } else if (!old.kept.path.empty() && IsOwnStaged(old.kept.path, old.kept)) {
    NoteFailure(
        "another program replaced the staged file in the directory, and the old output could "
        "not be put back: it is kept as " +
        old.kept.path);
  } else {
    NoteFailure(
        "another program moved the staged file and the old output in the directory; the "
        "output is neither");
  }
  // No link another program put there is left as the output for a later run
  // to follow.
  if (!IsOwnStaged(path, HostPath{}) && ::unlink(path.c_str()) == 0) gCaseIndex.Removed(path);
}

// After the exchange of a staged file with its output: true when the output
// is the new file (another program's exchanges of the staged name settled);
// false, noted, when it is the old one again or neither.
bool SettleCommit(const OldOutput& old, const HostPath& temp, const std::string& path) {
  switch (Settle(temp.path, path, temp, &old.kept)) {
    case Settled::kWanted:
      return true;
    case Settled::kAlso:
      ReleaseStaged(old.kept.path);
      RemoveIfHolds(old.kept.path, temp);
      NoteFailure(kReplacedStaged);
      return false;
    default:
      UndoCommit(old, temp, path);
      return false;
  }
}

// The old output at path moved aside for the staged file temp: exchanged
// with it, the commit then done (kCommitted) or, noted, undone (kFailed, as
// for an exchange that failed); else given a second name, a link or a copy,
// for the caller's rename (kToRename; old.had clear when there was no old
// output), or, noted, not (kNotKept).
enum class Aside { kCommitted, kFailed, kToRename, kNotKept };
Aside PutOldAside(const HostPath& temp, const std::string& path, OldOutput& old, bool links) {
  if (ExchangeOver(temp, path, old, links))
    return SettleCommit(old, temp, path) ? Aside::kCommitted : Aside::kFailed;
  if (old.had) return Aside::kFailed;  // the exchange failed
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    old = {true, false, KeepOld(path, st, links)};
    if (old.kept.path.empty()) return Aside::kNotKept;
  }
  return Aside::kToRename;
}

// The name a staged file was made for: NAME beside it, where the output's
// links were followed when it was made.
std::string CommitTarget(const HostPath& temp, std::string path) {
  if (std::string made = StagedTarget(temp.path); !made.empty()) return made;
  return FollowLinks(std::move(path));
}

// The staged file goes to the name it was made for. In a shared directory
// it is looked at before, the output after, and the old output stands under
// another name meantime (exchanged with the staged file where the file
// system can, else a second link or a copy: old, when the caller keeps it
// for a pair; a commit of its own otherwise), so that what another program
// put under the staged name never stays as the output and never costs the
// old one. Elsewhere only the runner's programs touch the names; the
// output is looked at once renamed, to be sure it is a file and no link.
bool CommitStagedAt(const HostPath& temp, std::string path, OldOutput* old = nullptr) {
  path = CommitTarget(temp, std::move(path));
  if (path.empty()) return Failed(false, ENOENT);
  bool shared = temp.inode != 0;
  OldOutput own;
  OldOutput& was = old ? *old : own;
  auto finish = [&](bool ok) {
    if (!old && ok) DropOld(own);
    if (!old && !ok && own.had && !own.exchanged) DropKept(own.kept);
    return ok;
  };
  if (shared && !IsOwnStaged(temp.path, temp)) {
    NoteFailure(kReplacedStaged);
    return false;
  }
  if (shared && !old) {
    switch (PutOldAside(temp, path, own, !detail::InjectedFault(FaultKind::kLink))) {
      case Aside::kCommitted:
        return finish(true);
      case Aside::kToRename:
        break;
      default:
        return false;
    }
  }
  if (detail::InjectedFault(FaultKind::kRename)) return finish(Failed(false, EACCES));
  if (::rename(temp.path.c_str(), path.c_str()) != 0) return finish(Failed(false));
  gCaseIndex.Renamed(temp.path, path);
  ReleaseStaged(temp.path);
  if (!IsOwnStaged(path, temp)) {  // swapped between the look and the rename
    UndoCommit(shared ? was : OldOutput{}, temp, path);
    return finish(false);
  }
  return finish(true);
}

bool IdentityOf(const std::string& path, uint64_t& device, uint64_t& inode) {
  struct stat st;
  if (path.empty()) return Failed(false, ENOENT);
  if (stat(path.c_str(), &st) != 0) return Failed(false);
  device = static_cast<uint64_t>(st.st_dev);
  inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

}  // namespace

FileHandle CreateStaged(std::string_view target, HostPath& temp) {
  return HasWildcard(target) ? Wildcard(kNoFile) : CreateStagedAt(Resolve(target), temp);
}
FileHandle CreateStaged(const HostPath& target, HostPath& temp, const NameLook* look) {
  return CreateStagedAt(target.path, temp, look);
}

bool CommitStaged(const HostPath& temp, std::string_view target) {
  return CommitStagedAt(temp, Resolve(target));
}
bool CommitStaged(const HostPath& temp, const HostPath& target) {
  return CommitStagedAt(temp, target.path);
}

void DiscardStaged(const HostPath& temp) {
  if (temp.path.empty()) return;
  if (::unlink(temp.path.c_str()) == 0) gCaseIndex.Removed(temp.path);
  ReleaseStaged(temp.path);
}

// The pair is committed under a lock on the first output's directory, held
// only for the two renames, so two runs on the same pair commit one after the
// other and never mix their files. The first output's old file stands under
// another name until the second rename has worked (exchanged with the new
// one where the file system can, else a second link, else a copy) and is put
// back when it fails; when it cannot be kept, nothing is renamed.
bool CommitStagedPair(const HostPath& tempA, std::string_view targetA, const HostPath& tempB,
                      std::string_view targetB, bool& secondFailed) {
  secondFailed = false;
  std::string a = CommitTarget(tempA, Resolve(targetA));
  if (a.empty()) return Failed(false, ENOENT);
  size_t slash = a.rfind('/');
  std::string dir = slash == std::string::npos ? "" : a.substr(0, slash + 1);
  int lock = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (lock >= 0 && ::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct CloseLock {
    int fd;
    ~CloseLock() {
      if (fd >= 0) ::close(fd);  // the lock goes with it
    }
  } closeLock{lock};
  // The first staged file's identity, for the exchange: as it was made in a
  // shared directory, else as it stands now (a file, no link).
  HostPath ownA = tempA;
  struct stat made;
  if (ownA.inode == 0 && lstat(tempA.path.c_str(), &made) == 0 && S_ISREG(made.st_mode)) {
    ownA.device = static_cast<uint64_t>(made.st_dev);
    ownA.inode = static_cast<uint64_t>(made.st_ino);
  }
  if (ownA.inode == 0 || !IsOwnStaged(tempA.path, ownA)) {
    NoteFailure(kReplacedStaged);
    return false;
  }
  OldOutput old;
  switch (PutOldAside(ownA, a, old, !detail::InjectedFault(FaultKind::kLink))) {
    case Aside::kCommitted:
      break;
    case Aside::kFailed:
      return false;
    case Aside::kNotKept:
      NoteFailure("the old " + a.substr(slash + 1) +
                  " cannot be kept while the pair is replaced: " + LastErrorText());
      return false;
    case Aside::kToRename:
      if (!CommitStagedAt(tempA, a, &old)) {
        if (old.had) DropKept(old.kept);
        return false;
      }
      break;
  }
  if (CommitStaged(tempB, targetB)) {
    DropOld(old);
    return true;
  }
  secondFailed = true;
  std::string reason = LastErrorText();  // the second rename's, kept over what follows
  if (!old.had) {
    ::unlink(a.c_str());  // there was no first output before the run
    gCaseIndex.Removed(a);
  } else if (!PutBack(old, ownA, a)) {
    bool kept = IsOwnStaged(old.kept.path, old.kept);
    NoteFailure(reason + (kept ? "; the old first output is kept as " + old.kept.path
                               : "; another program moved the old first output"));
    if (!IsOwnStaged(a, HostPath{}) && ::unlink(a.c_str()) == 0) gCaseIndex.Removed(a);
    return false;  // its other name stays: the old file is there alone
  }
  NoteFailure(reason);
  return false;
}

const std::tm* detail::LocalTime(std::time_t t) {
  // localtime would read the zone's file again at every call; the zone is
  // read once, and localtime_r keeps to it.
  [[maybe_unused]] static const bool zone = (tzset(), true);
  static std::tm tm;
  return localtime_r(&t, &tm);
}

std::vector<std::string> NativeArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// ---- Trees written below a directory --------------------------------------

bool DirHandle::Open() const { return fd >= 0; }

DirHandle OpenDirectory(const std::string& path) {
  DirHandle dir;
  dir.path = path;
  dir.fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd < 0) Failed(0);
  return dir;
}

DirHandle MakeDirectoryIn(const DirHandle& parent, std::string_view name) {
  DirHandle dir;
  std::string n(name);
  dir.path = parent.path.empty() ? n : parent.path + "/" + n;
  if (::mkdirat(parent.fd, n.c_str(), 0777) != 0 && errno != EEXIST) {
    Failed(0);
    return dir;
  }
  // What stands under the name now is opened only as a directory and only
  // when it is no link.
  dir.fd = ::openat(parent.fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir.fd < 0) Failed(0);
  return dir;
}

FileHandle OpenFileIn(const DirHandle& dir, std::string_view name) {
  if (name.empty()) return Failed(kNoFile, ENOENT);
  if (detail::InjectedFault(FaultKind::kOpen)) return Failed(kNoFile, EACCES);
  return TakeForReading(::openat(dir.fd, std::string(name).c_str(), kReadFlags));
}

void CloseDirectory(DirHandle& dir) {
  if (dir.fd >= 0) ::close(dir.fd);
  dir.fd = kNoFile;
}

EntryKind EntryKindIn(const DirHandle& dir, std::string_view name) {
  struct stat st;
  if (::fstatat(dir.fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return EntryKind::kNone;
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  return S_ISREG(st.st_mode) ? EntryKind::kFile : EntryKind::kOther;
}

namespace {

// The killed runs' staged files of name in a directory a tree is written
// below (its names read once a run).
void SweepIn(const DirHandle& dir, std::string_view name) {
  static std::unordered_map<std::string, StaleNames> dirs;
  auto [it, isNew] = dirs.try_emplace(dir.path);
  if (isNew) it->second = StagedNamesIn(::openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto found = it->second.find(std::string(name));
  if (found == it->second.end()) return;
  RemoveStale(dir.fd, "", found->second);
  it->second.erase(found);
}

std::string InDir(const DirHandle& dir, const std::string& name) { return dir.path + "/" + name; }

}  // namespace

FileHandle CreateStagedIn(const DirHandle& dir, std::string_view name, std::string& tempName) {
  if (detail::InjectedFault(FaultKind::kOpen)) return Failed(kNoFile, EACCES);
  SweepIn(dir, name);
  int fd = CreateStagedFile(dir.fd, "", name, tempName, InDir(dir, ""));
  return fd >= 0 ? fd : Failed(kNoFile);
}

Commit CommitStagedIn(const DirHandle& dir, const std::string& tempName, std::string_view name,
                      bool replace) {
  if (detail::InjectedFault(FaultKind::kRename)) return Failed(Commit::kFailed, EACCES);
  std::string to(name);
  // A directory under the name is not replaced: the rename fails on it.
  int r;
#ifdef RENAME_NOREPLACE
  r = replace ? ::renameat(dir.fd, tempName.c_str(), dir.fd, to.c_str())
              : ::renameat2(dir.fd, tempName.c_str(), dir.fd, to.c_str(), RENAME_NOREPLACE);
  if (r != 0 && !replace && errno == EINVAL) {  // a file system without the flag
#else
  {
#endif
    if (!replace && EntryKindIn(dir, name) != EntryKind::kNone) return Commit::kExists;
    r = ::renameat(dir.fd, tempName.c_str(), dir.fd, to.c_str());
  }
  if (r == 0) {
    ReleaseStaged(InDir(dir, tempName));
    return Commit::kDone;
  }
  return errno == EEXIST ? Commit::kExists : Failed(Commit::kFailed);
}

void DiscardStagedIn(const DirHandle& dir, const std::string& tempName) {
  ::unlinkat(dir.fd, tempName.c_str(), 0);
  ReleaseStaged(InDir(dir, tempName));
}

void SetFileTimeIn(const DirHandle& dir, std::string_view name, int64_t seconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ::utimensat(dir.fd, std::string(name).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

FileHandle CreateUnnamedIn(const DirHandle& dir, std::string_view name, bool& unsupported) {
  unsupported = false;
  if (detail::InjectedFault(FaultKind::kOpen)) return Failed(kNoFile, EACCES);
#ifdef O_TMPFILE
  // The file is named through its entry under /proc.
  static const bool kNamable = ::access("/proc/self/fd", X_OK) == 0;
  if (kNamable) {
    SweepIn(dir, name);
    int fd = ::openat(dir.fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    // A file system without unnamed files says so; anything else fails.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Failed(kNoFile);
  }
#else
  (void)dir;
  (void)name;
#endif
  unsupported = true;
  return kNoFile;
}

Commit NameUnnamedIn(const DirHandle& dir, FileHandle file, std::string_view name,
                     int64_t seconds) {
  if (detail::InjectedFault(FaultKind::kRename)) return Failed(Commit::kFailed, EACCES);
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  if (::futimens(file, times) != 0) return Failed(Commit::kFailed);
  // Linked by the open file itself where the system lets this process
  // (an empty path: a privilege, or a newer system), else by the file's
  // entry under /proc; which one works is found once.
  std::string to(name);
  static bool byHandle = true;
  if (byHandle) {
    if (::linkat(file, "", dir.fd, to.c_str(), AT_EMPTY_PATH) == 0) return Commit::kDone;
    if (errno == EEXIST) return Commit::kExists;
    if (errno != EPERM && errno != ENOENT && errno != EINVAL) return Failed(Commit::kFailed);
    byHandle = false;
  }
  std::string open = "/proc/self/fd/" + std::to_string(file);
  if (::linkat(AT_FDCWD, open.c_str(), dir.fd, to.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return Commit::kDone;
  return errno == EEXIST ? Commit::kExists : Failed(Commit::kFailed);
}

bool GetAttributes(std::string_view name, uint8_t& attr) {
  if (HasWildcard(name)) return Wildcard(false);
  std::string path = Resolve(name);
  if (path.empty()) return Failed(false, ENOENT);
  return AttributesOf(path, BaseName(path), attr);
}

std::string HostSpelling(std::string_view name) { return Resolve(name); }

std::string BuildFileSpelling(std::string_view path) { return std::string(path); }

std::string NativePath(std::string_view typed) { return std::string(typed); }

std::string ExpandPath(std::string_view name) {
  std::string path = HostForm(name);
  if (path.empty() || path[0] != '/') {
    char* buf = getcwd(nullptr, 0);  // as long as the working directory is
    std::string cwd = buf ? buf : "/";
    std::free(buf);
    path = path.empty() ? cwd : JoinPath(cwd, path);
  }
  bool trailing = path.back() == '/';
  std::vector<std::string_view> parts;
  std::string_view rest = path;
  while (!rest.empty()) {
    size_t j = rest.find('/');
    std::string_view comp = rest.substr(0, j);
    rest = j == std::string_view::npos ? std::string_view() : rest.substr(j + 1);
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(comp);
  }
  std::string out;
  for (auto p : parts) {
    out += '/';
    out += p;
  }
  if (out.empty() || trailing) out += "/";
  for (char& c : out) c = UpperChar(c);
  return out;
}

// ---- Directory search ---------------------------------------------------

FileHandle OpenFoundFile(const DirEntry& entry) {
  if (entry.attr & kDirectory) return Failed(kNoFile, EISDIR);  // DOS opens files only
  if (detail::InjectedFault(FaultKind::kOpen)) return Failed(kNoFile, EACCES);
  int fd = ::open(entry.path.path.c_str(), kReadFlags);
  if (fd < 0) return Failed(kNoFile);
  gOpenedFiles[fd] = {entry.size};
  return fd;
}

std::vector<DirEntry> FindFiles(std::string_view wildcardPath, uint8_t attrMask) {
  std::string form = HostForm(wildcardPath);
  size_t slash = form.rfind('/');
  std::string dir = slash == std::string::npos ? "" : form.substr(0, slash + 1);
  std::string pattern = slash == std::string::npos ? form : form.substr(slash + 1);
  return FindFiles(HostPath{dir.empty() ? "" : Resolve(dir)}, pattern, attrMask);
}

std::vector<DirEntry> FindFiles(const HostPath& dir, std::string_view pattern, uint8_t attrMask,
                                bool* unreadable) {
  std::vector<DirEntry> found;
  if (unreadable) *unreadable = false;
  if (pattern.empty()) return found;
  const std::string& hostDir = dir.path;
  DIR* d = opendir(hostDir.empty() ? "." : hostDir.c_str());
  if (!d) {
    Failed(0);
    if (unreadable) *unreadable = true;
    return found;
  }
  for (;;) {
    errno = 0;
    dirent* e = readdir(d);
    if (!e) {
      if (int err = errno; err != 0) {
        Failed(0, err);
        if (unreadable) *unreadable = true;
      }
      break;
    }
    std::string name = e->d_name;
    if (!DosPatternMatch(pattern, name)) continue;
    DirEntry entry;
    entry.path.path = JoinPath(hostDir, name);
    // Looked at within the directory already open: no walk of the path.
    struct stat st;
    if (fstatat(dirfd(d), name.c_str(), &st, 0) != 0) {
      Failed(0);  // follows links; broken ones fail
      continue;
    }
    if (!AttributesFrom(st, name, entry.attr)) continue;
    if (!detail::PassesMask(entry.attr, attrMask)) continue;
    entry.name = std::move(name);
    entry.device = static_cast<uint64_t>(st.st_dev);
    entry.inode = static_cast<uint64_t>(st.st_ino);
    entry.size = static_cast<int64_t>(st.st_size);
    found.push_back(std::move(entry));
  }
  closedir(d);
  detail::SortByName(found);
  return found;
}

bool FileIdentity(std::string_view name, uint64_t& device, uint64_t& inode) {
  return IdentityOf(Resolve(name), device, inode);
}
bool FileIdentity(const HostPath& path, uint64_t& device, uint64_t& inode) {
  return IdentityOf(path.path, device, inode);
}

bool OpenFileIdentity(FileHandle file, uint64_t& device, uint64_t& inode) {
  struct stat st;
  if (::fstat(file, &st) != 0) return false;
  device = static_cast<uint64_t>(st.st_dev);
  inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

HostPath WorkingDirectoryFile(std::string_view name, NameLook* look) {
  std::string exact(name);
  NameLook seen;
  struct stat st;
  if (!exact.empty() && lstat(exact.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode))
      seen = {NameLook::kFile,
              static_cast<uint64_t>(st.st_dev),
              static_cast<uint64_t>(st.st_ino),
              static_cast<uint32_t>(st.st_mode & 07777),
              static_cast<uint32_t>(st.st_uid),
              static_cast<uint32_t>(st.st_gid)};
    if (look) *look = seen;
    return {exact};
  }
  std::string match = exact.empty() ? std::string() : gCaseIndex.Find("", name);
  if (match.empty() && !exact.empty()) seen.kind = NameLook::kAbsent;
  if (look) *look = seen;
  return {match.empty() ? exact : match};
}

// ---- Diagnostics --------------------------------------------------------

void* AllocateTable(size_t bytes) {
  constexpr size_t kLargePage = size_t{2} << 20;
  if (bytes < kLargePage) return std::malloc(bytes);
  size_t whole = (bytes + kLargePage - 1) / kLargePage * kLargePage;
  void* table = std::aligned_alloc(kLargePage, whole);
#if defined(MADV_HUGEPAGE)
  if (table) ::madvise(table, whole, MADV_HUGEPAGE);  // a hint: without large pages, small ones
#endif
  return table;
}

bool DiagnosticsAreTerminal() { return ::isatty(2) != 0; }

int ProcessId() { return static_cast<int>(::getpid()); }

std::string ProgramBeside(std::string_view name) {
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string(name);
  std::string path(self, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(name)
                                    : path.substr(0, slash + 1) + std::string(name);
}

bool RunInPlace(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  NoteFailure(std::strerror(errno));
  return false;
}

namespace detail {

void WriteStandardError(std::string_view text) { WriteStandard(2, text); }

// One file, pipe or terminal: the same device and inode.
bool StandardStreamsShareTarget() {
  struct stat out, err;
  return fstat(1, &out) == 0 && fstat(2, &err) == 0 && out.st_dev == err.st_dev &&
         out.st_ino == err.st_ino;
}

}  // namespace detail

// ---- Interruption -------------------------------------------------------

namespace {

volatile std::sig_atomic_t gInterrupted = 0;
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t kSignalCount = std::size(kInterruptSignals);
struct sigaction gSavedActions[kSignalCount];
bool gWatching = false;

void NoteInterrupt(int) { gInterrupted = 1; }

}  // namespace

// A signal that was ignored when the watch began (as in a background job)
// stays ignored; at the end the handlers in place before come back.
void WatchInterrupts(bool on) {
  if (!on && detail::OwnProcess()) return;  // the handlers stay until the process ends
  gInterrupted = 0;
  if (on == gWatching) return;
  gWatching = on;
  for (size_t i = 0; i < kSignalCount; ++i) {
    int sig = kInterruptSignals[i];
    if (!on) {
      sigaction(sig, &gSavedActions[i], nullptr);
      continue;
    }
    sigaction(sig, nullptr, &gSavedActions[i]);
    if (gSavedActions[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = NoteInterrupt;
    sigaction(sig, &action, nullptr);
  }
}

bool Interrupted() { return gInterrupted != 0; }

}  // namespace host
