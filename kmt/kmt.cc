#include "kmt/kmt.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "common/diagnostic.h"
#include "common/exe_image.h"
#include "common/exit_code.h"
#include "common/fmt_util.h"
#include "common/little_endian.h"
#include "common/mem_util.h"
#include "common/staged_output.h"
#include "common/str_util.h"
#include "common/stream_util.h"
#include "helpc/help_format.h"
#include "helpc/resource_file.h"
#include "host/host.h"
#include "imgconv/bmp_format.h"
#include "imgconv/vif_format.h"
#include "kmt/png_file.h"
#include "langc/lang_format.h"
#include "vfs/vfs_archive.h"

namespace fs = std::filesystem;

namespace kmt {
namespace {

constexpr uint16_t kChunk = 65000;

std::string ReadFileBytes(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A packed DOS date and time as "YYYY-MM-DD HH:MM:SS".
std::string DateTime(uint16_t date, uint16_t time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + (date >> 9),
                (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return text;
}

// The archive mounted for reading, or a message on err.
bool MountForReading(const std::string& path, std::ostream& err) {
  bool inUse = false;
  if (MountArchive(path, true, &inUse)) return true;
  err << "kmt: " << path << ": " << (inUse ? "archive in use" : "not a VFS archive") << "\n";
  return false;
}

// Reads an entry's data whole in chunks, the check value folded on the way.
bool EntryData(const DirItem& item, std::string& data, uint32_t& check) {
  data.resize(item.head.size);
  check = kCrc32Start;
  for (uint32_t done = 0; done < item.head.size;) {
    auto n = static_cast<uint16_t>(std::min<uint32_t>(kChunk, item.head.size - done));
    if (!CurrentArchive->ReadData(item, done, data.data() + done, n)) return false;
    check = Crc32Buffer(data.data() + done, n, check);
    done += n;
  }
  return true;
}

// A progress bar on standard error for long work, when it is a terminal.
class Progress {
 public:
  Progress(std::ostream& err, size_t total)
      : err_(err), total_(total), shown_(total >= 200 && host::DiagnosticsAreTerminal()) {}
  ~Progress() { Done(); }
  // Clears the bar, so that the report goes on a line of its own.
  void Done() {
    if (shown_) err_ << "\r" << std::string(60, ' ') << "\r" << std::flush;
    shown_ = false;
  }
  // A line of the report, written where the bar stood; the bar comes back
  // with the next step.
  void Line(std::ostream& out, const std::string& text) {
    if (shown_) err_ << "\r" << std::string(60, ' ') << "\r" << std::flush;
    out << text << "\n" << std::flush;
    last_ = SIZE_MAX;
  }
  void Step(size_t done) {
    if (!shown_ || (done * 40 / total_ == last_ && done != total_)) return;
    last_ = done * 40 / total_;
    err_ << "\r[" << std::string(last_, '#') << std::string(40 - last_, ' ') << "] " << done << "/"
         << total_ << std::flush;
  }

 private:
  std::ostream& err_;
  size_t total_;
  bool shown_;
  size_t last_ = SIZE_MAX;
};

struct Message {
  int32_t id;
  std::string text;
};

// The records of a language file, or false when they do not run to its end.
bool ReadMessages(std::string bytes, std::vector<Message>& messages) {
  UnscrambleBytes(bytes.data(), bytes.size());
  size_t pos = 0;
  while (pos + kMessageHeadSize <= bytes.size()) {
    MessageHead head;
    head.Decode(reinterpret_cast<const unsigned char*>(&bytes[pos]));
    if (pos + kMessageHeadSize + head.length > bytes.size()) return false;
    messages.push_back({head.id, bytes.substr(pos + kMessageHeadSize, head.length)});
    pos += kMessageHeadSize + head.length;
  }
  return pos == bytes.size();
}

// ---- info -----------------------------------------------------------------

// "1 entry", "2 entries".
std::string Count(size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

bool DescribeArchive(const std::string& path, bool behindImage, std::ostream& out, bool& damaged) {
  bool inUse = false;
  if (!MountArchive(path, true, &inUse)) {
    if (inUse) out << path << ": VFS archive, in use by another run\n";
    return inUse;
  }
  uint64_t bytes = 0;
  size_t count = CurrentArchive->ForEachEntry([&bytes](const DirItem& e) {
    bytes += e.head.size;
    return true;
  });
  ArchiveState state = CurrentArchive->CheckState();
  out << path << ": VFS archive" << (behindImage ? " behind an executable image" : "")
      << ", version " << int(kVfsVersion) << ", " << Count(count, "entry", "entries") << ", "
      << bytes << " bytes of data";
  damaged = damaged || state.kind != ArchiveState::kSound;
  if (state.kind == ArchiveState::kUnfinished)
    out << "; damaged at offset " << state.goodEnd << ": unfinished entry "
        << Printable(state.unfinishedName).view();
  else if (state.kind == ArchiveState::kDamaged)
    out << "; damaged at offset " << state.goodEnd << ": expected an entry head or the end";
  out << "\n";
  UnmountArchive();
  return true;
}

bool DescribeContainer(const std::string& path, std::ostream& out) {
  ResourceFile rif(path, host::kOpenRead, true);
  if (!rif.valid) return false;
  out << path << ": resource container" << (rif.baseOffset > 0 ? " behind an executable image" : "")
      << ", " << Count(rif.AllEntries().size(), "entry", "entries") << "\n";
  return true;
}

bool DescribeHelpFile(const std::string& path, std::string bytes, std::ostream& out,
                      bool& damaged) {
  if (bytes.size() < kHelpHeaderSize) return false;
  UnscrambleBytes(bytes.data(), bytes.size());
  if (bytes.compare(0, 4, kHelpSignature, 4) != 0) return false;
  uint32_t index = GetLong(reinterpret_cast<const unsigned char*>(bytes.data()) + 4);  // its offset
  out << path << ": help file, " << bytes.size() << " bytes";
  bool bad = index < kHelpHeaderSize || index > bytes.size() ||
             (bytes.size() - index) % kHelpIndexEntrySize != 0;
  damaged = damaged || bad;
  if (bad)
    out << "; damaged at offset 4: the record index offset " << index << " is outside the file";
  else
    out << ", " << Count((bytes.size() - index) / kHelpIndexEntrySize, "record", "records");
  out << "\n";
  return true;
}

// A language file has no signature: its records (identifier, length, text)
// must run exactly to its end.
bool DescribeLanguageFile(const std::string& path, std::string bytes, std::ostream& out) {
  std::vector<Message> messages;
  if (bytes.empty() || !ReadMessages(std::move(bytes), messages)) return false;
  out << path << ": language file, " << Count(messages.size(), "message", "messages") << "\n";
  return true;
}

bool DescribeVif(const std::string& path, const std::string& bytes, std::ostream& out) {
  VifHead head;
  if (!head.Decode(bytes)) return false;
  out << path << ": VIF " << head.version << " picture, " << head.width << " x " << head.height
      << ", kind " << int(head.kind) << ", " << bytes.size() << " bytes\n";
  return true;
}

bool DescribeBmp(const std::string& path, const std::string& bytes, std::ostream& out) {
  if (bytes.size() < kBmpHeaderBytes) return false;
  BmpHead head;
  head.Decode(reinterpret_cast<const unsigned char*>(bytes.data()));
  if (!head.signature) return false;
  out << path << ": BMP bitmap, " << head.width << " x " << head.Rows()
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
  out << path << ": dependency file, " << Count(prerequisites, "prerequisite", "prerequisites")
      << "\n";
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
  out << path << ": Pascal unit " << Printable(name).view() << " written by " << tool << ", "
      << Count(constants, "constant", "constants") << "\n";
  return true;
}

}  // namespace

int Info(const std::vector<std::string>& files, std::ostream& out, std::ostream& err) {
  int code = kExitSuccess;
  for (const std::string& path : files) {
    bool ok = false;
    std::string bytes = ReadFileBytes(path, ok);
    if (!ok) {
      err << "kmt: " << path << ": cannot open\n";
      code = kExitFailure;
      continue;
    }
    bool exe = bytes.compare(0, 2, kExeSignature, 2) == 0;
    bool damaged = false;  // a file of the kit, but not whole: the run fails too
    bool known = DescribeVif(path, bytes, out) || DescribeBmp(path, bytes, out) ||
                 DescribeHelpFile(path, bytes, out, damaged) || DescribeUnit(path, bytes, out) ||
                 DescribeDepfile(path, bytes, out) ||
                 ((bytes.compare(0, 4, kVfsMagic, 4) == 0 || exe) &&
                  DescribeArchive(path, exe, out, damaged)) ||
                 ((bytes.compare(0, 4, kResourceSignature, 4) == 0 || exe) &&
                  DescribeContainer(path, out)) ||
                 DescribeLanguageFile(path, bytes, out);
    if (!known) {
      err << "kmt: " << path << ": not a file of the kit\n";
      code = kExitFailure;
    }
    if (damaged) code = kExitFailure;
  }
  return code;
}

int List(const std::string& file, bool longForm, std::ostream& out, std::ostream& err) {
  if (!std::ifstream(file, std::ios::binary)) {
    err << "kmt: " << file << ": cannot open\n";
    return kExitFailure;
  }
  if (MountArchive(file, true)) {
    CurrentArchive->ForEachEntry([&](const DirItem& e) {
      if (longForm)
        out << std::setw(10) << e.head.size << "  " << DateTime(e.head.date, e.head.time) << "  "
            << HexLong(e.head.check).view() << "  ";
      out << Printable(e.name).view() << "\n";
      return true;
    });
    UnmountArchive();
    return kExitSuccess;
  }
  ResourceFile rif(file, host::kOpenRead, true);
  if (rif.valid) {
    for (const ResourceEntry& e : rif.AllEntries()) {
      if (longForm)
        out << std::setw(3) << int(e.type) << " " << std::setw(6) << e.id << " "
            << ((e.flags & kResourceHiddenFlag) ? "hidden " : "       ") << std::setw(10) << e.size
            << "  ";
      out << Printable(e.name).view() << "\n";
    }
    return kExitSuccess;
  }
  err << "kmt: " << file << ": neither a VFS archive nor a resource container\n";
  return kExitFailure;
}

int Test(const std::string& archive, std::ostream& out, std::ostream& err) {
  if (!MountForReading(archive, err)) return kExitFailure;
  int code = kExitSuccess;
  std::string data;
  // The entries are walked, not kept: the bar counts the archive's bytes.
  auto total = static_cast<size_t>(std::max<int64_t>(fs::file_size(archive), 1));
  Progress progress(err, total);
  size_t count = CurrentArchive->ForEachEntry([&](const DirItem& e) {
    progress.Step(std::min<size_t>(e.dataPos + e.head.size, total));
    uint32_t check = 0;
    if (!EntryData(e, data, check)) {
      out << Printable(e.name).view() << ": cannot be read\n";
      code = kExitFailure;
    } else if (check != e.head.check) {
      out << Printable(e.name).view() << ": check " << HexLong(check).view() << ", the head says "
          << HexLong(e.head.check).view() << "\n";
      code = kExitFailure;
    }
    return true;
  });
  progress.Done();
  ArchiveState state = CurrentArchive->CheckState();
  if (state.kind != ArchiveState::kSound) {
    out << "damaged at offset " << state.goodEnd << " after "
        << (state.lastGood.empty() ? "the header" : Printable(state.lastGood).view()) << "\n";
    code = kExitFailure;
  }
  UnmountArchive();
  out << Count(count, "entry", "entries") << ", " << (code ? "errors found" : "all checks match")
      << "\n";
  return code;
}

namespace {

// The parts of an entry name, or an empty list for a name that would leave
// the directory: absolute, with a drive, with "." or ".." or an empty part.
std::vector<std::string> SafeParts(const std::string& name) {
  std::vector<std::string> parts;
  if (name.empty() || name.find(':') != std::string::npos) return {};
  std::string part;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '\\' || name[i] == '/') {
      if (part.empty() || part == "." || part == "..") return {};
      parts.push_back(part);
      part.clear();
    } else if (static_cast<unsigned char>(name[i]) < 0x20) {
      return {};
    } else {
      part += name[i];
    }
  }
  return parts;
}

// The entries asked for by name: without regard to case, with '/' typed for
// the '\' between the parts of a path. found notes each name met.
bool Wanted(const ExtractOptions& options, const DirItem& e, std::vector<bool>& found) {
  if (options.names.empty()) return true;
  bool wanted = false;
  for (size_t i = 0; i < options.names.size(); ++i) {
    String255 key = UpperCase(options.names[i]);
    for (size_t k = 0; k < key.size(); ++k)
      if (key[k] == '/') key[k] = '\\';
    if (key.view() == e.upperName) found[i] = wanted = true;
  }
  return wanted;
}

// The DOS date and time as the file's modification time (local time).
void SetTime(const fs::path& path, uint16_t date, uint16_t time) {
  std::tm tm{};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time & 31) * 2;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == -1) return;
  std::error_code ec;
  fs::last_write_time(
      path, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(t)), ec);
}

}  // namespace

