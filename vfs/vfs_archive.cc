#include "vfs/vfs_archive.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/dos_time.h"
#include "common/exe_image.h"
#include "common/mem_util.h"
#include "common/str_util.h"
#include "common/tool_util.h"
#include "host/host.h"

VfsArchive* CurrentArchive = nullptr;

namespace {

std::unique_ptr<VfsArchive> gMounted;

constexpr size_t kWalkBlock = 1 << 16;

String255 UpperWithBackslashes(std::string_view s) {
  String255 u = UpperCase(s);
  for (size_t i = 0; i < u.size(); ++i)
    if (u[i] == '/') u[i] = '\\';
  return u;
}

// Reads the heads and names of a walk from memory blocks of the file, so
// that an archive of many small entries costs a few large reads.
// What a head read alone takes: the head and the longest name.
constexpr size_t kHeadRead = 512;

class WalkReader {
 public:
  WalkReader(FileStream& file, int64_t fileSize) : file_(file), fileSize_(fileSize) {}

  // False when the n bytes at pos are not all in the file. Heads that lie
  // close together (small entries, several a block) are read a block at a
  // time; otherwise each head is read alone, with room for its name, so
  // that a walk reads heads, not data.
  bool Read(int64_t pos, unsigned char* out, size_t n) {
    if (pos < 0 || pos + static_cast<int64_t>(n) > fileSize_) return false;
    int64_t blockEnd = blockStart_ + static_cast<int64_t>(block_.size());
    if (pos < blockStart_ || pos + static_cast<int64_t>(n) > blockEnd) {
      // The head and its name are two reads: more than that from the last
      // block means it held more than one head.
      bool dense = block_.empty() || readsFromBlock_ > 2;
      readsFromBlock_ = 0;
      size_t want = std::max(dense ? kWalkBlock : kHeadRead, n);
      size_t len =
          static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), fileSize_ - pos));
      block_.resize(len);
      if (!file_.ReadAt(pos, block_.data(), len)) {
        block_.clear();
        return false;
      }
      blockStart_ = pos;
    }
    std::memcpy(out, block_.data() + (pos - blockStart_), n);
    ++readsFromBlock_;
    return true;
  }

  // The n bytes at pos when the block read last holds them all, else null.
  const char* Held(int64_t pos, size_t n) const {
    if (pos < blockStart_ || pos + static_cast<int64_t>(n) > blockStart_ + std::ssize(block_))
      return nullptr;
    return reinterpret_cast<const char*>(block_.data()) + (pos - blockStart_);
  }

 private:
  FileStream& file_;
  int64_t fileSize_;
  int64_t blockStart_ = 0;
  std::vector<unsigned char> block_;
  int readsFromBlock_ = 0;
};

// The head and name of the entry at pos (the data need not be there);
// false when they are not both in the file.
bool ReadItem(WalkReader& walk, int64_t pos, DirItem& item) {
  unsigned char raw[kEntryHeadSize];
  unsigned char name[255];
  item.headPos = static_cast<int32_t>(pos);
  if (!walk.Read(pos, raw, kEntryHeadSize)) return false;
  item.head.Decode(raw);
  if (!walk.Read(pos + kEntryHeadSize, name, item.head.nameLength)) return false;
  item.name.assign(reinterpret_cast<char*>(name), item.head.nameLength);
  item.upperName = UpperCase(item.name).str();
  item.dataPos = static_cast<int32_t>(pos + kEntryHeadSize + item.head.nameLength);
  return true;
}

}  // namespace

// ---- Names and search ---------------------------------------------------

