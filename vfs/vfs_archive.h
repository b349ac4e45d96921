// The VFS library: creates an archive, mounts one archive at a time as
// CurrentArchive with a sorted directory of its entries, searches it with
// DOS wildcards, and gives handle-based access to entries (open for reading,
// create at the end and write, seek, close) and a stream over one entry.
//
// The directory list is built at mount time, sorted by upper-cased name,
// without duplicates (the first of two equal names in file order wins) and
// with at most 16,380 items; entries created later are seen after the next
// mount. Handles are 1 to 256; -1 is failure.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/lists.h"
#include "common/short_string.h"
#include "common/stream.h"
#include "vfs/vfs_format.h"

struct HandleSlot {
  int32_t dataStart = 0;
  int32_t headPos = 0;
  int32_t size = 0;
  int32_t pos = 0;
  uint8_t inUse = 0;
  uint8_t mode = 0;  // kEntryRead or kEntryWrite
  // The CRC of the data as written, valid while every write appended.
  uint32_t crc = 0;
  bool crcValid = false;
};

constexpr uint8_t kEntryRead = 1;
constexpr uint8_t kEntryWrite = 4;
constexpr int kHandleCount = 256;

struct DirItem {
  std::string name;  // as stored; empty for an empty name
  std::string upperName;
  int32_t headPos = 0;
  int32_t dataPos = 0;
  EntryHead head;  // as read at mount time
};

struct VfsSearch {
  ShortString<12> name;
  uint32_t size = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t check = 0;
  String255 pattern;
  int16_t index = 0;
};

// How the walk of an archive's entries ends. A sound archive's walk ends
// exactly at the end of the file. A run that was killed while it copied
// leaves an unfinished entry: a head of size 0 and check 0 (no complete
// entry has both: the check of no data is FFFFFFFF) whose data runs to the
// end of the file. Anything else is damage.
struct ArchiveState {
  enum Kind { kSound, kUnfinished, kDamaged } kind = kSound;
  int64_t goodEnd = 0;   // where the last complete entry ends
  std::string lastGood;  // that entry's name; empty when there is none
  std::string unfinishedName;
};

// The directory's order (upper-cased names), the DOS wildcard match of a
// search and of CreateEntry ("?" any character, name and extension compared
// in their 8 and 4 columns), and the "*" of a search pattern turned into "?"s.
int CompareNames(const DirItem& a, const DirItem& b);
bool MatchName(std::string_view pattern, std::string_view name);
String255 ExpandStar(std::string_view part, uint8_t width);

class VfsArchive {
 public:
  explicit VfsArchive(std::string_view fileName, bool readOnly);
  // A file named as the host spells it (a host-native program's argument).
  // Without directory, the archive is mounted for walks alone
  // (ForEachEntry): no directory is built, and searches find nothing.
  explicit VfsArchive(const host::HostPath& path, bool readOnly, bool directory = true);
  // A new archive in an empty file already open (the temporary file of a
  // fresh archive), which it owns: image (an executable's image the archive
  // goes behind; empty for none) and the header are written, then it mounts.
  VfsArchive(host::FileHandle adoptedEmptyFile, std::string_view image);

  bool VfsFindFirst(std::string_view pattern, VfsSearch& search);
  bool VfsFindNext(VfsSearch& search);

