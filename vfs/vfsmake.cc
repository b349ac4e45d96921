// The archive builder: packs the directory tree below the current directory
// into a VFS archive, appending to the archive when it exists, one entry per
// file with a progress line each. With --add and --files-from it packs the
// files and trees they name instead, in the order given, each file under
// its own name or the one given and each tree below the name given.
//
// The walk is depth-first in the order of the directory search (by name);
// directories whose names begin with a dot are not entered, nor is a
// directory already on the walk's path (a link back up the tree); the
// archive itself is skipped by identity. The whole tree is walked and every
// name checked before the archive is created or changed: a name that cannot
// be stored as itself (too long, a character no DOS name holds, the same as
// another without regard to case) stops the run first. An entry is created
// only once its source is open, and an entry whose copy fails or is
// interrupted (Ctrl-C, or a request to terminate) is cut off the archive
// again, so the archive never holds a half-written entry.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/build_step.h"
#include "common/diagnostic.h"
#include "common/exe_image.h"
#include "common/mem_util.h"
#include "common/name_table.h"
#include "common/staged_output.h"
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

// One file of the tree, as the walk found it.
struct TreeFile {
  host::HostPath path;   // as the host spells it, for messages
  std::string shown;     // the relative path in the host's spelling, '\' between parts
  int64_t size = 0;      // as the search found it
  bool badName = false;  // a part of the path holds a character no DOS name holds
  size_t dir = 0;        // its directory, in Builder::walkedDirs; kNamedFile for none
  std::string name;      // its name there, as the search returned it
};
// A file named by --add or --files-from, opened by its path.
constexpr size_t kNamedFile = SIZE_MAX;

// The directory whose files are being added, open so that each file is
// opened within it; it changes as the files' directories do.
class OpenTreeDir {
 public:
  OpenTreeDir() = default;
  ~OpenTreeDir() { host::CloseDirectory(dir_); }
  OpenTreeDir(const OpenTreeDir&) = delete;
  OpenTreeDir& operator=(const OpenTreeDir&) = delete;

  host::FileHandle Open(const std::vector<std::string>& dirs, const TreeFile& file) {
    if (file.dir == kNamedFile) return host::OpenFile(file.path, host::kOpenRead);
    if (index_ != file.dir) {
      host::CloseDirectory(dir_);
      dir_ = host::OpenDirectory(dirs[file.dir]);
      index_ = file.dir;
    }
    // A directory that no longer opens: the file's own open says why.
    if (!dir_.Open()) return host::OpenFile(file.path, host::kOpenRead);
    return host::OpenFileIn(dir_, file.name);
  }

 private:
  host::DirHandle dir_;
  size_t index_ = SIZE_MAX;
};

struct Builder {
  std::string archiveName;  // the DOS view, for the console
  std::string archivePath;  // the host's spelling, for diagnostics
  Identity archive;
  bool archiveKnown = false;
  std::vector<std::string> excludes;    // --exclude patterns
  std::vector<std::string> walkedDirs;  // every directory read, for the dependency file
  std::vector<std::string> lists;       // the --files-from files read, likewise
  // The working directory and its ancestors, which the walk never enters,
  // and the directories of the walk's path, which it does not enter again.
  std::vector<Identity> ancestors;
  std::vector<Identity> walkPath;
  // In blocks rather than one array grown by doubling: a large tree's list
  // is written once, not copied into memory twice its size.
  std::deque<TreeFile> files;
  std::vector<char> buffer;  // the copy buffer, one for the run: a chunk at most
  OpenTreeDir openDir;
};