int Extract(const std::string& archive, const ExtractOptions& options, std::ostream& out,
            std::ostream& err) {
  if (!MountForReading(archive, err)) return kExitFailure;
  int code = kExitSuccess;
  fs::path root = options.directory;
  if (!root.empty()) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (!fs::is_directory(root, ec)) {
      err << "kmt: " << root.string() << ": cannot make the directory\n";
      UnmountArchive();
      return kExitFailure;
    }
  }
  std::string data;
  // The entries are walked, not kept: the bar counts the archive's bytes.
  auto total = static_cast<size_t>(std::max<int64_t>(fs::file_size(archive), 1));
  Progress progress(err, total);
  std::vector<bool> found(options.names.size(), false);
  CurrentArchive->ForEachEntry([&](const DirItem& e) {
    progress.Step(std::min<size_t>(e.dataPos + e.head.size, total));
    if (!Wanted(options, e, found)) return true;
    std::string shown = Printable(e.name).str();
    std::vector<std::string> parts = SafeParts(e.name);
    if (parts.empty()) {
      err << "kmt: " << shown << ": refused, the name would leave " << root.string() << "\n";
      code = kExitFailure;
      return true;
    }
    // No link on the way: each directory is made or must be a real one.
    fs::path path = root;
    bool safe = true;
    std::error_code ec;
    for (size_t i = 0; i < parts.size() && safe; ++i) {
      path /= parts[i];
      fs::file_status st = fs::symlink_status(path, ec);
      if (fs::is_symlink(st)) safe = false;
      if (i + 1 < parts.size()) {
        if (!fs::exists(st)) fs::create_directory(path, ec);
        if (!fs::is_directory(fs::symlink_status(path, ec))) safe = false;
      }
    }
    if (!safe) {
      err << "kmt: " << shown << ": refused, a link or a file stands on the way\n";
      code = kExitFailure;
      return true;
    }
    if (fs::exists(fs::symlink_status(path, ec)) && !options.force) {
      err << "kmt: " << shown << ": exists (--force replaces it)\n";
      code = kExitFailure;
      return true;
    }
    uint32_t check = 0;
    if (!EntryData(e, data, check) || check != e.head.check) {
      err << "kmt: " << shown << ": the data does not match its check "
          << HexLong(e.head.check).view() << "\n";
      code = kExitFailure;
      return true;
    }
    // Written whole beside the old file and renamed over it, never over the
    // archive itself (an entry may bear its name).
    if (!WriteOutput(path.string(), data, {archive}, err)) {
      code = kExitFailure;
      return true;
    }
    SetTime(path, e.head.date, e.head.time);
    progress.Line(out, shown);
    return true;
  });
  UnmountArchive();
  for (size_t i = 0; i < found.size(); ++i) {
    if (found[i]) continue;
    err << "kmt: " << Printable(options.names[i]).view() << ": no such entry in " << archive
        << "\n";
    code = kExitFailure;
  }
  return code;
}

