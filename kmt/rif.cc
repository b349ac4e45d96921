// kmt rif: resource containers written from a manifest, a line an entry:
//
//   # comment
//   KIND NAME FILE [ID] [hidden]
//
// KIND is one of binary, image, sound, font, mouse, palette (any case); NAME
// is what the help compiler and the application look the entry up by (1 to
// 16 characters, no two the same without regard to case); FILE holds the
// data, found from the manifest's folder or else from the folders --search
// names; ID is the identifier (0 to
// 65534), and an entry without one takes the lowest its kind has free from
// 1 on, in manifest order. Fields are separated by blanks or tabs; a field
// in double quotes may hold blanks, and "" in it stands for one quote.
//
// create writes a new container; add appends the entries to a container, or
// puts a new container behind an executable's image. Either output is
// written whole and renamed into place; nothing is written when any line is
// wrong.
#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "common/build_step.h"
#include "common/diagnostic.h"
#include "common/exe_image.h"
#include "common/exit_code.h"
#include "common/rif_format.h"
#include "common/str_util.h"
#include "helpc/resource_file.h"
#include "kmt/kmt.h"
#include "kmt/kmt_util.h"

namespace fs = std::filesystem;

namespace kmt {
namespace {

struct ManifestEntry {
  int line = 0;
  uint8_t type = 0;
  std::string name;
  std::string file;  // the data's path, as the host spells it
  bool idGiven = false;
  uint16_t id = 0;
  bool hidden = false;
  std::string data;
};

constexpr uint16_t kNoIdentifier = 0xFFFF;  // the help compiler's "not found"
constexpr uint8_t kImageKind = 1;

// Where a line's diagnostics go: "manifest:line: error: text".
class ManifestLog {
 public:
  ManifestLog(std::string shown, std::ostream& err) : shown_(std::move(shown)), err_(err) {}
  void Error(int line, const std::string& text) {
    err_ << Where(line) << ": error: " << Shown(text) << "\n";
    ++errors_;
  }
  void Warning(int line, const std::string& text, bool strict) {
    err_ << Where(line) << (strict ? ": error: " : ": warning: ") << Shown(text) << "\n";
    if (strict) ++errors_;
  }
  int Errors() const { return errors_; }