bool Holds(const std::vector<Identity>& ids, const Identity& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The identities of the working directory and of every directory above it,
// up to the root (whose parent is itself).
std::vector<Identity> Ancestors(const host::HostPath& root) {
  std::vector<Identity> ids;
  std::string up = root.path.empty() ? "." : root.path;
  Identity id;
  while (host::FileIdentity(host::HostPath{up}, id.device, id.inode) && !Holds(ids, id)) {
    ids.push_back(id);
    up += "/..";
  }
  return ids;
}

// A pattern with a '\' is matched against the entry's whole path, any
// other against its name; neither regards case.
bool Excluded(const Builder& b, std::string_view name, std::string_view path) {
  for (const std::string& pattern : b.excludes) {
    bool whole = pattern.find('\\') != std::string::npos;
    if (host::WildcardMatch(pattern, whole ? path : name)) return true;
  }
  return false;
}

// The entry name a file is stored under: its relative path, lower-cased.
std::string EntryName(const TreeFile& file) {
  std::string name = file.shown;
  for (char& c : name) c = LowerChar(c);
  return name;
}

// A character no DOS name holds: separators, wildcards, control characters.
bool IsBadNameChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return c == '\\' || c == ':' || c == '*' || c == '?' || u < 0x20 || u == 0x7F;
}

bool IsBadName(std::string_view name) {
  return std::any_of(name.begin(), name.end(), IsBadNameChar);
}

// Stops the run after cutting the failed entry off the archive.
[[noreturn]] void FailEntry(VfsStream& entry, std::string_view message) {
  entry.Abandon();
  FatalError(message);
}

[[noreturn]] void FailWrite(const Builder& b) {
  FatalError("output write error", WithReason("cannot write " + b.archivePath));
}

[[noreturn]] void FailAdd(const Builder& b, VfsArchive::AddResult result) {
  switch (result) {
    case VfsArchive::AddResult::kTooLarge:
      FatalError("archive too large");
    case VfsArchive::AddResult::kNameTaken:
      FatalError("output create error");
    default:
      FailWrite(b);
  }
}

// A file that fits one chunk is read at once and added in one write; the
// console shows what the copy of one chunk shows, in the same order.
[[noreturn]] void FailRead(const TreeFile& file) {
  FatalError("input read error", WithReason("cannot read " + file.path.path));
}

void AddSmallFile(Builder& b, VfsArchive& archive, const TreeFile& file, FileStream& source,
                  const std::string& name, int32_t size) {
  VfsArchive::AddResult result;
  if (size == 0) {
    result = archive.AddWholeEntry(name, nullptr, 0);
    if (result != VfsArchive::AddResult::kAdded) FailAdd(b, result);
    return;
  }
  if (host::Interrupted()) FatalError(kInterrupted);
  ShowProgress(0, size);
  std::vector<char>& buffer = b.buffer;
  buffer.resize(static_cast<size_t>(size));
  source.Read(buffer.data(), static_cast<uint16_t>(size));
  if (source.status != kStOk) FailRead(file);
  result = archive.AddWholeEntry(name, buffer.data(), buffer.size());
  if (result != VfsArchive::AddResult::kAdded) FailAdd(b, result);
}

void AddFile(Builder& b, VfsArchive& archive, const TreeFile& file) {
  std::string name = EntryName(file);
  host::ConsoleWrite("adding " + name + "...");
  if (host::Interrupted()) FatalError(kInterrupted);
  FileStream source(b.openDir.Open(b.walkedDirs, file));
  if (source.status != kStOk)
    FatalError("input open error", WithReason("cannot open " + file.path.path));
  // The size that counts is the opened file's: the file may have changed
  // since the walk. It is copied as far as that size; one that shrinks
  // meanwhile fails the copy.
  int64_t size = source.FullSize();
  if (size < 0) FailRead(file);
  if (size > kMaxVfsOffset) FatalError("file too large: " + name);
  // An archive that would pass its offsets, or a name it holds, is refused
  // before the entry begins, for a small file and a large one alike.
  VfsArchive::AddResult check = archive.CanAdd(name, static_cast<size_t>(size));
  if (check != VfsArchive::AddResult::kAdded) FailAdd(b, check);
  int32_t chunkLimit = std::min(kChunkLimit, static_cast<int32_t>(host::LargestFreeBlock()));
  if (size <= chunkLimit) {
    AddSmallFile(b, archive, file, source, name, static_cast<int32_t>(size));
    ShowOk();
    return;
  }
  VfsStream entry(archive, name, host::kCreate);
  if (entry.status != kStOk) FailWrite(b);
  auto total = static_cast<int32_t>(size);
  std::vector<char>& buffer = b.buffer;
  for (int32_t done = source.GetPos(); done < total; done = source.GetPos()) {
    if (host::Interrupted()) FailEntry(entry, kInterrupted);
    ShowProgress(done, total);
    int32_t chunk = std::min(chunkLimit, total - done);
    buffer.resize(static_cast<size_t>(chunk));
    source.Read(buffer.data(), static_cast<uint16_t>(chunk));
    if (source.status != kStOk) {
      entry.Abandon();
      FailRead(file);
    }
    entry.Write(buffer.data(), static_cast<uint16_t>(chunk));
    if (entry.status != kStOk) {
      entry.Abandon();
      FailWrite(b);
    }
  }
  if (!entry.Close()) FailWrite(b);  // the archive cut the entry off
  ShowOk();
}