namespace {

// The constants of a unit in order, "  <prefix>NAME ... = N;" for each of the
// prefixes; a line that does not read so (a number out of range too) is
// passed over.
struct UnitConstant {
  std::string prefix, name;
  int32_t id;
};
std::vector<UnitConstant> ReadUnitConstants(const std::string& unit,
                                            std::initializer_list<std::string_view> prefixes) {
  std::vector<UnitConstant> constants;
  std::istringstream lines(unit);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t equals = line.rfind("= ");
    if (equals == std::string::npos || line.back() != ';') continue;
    for (std::string_view prefix : prefixes) {
      size_t start = 2 + prefix.size();
      if (line.compare(0, 2, "  ") != 0 || line.compare(2, prefix.size(), prefix) != 0 ||
          equals < start)
        continue;
      int32_t id = 0;
      const char* last = line.data() + line.size() - 1;  // the ';'
      auto [end, error] = std::from_chars(line.data() + equals + 2, last, id);
      if (error != std::errc() || end != last) break;
      std::string name = line.substr(start, equals - start);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      constants.push_back({std::string(prefix), name, id});
      break;
    }
  }
  return constants;
}

// The text as the source writes it: "^" before every byte the source would
// read otherwise (control characters, "^" itself), in quotes when blanks or
// a quote at its ends would be lost.
std::string SourceText(const std::string& text) {
  std::string body;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || c == '^') {
      body += '^';
      body += static_cast<char>(b + 64);
    } else {
      body += c;
    }
  }
  auto blank = [](char c) { return c == ' '; };
  bool quoted = !text.empty() && (blank(text.front()) || blank(text.back()) || text[0] == '\'');
  return quoted ? "'" + body + "'" : body;
}

}  // namespace

