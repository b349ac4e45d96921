// The archive builder: packs the directory tree below the current directory
// into a VFS archive, appending to the archive when it exists, one entry per
// file with a progress line each.
//
// The walk is depth-first in the order of the directory search (by name);
// directories whose names begin with a dot are not entered, nor is a
// directory already on the walk's path (a link back up the tree); the
// archive itself is skipped by name and by identity. An entry is created
// only once its source is open, and an entry whose copy fails or is
// interrupted (Ctrl-C, or a request to terminate) is cut off the archive
// again, so the archive never holds a half-written entry.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/str_util.h"
#include "common/tool_util.h"
#include "host/host.h"
#include "vfs/vfs_archive.h"
#include "vfs/vfs_tools.h"

namespace {

constexpr char kTitle[] = "Recursive VFS Creator";
constexpr char kVersion[] = "1.00a";
constexpr char kAuthor[] = "KMT";
constexpr char kUsage[] = "filename[.VFS]";
constexpr int32_t kChunkLimit = 65000;
constexpr uint8_t kSearchAttributes = 0x37;  // all but volume labels
constexpr char kInterrupted[] = "interrupted";

struct Identity {
  uint64_t device = 0, inode = 0;
  bool operator==(const Identity&) const = default;
};

struct Builder {
  std::string archivePath;  // expanded, so upper case
  Identity archive;
  bool archiveKnown = false;
  std::vector<Identity> walkPath;
};

// Stops the run after cutting the failed entry off the archive.
[[noreturn]] void FailEntry(VfsStream& entry, std::string_view message) {
  CurrentArchive->AbandonEntry(entry.handle);
  entry.handle = -1;
  FatalError(message);
}

void AddFile(const String255& path, int64_t size) {
  String255 name = path;
  LowerCaseInPlace(name);
  host::ConsoleWrite("adding " + name + "...");
  if (host::Interrupted()) FatalError(kInterrupted);
  if (size > kMaxVfsOffset) FatalError("file too large: " + name);
  FileStream source(path, host::kOpenRead);
  if (source.status != kStOk) FatalError("input open error");
  int64_t grown = static_cast<int64_t>(CurrentArchive->FileSize()) + kEntryHeadSize +
                  std::min<size_t>(name.size(), 79) + size;
  if (grown > kMaxVfsOffset) FatalError("archive too large");
  VfsStream entry(name, host::kCreate);
  if (entry.status != kStOk) FatalError("output create error");
  int32_t total = source.GetSize();
  for (int32_t done = source.GetPos(); done < total; done = source.GetPos()) {
    if (host::Interrupted()) FailEntry(entry, kInterrupted);
    ShowProgress(done, total);
    int32_t chunk = std::min(kChunkLimit, total - done);
    chunk = std::min(chunk, static_cast<int32_t>(host::LargestFreeBlock()));
    auto buffer = std::make_unique<char[]>(static_cast<size_t>(chunk));
    source.Read(buffer.get(), static_cast<uint16_t>(chunk));
    if (source.status != kStOk) FailEntry(entry, "input read error");
    entry.Write(buffer.get(), static_cast<uint16_t>(chunk));
    if (entry.status != kStOk) FailEntry(entry, "output write error");
  }
  if (!entry.Close()) FailEntry(entry, "output write error");
  ShowOk();
}

bool IsArchive(const Builder& b, const String255& path, const host::DirEntry& e) {
  if (host::ExpandPath(path) == b.archivePath) return true;
  return b.archiveKnown && Identity{e.device, e.inode} == b.archive;
}

void AddTree(Builder& b, const String255& path) {
  for (const host::DirEntry& e : host::FindFiles(path + "*.*", kSearchAttributes)) {
    String255 entryPath = path + e.name;
    if (e.attr & host::kDirectory) {
      if (e.name[0] == '.') continue;
      Identity id{e.device, e.inode};
      if (std::find(b.walkPath.begin(), b.walkPath.end(), id) != b.walkPath.end()) continue;
      b.walkPath.push_back(id);
      AddTree(b, entryPath + "\\");
      b.walkPath.pop_back();
    } else if (!IsArchive(b, entryPath, e)) {
      AddFile(entryPath, e.size);
    }
  }
}

}  // namespace

void VfsmakeMain() {
  ShowBanner(kTitle, kVersion, kAuthor, 1, kUsage);
  // An interrupt is taken between two chunks of a copy, or before the next
  // entry begins; the walk in between and the setup are short.
  host::InterruptWatch watch;
  host::ConsoleWrite("init vfs...");
  Builder b;
  // The archive is used by its whole expanded path; its first 79
  // characters are what messages show.
  b.archivePath = host::ExpandPath(FileNameStr(host::ParamStr(1)));
  if (b.archivePath.find('.') == std::string::npos) b.archivePath += ".VFS";
  FileNameStr archiveName = b.archivePath;
  uint8_t attr = 0;
  bool exists = host::GetAttributes(b.archivePath, attr) && !(attr & host::kDirectory);
  if (!exists && !CreateArchive(b.archivePath)) FatalError("couldn't create " + archiveName);
  if (!MountArchive(b.archivePath)) FatalError("file not found: " + archiveName);
  ShowOk();
  b.archiveKnown = host::FileIdentity(b.archivePath, b.archive.device, b.archive.inode);
  Identity top;
  if (host::FileIdentity(".", top.device, top.inode)) b.walkPath.push_back(top);
  AddTree(b, "");
  UnmountArchive();
  host::ConsoleWriteLine("");
  host::ConsoleWriteLine("KMT Operation complete");
}