// Collects the files below dir in walk order: depth-first, in the order of
// the directory search. prefix is dir's relative path with a closing '\'.
// A directory that cannot be read stops the run: leaving it out would be a
// silent loss.
void WalkTree(Builder& b, const host::HostPath& dir, const std::string& prefix, bool badPrefix) {
  size_t dirIndex = b.walkedDirs.size();
  b.walkedDirs.push_back(dir.path.empty() ? "." : dir.path);
  bool unreadable = false;
  std::vector<host::DirEntry> found = host::FindFiles(dir, "*.*", kSearchAttributes, &unreadable);
  if (unreadable) {
    std::string shown = "cannot read directory " + (prefix.empty() ? "." : prefix);
    FatalError(shown, WithReason("cannot read directory " + (dir.path.empty() ? "." : dir.path)));
  }
  for (host::DirEntry& e : found) {
    std::string shown = prefix + e.name;
    if (Excluded(b, e.name, shown)) continue;
    if (e.attr & host::kDirectory) {
      if (e.name[0] == '.') continue;
      Identity id{e.device, e.inode};
      if (Holds(b.walkPath, id) || Holds(b.ancestors, id)) continue;
      b.walkPath.push_back(id);
      WalkTree(b, e.path, shown + "\\", badPrefix || IsBadName(e.name));
      b.walkPath.pop_back();
    } else if (!(b.archiveKnown && Identity{e.device, e.inode} == b.archive)) {
      bool bad = badPrefix || IsBadName(e.name);
      b.files.push_back({std::move(e.path), std::move(shown), e.size, bad, dirIndex, e.name});
    }
  }
}

// A --add value parted at its last '=' into the host path and the entry's
// name (or the tree's prefix); without one, or with nothing after it
// ("PATH=", for a path that holds '='), the name is empty.
void SplitMapping(std::string_view value, std::string& path, std::string& name) {
  size_t eq = value.rfind('=');
  path = std::string(eq == std::string_view::npos ? value : value.substr(0, eq));
  name = eq == std::string_view::npos ? "" : std::string(value.substr(eq + 1));
}

// A name given for an entry or a prefix, '/' counting as '\', as it is
// stored; the run stops when a part is empty, "." or "..", or holds a
// character no DOS name holds.
std::string GivenName(std::string name) {
  std::replace(name.begin(), name.end(), '/', '\\');
  size_t start = 0;
  for (;;) {
    size_t end = name.find('\\', start);
    std::string_view part = std::string_view(name).substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || IsBadName(part))
      FatalError("bad name: " + name);
    if (end == std::string::npos) return name;
    start = end + 1;
  }
}

// The last part of a typed path: the entry name of a file added without one.
std::string LastPart(const std::string& typed) {
  size_t sep = typed.find_last_of("/\\");
  return sep == std::string::npos ? typed : typed.substr(sep + 1);
}