int CompareNames(const DirItem& a, const DirItem& b) {
  int c = a.upperName.compare(b.upperName);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

String255 ExpandStar(std::string_view part, uint8_t width) {
  String255 s = part;
  if (s.find('*') != std::string_view::npos)
    ReplaceFirst(s, "*", RepeatChar('?', static_cast<uint8_t>(width - s.size() + 1)));
  return s;
}

bool MatchName(std::string_view pattern, std::string_view name) {
  PathParts p = SplitPath(UpperWithBackslashes(pattern));
  PathParts n = SplitPath(UpperWithBackslashes(name));
  if (p.dir != n.dir) return false;
  String255 pf = PadRight(p.name, 8) + PadRight(p.ext, 4);
  String255 nf = PadRight(n.name, 8) + PadRight(n.ext, 4);
  for (size_t i = 0; i < 12; ++i)
    if (pf[i] != '?' && pf[i] != nf[i]) return false;
  return true;
}

namespace {

bool WriteHeader(FileStream& file) {
  if (file.status != kStOk) return false;
  unsigned char header[kVfsHeaderSize] = {};  // the reserved bytes are 0
  std::memcpy(header, kVfsMagic, 4);
  header[4] = kVfsVersion;
  file.Write(header, kVfsHeaderSize);
  return file.status == kStOk;
}

}  // namespace

// ---- Archive ------------------------------------------------------------

VfsArchive::VfsArchive(std::string_view fileName, bool readOnly)
    : file_(fileName,  // whole: see CreateArchive
            readOnly ? host::kOpenRead : host::kOpenReadWrite) {
  Open(readOnly);
}

VfsArchive::VfsArchive(const host::HostPath& path, bool readOnly, bool directory)
    : file_(path, readOnly ? host::kOpenRead : host::kOpenReadWrite) {
  Open(readOnly, directory);
}

VfsArchive::VfsArchive(host::FileHandle adoptedEmptyFile, std::string_view image)
    : file_(adoptedEmptyFile) {
  if (!image.empty() && !file_.WriteAt(0, image.data(), image.size())) return;
  file_.Seek(static_cast<int32_t>(image.size()));
  if (!WriteHeader(file_)) return;
  file_.Seek(0);
  Open(false);
}

void VfsArchive::Open(bool readOnly, bool directory) {
  if (file_.status != kStOk) {
    if (host::LastFailureInUse()) errorFlag = kArchiveInUse;  // another program holds it
    return;
  }
  if (!file_.Lock(!readOnly)) {
    errorFlag = kArchiveInUse;
    return;
  }
  unsigned char buf[kVfsHeaderSize];
  file_.Read(buf, 2);
  if (SameBytes(buf, kExeSignature, 2)) {
    unsigned char exe[kExeSizeFields];
    file_.Seek(0);
    file_.Read(exe, kExeSizeFields);
    int64_t end = ExeImageEnd(exe);
    file_.Seek(end < 0 ? -1 : static_cast<int32_t>(end));
  } else {
    file_.Seek(0);
  }
  file_.Read(buf, kVfsHeaderSize);
  if (file_.status != kStOk || !SameBytes(buf, kVfsMagic, 4) || buf[4] != kVfsVersion) return;
  EntriesOffset = file_.GetPos();
  if (directory) LoadDirectory();
  errorFlag = 0;
}

void VfsArchive::LoadDirectory() {
  directory_.Clear();
  matchKeys_.clear();
  knownEnd_ = -1;
  std::vector<std::unique_ptr<DirItem>> items;
  // The directory keeps the first of each name, and 16,380 names at most:
  // the walk goes on to the end without keeping what the directory would
  // not, so an archive of millions of entries costs what 16,380 do.
  std::unordered_set<std::string> names;
  int64_t size = file_.GetSize();
  WalkReader walk(file_, size);
  int64_t pos = EntriesOffset;
  auto item = std::make_unique<DirItem>();
  bool sound = true;  // complete entries that end at the end of the file
  std::string last;
  wholeDirectory_ = true;
  while (pos < size) {
    if (!ReadItem(walk, pos, *item)) break;
    pos = static_cast<int64_t>(item->dataPos) + item->head.size;
    if (pos > kMaxVfsOffset) {
      pos = size;  // the offsets cannot reach further
      sound = false;
    }
    if (item->head.size == 0 && item->head.check == 0) sound = false;
    last = item->name;
    if (names.size() < kMaxListSize) {
      if (names.insert(item->upperName).second) {
        items.push_back(std::move(item));
        item = std::make_unique<DirItem>();
      }
    } else if (!names.count(item->upperName)) {
      wholeDirectory_ = false;  // a name the directory does not keep
    }
  }
  // Sorted once, as inserting each in file order would have kept them.
  directory_.InsertAll(std::move(items));
  file_.Reset();
  // The mount's walk tells the soundness check what it would find.
  soundSize_ = -1;
  if (sound && pos == size) {
    soundSize_ = size;
    soundLast_ = last;
  }
}

ArchiveState VfsArchive::CheckState() {
  CompleteLastEntry();
  ArchiveState state;
  int64_t size = file_.FullSize();
  if (soundSize_ >= 0 && soundSize_ == size) {
    state.goodEnd = size;
    state.lastGood = soundLast_;
    return state;
  }
  WalkReader walk(file_, size);
  int64_t pos = EntriesOffset;
  state.goodEnd = pos;
  unsigned char raw[kEntryHeadSize];
  while (pos < size) {
    DirItem item;
    if (!ReadItem(walk, pos, item)) break;
    EntryHead head = item.head;
    const std::string& entryName = item.name;
    int64_t end = pos + kEntryHeadSize + head.nameLength + head.size;  // in 64 bits
    if (head.size == 0 && head.check == 0) {
      // A killed run's head, whose data runs to the end of the file, unless
      // complete entries follow it there: otherwise the archive is damaged.
      if (!IsUnfinishedHead(head, reinterpret_cast<const unsigned char*>(entryName.data()))) break;
      int64_t next = end;
      while (next < size && walk.Read(next, raw, kEntryHeadSize)) {
        head.Decode(raw);
        if (head.size == 0 && head.check == 0) break;                   // not a complete entry
        next += int64_t{kEntryHeadSize} + head.nameLength + head.size;  // in 64 bits
      }
      if (next == size && end < size) break;
      state.kind = ArchiveState::kUnfinished;
      state.unfinishedName = entryName;
      file_.Reset();
      return state;
    }
    if (end > size) break;
    pos = end;
    state.goodEnd = pos;
    state.lastGood = entryName;
  }
  file_.Reset();
  if (pos != size) state.kind = ArchiveState::kDamaged;
  return state;
}

size_t VfsArchive::ForEachEntry(const std::function<bool(const DirItem&)>& visit,
                                bool cutShortToo) {
  return ForEachEntry([&visit](const DirItem& e, const char*) { return visit(e); }, cutShortToo);
}

size_t VfsArchive::ForEachEntry(const std::function<bool(const DirItem&, const char*)>& visit,
                                bool cutShortToo) {
  CompleteLastEntry();
  size_t count = 0;
  int64_t size = file_.FullSize();
  WalkReader walk(file_, size);
  int64_t pos = EntriesOffset;
  DirItem item;
  bool stopped = false, zeroHead = false;
  std::string last;
  while (pos < size) {
    if (!ReadItem(walk, pos, item)) break;
    int64_t end = static_cast<int64_t>(item.dataPos) + item.head.size;
    if (end > size || end > kMaxVfsOffset) {
      if (cutShortToo) {
        ++count;
        visit(item, nullptr);
      }
      break;
    }
    // No complete entry has size and check 0: the walk stops at such a
    // head (a killed run's unfinished entry, or damage) as CheckState does.
    if (item.head.size == 0 && item.head.check == 0) {
      zeroHead = true;
      break;
    }
    ++count;
    pos = end;
    last = item.name;
    // The visitor may read the entry's data, which moves the file: the walk
    // reads the next head afresh.
    if (!visit(item, walk.Held(item.dataPos, item.head.size))) {
      stopped = true;
      break;
    }
  }
  file_.Reset();
  // A whole walk that ended at the end of the file over complete entries
  // found the archive sound: CheckState need not walk it again while the
  // file keeps that size.
  if (!stopped && pos == size && !zeroHead) {
    soundSize_ = size;
    soundLast_ = last;
  }
  return count;
}

bool VfsArchive::ReadData(const DirItem& item, uint32_t offset, void* buffer, size_t count) {
  CompleteLastEntry();
  if (static_cast<uint64_t>(offset) + count > item.head.size) return false;
  return file_.ReadAt(int64_t{item.dataPos} + offset, buffer, count);
}

int64_t VfsArchive::CutUnfinished(const ArchiveState& state) {
  CompleteLastEntry();
  int64_t cut = file_.FullSize() - state.goodEnd;
  if (!CutBack(static_cast<int32_t>(state.goodEnd))) return -1;
  LoadDirectory();
  return cut;
}

namespace {

// PathFileName of an entry name: name and extension of its expansion, upper
// case. A plain name (no directory part, not "." or "..") expands to itself
// below the working directory, so its parts are taken without asking the
// host for the working directory.
std::string ShownName(std::string_view name) {
  bool plain = !name.empty() && name != "." && name != ".." &&
               name.find_first_of("\\/:") == std::string_view::npos;
  if (!plain) return PathFileName(name);
  PathParts parts = SplitPath(UpperCase(name));
  return parts.name.str() + parts.ext.str();
}

}  // namespace

bool VfsArchive::VfsFindFirst(std::string_view pattern, VfsSearch& search) {
  PathParts parts = SplitPath(pattern);
  search.index = 0;
  search.pattern = parts.dir + ExpandStar(parts.name, 8) + ExpandStar(parts.ext, 4);
  return VfsFindNext(search);
}

bool VfsArchive::VfsFindNext(VfsSearch& search) {
  while (search.index >= 0 && static_cast<size_t>(search.index) < directory_.Count()) {
    const DirItem& item = directory_.At(static_cast<size_t>(search.index++));
    if (!MatchName(search.pattern, item.name)) continue;
    // Heads of entries listed at mount time never change afterwards.
    search.size = item.head.size;
    search.time = item.head.time;
    search.date = item.head.date;
    search.check = item.head.check;
    search.name = ShownName(item.name);
    return true;
  }
  return false;
}

// ---- Entries ------------------------------------------------------------

int16_t VfsArchive::FreeHandle() const {
  for (int i = 0; i < kHandleCount; ++i)
    if (!handles_[static_cast<size_t>(i)].inUse) return static_cast<int16_t>(i + 1);
  return -1;
}

HandleSlot* VfsArchive::Slot(int16_t handle) {
  if (handle < 1 || handle > kHandleCount) return nullptr;
  HandleSlot& slot = handles_[static_cast<size_t>(handle - 1)];
  return slot.inUse ? &slot : nullptr;
}

int16_t VfsArchive::OpenEntry(std::string_view name) {
  CompleteLastEntry();
  int16_t h = FreeHandle();
  if (h == -1) return -1;
  String255 wanted = UpperCase(name);
  for (size_t i = 0; i < directory_.Count(); ++i) {
    const DirItem& item = directory_.At(i);
    if (item.upperName != wanted.view()) continue;
    HandleSlot& slot = handles_[static_cast<size_t>(h - 1)];
    slot = HandleSlot{};
    slot.dataStart = item.dataPos;
    slot.headPos = item.headPos;
    slot.size = static_cast<int32_t>(item.head.size);
    slot.inUse = 1;
    slot.mode = kEntryRead;
    return h;
  }
  return -1;
}

// What MatchName compares of a name: its directory and its name and
// extension in their 8 and 4 columns, upper-cased. A name without '?' matches
// exactly the names of the same key.
std::string EntryMatchKey(std::string_view name) {
  PathParts p = SplitPath(UpperWithBackslashes(name));
  return p.dir + PadRight(p.name, 8).str() + PadRight(p.ext, 4).str();
}

std::string EntryLookupKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = UpperChar(c);
  return key;
}

