// The archive lister: prints name, size, creation date and time and check
// value of the archive's top-level entries that have an extension, in
// ascending order of their upper-cased names.
#include "common/build_step.h"
#include "common/fmt_util.h"
#include "common/str_util.h"
#include "common/tool_util.h"
#include "host/host.h"
#include "vfs/vfs_archive.h"
#include "vfs/vfs_tools.h"

namespace {

constexpr char kTitle[] = "VFS Dump";
constexpr char kVersion[] = "1.00a";
constexpr char kAuthor[] = "KMT";
constexpr char kUsage[] = "filename[.VFS]";

String255 Row(const VfsSearch& s) {
  return PadRight(Printable(s.name), 30) + PadLeft(IntToStr(static_cast<int32_t>(s.size)), 8) +
         "  " + DateText(s.date, false) + " " + TimeText(s.time, false, true) + "  " +
         HexLong(s.check);
}

}  // namespace

void VfsdumpMain() {
  ArchiveScope scope;
  host::ConsoleIsTheResult();  // a listing that cannot be written is a failure
  TakeStepOptions(kQuietOption);
  ShowBanner(kTitle, kVersion, kAuthor, 1, kUsage);
  WarnAboutLongOptions();
  std::string name = DefaultExtension(host::ParamStr(1), ".VFS");
  // Listing only reads: an archive that may not be written is listed too.
  // A shared lock: no builder is writing the archive while it is listed.
  bool inUse = false;
  if (!MountArchive(name, true, &inUse)) {
    std::string shown = host::HostSpelling(name);
    if (inUse)
      FatalError("archive in use", shown + ": archive in use (another run or program holds it)");
    FatalError("vfs init error", "cannot read " + shown + ": " + MountFailure(name));
  }
  VfsSearch search;
  if (!CurrentArchive->VfsFindFirst("*.*", search)) FatalError("no files in vfs");
  String255 header = PadRight("File", 32) + PadRight("Size", 10) + PadRight("Date/Time", 14) +
                     PadRight("CRC32", 8);
  // The table is the lister's result: --quiet keeps it.
  host::ConsoleWriteResult(header + "\r\n" + RepeatChar('-', static_cast<uint8_t>(header.size())));
  do {
    host::ConsoleWriteResult(Row(search));
  } while (CurrentArchive->VfsFindNext(search));
  UnmountArchive();
}
