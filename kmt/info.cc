// What each file is: every kind the kit writes, known by its head, with its
// counts and any damage found.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_set>
#include <vector>

#include "common/exe_image.h"
#include "common/exit_code.h"
#include "common/little_endian.h"
#include "common/pascal_unit.h"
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

// What info says of a file: the line behind "file: " and the same as JSON
// fields.
struct Report {
  std::ostringstream text;
  std::string kind;
  std::string json;  // ,"key":value pairs
  std::string damage;

  void Field(std::string_view key, uint64_t value) {
    json += ",\"" + std::string(key) + "\":" + std::to_string(value);
  }
  void Field(std::string_view key, std::string_view value) {
    json += ",\"" + std::string(key) + "\":" + JsonString(value);
  }
  void Damaged(const std::string& what) {
    damage = what;
    text << "; damaged " << what;
  }
};

// Every entry counts, a last one cut short with its head's size too; one
// shadowed by an earlier entry of its name (which readers find) is said.
bool DescribeArchive(const std::string& path, bool behindImage, Report& r) {
  bool inUse = false;
  if (!MountArchive(host::HostPath{path}, true, &inUse, false)) {
    if (!inUse) return false;
    r.kind = "VFS archive";
    r.text << "VFS archive, in use by another run";
    r.Field("in_use", "yes");
    return true;
  }
  VfsArchive& archive = *CurrentArchive;
  uint64_t bytes = 0;
  size_t shadowed = 0;
  std::unordered_set<std::string> names;
  size_t count = archive.ForEachEntry(
      [&](const DirItem& e) {
        bytes += e.head.size;
        if (!names.insert(EntryLookupKey(e.name)).second) ++shadowed;
        return true;
      },
      true);
  ArchiveState state = archive.CheckState();
  r.kind = "VFS archive";
  r.text << "VFS archive" << (behindImage ? " behind an executable image" : "") << ", version "
         << int(kVfsVersion) << ", " << Count(count, "entry", "entries") << ", "
         << Count(bytes, "byte", "bytes") << " of data";
  r.Field("behind_image", behindImage ? "yes" : "no");
  r.Field("version", kVfsVersion);
  r.Field("entries", count);
  r.Field("bytes", bytes);
  r.Field("shadowed", shadowed);
  if (shadowed)
    r.text << ", " << Count(shadowed, "entry", "entries")
           << " shadowed by an earlier one of the same name";
  if (state.kind == ArchiveState::kUnfinished)
    r.Damaged("at offset " + std::to_string(state.goodEnd) + ": unfinished entry " +
              Shown(state.unfinishedName));
  else if (state.kind == ArchiveState::kDamaged)
    r.Damaged("at offset " + std::to_string(state.goodEnd) + ": expected an entry head or the end");
  UnmountArchive();
  return true;
}

bool DescribeContainer(const std::string& path, Report& r) {
  ResourceFile rif(host::HostPath{path}, host::kOpenRead, true);
  if (!rif.valid) return false;
  r.kind = "resource container";
  r.text << "resource container" << (rif.baseOffset > 0 ? " behind an executable image" : "")
         << ", " << Count(rif.AllEntries().size(), "entry", "entries");
  r.Field("behind_image", rif.baseOffset > 0 ? "yes" : "no");
  r.Field("entries", rif.AllEntries().size());
  // An entry whose data runs past the end of the file is damage.
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(path, ec);
  for (const ResourceEntry& e : rif.AllEntries()) {
    uint64_t end = uint64_t(e.position) + kResourceEntryHeaderSize + e.size;
    if (!ec && end > size) {
      r.Damaged("at offset " + std::to_string(e.position) + ": the entry " + Shown(e.name.view()) +
                " runs past the end of the file (to " + std::to_string(end) + " of " +
                std::to_string(size) + " bytes)");
      break;
    }
  }
  return true;
}

// The records and the index are checked against each other as the
// decompiler reads them: any other layout is damage.
bool DescribeHelpFile(const std::string& path, Report& r) {
  bool ok = false;
  std::string bytes = ReadFileBytes(path, ok);
  std::vector<HelpRecord> records;
  std::string damage;
  if (!ok || !ReadHelpRecords(bytes, records, damage)) return false;
  r.kind = "help file";
  r.text << "help file, " << bytes.size() << " bytes";
  r.Field("bytes", bytes.size());
  if (!damage.empty()) {
    r.Damaged(damage);
  } else {
    r.text << ", " << Count(records.size(), "record", "records");
    r.Field("records", records.size());
  }
  return true;
}

