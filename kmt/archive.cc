// The archive commands: ls (archives and resource containers), test and
// extract. Every entry is walked in file order, duplicates and a last entry
// cut short included, and its data streamed through a fixed buffer, so that
// memory does not grow with the archive or an entry. Readers of an archive
// find the first entry of a name; a later one of the same name is shadowed,
// and said so.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <unordered_map>

#include "common/diagnostic.h"
#include "common/exit_code.h"
#include "common/fmt_util.h"
#include "common/str_util.h"
#include "common/stream.h"
#include "helpc/resource_file.h"
#include "host/dos_case.h"
#include "kmt/kmt.h"
#include "kmt/kmt_util.h"
#include "vfs/vfs_archive.h"

namespace fs = std::filesystem;

namespace kmt {
namespace {

// Whether an entry's data runs past the end of the file (its head is whole).
bool CutShort(const DirItem& e, uintmax_t fileSize) {
  return uint64_t{static_cast<uint32_t>(e.dataPos)} + e.head.size > fileSize;
}

uintmax_t SizeOf(const std::string& path) {
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// Where an archive stops being sound, for the report; empty when it is.
std::string DamageOf(VfsArchive& archive) {
  ArchiveState state = archive.CheckState();
  if (state.kind == ArchiveState::kSound) return {};
  return "damaged at offset " + std::to_string(state.goodEnd) + " after " +
         (state.lastGood.empty() ? std::string("the header") : Shown(state.lastGood));
}

// The first entry of each key, by its head's offset: a later entry of a key
// is shadowed by it.
class FirstOfName {
 public:
  // The offset of the entry that shadows e, or -1 when e is the first.
  int64_t ShadowedBy(const DirItem& e) {
    auto [it, isNew] = first_.emplace(EntryLookupKey(e.name), e.headPos);
    return isNew ? -1 : it->second;
  }

 private:
  std::unordered_map<std::string, int32_t> first_;
};

}  // namespace

int List(const std::string& file, bool longForm, std::ostream& out, std::ostream& err, bool json) {
  if (!OpenableInput(file, err)) return kExitFailure;
  bool inUse = false;
  if (MountArchive(host::HostPath{file}, true, &inUse, false)) {
    VfsArchive& archive = *CurrentArchive;
    archive.ForEachEntry(
        [&](const DirItem& e) {
          if (json) {
            out << "{\"name\":" << JsonString(e.name) << ",\"size\":" << e.head.size
                << ",\"date\":" << JsonString(DateTime(e.head.date, e.head.time)) << ",\"check\":\""
                << HexLong(e.head.check).view() << "\"}\n";
            return true;
          }
          if (longForm)
            out << std::setw(10) << e.head.size << "  " << DateTime(e.head.date, e.head.time)
                << "  " << HexLong(e.head.check).view() << "  ";
          out << Shown(e.name) << "\n";
          return true;
        },
        true);
    std::string damage = DamageOf(archive);
    UnmountArchive();
    if (damage.empty()) return kExitSuccess;
    err << "kmt: " << Shown(file) << ": " << damage << "\n";
    return kExitFailure;
  }
  if (inUse) {
    err << "kmt: " << Shown(file) << ": archive in use (another run or program holds it)\n";
    return kExitFailure;
  }
  ResourceFile rif(host::HostPath{file}, host::kOpenRead, true);
  if (rif.valid) {
    for (const ResourceEntry& e : rif.AllEntries()) {
      if (json) {
        out << "{\"name\":" << JsonString(e.name.view()) << ",\"type\":" << int(e.type)
            << ",\"id\":" << e.id
            << ",\"hidden\":" << ((e.flags & kResourceHiddenFlag) ? "true" : "false")
            << ",\"size\":" << e.size << "}\n";
        continue;
      }
      if (longForm)
        out << std::setw(3) << int(e.type) << " " << std::setw(6) << e.id << " "
            << ((e.flags & kResourceHiddenFlag) ? "hidden " : "       ") << std::setw(10) << e.size
            << "  ";
      out << Shown(e.name.view()) << "\n";
    }
    return kExitSuccess;
  }
  err << "kmt: " << Shown(file) << ": neither a VFS archive nor a resource container\n";
  return kExitFailure;
}

int Test(const std::string& file, std::ostream& out, std::ostream& err) {
  VfsArchive* mounted = MountForReading(file, err);
  if (!mounted) return kExitFailure;
  VfsArchive& archive = *mounted;
  int code = kExitSuccess;
  uintmax_t size = SizeOf(file);
  // The entries are walked, not kept: the bar counts the archive's bytes.
  auto total = static_cast<size_t>(std::max<uintmax_t>(size, 1));
  Progress progress(err, total);
  FirstOfName names;
  size_t count = archive.ForEachEntry(
      [&](const DirItem& e, const char* held) {
        progress.Step(std::min<size_t>(e.dataPos + e.head.size, total));
        std::string shown = Shown(e.name);
        if (int64_t first = names.ShadowedBy(e); first >= 0)
          out << shown << ": shadowed by the entry of the same name at offset " << first << "\n";
        if (CutShort(e, size)) {
          out << shown << ": cut short, " << (size - static_cast<uint32_t>(e.dataPos)) << " of "
              << e.head.size << " bytes in the file\n";
          code = kExitFailure;
          return true;
        }
        uint32_t check = 0;
        if (!ForEachChunk(
                archive, e, check, [](const char*, size_t) { return true; }, held)) {
          out << shown << ": cannot be read\n";
          code = kExitFailure;
        } else if (check != e.head.check) {
          out << shown << ": check " << HexLong(check).view() << ", the head says "
              << HexLong(e.head.check).view() << "\n";
          code = kExitFailure;
        }
        return true;
      },
      true);
  progress.Done();
  if (std::string damage = DamageOf(archive); !damage.empty()) {
    out << damage << "\n";
    code = kExitFailure;
  }
  UnmountArchive();
  out << Count(count, "entry", "entries") << ", " << (code ? "errors found" : "all checks match")
      << "\n";
  return code;
}

namespace {

// Names Windows gives to devices, whatever the extension: a file of such a
// name cannot be made there, and writing to it reaches the device.
bool IsDeviceName(std::string_view part) {
  std::string stem = UpperAscii(part.substr(0, part.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (stem == device) return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '0' && stem[3] <= '9';
}

// The parts of an entry name, or an empty list for a name that would leave
// the directory (absolute, with a drive, with "." or ".." or an empty part)
// or that no file system of either host keeps as written (a device name, a
// part ending in a dot or a blank, a wildcard, a control character of C0 or
// C1, which a terminal would take as a command).
std::vector<std::string> SafeParts(const std::string& name) {
  std::vector<std::string> parts;
  if (name.empty() || name.find(':') != std::string::npos) return {};
  std::string part;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '\\' || name[i] == '/') {
      if (part.empty() || part == "." || part == ".." || part.back() == '.' || part.back() == ' ' ||
          IsDeviceName(part))
        return {};
      parts.push_back(part);
      part.clear();
    } else if (auto u = static_cast<unsigned char>(name[i]);
               u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == '*' || u == '?') {
      return {};
    } else {
      part += name[i];
    }
  }
  return parts;
}

// The entries asked for by name, by the key readers find entries by, with
// '/' typed for the '\' between the parts of a path. found notes each name
// met.
bool Wanted(const std::vector<std::string>& keys, const DirItem& e, std::vector<bool>& found) {
  if (keys.empty()) return true;
  bool wanted = false;
  std::string key = EntryLookupKey(e.name);
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) found[i] = wanted = true;
  return wanted;
}

// The DOS date and time (local time) in seconds since 1970.
int64_t UnixTime(uint16_t date, uint16_t time) {
  std::tm tm{};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time & 31) * 2;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

// UnixTime once an hour of a day: the C library looks at the time zone's
// file on every conversion. An hour whose first and last second lie
// 3,598 seconds apart has one offset from the time zone's clock throughout
// (its minutes and seconds add as they are); one that holds a change of
// the clock is converted a time at a time.
class LocalTimes {
 public:
  int64_t Of(uint16_t date, uint16_t time) {
    // Fields past the hour's end (a damaged head's) carry into the next.
    if (((time >> 5) & 63) > 59 || (time & 31) > 29) return UnixTime(date, time);
    uint32_t hour = uint32_t{date} << 5 | time >> 11;
    auto it = hours_.find(hour);
    if (it == hours_.end()) {
      auto start = static_cast<uint16_t>(time & 0xF800);
      int64_t first = UnixTime(date, start), last = UnixTime(date, start | 59 << 5 | 29);
      it = hours_.emplace(hour, last - first == 3598 ? first : kNone).first;
    }
    if (it->second == kNone) return UnixTime(date, time);
    return it->second + ((time >> 5) & 63) * 60 + (time & 31) * 2;
  }

