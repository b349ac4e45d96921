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
// creates, renames and deletes keep the listing right; a listing whose
// directory changed otherwise (its time of last change differs from the one
// noted) is read again.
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
  static bool StatDir(const std::string& dir, DirKey& key, timespec& changed) {
    struct stat st;
    if (stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return false;
    key = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    changed = st.st_mtim;
    return true;
  }

  // The tool's own change in dir: removed gone, added there (either may be
  // empty).
  void Update(const std::string& dir, const std::string& removed, const std::string& added) {
    if (dirs_.empty()) return;  // no listing to keep right
    DirKey key;
    timespec changed;
    if (!StatDir(dir, key, changed)) return;
    auto it = dirs_.find(key);
    if (it == dirs_.end()) return;
    if (!removed.empty()) it->second.names[UpperAscii(removed)].erase(removed);
    if (!added.empty()) it->second.names[UpperAscii(added)].insert(added);
    it->second.changed = changed;  // the change is this tool's own
  }

  Listing* Read(const std::string& dir) {
    DirKey key;
    timespec changed;
    if (!StatDir(dir, key, changed)) return nullptr;
    auto it = dirs_.find(key);
    if (it != dirs_.end() && Same(it->second.changed, changed)) return &it->second;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return nullptr;
    Listing& listing = dirs_[key];
    listing.names.clear();
    listing.changed = changed;
    while (dirent* e = readdir(d)) listing.names[UpperAscii(e->d_name)].insert(e->d_name);
    closedir(d);
    return &listing;
  }

  std::unordered_map<DirKey, Listing, KeyHash> dirs_;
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

void WriteStandardOutput(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(1, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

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

void CloseFile(FileHandle f) {
  if (f < 0) return;
  gOpenedFiles.erase(f);
  ::close(f);
}

int64_t ReadFile(FileHandle f, void* buffer, size_t count) {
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
  return ::ftruncate(f, static_cast<off_t>(size)) == 0;
}

bool LockFile(FileHandle f, bool exclusive) {
  for (;;) {
    if (::flock(f, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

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

// What a run knows of a directory it stages outputs in, from one look at it.
// shared: a user other than the runner and root may rename what lies there
// (the directory is another user's, or others may write it without the
// sticky bit). There the staged file's identity is taken when it is made
// and compared before and after its rename. Elsewhere only the runner's own
// programs can touch its name, and they can change the file itself as well;
// the output is looked at after the rename alone, to be sure it is a file
// and no link that a later run would follow. predictable: a new file there
// gets 0666 less the umask, the runner as owner and the directory's group
// (which is the runner's unless the directory has the setgid bit; no default
// access list), so its mode and owner are known without a look.
struct StagingDir {
  bool shared = true;
  bool predictable = false;
  uid_t newOwner = 0;
  gid_t newGroup = 0;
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

// The temporary files of runs that were killed are removed by the next run
// that stages an output in their directory: their names carry the process
// (".NAME.PID-N.tmp"), and a process that no longer exists owns none. Each
// directory is looked at once a run.
const StagingDir& PrepareStagingDir(const std::string& dir) {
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
  DIR* d = fdopendir(fd);
  if (!d) {
    ::close(fd);
    return info;
  }
  while (dirent* e = readdir(d)) {
    unsigned long pid = 0;
    if (!detail::StagedProcess(e->d_name, pid) || pid == OwnProcessId()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // alive, or not ours
    std::string path = dir + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0)
      gCaseIndex.Removed(path);
  }
  closedir(d);
  return info;
}

// The staged file is made new (no link followed, nothing there before) and
// handed over open: nothing opens it again by its name, so no other writer
// in the directory can swap it for a link in between. It takes the mode,
// owner and group of the output it will replace, where the process may set
// them; a new output gets what the umask gives.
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
  const StagingDir& staging = PrepareStagingDir(dir);
  if (detail::InjectedFault(FaultKind::kOpen)) return Failed(kNoFile, EACCES);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = detail::StagedName(dir, base, OwnProcessId());
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // The file is looked at for its identity in a shared directory, and
      // for its mode and owner where they cannot be known without.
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
        if (!known || (made.st_mode & 07777) != (st.st_mode & 07777))
          fchmod(fd, st.st_mode & 07777);
        if ((!known || st.st_uid != made.st_uid || st.st_gid != made.st_gid) &&
            fchown(fd, st.st_uid, st.st_gid) != 0 &&
            fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0)
          errno = 0;  // another owner cannot be given: the file stays the runner's
      }
      gCaseIndex.Added(name);
      temp.path = std::move(name);
      return fd;
    }
    if (errno == EACCES && replaces && access(path.c_str(), W_OK) == 0) {
      NoteFailure(
          "the directory cannot be written, and an output is replaced whole through a "
          "new file beside it");
      return kNoFile;
    }
    if (errno != EEXIST) return Failed(kNoFile);
  }
  return Failed(kNoFile, EEXIST);
}

// The output a staged file was made for: NAME in the staged file's own
// directory.
std::string StagedTarget(const std::string& tempPath) {
  size_t slash = tempPath.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::string_view name = std::string_view(tempPath).substr(start);
  unsigned long pid = 0;
  if (!detail::StagedProcess(name, pid)) return {};
  size_t dot = name.rfind('.', name.rfind('-'));  // the one before PID
  return tempPath.substr(0, start) + std::string(name.substr(1, dot - 1));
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

constexpr char kReplacedStaged[] =
    "another program replaced the staged file in the directory; the output is not replaced";

// The staged file is looked at before the rename where its identity was
// taken, and the output after it: what another writer in the directory put
// under its name (a link out of the directory) is never left as the output.
// It goes to the name it was made for, beside it, where the output's links
// were followed when it was made.
bool CommitStagedAt(const HostPath& temp, std::string path) {
  if (std::string made = StagedTarget(temp.path); !made.empty())
    path = std::move(made);
  else
    path = FollowLinks(std::move(path));
  if (path.empty()) return Failed(false, ENOENT);
  if (temp.inode != 0 && !IsOwnStaged(temp.path, temp)) {
    NoteFailure(kReplacedStaged);
    return false;
  }
  if (detail::InjectedFault(FaultKind::kRename)) return Failed(false, EACCES);
  if (::rename(temp.path.c_str(), path.c_str()) != 0) return Failed(false);
  gCaseIndex.Renamed(temp.path, path);
  if (!IsOwnStaged(path, temp)) {  // swapped between the look and the rename
    ::unlink(path.c_str());
    gCaseIndex.Removed(path);
    NoteFailure(kReplacedStaged);
    return false;
  }
  return true;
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
  if (!temp.path.empty() && ::unlink(temp.path.c_str()) == 0) gCaseIndex.Removed(temp.path);
}

// The pair is committed under a lock on the first output's directory, held
// only for the two renames, so two runs on the same pair commit one after the
// other and never mix their files. The first output's old file is kept under
// a staged name (a second link) until the second rename has worked, and is
// put back when it fails.
bool CommitStagedPair(const HostPath& tempA, std::string_view targetA, const HostPath& tempB,
                      std::string_view targetB, bool& secondFailed) {
  secondFailed = false;
  std::string a = FollowLinks(Resolve(targetA));
  size_t slash = a.rfind('/');
  std::string dir = slash == std::string::npos ? "" : a.substr(0, slash + 1);
  int lock = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (lock >= 0 && ::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat old;
  bool hadOld = lstat(a.c_str(), &old) == 0;
  std::string backup;
  for (int attempt = 0; attempt < 100 && backup.empty() && hadOld; ++attempt) {
    std::string name = detail::StagedName(dir, a.substr(slash + 1), OwnProcessId());
    if (::link(a.c_str(), name.c_str()) == 0)
      backup = std::move(name);
    else if (errno != EEXIST)
      break;  // no old file, or no second link: nothing to put back
  }
  bool ok = CommitStagedAt(tempA, a);
  if (ok && !CommitStaged(tempB, targetB)) {
    secondFailed = true;
    int error = errno;
    // The old file goes back only if the backup is still it (another writer
    // may have put a link under its name); otherwise the new one goes.
    // The name is looked at after the rename too: what another writer put
    // under the backup's name in between is never left as the output.
    HostPath kept{backup, static_cast<uint64_t>(old.st_dev), static_cast<uint64_t>(old.st_ino)};
    bool back =
        !backup.empty() && IsOwnStaged(backup, kept) && ::rename(backup.c_str(), a.c_str()) == 0;
    if (back) backup.clear();
    if (!back || !IsOwnStaged(a, kept))
      ::unlink(a.c_str());  // there was no first output before the run, or it cannot come back
    errno = error;
    ok = Failed(false);
  }
  if (!backup.empty()) ::unlink(backup.c_str());
  if (lock >= 0) ::close(lock);  // the lock goes with it
  return ok;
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

FileHandle CreateStagedIn(const DirHandle& dir, std::string_view name, std::string& tempName) {
  if (detail::InjectedFault(FaultKind::kOpen)) return Failed(kNoFile, EACCES);
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempName = detail::StagedName("", name, OwnProcessId());
    int fd = ::openat(dir.fd, tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return Failed(kNoFile);
  }
  return Failed(kNoFile, EEXIST);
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
  if (r == 0) return Commit::kDone;
  return errno == EEXIST ? Commit::kExists : Failed(Commit::kFailed);
}

void DiscardStagedIn(const DirHandle& dir, const std::string& tempName) {
  ::unlinkat(dir.fd, tempName.c_str(), 0);
}

void SetFileTimeIn(const DirHandle& dir, std::string_view name, int64_t seconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ::utimensat(dir.fd, std::string(name).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool GetAttributes(std::string_view name, uint8_t& attr) {
  if (HasWildcard(name)) return Wildcard(false);
  std::string path = Resolve(name);
  if (path.empty()) return Failed(false, ENOENT);
  return AttributesOf(path, BaseName(path), attr);
}

std::string HostSpelling(std::string_view name) { return Resolve(name); }

std::string BuildFileSpelling(std::string_view path) { return std::string(path); }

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

namespace detail {

void WriteStandardError(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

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