  // True when CreateEntry would refuse the name: an entry of the directory
  // matches it.
  bool NameTaken(std::string_view name);
  // A whole entry at the end of the archive, for data that fits one chunk:
  // head (size 0 and check 0, as while an entry is written), name and data,
  // in one write. Its head's size and check go into the file with the next
  // whole entry's write, which rewrites this entry complete before it, or
  // by CompleteLastEntry; every other use of the archive completes it first
  // (a run killed before leaves it unfinished, as one killed mid-copy does).
  // What CreateEntry, WriteEntry and CloseEntry would leave, in one write an
  // entry instead of five calls. CanAdd says beforehand whether an entry of
  // that name and size would be refused (kAdded: it would not).
  enum class AddResult { kAdded, kTooLarge, kNameTaken, kWriteFailed };
  AddResult CanAdd(std::string_view name, size_t size);
  AddResult AddWholeEntry(std::string_view name, const void* data, size_t size);
  // Writes the last whole entry's head complete; when that fails, the entry
  // is cut off and the result is false.
  bool CompleteLastEntry();
  int16_t OpenEntry(std::string_view name);
  int16_t CreateEntry(std::string_view name);
  bool ReadEntry(int16_t handle, void* buffer, uint16_t count);
  bool WriteEntry(int16_t handle, const void* buffer, uint16_t count);
  bool SeekEntry(int16_t handle, int32_t pos);
  int32_t EntryPos(int16_t handle);
  int32_t EntrySize(int16_t handle);
  // False when the head could not be completed in the file.
  bool CloseEntry(int16_t handle);
  // Cuts the archive back to where the entry open for writing began, so an
  // entry that could not be completed leaves no trace; frees the handle.
  bool AbandonEntry(int16_t handle);

  // False when the name no longer stands for the archive's file.
  template <typename Name>
  bool StillNamed(const Name& name) const {
    return file_.StillNamed(name);
  }
  // Closes the file; false when the close failed.
  bool Close() {
    file_.Close();
    return file_.status == kStOk;
  }
  // Walks the entries again and says how the walk ends.
  ArchiveState CheckState();
  // Every complete entry in file order, duplicates and all (the directory
  // keeps the first of a name and 16,380 at most), without keeping them:
  // visit sees each in memory that does not grow with the archive, and may
  // stop the walk by returning false; the walk stops at the first entry that
  // is not complete. With cutShortToo, an entry whose head is whole but whose
  // data runs past the end of the file is visited too, last, with the size
  // its head gives (as the directory lists it). The count of entries visited.
  size_t ForEachEntry(const std::function<bool(const DirItem&)>& visit, bool cutShortToo = false);
  // The same walk, visit given each entry's data too where the walk's own
  // read holds all of it (small entries lie many to a read), else null: the
  // bytes as the file holds them, good until visit returns.
  size_t ForEachEntry(const std::function<bool(const DirItem&, const char* data)>& visit,
                      bool cutShortToo = false);
  // Those of names (by the directory's match rule) that an entry of the
  // archive holds, past the 16,380 the directory keeps too: one walk.
  std::unordered_set<std::string> NamesTaken(const std::vector<std::string>& names);
  // count bytes of an entry's data from offset; false when they are not all
  // in the file.
  bool ReadData(const DirItem& item, uint32_t offset, void* buffer, size_t count);
  // Cuts an unfinished last entry off (CheckState's goodEnd) and reads the
  // directory again; the bytes cut, or -1 when the file could not be cut.
  int64_t CutUnfinished(const ArchiveState& state);
  // The directory as mounted, for the tests (the tools search it through
  // VfsFindFirst and open entries by name).
  size_t DirectoryCount() const { return directory_.Count(); }
  const DirItem& DirectoryItem(size_t i) const { return directory_.At(i); }

  int32_t EntriesOffset = 0;
  uint8_t errorFlag = 0xFF;  // 0 mounted; kArchiveInUse; any other: not an archive

 private:
  // After the file is opened: lock, header, directory.
  void Open(bool readOnly, bool directory = true);
  void LoadDirectory();
  int16_t FreeHandle() const;
  HandleSlot* Slot(int16_t handle);
  // Cuts the file to size bytes; false when it could not be cut.
  bool CutBack(int32_t size);

  FileStream file_;
  std::array<HandleSlot, kHandleCount> handles_{};
  SortedList<DirItem> directory_{CompareNames, false};
  std::unordered_set<std::string> matchKeys_;  // MatchName keys of the directory, once asked
  // The last whole entry added, its head complete, while the file holds it
  // with size 0 and check 0 at pendingHead_ (-1: none waits).
  std::string entryBytes_;
  int64_t pendingHead_ = -1;
  int64_t knownEnd_ = -1;  // the file's size when known without asking; -1 otherwise
  // The size at which a whole walk found the archive sound, and its last
  // entry's name; -1 when none did.
  int64_t soundSize_ = -1;
  std::string soundLast_;
  // The directory's walk kept every name the archive holds (the first entry
  // of each): NamesTaken can answer from it.
  bool wholeDirectory_ = false;
  int64_t EndOfFile();
};