bool VfsArchive::NameTaken(std::string_view name) {
  if (name.find('?') != std::string_view::npos) {
    for (size_t i = 0; i < directory_.Count(); ++i)
      if (MatchName(name, directory_.At(i).name)) return true;
    return false;
  }
  // An index of the directory's keys, made on the first question; an empty
  // directory takes no name.
  if (directory_.Count() == 0) return false;
  if (matchKeys_.empty())
    for (size_t i = 0; i < directory_.Count(); ++i)
      matchKeys_.insert(EntryMatchKey(directory_.At(i).name));
  return matchKeys_.count(EntryMatchKey(name)) != 0;
}

std::unordered_set<std::string> VfsArchive::NamesTaken(const std::vector<std::string>& names) {
  std::unordered_map<std::string, std::vector<const std::string*>> byKey;
  for (const std::string& name : names) byKey[EntryMatchKey(name)].push_back(&name);
  std::unordered_set<std::string> taken;
  auto look = [&](const DirItem& item) {
    auto it = byKey.find(EntryMatchKey(item.name));
    if (it != byKey.end())
      for (const std::string* name : it->second) taken.insert(*name);
    return true;
  };
  // A sound archive whose every name the directory keeps needs no walk: an
  // entry the directory passed over bears the upper-cased name, so the key,
  // of one it keeps.
  CompleteLastEntry();
  if (wholeDirectory_ && soundSize_ >= 0 && soundSize_ == file_.FullSize()) {
    for (size_t i = 0; i < directory_.Count(); ++i) look(directory_.At(i));
    return taken;
  }
  ForEachEntry(look);
  return taken;
}