// One --add: a file (under its own name or the one given) or a tree (below
// the name given, at the top without one).
void AddInput(Builder& b, const std::string& value) {
  std::string typed, name;
  SplitMapping(value, typed, name);
  host::HostPath path{host::HostSpelling(typed)};
  uint8_t attr = 0;
  if (!host::GetAttributes(typed, attr))
    FatalError("input open error", WithReason("cannot open " + path.path));
  if (attr & host::kDirectory) {
    std::string prefix = name.empty() ? "" : GivenName(name) + "\\";
    std::vector<Identity> outer = std::move(b.ancestors);
    b.ancestors = Ancestors(path);
    WalkTree(b, path, prefix, false);
    b.ancestors = std::move(outer);
    return;
  }
  FileStream probe(typed, host::kOpenRead);
  if (probe.status != kStOk) FatalError("input open error", WithReason("cannot open " + path.path));
  Identity id;
  if (b.archiveKnown && host::FileIdentity(path, id.device, id.inode) && id == b.archive)
    FatalError("the archive itself: " + typed);
  std::string shown = GivenName(name.empty() ? LastPart(typed) : name);
  b.files.push_back({path, shown, probe.FullSize(), false, kNamedFile, ""});
}

// One --files-from: a --add value a line ("-": standard input); empty lines
// are passed over.
void AddListed(Builder& b, const std::string& list) {
  std::vector<std::string> lines;
  if (list == "-") {
    for (std::string line; host::ConsoleReadLine(line, SIZE_MAX);) lines.push_back(line);
  } else {
    std::string shown = host::HostSpelling(list);
    FileStream file(list, host::kOpenRead);
    int64_t size = file.status == kStOk ? file.FullSize() : -1;
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size < 0 || !file.ReadAt(0, text.data(), text.size()))
      FatalError("input open error", WithReason("cannot read " + shown));
    b.lists.push_back(shown);
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) AddInput(b, line);
  }
}

// What the run packs: the tree below the working directory (or --directory)
// when nothing is named; else that tree when --directory names it, then
// each --add and --files-from in order.
void CollectFiles(Builder& b, const StepOptions& step, const host::HostPath& root) {
  if (step.inputs.empty() || !step.directory.empty()) WalkTree(b, root, "", false);
  for (const StepOptions::ArchiveInput& input : step.inputs)
    input.list ? AddListed(b, input.value) : AddInput(b, input.value);
}

// A new archive that surely cannot be made (a wildcard in its name, a
// directory that is not there) is refused before the tree is walked; the
// reason why, or "" when it may be made.
std::string WhyNotCreatable(const std::string& name) {
  if (name.find_first_of("*?") != std::string::npos) return "a wildcard in the name";
  size_t sep = name.find_last_of("\\/");
  if (sep == std::string::npos) return {};
  uint8_t attr = 0;  // the directory with its separator: "C:\" is the root
  if (!host::GetAttributes(name.substr(0, sep + 1), attr)) return host::LastErrorText();
  return attr & host::kDirectory ? "" : "Not a directory";
}

// The archive is held under an exclusive lock for the whole run, so one
// run at a time writes it.
VfsArchive& Mount(const Builder& b, const std::string& name) {
  bool inUse = false;
  if (MountArchive(name, false, &inUse)) return *CurrentArchive;
  if (inUse)
    FatalError("archive in use",
               b.archivePath + ": archive in use (another run or program holds it)");
  FatalError("file not found: " + b.archiveName,
             "cannot open " + b.archivePath + ": " + MountFailure(name));
}

// --new replaces the archive whole: the old file is held under the lock an
// append takes from the start of the run until the new one is renamed over
// it, so an append and a --new never both change it; and an archive behind
// an executable's image goes behind the same image again. What stands
// before the new archive (the image; empty for a plain archive) comes back.
// Data behind an image that is not an archive stops the run: it would be
// lost.
std::string HoldForReplacing(const Builder& b, FileStream& old) {
  if (old.status != kStOk)
    FatalError("file not found: " + b.archiveName, WithReason("cannot open " + b.archivePath));
  if (!old.Lock(true))
    FatalError("archive in use",
               b.archivePath + ": archive in use (another run or program holds it)");
  unsigned char head[kExeSizeFields] = {};
  int64_t size = old.FullSize();
  if (size < kExeSizeFields || !old.ReadAt(0, head, kExeSizeFields) ||
      !SameBytes(head, kExeSignature, 2))
    return {};
  int64_t end = ExeImageEnd(head);
  if (end < 0 || end > size) end = size;
  unsigned char magic[4] = {};
  if (end < size && (!old.ReadAt(end, magic, 4) || !SameBytes(magic, kVfsMagic, 4)))
    FatalError("not a VFS archive: " + b.archiveName,
               b.archivePath + ": data that is no archive follows the executable's image; " +
                   "it is not replaced");
  std::string image(static_cast<size_t>(end), '\0');
  if (!old.ReadAt(0, image.data(), image.size()))
    FatalError("input read error", WithReason("cannot read " + b.archivePath));
  return image;
}