constexpr uint8_t kArchiveInUse = 2;

// The key of a name in CreateEntry's and a search's match: its directory,
// and its name and extension in their 8 and 4 columns, upper-cased.
std::string EntryMatchKey(std::string_view name);
// The key by which readers open an entry (OpenEntry): the whole name,
// upper-cased ('/' as '\' in a name a user typed). Two names of one key are
// one entry to them, and the first in the file is the one found;
// "texture_01.bmp" and "texture_02.bmp" are two.
std::string EntryLookupKey(std::string_view name);

// The mounted archive, or nullptr.
extern VfsArchive* CurrentArchive;

// Creates a new archive holding the header alone; false also when the file
// exists already (another run may be making it).
bool CreateArchive(std::string_view fileName);

// readOnly opens the file for reading only (for listing) under a shared
// lock; the default opens it for reading and writing under an exclusive lock,
// as the builder needs, so that one run at a time writes an archive and no
// reader lists one half-written. inUse tells a failure to take the lock.
bool MountArchive(std::string_view fileName, bool readOnly = false, bool* inUse = nullptr);
bool MountArchive(const host::HostPath& path, bool readOnly = false, bool* inUse = nullptr,
                  bool directory = true);
// Makes a new archive in an empty file already open (a staged output's
// temporary file, which it then owns), behind image when it is not empty,
// and mounts it for writing.
bool MountNewArchive(host::FileHandle adoptedEmptyFile, std::string_view image = {});
// False when the archive's file could not be closed whole (the last
// entry's head not completed, or a write the system held back failed).
bool UnmountArchive();
// A run's hold on the mounted archive: whatever the run mounts is unmounted
// when it ends, however it ends, so nothing of it reaches the next run of
// the same process (the tests run the tools in-process).
struct ArchiveScope {
  ArchiveScope() = default;
  ArchiveScope(const ArchiveScope&) = delete;
  ArchiveScope& operator=(const ArchiveScope&) = delete;
  ~ArchiveScope() { UnmountArchive(); }
};
// For a diagnostic after MountArchive failed, not for an archive in use:
// the system's reason the file cannot be opened, or that it holds no
// archive.
std::string MountFailure(std::string_view fileName);

uint16_t CurrentDosDate();
uint16_t CurrentDosTime();
// Both from one reading of the clock, as every entry is stamped.
void CurrentDosDateTime(uint16_t& date, uint16_t& time);

// A stream over one entry of the archive mounted when it is made, or of the
// mounted archive it is given (it keeps that archive, which must stay
// mounted while the stream lives): mode 3D00
// opens an entry for reading, 3C00 creates one. Status -1 seek failed, -2
// opening failed, -3 read failed, -4 write failed.
class VfsStream : public Stream {
 public:
  VfsStream(std::string_view name, uint16_t mode);  // over CurrentArchive
  VfsStream(VfsArchive& archive, std::string_view name, uint16_t mode);
  ~VfsStream() override;
  VfsStream(const VfsStream&) = delete;
  VfsStream& operator=(const VfsStream&) = delete;

  int32_t GetPos() override;
  int32_t GetSize() override;
  void Read(void* buffer, uint16_t count) override;
  void Seek(int32_t pos) override;
  void Write(const void* buffer, uint16_t count) override;

  // Closes the entry now; false when its head could not be completed.
  bool Close();
  // Cuts the entry being written off the archive again (AbandonEntry).
  bool Abandon();

  int16_t handle = -1;

 private:
  void Open(std::string_view name, uint16_t mode);
  bool Live() const;
  VfsArchive* archive_ = nullptr;
};
