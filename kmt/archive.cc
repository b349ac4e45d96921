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
      [&](const DirItem& e) {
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
        if (!ForEachChunk(archive, e, check, [](const char*, size_t) { return true; })) {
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

}  // namespace

int Extract(const std::string& file, const ExtractOptions& options, std::ostream& out,
            std::ostream& err) {
  VfsArchive* mounted = MountForReading(file, err);
  if (!mounted) return kExitFailure;
  VfsArchive& archive = *mounted;
  int code = kExitSuccess;
  fs::path root = options.directory;
  if (!root.empty()) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (!fs::is_directory(root, ec)) {
      err << "kmt: " << Shown(root.string()) << ": cannot make the directory\n";
      UnmountArchive();
      return kExitFailure;
    }
  }
  uintmax_t size = SizeOf(file);
  // The entries are walked, not kept: the bar counts the archive's bytes.
  auto total = static_cast<size_t>(std::max<uintmax_t>(size, 1));
  Progress progress(err, total);
  std::vector<std::string> keys;
  for (std::string name : options.names) {
    std::replace(name.begin(), name.end(), '/', '\\');  // typed: '/' counts as '\\'
    keys.push_back(EntryLookupKey(name));
  }
  std::vector<bool> found(options.names.size(), false);
  FirstOfName names;
  // The directories of the entry last written, from the root down.
  std::vector<host::DirHandle> chain{host::OpenDirectory(root.string())};
  const std::string archiveName = UpperAscii(fs::path(file).filename().string());
  std::vector<std::string> chainNames;
  if (!chain[0].Open()) {
    err << "kmt: " << Shown(root.string()) << ": cannot open the directory\n";
    UnmountArchive();
    return kExitFailure;
  }
  archive.ForEachEntry(
      [&](const DirItem& e) {
        progress.Step(std::min<size_t>(e.dataPos + e.head.size, total));
        if (!Wanted(keys, e, found)) return true;
        std::string shown = Shown(e.name);
        if (int64_t first = names.ShadowedBy(e); first >= 0) {
          err << "kmt: " << shown << ": skipped, shadowed by the entry of the same name at offset "
              << first << "\n";
          return true;
        }
        std::vector<std::string> parts = SafeParts(e.name);
        if (parts.empty()) {
          err << "kmt: " << shown << ": refused, the name would leave " << Shown(root.string())
              << " or names no file there\n";
          code = kExitFailure;
          return true;
        }
        // No link on the way: each directory is opened relative to the one
        // above it, never through a link, and kept open while the entries
        // below it are written.
        size_t keep = 0;
        while (keep + 1 < chain.size() && keep + 1 < parts.size() &&
               chainNames[keep] == parts[keep])
          ++keep;
        while (chain.size() > keep + 1) {
          host::CloseDirectory(chain.back());
          chain.pop_back();
          chainNames.pop_back();
        }
        bool safe = true;
        for (size_t i = keep; i + 1 < parts.size() && safe; ++i) {
          host::DirHandle sub = host::MakeDirectoryIn(chain.back(), parts[i]);
          safe = sub.Open();
          if (!safe) break;
          chain.push_back(std::move(sub));
          chainNames.push_back(parts[i]);
        }
        if (!safe) {
          err << "kmt: " << shown << ": refused, a link or a file stands on the way\n";
          code = kExitFailure;
          return true;
        }
        const std::string& last = parts.back();
        fs::path path = root;
        for (const std::string& part : parts) path /= part;
        // An entry that bears the archive's own name is never written over it.
        std::error_code ec;
        if (UpperAscii(last) == archiveName &&
            host::EntryKindIn(chain.back(), last) == host::EntryKind::kFile &&
            fs::equivalent(path, file, ec)) {
          err << "kmt: " << shown << ": refused, the same file as the archive\n";
          code = kExitFailure;
          return true;
        }
        if (CutShort(e, size)) {
          err << "kmt: " << shown << ": cut short, not written\n";
          code = kExitFailure;
          return true;
        }
        // Streamed to a temporary file beside it and renamed over it once
        // its check matched: a failure keeps the old file, and a hard link
        // is replaced, not written through.
        std::string temp;
        host::FileHandle made = host::CreateStagedIn(chain.back(), last, temp);
        if (made == host::kNoFile) {
          err << "kmt: " << Shown(WithReason("cannot write " + path.string())) << "\n";
          code = kExitFailure;
          return true;
        }
        uint32_t check = 0;
        bool read, wrote;
        {
          FileStream to(made);
          int64_t at = 0;
          read = ForEachChunk(archive, e, check, [&to, &at](const char* p, size_t n) {
            to.WriteAt(at, p, n);  // the piece in one call
            at += static_cast<int64_t>(n);
            return to.status == kStOk;
          });
          wrote = to.status == kStOk;
          to.Close();
          wrote = wrote && to.status == kStOk;
        }
        std::string why = wrote ? "" : WithReason("cannot write " + path.string());
        bool matches = read && check == e.head.check;
        // A file (or a link) under the name is replaced only with --force;
        // the link itself, never what it names.
        host::Commit committed = wrote && matches
                                     ? host::CommitStagedIn(chain.back(), temp, last, options.force)
                                     : host::Commit::kFailed;
        if (committed == host::Commit::kExists) {
          host::DiscardStagedIn(chain.back(), temp);
          err << "kmt: " << shown << ": exists (--force replaces it)\n";
          code = kExitFailure;
          return true;
        }
        if (wrote && matches && committed != host::Commit::kDone) {
          wrote = false;
          why = WithReason("cannot write " + path.string());
        }
        if (!wrote || !matches) {
          host::DiscardStagedIn(chain.back(), temp);
          if (!wrote)
            err << "kmt: " << Shown(why) << "\n";
          else
            err << "kmt: " << shown << ": the data does not match its check "
                << HexLong(e.head.check).view() << "\n";
          code = kExitFailure;
          return true;
        }
        host::SetFileTimeIn(chain.back(), last, UnixTime(e.head.date, e.head.time));
        progress.Line(out, shown);
        return true;
      },
      true);
  for (host::DirHandle& dir : chain) host::CloseDirectory(dir);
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
