// What each file is: every kind the kit writes, known by its head, with its
// counts and any damage found.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/exe_image.h"
#include "common/exit_code.h"
#include "common/little_endian.h"
#include "common/stream_util.h"
#include "helpc/help_format.h"
#include "helpc/resource_file.h"
#include "imgconv/bmp_format.h"
#include "imgconv/vif_format.h"
#include "kmt/kmt.h"
#include "kmt/kmt_util.h"
#include "langc/lang_format.h"
#include "vfs/vfs_archive.h"

namespace kmt {
namespace {

// What a file's first bytes are read for: the kind, and the heads of the
// formats that have one.
constexpr size_t kHeadBytes = 4096;

bool DescribeArchive(const std::string& path, bool behindImage, std::ostream& out, bool& damaged) {
  bool inUse = false;
  if (!MountArchive(host::HostPath{path}, true, &inUse)) {
    if (inUse) out << Shown(path) << ": VFS archive, in use by another run\n";
    return inUse;
  }
  VfsArchive& archive = *CurrentArchive;
  uint64_t bytes = 0;
  size_t count = archive.ForEachEntry([&bytes](const DirItem& e) {
    bytes += e.head.size;
    return true;
  });
  ArchiveState state = archive.CheckState();
  out << Shown(path) << ": VFS archive" << (behindImage ? " behind an executable image" : "")
      << ", version " << int(kVfsVersion) << ", " << Count(count, "entry", "entries") << ", "
      << bytes << " bytes of data";
  damaged = damaged || state.kind != ArchiveState::kSound;
  if (state.kind == ArchiveState::kUnfinished)
    out << "; damaged at offset " << state.goodEnd << ": unfinished entry "
        << Shown(state.unfinishedName);
  else if (state.kind == ArchiveState::kDamaged)
    out << "; damaged at offset " << state.goodEnd << ": expected an entry head or the end";
  out << "\n";
  UnmountArchive();
  return true;
}

bool DescribeContainer(const std::string& path, std::ostream& out) {
  ResourceFile rif(host::HostPath{path}, host::kOpenRead, true);
  if (!rif.valid) return false;
  out << Shown(path) << ": resource container"
      << (rif.baseOffset > 0 ? " behind an executable image" : "") << ", "
      << Count(rif.AllEntries().size(), "entry", "entries") << "\n";
  return true;
}

// The records and the index are checked against each other as the
// decompiler reads them: any other layout is damage.
bool DescribeHelpFile(const std::string& path, std::ostream& out, bool& damaged) {
  bool ok = false;
  std::string bytes = ReadFileBytes(path, ok);
  std::vector<HelpRecord> records;
  std::string damage;
  if (!ok || !ReadHelpRecords(bytes, records, damage)) return false;
  out << Shown(path) << ": help file, " << bytes.size() << " bytes";
  if (!damage.empty()) {
    damaged = true;
    out << "; damaged " << damage;
  } else {
    out << ", " << Count(records.size(), "record", "records");
  }
  out << "\n";
  return true;
}

// A language file has no signature: its records (identifier, length, text)
// must run exactly to its end. They are walked head by head, never held.
bool DescribeLanguageFile(const std::string& path, std::ostream& out) {
  std::ifstream in(path, std::ios::binary);
  size_t count = 0;
  unsigned char raw[kMessageHeadSize];
  while (in.read(reinterpret_cast<char*>(raw), kMessageHeadSize)) {
    UnscrambleBytes(raw, kMessageHeadSize);
    MessageHead head;
    head.Decode(raw);
    in.seekg(head.length, std::ios::cur);
    ++count;
  }
  // The walk must end exactly at the end: no partial head, no text cut off.
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(path, ec);
  in.clear();
  if (ec || count == 0 || in.gcount() != 0 || static_cast<uintmax_t>(in.tellg()) != size)
    return false;
  out << Shown(path) << ": language file, " << Count(count, "message", "messages") << "\n";
  return true;
}

// A picture's size follows from its head; a file of another size is damaged.
bool DescribeVif(const std::string& path, const std::string& head, uintmax_t size,
                 std::ostream& out, bool& damaged) {
  VifHead vif;
  if (!vif.Decode(head)) return false;
  out << Shown(path) << ": VIF " << Shown(vif.version) << " picture, " << vif.width << " x "
      << vif.height << ", kind " << int(vif.kind) << ", " << size << " bytes";
  uint64_t need = 0;
  if (vif.version == "1.0")
    need = kVifHeadSize + uint64_t{vif.width} * vif.height + kVifRasterTrailerSize;
  else if (vif.version == "2.0")
    need = kVifPlanesAt + uint64_t{kVifPlanes} * VifPlaneSize(vif.width, vif.height);
  if (need != 0 && need != size) {
    damaged = true;
    out << "; damaged: the head gives " << need << " bytes";
  }
  out << "\n";
  return true;
}

bool DescribeBmp(const std::string& path, const std::string& bytes, std::ostream& out) {
  if (bytes.size() < kBmpHeaderBytes) return false;
  BmpHead head;
  head.Decode(reinterpret_cast<const unsigned char*>(bytes.data()));
  if (!head.signature) return false;
  out << Shown(path) << ": BMP bitmap, " << head.width << " x " << head.Rows()
      << (head.TopRowFirst() ? " (stored top row first)" : "") << ", " << head.bitsPerPixel
      << " bits per pixel\n";
  return true;
}

// A dependency file a tool wrote with --depfile: "targets:" and its
// prerequisites, a line each behind "  ", then an empty rule for each.
bool DescribeDepfile(const std::string& path, const std::string& bytes, std::ostream& out) {
  std::istringstream lines(bytes);
  std::string line;
  if (!std::getline(lines, line) || line.empty() || line[0] == ' ' ||
      !(line.ends_with(":") || line.ends_with(": \\") || line.find(": ") != std::string::npos))
    return false;
  size_t prerequisites = 0, rules = 0;
  while (std::getline(lines, line)) {
    if (line.starts_with("  ") && line.size() > 2)
      ++prerequisites;
    else if (!line.empty() && line.ends_with(":") && line[0] != ' ')
      ++rules;
    else if (!line.empty())
      return false;
  }
  if (rules != prerequisites || !bytes.ends_with("\n")) return false;
  out << Shown(path) << ": dependency file, "
      << Count(prerequisites, "prerequisite", "prerequisites") << "\n";
  return true;
}

// A Pascal unit one of the kit's compilers wrote: its first line says which,
// then "unit NAME;", and one constant a line.
bool DescribeUnit(const std::string& path, const std::string& bytes, std::ostream& out) {
  std::string_view text = bytes;
  std::string_view tool;
  for (std::string_view name : {"QUILL", "PHRAC"}) {
    std::string head = "{ Generated by " + std::string(name) + ". Do not edit. }\r\n";
    if (text.starts_with(head)) tool = name;
  }
  if (tool.empty()) return false;
  size_t unit = text.find("\r\nunit ");
  size_t end = unit == std::string_view::npos ? unit : text.find(';', unit);
  if (end == std::string_view::npos) return false;
  std::string_view name = text.substr(unit + 7, end - unit - 7);
  size_t constants = 0;
  for (size_t at = text.find("= "); at != std::string_view::npos; at = text.find("= ", at + 2))
    ++constants;
  out << Shown(path) << ": Pascal unit " << Shown(name) << " written by " << tool << ", "
      << Count(constants, "constant", "constants") << "\n";
  return true;
}

}  // namespace

int Info(const std::vector<std::string>& files, std::ostream& out, std::ostream& err) {
  int code = kExitSuccess;
  for (const std::string& path : files) {
    if (!OpenableInput(path, err)) {
      code = kExitFailure;
      continue;
    }
    bool ok = false;
    std::string head = ReadFileBytes(path, ok, kHeadBytes);
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ok || ec) {
      err << "kmt: " << Shown(path) << ": cannot read\n";
      code = kExitFailure;
      continue;
    }
    // Only the text kinds and the help file are read whole, the ones whose
    // checks need every byte; the others are read through their heads.
    auto whole = [&]() { return head.size() == size ? head : ReadFileBytes(path, ok); };
    bool exe = head.compare(0, 2, kExeSignature, 2) == 0;
    std::string unscrambled = head.substr(0, 4);
    UnscrambleBytes(unscrambled.data(), unscrambled.size());
    bool damaged = false;  // a file of the kit, but not whole: the run fails too
    bool known =
        DescribeVif(path, head, size, out, damaged) || DescribeBmp(path, head, out) ||
        (unscrambled == std::string_view(kHelpSignature, 4) &&
         DescribeHelpFile(path, out, damaged)) ||
        (head.starts_with("{ Generated by ") && DescribeUnit(path, whole(), out)) ||
        (head.substr(0, head.find('\n')).find(':') != std::string::npos &&
         DescribeDepfile(path, whole(), out)) ||
        ((head.compare(0, 4, kVfsMagic, 4) == 0 || exe) &&
         DescribeArchive(path, exe, out, damaged)) ||
        ((head.compare(0, 4, kResourceSignature, 4) == 0 || exe) && DescribeContainer(path, out)) ||
        DescribeLanguageFile(path, out);
    if (!known) {
      err << "kmt: " << Shown(path) << ": not a file of the kit\n";
      code = kExitFailure;
    }
    if (damaged) code = kExitFailure;
  }
  return code;
}

}  // namespace kmt