int DecompileLanguage(const std::string& lanFile, const std::string& unitFile, std::ostream& out,
                      std::ostream& err) {
  bool ok = false;
  std::string bytes = ReadFileBytes(lanFile, ok);
  std::vector<Message> messages;
  if (!ok || !ReadMessages(bytes, messages)) {
    err << "kmt: " << lanFile << ": not a language file\n";
    return kExitFailure;
  }
  std::vector<UnitConstant> constants;
  if (!unitFile.empty()) {
    std::string unit = ReadFileBytes(unitFile, ok);
    if (!ok) {
      err << "kmt: " << unitFile << ": cannot open\n";
      return kExitFailure;
    }
    constants = ReadUnitConstants(unit, {"ms"});
  }
  out << "; " << lanFile << ", decompiled by kmt\r\n";
  size_t nextConstant = 0;
  int32_t nextId = 0;  // the number the next name gets
  int code = kExitSuccess;
  for (size_t i = 0; i < messages.size(); ++i) {
    const Message& m = messages[i];
    std::string name;
    bool named = m.id == nextId && (unitFile.empty() || (nextConstant < constants.size() &&
                                                         constants[nextConstant].id == m.id));
    if (named) {
      name = unitFile.empty() ? "Msg" + std::to_string(m.id) : constants[nextConstant++].name;
      // A name that reads as a number gets a blank behind it, as it had.
      if (StrToInt(name) != 0) name += ' ';
      ++nextId;
    } else if (m.id != 0) {
      name = std::to_string(m.id);
    } else {
      err << "kmt: message " << i << ": number 0 where names are at " << nextId
          << "; no source gives it\n";
      code = kExitFailure;
      continue;
    }
    std::string line = name + "," + SourceText(m.text);
    if (line.size() > 255) {
      err << "kmt: message " << i << ": longer than a source line (" << line.size() << ")\n";
      code = kExitFailure;
      continue;
    }
    out << line << "\r\n";
  }
  return code;
}