// A language file has no signature: its records (identifier, length, text)
// must run exactly to its end. They are walked head by head, never held:
// the file is read in blocks from the front, a head taken where a block
// holds it, and a block read afresh only where the walk leaves it.
bool DescribeLanguageFile(const std::string& path, Report& r) {
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || !in) return false;
  std::vector<char> block(size_t{1} << 16);
  uint64_t blockAt = 0, blockLength = 0, pos = 0;
  size_t count = 0;
  while (pos + kMessageHeadSize <= size) {
    if (pos + kMessageHeadSize > blockAt + blockLength) {
      in.clear();
      in.seekg(static_cast<std::streamoff>(pos));
      in.read(block.data(), static_cast<std::streamsize>(block.size()));
      blockAt = pos;
      blockLength = static_cast<uint64_t>(in.gcount());
      if (blockLength < kMessageHeadSize) return false;  // the file changed under the walk
    }
    unsigned char raw[kMessageHeadSize];
    std::memcpy(raw, block.data() + (pos - blockAt), kMessageHeadSize);
    UnscrambleBytes(raw, kMessageHeadSize);
    MessageHead head;
    head.Decode(raw);
    pos += kMessageHeadSize + uint64_t{head.length};
    ++count;
  }
  // The walk must end exactly at the end: no partial head, no text cut off.
  if (count == 0 || pos != size) return false;
  r.kind = "language file";
  r.text << "language file, " << Count(count, "message", "messages");
  r.Field("messages", count);
  return true;
}

// A picture's size follows from its head; a file of another size is damaged.
bool DescribeVif(const std::string& head, uintmax_t size, Report& r) {
  VifHead vif;
  if (!vif.Decode(head)) return false;
  r.kind = "VIF picture";
  r.text << "VIF " << Shown(vif.version) << " picture, " << vif.width << " x " << vif.height
         << ", kind " << int(vif.kind) << ", " << size << " bytes";
  r.Field("version", vif.version);
  r.Field("width", vif.width);
  r.Field("height", vif.height);
  r.Field("picture_kind", vif.kind);
  r.Field("bytes", size);
  uint64_t need = VifFileSize(vif);
  if (need != 0 && need != size) {
    r.damage = "the head gives " + std::to_string(need) + " bytes";
    r.text << "; damaged: " << r.damage;
  }
  return true;
}

bool DescribeBmp(const std::string& bytes, Report& r) {
  if (bytes.size() < kBmpHeaderBytes) return false;
  BmpHead head;
  head.Decode(reinterpret_cast<const unsigned char*>(bytes.data()));
  if (!head.signature) return false;
  r.kind = "BMP bitmap";
  r.text << "BMP bitmap, " << head.width << " x " << head.Rows()
         << (head.TopRowFirst() ? " (stored top row first)" : "") << ", " << head.bitsPerPixel
         << " bits per pixel";
  r.json += ",\"width\":" + std::to_string(head.width);
  r.Field("height", static_cast<uint64_t>(head.Rows()));
  r.Field("top_row_first", head.TopRowFirst() ? "yes" : "no");
  r.Field("bits_per_pixel", head.bitsPerPixel);
  return true;
}

// A dependency file a tool wrote with --depfile: "targets:" and its
// prerequisites, a line each behind "  ", then an empty rule for each.
bool DescribeDepfile(const std::string& bytes, Report& r) {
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
  r.kind = "dependency file";
  r.text << "dependency file, " << Count(prerequisites, "prerequisite", "prerequisites");
  r.Field("prerequisites", prerequisites);
  return true;
}

// A Pascal unit one of the kit's compilers wrote: its first line says which,
// then "unit NAME;", and one constant a line.
bool DescribeUnit(const std::string& bytes, Report& r) {
  std::string_view text = bytes;
  std::string_view tool;
  for (std::string_view name : {"QUILL", "PHRAC"}) {
    std::string head = PascalUnitComment(name) + "\r\n";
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
  r.kind = "Pascal unit";
  r.text << "Pascal unit " << Shown(name) << " written by " << tool << ", "
         << Count(constants, "constant", "constants");
  r.Field("unit", name);
  r.Field("written_by", tool);
  r.Field("constants", constants);
  return true;
}

}  // namespace

int Info(const std::vector<std::string>& files, std::ostream& out, std::ostream& err, bool json) {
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
    Report r;
    bool known =
        DescribeVif(head, size, r) || DescribeBmp(head, r) ||
        (HasHelpSignature(head) && DescribeHelpFile(path, r)) ||
        (head.starts_with(kPascalUnitCommentStart) && DescribeUnit(whole(), r)) ||
        ((head.compare(0, 4, kVfsMagic, 4) == 0 || exe) && DescribeArchive(path, exe, r)) ||
        ((head.compare(0, 4, kResourceSignature, 4) == 0 || exe) && DescribeContainer(path, r)) ||
        // Text alone (no NUL in its head) is read whole as a dependency file.
        (head.find('\0') == std::string::npos &&
         head.substr(0, head.find('\n')).find(':') != std::string::npos &&
         DescribeDepfile(whole(), r)) ||
        DescribeLanguageFile(path, r);
    if (!known) {
      err << "kmt: " << Shown(path) << ": not a file of the kit\n";
      code = kExitFailure;
      continue;
    }
    // A file of the kit, but not whole: the run fails too.
    if (!r.damage.empty()) code = kExitFailure;
    if (json)
      out << "{\"file\":" << JsonString(path) << ",\"kind\":" << JsonString(r.kind) << r.json
          << (r.damage.empty() ? "" : ",\"damage\":" + JsonString(r.damage)) << "}\n";
    else
      out << Shown(path) << ": " << r.text.str() << "\n";
  }
  return code;
}

}  // namespace kmt