// The end of the file: known after a whole entry was added, asked of the
// host otherwise (other writes move it).
int64_t VfsArchive::EndOfFile() {
  if (knownEnd_ < 0) knownEnd_ = file_.FullSize();
  return knownEnd_;
}

VfsArchive::AddResult VfsArchive::CanAdd(std::string_view name, size_t size) {
  int64_t end = EndOfFile() + kEntryHeadSize + static_cast<int64_t>(String255(name).size()) +
                static_cast<int64_t>(size);
  if (end > kMaxVfsOffset) return AddResult::kTooLarge;
  if (NameTaken(name)) return AddResult::kNameTaken;
  return AddResult::kAdded;
}

VfsArchive::AddResult VfsArchive::AddWholeEntry(std::string_view name, const void* data,
                                                size_t size) {
  int64_t headPos = EndOfFile();
  if (headPos < 0) return AddResult::kWriteFailed;
  if (AddResult refused = CanAdd(name, size); refused != AddResult::kAdded) return refused;
  knownEnd_ = -1;
  String255 entryName = name;
  EntryHead head;
  CurrentDosDateTime(head.date, head.time);
  head.nameLength = static_cast<uint8_t>(entryName.size());
  // The entry waiting for its head, complete, then this one as it stands
  // while written: one write from the waiting entry's head on. Cut short,
  // it leaves the waiting entry as it was or complete, and this one
  // unfinished or cut short.
  // A waiting entry of more than a page is completed by a write of its
  // head alone: rewritten, its bytes would cost more than the call.
  constexpr size_t kRewriteMost = 4096;
  std::string& bytes = entryBytes_;  // kept, so that its room stays
  int64_t writeAt = headPos;
  if (pendingHead_ >= 0 && pendingHead_ + static_cast<int64_t>(bytes.size()) == headPos &&
      bytes.size() <= kRewriteMost)
    writeAt = pendingHead_;
  else if (!CompleteLastEntry())
    return AddResult::kWriteFailed;
  else
    bytes.clear();
  size_t at = bytes.size();
  bytes.resize(at + kEntryHeadSize);
  head.Encode(reinterpret_cast<unsigned char*>(bytes.data() + at));
  bytes.append(entryName.view());
  if (size > 0) bytes.append(static_cast<const char*>(data), size);
  if (!file_.WriteAt(writeAt, bytes.data(), bytes.size())) {
    bytes.resize(at);  // the waiting entry alone, which may still be completed
    if (!CompleteLastEntry()) return AddResult::kWriteFailed;
    CutBack(static_cast<int32_t>(headPos));  // part of this entry may be in the file
    return AddResult::kWriteFailed;
  }
  bytes.erase(0, at);
  head.size = static_cast<uint32_t>(size);
  head.check = Crc32Buffer(data, size, kCrc32Start);
  head.Encode(reinterpret_cast<unsigned char*>(bytes.data()));
  pendingHead_ = headPos;
  knownEnd_ = static_cast<int64_t>(headPos + bytes.size());
  return AddResult::kAdded;
}

