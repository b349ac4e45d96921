// The archive library on any file: mount it read-only, list it through the
// search, then open every entry, read it to its end, seek into it and read
// again; the lister prints its table (sizes, dates and times as the heads
// give them). A second mount, read-write, adds an entry and the archive is
// mounted once more to list it.
#include <climits>
#include <cstdlib>

#include "tests/fuzz/fuzz_util.h"
#include "vfs/vfs_archive.h"
#include "vfs/vfs_tools.h"

namespace {

void ReadEveryEntry() {
  VfsSearch s;
  for (bool found = CurrentArchive->VfsFindFirst("*.*", s); found;
       found = CurrentArchive->VfsFindNext(s)) {
  }
  for (bool found = CurrentArchive->VfsFindFirst("SUB\\*.?", s); found;
       found = CurrentArchive->VfsFindNext(s)) {
  }
  char buffer[4096];
  for (size_t i = 0; i < CurrentArchive->DirectoryCount(); ++i) {
    int16_t h = CurrentArchive->OpenEntry(CurrentArchive->DirectoryItem(i).name);
    if (h == -1) continue;
    int32_t size = CurrentArchive->EntrySize(h);
    // Every read either fills the buffer or fails; a failure ends the entry.
    for (int32_t left = size; left > 0;) {
      auto n = static_cast<uint16_t>(std::min<int32_t>(left, sizeof buffer));
      if (!CurrentArchive->ReadEntry(h, buffer, n)) break;
      left -= n;
    }
    if (CurrentArchive->SeekEntry(h, size / 2))
      CurrentArchive->ReadEntry(h, buffer, static_cast<uint16_t>(std::min(size - size / 2, 16)));
    CurrentArchive->SeekEntry(h, size);
    // As far as a head may claim: further than the archive's offsets reach.
    if (CurrentArchive->SeekEntry(h, INT32_MAX - 1)) CurrentArchive->ReadEntry(h, buffer, 1);
    CurrentArchive->CloseEntry(h);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::EnterScratchDirectory();
  fuzz::WriteFile("a.vfs", fuzz::AsText(data, size));
  if (MountArchive("a.vfs", true)) ReadEveryEntry();
  UnmountArchive();
  RunTool(VfsdumpMain, {"vfsdump", "a.vfs"});
  if (MountArchive("a.vfs", false)) {
    VfsStream entry("added.txt", host::kCreate);
    entry.Write("new bytes", 9);
    entry.Close();
    UnmountArchive();
    if (MountArchive("a.vfs", true)) ReadEveryEntry();
    UnmountArchive();
  }
  return 0;
}