// New entries go only onto a sound archive. An unfinished last entry, as a
// killed run leaves it, is cut off (the line saying so comes back); any
// other damage stops the run before anything is written.
std::string Repair(const Builder& b, VfsArchive& archive) {
  ArchiveState state = archive.CheckState();
  if (state.kind == ArchiveState::kDamaged)
    FatalError("archive damaged after " + (state.lastGood.empty() ? "header" : state.lastGood));
  if (state.kind == ArchiveState::kSound) return {};
  int64_t cut = archive.CutUnfinished(state);
  if (cut < 0) FailWrite(b);
  return "cut off unfinished entry " + state.unfinishedName + ", " + std::to_string(cut) + " bytes";
}

// Every name must be stored as itself, once: the run stops before the
// archive is changed when one cannot be. Two names of the tree that differ
// only in case are both named; a name the archive holds already is refused
// by the rule that entry creation applies. existing is the archive appended
// to, if there is one.
void CheckNames(const Builder& b, VfsArchive* existing) {
  std::vector<std::string> names;
  names.reserve(b.files.size());
  for (const TreeFile& file : b.files) names.push_back(EntryName(file));
  // Names the archive holds already, among all its entries: one walk.
  std::unordered_set<std::string> taken;
  if (existing) taken = existing->NamesTaken(names);
  NameTable seen;  // upper-cased names to the first file of each
  seen.Reserve(b.files.size(), 16);
  for (size_t i = 0; i < b.files.size(); ++i) {
    const TreeFile& file = b.files[i];
    const std::string& name = names[i];
    if (file.badName) FatalError("bad name: " + name);
    if (name.size() > kMaxEntryName) FatalError("name too long: " + name);
    char key[kMaxEntryName];
    for (size_t c = 0; c < name.size(); ++c) key[c] = UpperChar(name[c]);
    auto first = seen.Add(std::string_view(key, name.size()), static_cast<uint32_t>(i));
    if (first != i) FatalError("duplicate name: " + b.files[first].shown + " and " + file.shown);
    if (taken.count(name)) FatalError("duplicate name: " + name);
    if (file.size > kMaxVfsOffset) FatalError("file too large: " + name);
  }
}

}  // namespace