bool VfsArchive::CompleteLastEntry() {
  if (pendingHead_ < 0) return true;
  int64_t headPos = std::exchange(pendingHead_, -1);
  if (file_.WriteAt(headPos, entryBytes_.data(), kEntryHeadSize)) return true;
  // Left with size 0 and check 0, it would read as a copy cut short.
  CutBack(static_cast<int32_t>(headPos));
  return false;
}

int16_t VfsArchive::CreateEntry(std::string_view name) {
  if (!CompleteLastEntry()) return -1;
  knownEnd_ = -1;
  int16_t h = FreeHandle();
  if (h == -1 || NameTaken(name)) return -1;
  String255 entryName = name;
  EntryHead head;
  CurrentDosDateTime(head.date, head.time);
  head.nameLength = static_cast<uint8_t>(entryName.size());
  unsigned char bytes[kEntryHeadSize + 255];
  head.Encode(bytes);
  std::memcpy(bytes + kEntryHeadSize, entryName.data(), entryName.size());
  int32_t headPos = file_.GetSize();
  file_.Seek(headPos);
  file_.Write(bytes, static_cast<uint16_t>(kEntryHeadSize + entryName.size()));
  if (file_.status != kStOk) {
    CutBack(headPos);  // part of the head may be in the file
    return -1;
  }
  HandleSlot& slot = handles_[static_cast<size_t>(h - 1)];
  slot = HandleSlot{};
  slot.headPos = headPos;
  slot.dataStart = file_.GetPos();
  slot.inUse = 1;
  slot.mode = kEntryWrite;
  slot.crc = kCrc32Start;
  slot.crcValid = true;
  return h;
}