namespace {

struct HelpRecord {
  int kind;
  int16_t id;
  std::string body;
  std::string name;
};

class HelpSource {
 public:
  explicit HelpSource(std::vector<HelpRecord>& records) : records_(records) {}

  // Names of resources by identifier (from the unit), and the kinds links
  // give them.
  std::vector<std::pair<std::string, int32_t>> resources;

  // The name a link to (kind, id) must give; empty when there is none.
  std::string Target(int kind, int16_t id) {
    if (kind == kTopic || kind == kNote) {
      if (byKindAndId_.empty())
        for (const HelpRecord& r : records_) byKindAndId_.emplace(Key(r.kind, r.id), r.name);
      auto it = byKindAndId_.find(Key(kind, id));
      return it == byKindAndId_.end() ? std::string() : it->second;
    }
    for (auto& [name, rid] : resources)
      if (static_cast<int16_t>(rid) == id) {
        linkedKinds_[name] = kind;
        return name;
      }
    return {};
  }
  int KindOf(const std::string& resource) const {
    auto it = linkedKinds_.find(resource);
    return it == linkedKinds_.end() ? kImage : it->second;
  }

  // The body's bytes as source lines; false when they are not what QUILL
  // writes.
  bool Topic(const std::string& body, std::string& lines) {
    size_t p = 0;
    std::string text;  // text lines, each with its closing blank
    auto flush = [&]() { return FlushText(text, lines); };
    while (p < body.size()) {
      char c = body[p];
      if (c == kParagraph) {
        if (!flush()) return false;
        lines += "\r\n";
        ++p;
      } else if (c == kPreformatStart) {
        if (!flush()) return false;
        size_t end = body.find(kPreformatEnd, p + 1);
        if (end == std::string::npos) return false;
        std::string content;
        if (!Render(body.substr(p + 1, end - p - 1), content)) return false;
        if (!content.empty() && (content[0] != ' ' || content.back() == ' ')) return false;
        lines +=
            content.empty() ? std::string_view(" ") : std::string_view(content);  // " ": blanks
        lines += "\r\n";
        p = end + 1;
      } else if (c == kLinkMarker) {
        if (p + kLinkHeadSize > body.size()) return false;
        size_t len = kLinkHeadSize + ShownLength(body, p);
        text += body.substr(p, len);
        p += len;
      } else {
        text += c;
        ++p;
      }
    }
    return flush();
  }

  // Note text: lines trimmed, each closed by one blank.
  static bool Note(const std::string& text, std::string& lines) {
    size_t p = 0;
    while (p < text.size()) {
      if (text[p] == ' ') {  // an empty line
        lines += "\r\n";
        ++p;
        continue;
      }
      size_t end = text.find("  ", p);
      if (end == std::string::npos) end = text.size() - 1;  // the closing blank
      if (text[end] != ' ') return false;
      std::string content = text.substr(p, end - p);
      if (content.empty() || (content[0] == '.' && content.rfind(".TITLE", 0) != 0)) return false;
      lines += content + "\r\n";
      p = end + 1;
    }
    return true;
  }