void VfsmakeMain() {
  ArchiveScope scope;
  StepOptions step =
      TakeStepOptions(kDepfileOption | kQuietOption | kStrictOption | kArchiveOptions);
  ShowBanner(kTitle, kVersion, kAuthor, 1, kUsage);
  WarnAboutLongOptions();
  for (int i = 2; i <= host::ParamCount(); ++i)
    ReportDiagnostic(host::InvokedName(), Severity::kWarning,
                     "parameter " + host::ParamStr(i) + " passed over: one archive is made a run");
  // An interrupt is taken between two chunks of a copy, or before the next
  // entry begins; the walk in between and the setup are short.
  host::InterruptWatch watch;
  host::ConsoleWrite("init vfs...");
  Builder b;
  // The archive is opened by the name as typed; its file name is
  // upper-cased, so that a new archive gets an upper-case name, while the
  // directories on the way are looked up as typed. Messages show the
  // expansion. ".VFS" is added when the file name itself (not a directory on
  // the way to it) has no dot.
  std::string typed = host::ParamStr(1);
  for (size_t i = typed.find_last_of("/\\") + 1; i < typed.size(); ++i)
    typed[i] = UpperChar(typed[i]);
  if (!HasExtension(typed)) typed += ".VFS";
  b.archiveName = host::ExpandPath(typed);
  b.archivePath = host::HostSpelling(typed);
  b.excludes = step.excludes;
  // The tree packed: the working directory's, or the one --directory names
  // (a typed name, looked up as every typed name is).
  host::HostPath root{step.directory.empty() ? "" : host::HostSpelling(step.directory)};
  if (!step.directory.empty()) {
    uint8_t rootAttr = 0;
    if (!host::GetAttributes(step.directory, rootAttr) || !(rootAttr & host::kDirectory))
      FatalError("cannot read directory " + step.directory,
                 "cannot read directory " + root.path + ": " +
                     (host::LastErrorText().empty() ? "Not a directory" : host::LastErrorText()));
  }
  uint8_t attr = 0;
  bool found = host::GetAttributes(typed, attr) && !(attr & host::kDirectory);
  // --new makes the archive afresh: the old one is neither read nor changed
  // until the new one, complete, is renamed over it.
  bool exists = found && !step.fresh;
  std::unique_ptr<FileStream> old;  // --new: the archive replaced, locked
  std::string image;
  if (found && step.fresh) {
    old = std::make_unique<FileStream>(typed, host::kOpenRead);
    image = HoldForReplacing(b, *old);
  }
  std::string repaired;
  VfsArchive* archive = nullptr;  // mounted, owned by the archive library
  if (exists) {
    archive = &Mount(b, typed);
    repaired = Repair(b, *archive);
  }
  if (!exists) {
    if (std::string why = WhyNotCreatable(typed); !why.empty())
      FatalError("couldn't create " + b.archiveName, "cannot create " + b.archivePath + ": " + why);
  }
  b.archiveKnown = found && host::FileIdentity(typed, b.archive.device, b.archive.inode);
  b.ancestors = Ancestors(root);
  // The whole tree is walked and its names checked before the archive is
  // created or changed.
  CollectFiles(b, step, root);
  CheckNames(b, archive);
  if (StrictStop(step)) FatalError(StrictMessage());
  // The dependency file is written before the archive changes, and goes in
  // before the archive does (an append: before its first entry).
  Depfile depfile(step);
  {
    std::vector<std::string> inputs = b.lists;
    inputs.insert(inputs.end(), b.walkedDirs.begin(), b.walkedDirs.end());
    for (const TreeFile& file : b.files) inputs.push_back(file.path.path);
    std::string failure;
    if (!depfile.Prepare({host::HostSpelling(typed)}, inputs, failure) ||
        (!step.fresh && !depfile.Commit(failure)))
      FatalError("output write error", failure);
  }
  std::unique_ptr<StagedOutput> fresh;
  if (step.fresh) {
    fresh = std::make_unique<StagedOutput>(typed);
    if (!fresh->Made() || !MountNewArchive(fresh->TakeFile(), image))
      FatalError("couldn't create " + b.archiveName, WithReason("cannot create " + b.archivePath));
    archive = CurrentArchive;
  } else if (!exists) {
    if (!CreateArchive(typed))
      FatalError("couldn't create " + b.archiveName, WithReason("cannot create " + b.archivePath));
    archive = &Mount(b, typed);
  }
  ShowOk();
  if (!repaired.empty()) host::ConsoleWriteLine(repaired);
  {
    // A run that stops with an error still completes the last small file's
    // entry, which the console has shown added.
    struct CompleteOnStop {
      VfsArchive& archive;
      ~CompleteOnStop() { archive.CompleteLastEntry(); }
    } complete{*archive};
    for (const TreeFile& file : b.files) AddFile(b, *archive, file);
    if (!archive->CompleteLastEntry()) FailWrite(b);
  }
  if (!UnmountArchive()) FailWrite(b);
  if (std::string failure; !depfile.Commit(failure)) FatalError("output write error", failure);
  if (!host::CanReplaceOpenFile()) old.reset();  // the lock goes just before the rename
  if (fresh && !fresh->Commit())
    FatalError("output write error", WithReason("cannot replace " + b.archivePath));
  host::ConsoleWriteLine("");
  host::ConsoleWriteLine("KMT Operation complete");
}