bool VfsArchive::SeekEntry(int16_t handle, int32_t pos) {
  HandleSlot* slot = Slot(handle);
  if (!slot || pos < 0) return false;
  if (slot->mode == kEntryRead && pos >= slot->size) return false;
  // A head can claim a size that the archive's signed offsets cannot reach.
  if (static_cast<int64_t>(slot->dataStart) + pos > kMaxVfsOffset) return false;
  slot->pos = pos;
  file_.Seek(slot->dataStart + pos);
  if (file_.status != kStOk) {
    file_.Reset();
    return false;
  }
  return true;
}

bool VfsArchive::ReadEntry(int16_t handle, void* buffer, uint16_t count) {
  HandleSlot* slot = Slot(handle);
  if (!slot) return false;
  if (static_cast<int64_t>(slot->pos) + count > slot->size) return false;
  file_.Seek(slot->dataStart + slot->pos);
  file_.Read(buffer, count);
  slot->pos = file_.GetPos() - slot->dataStart;
  return file_.status == kStOk;
}

bool VfsArchive::WriteEntry(int16_t handle, const void* buffer, uint16_t count) {
  knownEnd_ = -1;
  HandleSlot* slot = Slot(handle);
  if (!slot || slot->mode != kEntryWrite) return false;
  if (slot->pos != slot->size) slot->crcValid = false;  // not an append
  file_.Seek(slot->dataStart + slot->pos);
  file_.Write(buffer, count);
  bool ok = file_.status == kStOk;
  if (ok) {
    if (slot->crcValid) slot->crc = Crc32Buffer(buffer, count, slot->crc);
    slot->pos = file_.GetPos() - slot->dataStart;
    slot->size = std::max(slot->size, slot->pos);
  } else {
    slot->crcValid = false;
  }
  file_.Reset();
  return ok;
}