 private:
  // Link bytes and characters as source text: {shown:NAME} for a link.
  bool Render(const std::string& bytes, std::string& out) {
    for (size_t p = 0; p < bytes.size();) {
      if (bytes[p] != kLinkMarker) {
        if (bytes[p] == '{' || bytes[p] == '\r' || bytes[p] == '\n') return false;
        out += bytes[p++];
        continue;
      }
      if (p + kLinkHeadSize > bytes.size()) return false;
      LinkHead link;
      link.Decode(reinterpret_cast<const unsigned char*>(&bytes[p]));
      if (p + kLinkHeadSize + link.shownLength > bytes.size()) return false;
      std::string shown = bytes.substr(p + kLinkHeadSize, link.shownLength);
      std::string target = Target(link.kind, link.id);
      if (target.empty() || shown.find_first_of(":}") != std::string::npos) return false;
      out += "{" + shown + ":" + target + "}";
      p += kLinkHeadSize + link.shownLength;
    }
    return true;
  }

  // Text lines: split after blanks, each line kept short, none beginning
  // with a blank or a dot.
  bool FlushText(std::string& text, std::string& lines) {
    if (text.empty()) return true;
    if (text.back() != ' ' || text[0] == ' ') return false;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = start;  // the blank that closes this line
      size_t p = start;
      while (p < text.size()) {
        if (text[p] == kLinkMarker) {
          p += kLinkHeadSize + ShownLength(text, p);
          continue;
        }
        // A line may end here when its text does not end in a blank (the
        // compiler drops those) and the next line begins with neither a
        // blank nor a dot.
        if (text[p] == ' ' && p > start && text[p - 1] != ' ' &&
            (p + 1 == text.size() || (text[p + 1] != ' ' && text[p + 1] != '.'))) {
          if (end > start && p - start > 150) break;  // the line so far is long enough
          end = p;
          if (p - start > 60) break;
        }
        ++p;
      }
      if (end == start && text[start] != ' ') end = text.size() - 1;
      std::string content;
      std::string piece = text.substr(start, end - start);
      if (!Render(piece, content)) return false;
      if (content.empty() || content[0] == ' ' || content[0] == '.' || content.size() > 250)
        return false;
      lines += content + "\r\n";
      start = end + 1;
    }
    text.clear();
    return true;
  }

  static size_t ShownLength(const std::string& bytes, size_t link) {
    return static_cast<unsigned char>(bytes[link + kLinkHeadSize - 1]);
  }
  static int32_t Key(int kind, int16_t id) { return kind << 16 | static_cast<uint16_t>(id); }

  std::vector<HelpRecord>& records_;
  std::map<std::string, int> linkedKinds_;
  std::map<int32_t, std::string> byKindAndId_;  // the first record of each
};

// The help file's records through its index, which must list them as the
// compiler lays them out: back to back from the header to the index, each
// once, in order. Anything else (a repeated or a stray offset) is no file
// the compiler wrote, and each record is read once.
bool ReadHelpRecords(std::string bytes, std::vector<HelpRecord>& records) {
  UnscrambleBytes(bytes.data(), bytes.size());
  if (bytes.size() < kHelpHeaderSize || bytes.compare(0, 4, kHelpSignature, 4) != 0) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  uint32_t index = GetLong(b + 4);
  if (index < kHelpHeaderSize || index > bytes.size() ||
      (bytes.size() - index) % kHelpIndexEntrySize)
    return false;
  uint64_t next = kHelpHeaderSize;  // where the next record must begin
  for (size_t at = index; at + kHelpIndexEntrySize <= bytes.size(); at += kHelpIndexEntrySize) {
    uint32_t r = GetLong(b + at);
    if (r != next || r + kRecordHeaderSize > index) return false;
    RecordHead head;
    head.Decode(b + r);
    next = uint64_t{r} + kRecordHeaderSize + head.length;
    if (next > index) return false;
    records.push_back({head.kind, head.id, bytes.substr(r + kRecordHeaderSize, head.length), {}});
  }
  return next == index;
}

}  // namespace