 private:
  static constexpr int64_t kNone = INT64_MIN;
  std::unordered_map<uint32_t, int64_t> hours_;
};

}  // namespace

namespace {

// One extract's run: the directories of the entry last written, from the
// target down, each opened below its parent and never through a link, kept
// open while the entries below it are written; the check of each entry
// streamed to a staged file beside its name and renamed there once it
// matched.
class Extractor {
 public:
  Extractor(VfsArchive& archive, const std::string& file, const ExtractOptions& options,
            std::ostream& out, std::ostream& err)
      : archive_(archive),
        file_(file),
        options_(options),
        out_(out),
        err_(err),
        root_(options.directory),
        archiveName_(UpperAscii(fs::path(file).filename().string())),
        size_(SizeOf(file)),
        progress_(err, static_cast<size_t>(std::max<uintmax_t>(size_, 1))) {}
  ~Extractor() {
    for (host::DirHandle& dir : chain_) host::CloseDirectory(dir);
  }
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  // The target directory, made when it does not exist; false, said, when
  // it cannot be made or opened.
  bool OpenRoot() {
    std::error_code ec;
    if (!root_.empty()) fs::create_directories(root_, ec);
    if (!root_.empty() && !fs::is_directory(root_, ec)) {
      err_ << "kmt: " << Shown(root_.string()) << ": cannot make the directory\n";
      return false;
    }
    chain_.push_back(host::OpenDirectory(root_.string()));
    if (chain_[0].Open()) return true;
    err_ << "kmt: " << Shown(root_.string()) << ": cannot open the directory\n";
    return false;
  }