int32_t VfsArchive::EntryPos(int16_t handle) {
  HandleSlot* slot = Slot(handle);
  return slot ? slot->pos : 0;
}

int32_t VfsArchive::EntrySize(int16_t handle) {
  HandleSlot* slot = Slot(handle);
  return slot ? slot->size : 0;
}

bool VfsArchive::CloseEntry(int16_t handle) {
  HandleSlot* slot = Slot(handle);
  if (!slot) return true;
  slot->inUse = 0;
  if (slot->mode == kEntryRead) return true;
  unsigned char raw[kEntryHeadSize];
  file_.Seek(slot->headPos);
  file_.Read(raw, kEntryHeadSize);
  EntryHead head;
  head.Decode(raw);
  uint32_t check = slot->crc;
  if (!slot->crcValid) {
    file_.Seek(slot->dataStart);
    check = StreamCrc32(file_, slot->size);
  }
  head.size = static_cast<uint32_t>(slot->size);
  head.check = check;
  head.Encode(raw);
  file_.Seek(slot->headPos);
  file_.Write(raw, kEntryHeadSize);
  bool ok = file_.status == kStOk;
  file_.Reset();
  // An entry whose head cannot be completed is cut off like a failed copy:
  // left as it stands it would hold size 0 before its data.
  if (!ok) CutBack(slot->headPos);
  return ok;
}

bool VfsArchive::AbandonEntry(int16_t handle) {
  HandleSlot* slot = Slot(handle);
  if (!slot || slot->mode != kEntryWrite) return false;
  slot->inUse = 0;
  return CutBack(slot->headPos);
}

bool VfsArchive::CutBack(int32_t size) {
  knownEnd_ = -1;
  file_.Reset();
  file_.Seek(size);
  file_.Truncate();
  bool ok = file_.status == kStOk;
  file_.Reset();
  return ok;
}

// ---- Global operations --------------------------------------------------

// The archive's name is not cut to 79 characters here: on this host an
// expanded name can be longer, and its first 79 characters name another file.
// A header that cannot be written whole is not left behind: the next run
// would take the half header for an archive that is there but damaged.

bool CreateArchive(std::string_view fileName) {
  bool ok;
  {
    FileStream file(fileName, host::kCreateNew);
    if (file.status != kStOk) return false;
    ok = WriteHeader(file);
  }
  if (!ok) host::DeleteFile(fileName);
  return ok;
}

namespace {

bool Mount(std::unique_ptr<VfsArchive> archive, bool* inUse) {
  if (inUse) *inUse = archive->errorFlag == kArchiveInUse;
  if (archive->errorFlag != 0) return false;
  gMounted = std::move(archive);
  CurrentArchive = gMounted.get();
  return true;
}

}  // namespace

// A writer's archive is opened again while the name stands for another file
// than the one opened and locked: another run renamed a new archive over
// it in between, and entries added to the old one would be read by no one.
template <typename Name, typename... More>
std::unique_ptr<VfsArchive> OpenNamed(const Name& name, bool readOnly, More... more) {
  auto archive = std::make_unique<VfsArchive>(name, readOnly, more...);
  for (int attempt = 0; !readOnly && attempt < 8 && !archive->StillNamed(name); ++attempt)
    archive = std::make_unique<VfsArchive>(name, readOnly, more...);
  return archive;
}