int DecompileHelp(const std::string& helpFile, const std::string& unitFile, std::ostream& out,
                  std::ostream& err) {
  bool ok = false;
  std::vector<HelpRecord> records;
  if (!ReadHelpRecords(ReadFileBytes(helpFile, ok), records) || !ok) {
    err << "kmt: " << helpFile << ": not a help file\n";
    return kExitFailure;
  }
  // The unit's constants in order: topics ("hc") and resources ("Rid_").
  std::vector<std::pair<bool, std::pair<std::string, int32_t>>> unitOrder;  // topic?, name, id
  if (!unitFile.empty()) {
    std::string unit = ReadFileBytes(unitFile, ok);
    if (!ok) {
      err << "kmt: " << unitFile << ": cannot open\n";
      return kExitFailure;
    }
    for (const UnitConstant& c : ReadUnitConstants(unit, {"hc", "Rid_"}))
      unitOrder.push_back({c.prefix == "hc", {c.name, c.id}});
  }
  // Names: a topic takes the next topic constant of the unit, in order.
  size_t nextUnit = 0;
  std::set<std::string> taken;  // the names given so far
  for (size_t i = 0; i < records.size(); ++i) {
    HelpRecord& r = records[i];
    if (r.kind == kTopic) {
      while (nextUnit < unitOrder.size() && !unitOrder[nextUnit].first) ++nextUnit;
      if (nextUnit < unitOrder.size()) r.name = unitOrder[nextUnit++].second.first;
    }
    // Made up from kind and identifier ("M" for a minus, so that the unit's
    // constant is an identifier); a second record of both is told apart.
    if (r.name.empty()) {
      r.name = r.kind == kTopic ? "TOPIC_" : "NOTE_";
      if (r.id < 0) r.name += 'M';
      r.name += std::to_string(std::abs(static_cast<int32_t>(r.id)));
      if (taken.count(r.name)) r.name.append("_").append(std::to_string(i));
    }
    taken.insert(r.name);
  }
  HelpSource source(records);
  for (auto& [topic, entry] : unitOrder)
    if (!topic) source.resources.push_back(entry);
  // The bodies first, so that the links say which kinds the resources are.
  std::vector<std::string> bodies(records.size());
  int code = kExitSuccess;
  for (size_t i = 0; i < records.size(); ++i) {
    const HelpRecord& r = records[i];
    bool good;
    if (r.kind == kNote) {
      size_t titleLength = r.body.empty() ? 0 : static_cast<unsigned char>(r.body[0]);
      good = !r.body.empty() && titleLength + 1 <= r.body.size();
      if (good) {
        bodies[i] = ".TITLE " + r.body.substr(1, titleLength) + "\r\n";
        good = HelpSource::Note(r.body.substr(1 + titleLength), bodies[i]);
      }
    } else {
      good = r.kind == kTopic && source.Topic(r.body, bodies[i]);
    }
    if (!good) {
      err << "kmt: record " << i << " (" << r.name << "): not as QUILL writes it\n";
      code = kExitFailure;
    }
  }
  out << "; " << helpFile << ", decompiled by kmt\r\n";
  // Objects in the unit's order: each resource before the topic it preceded.
  size_t pending = 0;
  auto resourcesBefore = [&](const std::string* topic) {
    for (; pending < unitOrder.size(); ++pending) {
      const auto& [isTopic, entry] = unitOrder[pending];
      if (isTopic) {
        if (topic && entry.first == *topic) {
          ++pending;
          return;
        }
        continue;
      }
      static const char* const kKinds[] = {"", "", "", ".IMAGE ", ".SOUND ", ".FONT "};
      int kind = source.KindOf(entry.first);
      out << kKinds[kind >= 3 && kind <= 5 ? kind : 3] << entry.first << "\r\n";
    }
  };
  for (size_t i = 0; i < records.size(); ++i) {
    const HelpRecord& r = records[i];
    if (r.kind == kTopic && !unitOrder.empty()) resourcesBefore(&r.name);
    out << (r.kind == kTopic ? ".TOPIC " : ".NOTE ") << r.name << " = " << r.id << "\r\n"
        << bodies[i] << ".END\r\n";
  }
  resourcesBefore(nullptr);
  return code;
}

std::vector<uint8_t> StandardPalette(int colours) {
  std::vector<uint8_t> rgb;
  auto put6 = [&rgb](int r, int g, int b) {  // 6-bit levels, as the hardware holds them
    for (int v : {r, g, b}) rgb.push_back(static_cast<uint8_t>((v << 2) | (v >> 4)));
  };
  // The 16: bit 0 blue, 1 green, 2 red, 3 bright; colour 6 is brown.
  for (int i = 0; i < 16; ++i) {
    int base = i & 8 ? 0x15 : 0;
    int r = (i & 4 ? 0x2A : 0) + base, g = (i & 2 ? 0x2A : 0) + base, b = (i & 1 ? 0x2A : 0) + base;
    if (i == 6) g = 0x15;
    put6(r, g, b);
  }
  if (colours <= 16) return rgb;
  for (int v : {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32,
                0x38, 0x3F})
    put6(v, v, v);
  // Each run: five levels from its minimum to its value, 24 hues around the
  // wheel from blue through magenta, red, yellow, green and cyan.
  const int kLevels[9][5] = {
      {0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F},
      {0x2D, 0x31, 0x36, 0x3A, 0x3F}, {0x00, 0x07, 0x0E, 0x15, 0x1C},
      {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C},
      {0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0C, 0x0E, 0x10},
      {0x0B, 0x0C, 0x0D, 0x0F, 0x10},
  };
  for (const auto& l : kLevels)
    for (int h = 0; h < 24; ++h) {
      int up = h % 4;  // the channel that moves, and how far
      switch (h / 4) {
        case 0:
          put6(l[up], l[0], l[4]);
          break;  // blue to magenta
        case 1:
          put6(l[4], l[0], l[4 - up]);
          break;  // magenta to red
        case 2:
          put6(l[4], l[up], l[0]);
          break;  // red to yellow
        case 3:
          put6(l[4 - up], l[4], l[0]);
          break;  // yellow to green
        case 4:
          put6(l[0], l[4], l[up]);
          break;  // green to cyan
        default:
          put6(l[0], l[4 - up], l[4]);
          break;  // cyan to blue
      }
    }
  while (rgb.size() < 256 * 3) rgb.push_back(0);
  return rgb;
}