 private:
  std::string Where(int line) const { return Shown(shown_) + ":" + std::to_string(line); }
  std::string shown_;
  std::ostream& err_;
  int errors_ = 0;
};

// The fields of a line; false, with why, for a quote left open.
bool SplitFields(std::string_view line, std::vector<std::string>& fields, std::string& why) {
  fields.clear();
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (i < line.size()) {
    if (blank(line[i])) {
      ++i;
      continue;
    }
    std::string field;
    if (line[i] == '"') {
      for (++i;; ++i) {
        if (i >= line.size()) {
          why = "a quote that is not closed";
          return false;
        }
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        field += line[i];
      }
      if (i < line.size() && !blank(line[i])) {
        why = "a quoted field runs into the next";
        return false;
      }
    } else {
      while (i < line.size() && !blank(line[i])) field += line[i++];
    }
    fields.push_back(std::move(field));
  }
  return true;
}

int KindCode(const std::string& word) {
  for (size_t k = 0; k < std::size(kResourceKinds); ++k)
    if (SameText(word, kResourceKinds[k].word)) return static_cast<int>(k);
  return -1;
}

// Why name cannot stand in a container, or "".
std::string NameFault(const std::string& name) {
  if (name.empty()) return "an empty name";
  if (name.size() > kResourceNameLimit)
    return "the name " + name + " has " + std::to_string(name.size()) +
           " characters; a container's names hold " + std::to_string(kResourceNameLimit);
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return "the name " + name + " holds a control character";
  return {};
}

// The lookup's key of a name: the help compiler compares names without
// regard to case.
std::string NameKey(std::string_view name) { return UpperCase(name).str(); }

// One entry line into e; false with the diagnostics said.
// Where a file named in the manifest is: as it stands when absolute, else
// below the first of the folders searched that holds it (below the first
// when none does, for the error that names it).
std::string FindData(const std::string& named, const std::vector<fs::path>& folders) {
  fs::path file(named);
  if (file.is_absolute()) return file.string();
  std::error_code ec;
  for (const fs::path& folder : folders)
    if (fs::exists(folder / file, ec)) return (folder / file).string();
  return (folders.front() / file).string();
}

bool ReadEntryLine(const std::vector<std::string>& f, int line,
                   const std::vector<fs::path>& folders, ManifestEntry& e, ManifestLog& log) {
  e.line = line;
  if (f.size() < 3) {
    log.Error(line, "expected KIND NAME FILE [ID] [hidden]");
    return false;
  }
  int kind = KindCode(f[0]);
  if (kind < 0) {
    log.Error(line, "unknown kind " + f[0] + " (binary, image, sound, font, mouse or palette)");
    return false;
  }
  e.type = static_cast<uint8_t>(kind);
  e.name = f[1];
  if (std::string fault = NameFault(e.name); !fault.empty()) {
    log.Error(line, fault);
    return false;
  }
  e.file = FindData(host::NativePath(f[2]), folders);
  for (size_t i = 3; i < f.size(); ++i) {
    if (f[i] == "hidden") {
      e.hidden = true;
      continue;
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(f[i].data(), f[i].data() + f[i].size(), value);
    if (ec != std::errc() || end != f[i].data() + f[i].size()) {
      log.Error(line, "unknown word " + f[i] + " (an identifier or hidden)");
      return false;
    }
    if (value >= kNoIdentifier) {
      log.Error(line, "the identifier " + f[i] + " is not from 0 to 65534");
      return false;
    }
    if (e.idGiven) {
      log.Error(line, "a second identifier " + f[i]);
      return false;
    }
    e.idGiven = true;
    e.id = static_cast<uint16_t>(value);
  }
  return true;
}

// The entries of the manifest (standard input for "-"); the count of its
// errors, each said.
std::vector<ManifestEntry> ReadManifest(const std::string& path,
                                        const std::vector<std::string>& search, ManifestLog& log,
                                        std::ostream& err, bool& ok) {
  std::vector<ManifestEntry> entries;
  std::string text;
  std::vector<fs::path> folders = {""};  // the manifest's folder ("" for the working one)
  if (path == "-") {
    std::ostringstream all;
    all << std::cin.rdbuf();
    text = all.str();
  } else {
    ok = OpenableInput(path, err);
    if (!ok) return entries;
    text = ReadFileBytes(path, ok);
    if (!ok) {
      err << "kmt: " << Shown(path) << ": cannot read\n";
      return entries;
    }
    folders.front() = fs::path(path).parent_path();
  }
  ok = true;
  folders.insert(folders.end(), search.begin(), search.end());
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> fields;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string why;
    if (!SplitFields(line, fields, why)) {
      log.Error(number, why);
      continue;
    }
    if (fields.empty() || fields[0].starts_with("#")) continue;
    ManifestEntry e;
    if (ReadEntryLine(fields, number, folders, e, log)) entries.push_back(std::move(e));
  }
  return entries;
}

// The names and identifiers already taken, by entries of the container
// added to (line 0) or of earlier lines.
struct Taken {
  std::map<std::string, int> names;                      // key to the line that took it
  std::array<std::map<uint16_t, int>, 256> identifiers;  // by type code
};

std::string TakenBy(int line) {
  return line == 0 ? "by an entry of the container" : "first on line " + std::to_string(line);
}

// Names given twice and identifiers given twice refused; the missing
// identifiers given, each the lowest its kind has free from 1 on.
void AssignIdentifiers(std::vector<ManifestEntry>& entries, Taken& taken, ManifestLog& log) {
  for (const ManifestEntry& e : entries) {
    auto [at, fresh] = taken.names.emplace(NameKey(e.name), e.line);
    if (!fresh) log.Error(e.line, "the name " + e.name + " is taken (" + TakenBy(at->second) + ")");
    if (!e.idGiven) continue;
    auto [id, freshId] = taken.identifiers[e.type].emplace(e.id, e.line);
    if (!freshId)
      log.Error(e.line, "the identifier " + std::to_string(e.id) + " of the kind " +
                            kResourceKinds[e.type].word + " is taken (" + TakenBy(id->second) +
                            ")");
  }
  std::array<uint32_t, 256> next;
  next.fill(1);
  for (ManifestEntry& e : entries) {
    if (e.idGiven) continue;
    auto& used = taken.identifiers[e.type];
    while (next[e.type] < kNoIdentifier && used.count(static_cast<uint16_t>(next[e.type])))
      ++next[e.type];
    if (next[e.type] >= kNoIdentifier) {
      log.Error(e.line,
                std::string("no identifier is left for the kind ") + kResourceKinds[e.type].word);
      continue;
    }
    e.id = static_cast<uint16_t>(next[e.type]);
    used.emplace(e.id, e.line);
  }
}

// Each entry's data read; a file that cannot be read, or holds more than an
// entry can, is an error of its line. A picture's data that is no VIF is a
// warning.
void ReadData(std::vector<ManifestEntry>& entries, bool strict, ManifestLog& log) {
  for (ManifestEntry& e : entries) {
    std::error_code ec;
    fs::file_status st = fs::status(e.file, ec);
    if (ec || !fs::exists(st)) {
      log.Error(e.line, "cannot open " + e.file + ": " +
                            (ec ? ec.message() : std::string("No such file or directory")));
      continue;
    }
    if (!fs::is_regular_file(st)) {
      log.Error(e.line, e.file + " is not a regular file");
      continue;
    }
    bool ok = false;
    e.data = ReadFileBytes(e.file, ok);
    if (!ok || e.data.size() != fs::file_size(e.file, ec)) {
      log.Error(e.line, "cannot read " + e.file);
      continue;
    }
    if (e.data.size() > kMaxResourceOffset) {
      log.Error(e.line, e.file + " is larger than a container can hold");
      continue;
    }
    if (e.type == kImageKind && !e.data.starts_with("VIF"))
      log.Warning(e.line, e.file + " is no VIF picture, yet its kind is image", strict);
  }
}

void AppendEntry(std::string& out, const ManifestEntry& e) {
  ResourceHead h;
  h.type = e.type;
  h.flags = e.hidden ? kResourceHiddenFlag : 0;
  h.id = e.id;
  h.size = static_cast<uint32_t>(e.data.size());
  h.nameLength = static_cast<uint8_t>(e.name.size());
  std::memcpy(h.name, e.name.data(), e.name.size());
  unsigned char raw[kResourceEntryHeaderSize];
  h.Encode(raw);
  out.append(reinterpret_cast<const char*>(raw), sizeof raw);
  out += e.data;
}

// What stands in the file added to before the new entries: the whole
// container when it runs cleanly to the end of the file, or the
// executable's image (and its overlay blocks) with a new container's header
// behind it. False, said on err, for anything else.
bool Prefix(const std::string& path, Taken& taken, std::string& bytes, std::ostream& err) {
  bool ok = false;
  bytes = ReadFileBytes(path, ok);
  if (!ok) {
    err << "kmt: " << Shown(path) << ": cannot read\n";
    return false;
  }
  ResourceFile rif(host::HostPath{path}, host::kOpenRead, true);
  auto size = static_cast<int64_t>(bytes.size());
  if (rif.valid) {
    int64_t end = rif.baseOffset + kResourceHeaderSize;
    for (const ResourceEntry& e : rif.AllEntries()) {
      end = int64_t{e.position} + kResourceEntryHeaderSize + e.size;
      taken.names.emplace(NameKey(e.name.view()), 0);
      taken.identifiers[e.type].emplace(static_cast<uint16_t>(e.id), 0);
    }
    if (end != size) {
      err << "kmt: " << Shown(path) << ": the container's entries do not run to its end (at " << end
          << " of " << size << " bytes); nothing is added\n";
      return false;
    }
    return true;
  }
  bool exe = bytes.starts_with(kExeSignature);
  if (!exe) {
    err << "kmt: " << Shown(path) << ": neither a resource container nor an executable\n";
    return false;
  }
  if (rif.baseOffset < 0 || rif.baseOffset != size) {
    err << "kmt: " << Shown(path)
        << ": data that is no resource container follows the executable's image; nothing is "
           "added\n";
    return false;
  }
  unsigned char header[kResourceHeaderSize];
  EncodeResourceHeader(header);
  bytes.append(reinterpret_cast<const char*>(header), sizeof header);
  return true;
}

int WriteContainer(const std::string& outPath, const std::string& manifest, std::string bytes,
                   Taken& taken, const RifOptions& options, std::ostream& err,
                   const std::function<void()>& beforeRename = {}) {
  ManifestLog log(manifest == "-" ? "<stdin>" : manifest, err);
  bool ok = false;
  std::vector<ManifestEntry> entries = ReadManifest(manifest, options.search, log, err, ok);
  if (!ok) return kExitFailure;
  AssignIdentifiers(entries, taken, log);
  if (log.Errors() == 0) ReadData(entries, options.strict, log);
  if (log.Errors() > 0) return kExitFailure;
  std::vector<std::string> inputs;
  if (manifest != "-") inputs.push_back(manifest);
  for (const ManifestEntry& e : entries) {
    if (int64_t(bytes.size()) + kResourceEntryHeaderSize + int64_t(e.data.size()) >
        kMaxResourceOffset) {
      err << "kmt: " << Shown(outPath) << ": the container would pass 2 GiB at line " << e.line
          << "\n";
      return kExitFailure;
    }
    AppendEntry(bytes, e);
    inputs.push_back(e.file);
  }
  StepOptions step;
  step.depfile = options.depfile;
  Depfile depfile(step);
  std::string failure;
  if (!depfile.Prepare({outPath}, inputs, failure)) {
    err << "kmt: " << Shown(failure) << "\n";
    return kExitFailure;
  }
  auto commitDepfile = [&] {
    if (!depfile.Commit(failure)) {
      err << "kmt: " << Shown(failure) << "\n";
      return false;
    }
    if (beforeRename) beforeRename();
    return true;
  };
  return WriteOutput(outPath, bytes, inputs, err, commitDepfile) ? kExitSuccess : kExitFailure;
}

}  // namespace

int RifCreate(const std::string& outPath, const std::string& manifest, const RifOptions& options,
              std::ostream& err) {
  unsigned char header[kResourceHeaderSize];
  EncodeResourceHeader(header);
  Taken taken;
  return WriteContainer(outPath, manifest,
                        std::string(reinterpret_cast<const char*>(header), sizeof header), taken,
                        options, err);
}

int RifAdd(const std::string& file, const std::string& manifest, const RifOptions& options,
           std::ostream& err) {
  if (!OpenableInput(file, err)) return kExitFailure;
  // Held from the read to the rename: two runs adding to one file would
  // each write the old entries and their own, and one run's would be lost.
  // The lock must be the file's that the name stands for once it is taken:
  // a file opened just before another run renamed its container over it is
  // a file no other run looks at, and its lock keeps none out.
  std::unique_ptr<FileStream> held;
  for (int attempt = 0;; ++attempt) {
    held = std::make_unique<FileStream>(host::HostPath{file}, host::kOpenRead);
    if (options.afterOpen) options.afterOpen();
    if (held->status != kStOk || !held->Lock(true) || attempt == 8) {
      err << "kmt: " << Shown(file) << ": in use (another run or program changes it)\n";
      return kExitFailure;
    }
    if (held->StillNamed(host::HostPath{file})) break;
  }
  if (options.afterLock) options.afterLock();
  Taken taken;
  std::string bytes;
  if (!Prefix(file, taken, bytes, err)) return kExitFailure;
  // A host that renames nothing over an open file has the holder close it
  // just before.
  return WriteContainer(file, manifest, std::move(bytes), taken, options, err, [&held] {
    if (!host::CanReplaceOpenFile()) held->Close();
  });
}

}  // namespace kmt