bool MountArchive(std::string_view fileName, bool readOnly, bool* inUse) {
  UnmountArchive();
  return Mount(OpenNamed(fileName, readOnly), inUse);
}

bool MountArchive(const host::HostPath& path, bool readOnly, bool* inUse, bool directory) {
  UnmountArchive();
  return Mount(OpenNamed(path, readOnly, directory), inUse);
}

bool MountNewArchive(host::FileHandle adoptedEmptyFile, std::string_view image) {
  UnmountArchive();
  return Mount(std::make_unique<VfsArchive>(adoptedEmptyFile, image), nullptr);
}

bool UnmountArchive() {
  bool ok = true;
  if (gMounted) {
    ok = gMounted->CompleteLastEntry();
    ok = gMounted->Close() && ok;
  }
  gMounted.reset();
  CurrentArchive = nullptr;
  return ok;
}

std::string MountFailure(std::string_view fileName) {
  if (!FileExists(fileName)) return WhyNotAFile(fileName);
  // A file that cannot be opened for writing is not said to be no archive.
  uint8_t attr = 0;
  if (host::GetAttributes(fileName, attr) && (attr & host::kReadOnly)) return "read-only file";
  return "not a VFS archive (no \"VFS\" header where one belongs)";
}

uint16_t CurrentDosDate() {
  host::DateTime now = host::Now();
  return PackDosDate(now.year, now.month, now.day);
}

// One reading of the clock for both: two readings on either side of midnight
// would pair one day's date with the other's time.
void CurrentDosDateTime(uint16_t& date, uint16_t& time) {
  host::DateTime now = host::Now();
  date = PackDosDate(now.year, now.month, now.day);
  time = PackDosTime(now.hour, now.minute, now.second);
}

uint16_t CurrentDosTime() {
  host::DateTime now = host::Now();
  return PackDosTime(now.hour, now.minute, now.second);
}

// ---- VfsStream ----------------------------------------------------------

VfsStream::VfsStream(std::string_view name, uint16_t mode) : archive_(CurrentArchive) {
  Open(name, mode);
}

VfsStream::VfsStream(VfsArchive& archive, std::string_view name, uint16_t mode)
    : archive_(&archive) {
  Open(name, mode);
}

void VfsStream::Open(std::string_view name, uint16_t mode) {
  status = kStInitError;
  std::string_view cut = name.substr(0, kMaxEntryName);
  if (archive_) {
    if (mode == host::kOpenRead)
      handle = archive_->OpenEntry(cut);
    else if (mode == host::kCreate)
      handle = archive_->CreateEntry(cut);
  }
  if (handle != -1) status = kStOk;
}

VfsStream::~VfsStream() { Close(); }

// Unmounting drops open handles without closing them: a stream whose archive
// is no longer the mounted one does nothing more.
bool VfsStream::Live() const { return archive_ && archive_ == CurrentArchive && handle != -1; }

bool VfsStream::Close() {
  if (!Live()) return true;
  bool ok = archive_->CloseEntry(handle);
  handle = -1;
  return ok;
}

bool VfsStream::Abandon() {
  if (!Live()) return true;
  bool ok = archive_->AbandonEntry(handle);
  handle = -1;
  return ok;
}

int32_t VfsStream::GetPos() { return Live() ? archive_->EntryPos(handle) : 0; }
int32_t VfsStream::GetSize() { return Live() ? archive_->EntrySize(handle) : 0; }

void VfsStream::Read(void* buffer, uint16_t count) {
  if (status != kStOk) return;
  if (!Live() || !archive_->ReadEntry(handle, buffer, count)) status = kStReadError;
}

void VfsStream::Seek(int32_t pos) {
  if (status != kStOk) return;
  if (!Live() || !archive_->SeekEntry(handle, pos)) status = kStError;
}

void VfsStream::Write(const void* buffer, uint16_t count) {
  if (status != kStOk) return;
  if (!Live() || !archive_->WriteEntry(handle, buffer, count)) status = kStWriteError;
}