int Png(const std::string& vifFile, const std::string& pngFile, const std::string& paletteBmp,
        std::ostream& err) {
  bool ok = false;
  std::string v = ReadFileBytes(vifFile, ok);
  const auto* p = reinterpret_cast<const unsigned char*>(v.data());
  VifHead head;
  if (!ok || !head.Decode(v)) {
    err << "kmt: " << vifFile << ": not a VIF picture\n";
    return kExitFailure;
  }
  bool planes = head.version == "2.0";
  uint32_t width = head.width, height = head.height;
  size_t pixelsAt = planes ? kVifPlanesAt : kVifHeadSize;
  size_t rowBytes = VifRowBytes(width), plane = VifPlaneSize(width, height);
  size_t need =
      planes ? pixelsAt + kVifPlanes * plane : pixelsAt + static_cast<size_t>(width) * height;
  if ((!planes && head.version != "1.0") || v.size() < need || width == 0 || height == 0) {
    err << "kmt: " << vifFile << ": no picture in it (or cut short)\n";
    return kExitFailure;
  }
  std::vector<uint8_t> palette = StandardPalette(planes ? 16 : 256);
  if (!paletteBmp.empty()) {
    std::string b = ReadFileBytes(paletteBmp, ok);
    const auto* q = reinterpret_cast<const unsigned char*>(b.data());
    BmpHead bmp;
    if (ok && b.size() >= kBmpFileHeadSize + 40) bmp.Decode(q);
    if (!bmp.signature) {
      err << "kmt: " << paletteBmp << ": not a BMP file\n";
      return kExitFailure;
    }
    // The colour table: from behind the info head to the pixels.
    uint64_t at = uint64_t{kBmpFileHeadSize} + bmp.infoSize;
    palette.clear();
    for (size_t i = 0; i < 256 && at + 4 * i + 4 <= bmp.pixelOffset && at + 4 * i + 4 <= b.size();
         ++i)
      for (int c : {2, 1, 0}) palette.push_back(q[at + 4 * i + c]);  // stored blue, green, red
    while (palette.size() < (planes ? 16u : 256u) * 3) palette.push_back(0);
  }
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t c = 0;
      if (planes) {
        for (int k = 0; k < 4; ++k)
          if (p[pixelsAt + k * plane + y * rowBytes + x / 8] & (0x80 >> (x % 8))) c |= 1 << k;
      } else {
        c = p[pixelsAt + y * width + x];
      }
      pixels[y * width + x] = c;
    }
  std::string bytes;
  if (!EncodePng(width, height, pixels, palette, bytes)) {
    err << "kmt: " << pngFile << ": cannot write\n";
    return kExitFailure;
  }
  return WriteOutput(pngFile, bytes, {vifFile, paletteBmp}, err) ? kExitSuccess : kExitFailure;
}

// ---- outputs --------------------------------------------------------------

// Writes a file kmt makes: never over one of the files it read (whatever the
// names), and only whole: the bytes go to a temporary file beside it that
// replaces it once written, so a failure keeps the old file and a hard link
// is replaced, not written through.
bool WriteOutput(const std::string& path, const std::string& bytes,
                 const std::vector<std::string>& inputs, std::ostream& err) {
  std::error_code ec;
  for (const std::string& input : inputs) {
    if (!input.empty() && fs::equivalent(path, input, ec)) {
      err << "kmt: " << path << ": refused, the same file as the input " << input << "\n";
      return false;
    }
  }
  StagedOutput out(host::HostPath{path});
  bool ok = out.Made();
  if (ok) {
    FileStream file(out.TakeFile());
    WriteBytes(file, bytes.data(), bytes.size());
    file.Close();
    ok = file.status == kStOk && out.Commit();
  }
  if (!ok) err << "kmt: " << WithReason("cannot write " + path) << "\n";
  return ok;
}

}  // namespace kmt