  // Every wanted entry written, or refused with its reason; the walk goes on.
  void Entry(const DirItem& e, const char* held, const std::vector<std::string>& keys,
             std::vector<bool>& found) {
    size_t total = static_cast<size_t>(std::max<uintmax_t>(size_, 1));
    progress_.Step(std::min<size_t>(e.dataPos + e.head.size, total));
    if (!Wanted(keys, e, found)) return;
    std::string shown = Shown(e.name);
    if (int64_t first = names_.ShadowedBy(e); first >= 0) {
      err_ << "kmt: " << shown << ": skipped, shadowed by the entry of the same name at offset "
           << first << "\n";
      return;
    }
    std::vector<std::string> parts = SafeParts(e.name);
    if (parts.empty())
      return Refuse(shown, "refused, the name would leave " + Shown(root_.string()) +
                               " or names no file there");
    if (!Descend(parts)) return Refuse(shown, "refused, a link or a file stands on the way");
    const std::string& last = parts.back();
    fs::path path = root_;
    for (const std::string& part : parts) path /= part;
    // An entry that bears the archive's own name is never written over it.
    std::error_code ec;
    if (UpperAscii(last) == archiveName_ &&
        host::EntryKindIn(chain_.back(), last) == host::EntryKind::kFile &&
        fs::equivalent(path, file_, ec))
      return Refuse(shown, "refused, the same file as the archive");
    if (CutShort(e, size_)) return Refuse(shown, "cut short, not written");
    if (Write(e, held, last, path, shown)) progress_.Line(out_, shown);
  }

  int code = kExitSuccess;

 private:
  void Refuse(const std::string& shown, const std::string& why) {
    err_ << "kmt: " << shown << ": " << why << "\n";
    code = kExitFailure;
  }

  // The chain made to reach the directory of parts' last: the directories
  // it shares with the entry before are kept, the rest made or opened below
  // their parents; false when a link or a file stands on the way.
  bool Descend(const std::vector<std::string>& parts) {
    size_t keep = 0;
    while (keep + 1 < chain_.size() && keep + 1 < parts.size() && chainNames_[keep] == parts[keep])
      ++keep;
    while (chain_.size() > keep + 1) {
      host::CloseDirectory(chain_.back());
      chain_.pop_back();
      chainNames_.pop_back();
    }
    for (size_t i = keep; i + 1 < parts.size(); ++i) {
      host::DirHandle sub = host::MakeDirectoryIn(chain_.back(), parts[i]);
      if (!sub.Open()) return false;
      chain_.push_back(std::move(sub));
      chainNames_.push_back(parts[i]);
    }
    return true;
  }

  // Streamed to a new file that takes its name once its check matched:
  // one without a name yet where the host makes such files, else a
  // temporary file beside the name, renamed over it. A failure keeps the
  // old file, and a hard link is replaced, not written through. A file (or
  // a link) under the name is replaced only with --force; the link itself,
  // never what it names.
  bool Write(const DirItem& e, const char* held, const std::string& last, const fs::path& path,
             const std::string& shown) {
    bool unsupported = false;
    host::FileHandle made = host::CreateUnnamedIn(chain_.back(), last, unsupported);
    if (made != host::kNoFile) {
      Written w = Stream(e, held, made, path, [&] {
        return host::NameUnnamedIn(chain_.back(), made, last, times_.Of(e.head.date, e.head.time));
      });
      if (w.committed == host::Commit::kDone && !w.wrote)
        host::DiscardStagedIn(chain_.back(), last);  // named, then its close failed
      if (w.committed != host::Commit::kExists || !options_.force)
        return Finish(e, w, shown, [] {});
      // --force: the file there is replaced, by a staged file.
    } else if (!unsupported) {
      err_ << "kmt: " << Shown(WithReason("cannot write " + path.string())) << "\n";
      code = kExitFailure;
      return false;
    }
    std::string temp;
    made = host::CreateStagedIn(chain_.back(), last, temp);
    if (made == host::kNoFile) {
      err_ << "kmt: " << Shown(WithReason("cannot write " + path.string())) << "\n";
      code = kExitFailure;
      return false;
    }
    Written w = Stream(e, held, made, path, {});
    if (w.wrote && w.matches) {
      w.committed = host::CommitStagedIn(chain_.back(), temp, last, options_.force);
      if (w.committed == host::Commit::kFailed) w.why = WithReason("cannot write " + path.string());
    }
    bool done = Finish(e, w, shown, [&] { host::DiscardStagedIn(chain_.back(), temp); });
    if (done) host::SetFileTimeIn(chain_.back(), last, times_.Of(e.head.date, e.head.time));
    return done;
  }

  struct Written {
    bool read = false, wrote = false, matches = false;
    host::Commit committed = host::Commit::kFailed;
    std::string why;
  };

  // The entry's data into the open file made, checked; name, when given,
  // names it before it is closed (a file without a name goes with its
  // close).
  Written Stream(const DirItem& e, const char* held, host::FileHandle made, const fs::path& path,
                 const std::function<host::Commit()>& name) {
    Written w;
    uint32_t check = 0;
    FileStream to(made);
    int64_t at = 0;
    w.read = ForEachChunk(
        archive_, e, check,
        [&to, &at](const char* p, size_t n) {
          to.WriteAt(at, p, n);  // the piece in one call
          at += static_cast<int64_t>(n);
          return to.status == kStOk;
        },
        held);
    w.wrote = to.status == kStOk;
    if (!w.wrote) w.why = WithReason("cannot write " + path.string());
    w.matches = w.read && check == e.head.check;
    if (name && w.wrote && w.matches) {
      w.committed = name();
      if (w.committed == host::Commit::kFailed) w.why = WithReason("cannot write " + path.string());
    }
    to.Close();
    if (w.wrote && to.status != kStOk) {
      w.wrote = false;
      w.why = WithReason("cannot write " + path.string());
    }
    return w;
  }

  // What became of the entry, said; true when it was written.
  bool Finish(const DirItem& e, Written& w, const std::string& shown,
              const std::function<void()>& discard) {
    if (w.committed == host::Commit::kExists) {
      discard();
      Refuse(shown, "exists (--force replaces it)");
      return false;
    }
    bool failed = !w.wrote || (w.matches && w.committed != host::Commit::kDone);
    if (failed || !w.matches) {
      discard();
      if (failed)
        err_ << "kmt: " << Shown(w.why) << "\n";
      else
        err_ << "kmt: " << shown << ": the data does not match its check "
             << HexLong(e.head.check).view() << "\n";
      code = kExitFailure;
      return false;
    }
    return true;
  }

  VfsArchive& archive_;
  const std::string& file_;
  const ExtractOptions& options_;
  std::ostream& out_;
  std::ostream& err_;
  fs::path root_;
  std::string archiveName_;
  uintmax_t size_;
  Progress progress_;
  FirstOfName names_;
  LocalTimes times_;
  std::vector<host::DirHandle> chain_;
  std::vector<std::string> chainNames_;
};

}  // namespace

int Extract(const std::string& file, const ExtractOptions& options, std::ostream& out,
            std::ostream& err) {
  VfsArchive* mounted = MountForReading(file, err);
  if (!mounted) return kExitFailure;
  VfsArchive& archive = *mounted;
  std::vector<std::string> keys;
  for (std::string name : options.names) {
    std::replace(name.begin(), name.end(), '/', '\\');  // typed: '/' counts as '\\'
    keys.push_back(EntryLookupKey(name));
  }
  std::vector<bool> found(options.names.size(), false);
  int code = kExitSuccess;
  {
    Extractor extractor(archive, file, options, out, err);
    if (!extractor.OpenRoot()) {
      UnmountArchive();
      return kExitFailure;
    }
    // The entries are walked, not kept: the bar counts the archive's bytes.
    archive.ForEachEntry(
        [&](const DirItem& e, const char* held) {
          extractor.Entry(e, held, keys, found);
          return true;
        },
        true);
    code = extractor.code;
  }
  if (std::string damage = DamageOf(archive); !damage.empty()) {
    err << "kmt: " << Shown(file) << ": " << damage << "\n";
    code = kExitFailure;
  }
  UnmountArchive();
  for (size_t i = 0; i < found.size(); ++i) {
    if (found[i]) continue;
    err << "kmt: " << Shown(options.names[i]) << ": no such entry in " << Shown(file) << "\n";
    code = kExitFailure;
  }
  return code;
}

}  // namespace kmt
