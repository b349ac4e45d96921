// Two files of the kit compared as a user reads them: two archives by their
// entries (the first of each name, as readers find it: size and check), two
// help files or two language files by their decompiled sources, line by
// line. The exit code is diff's: 0 the same, 1 different, 2 trouble.
#include <dtl/dtl.hpp>
#include <sstream>
#include <unordered_map>

#include "common/fmt_util.h"
#include "common/stream_util.h"
#include "helpc/help_format.h"
#include "kmt/kmt.h"
#include "kmt/kmt_util.h"
#include "vfs/vfs_archive.h"

namespace kmt {
namespace {

constexpr int kDiffTrouble = 2;

struct ArchiveEntry {
  std::string name;
  uint32_t size, check;
};

// The entries readers find, in file order; false when it is no archive.
bool EntriesOf(const std::string& path, std::vector<ArchiveEntry>& entries) {
  bool inUse = false;
  if (!MountArchive(host::HostPath{path}, true, &inUse, false)) return false;
  std::unordered_map<std::string, bool> seen;
  CurrentArchive->ForEachEntry(
      [&](const DirItem& e) {
        if (seen.emplace(EntryLookupKey(e.name), true).second)
          entries.push_back({e.name, e.head.size, e.head.check});
        return true;
      },
      true);
  UnmountArchive();
  return true;
}

int DiffArchives(const std::vector<ArchiveEntry>& a, const std::vector<ArchiveEntry>& b,
                 std::ostream& out) {
  std::unordered_map<std::string, const ArchiveEntry*> inB;
  for (const ArchiveEntry& e : b) inB.emplace(EntryLookupKey(e.name), &e);
  std::unordered_map<std::string, bool> inA;
  int code = 0;
  for (const ArchiveEntry& e : a) {
    std::string key = EntryLookupKey(e.name);
    inA.emplace(key, true);
    auto it = inB.find(key);
    if (it == inB.end()) {
      out << "- " << Shown(e.name) << "\n";
      code = 1;
      continue;
    }
    const ArchiveEntry& other = *it->second;
    if (other.size == e.size && other.check == e.check) continue;
    out << "~ " << Shown(e.name) << ":";
    if (other.size != e.size) out << " size " << e.size << " -> " << other.size;
    if (other.check != e.check)
      out << (other.size != e.size ? "," : "") << " check " << HexLong(e.check).view() << " -> "
          << HexLong(other.check).view();
    out << "\n";
    code = 1;
  }
  for (const ArchiveEntry& e : b) {
    if (inA.count(EntryLookupKey(e.name))) continue;
    out << "+ " << Shown(e.name) << "\n";
    code = 1;
  }
  return code;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The lines of a and b that differ, as hunks "@@ -i +j @@" of the '-' lines
// of a, then the '+' lines of b, found by the shortest edit script of the
// two (dtl's O(ND) difference algorithm, which also serves sequences too
// large for a full comparison).
int DiffLines(const std::vector<std::string>& a, const std::vector<std::string>& b,
              std::ostream& out) {
  dtl::Diff<std::string, std::vector<std::string>> diff(a, b);
  diff.onHuge();
  diff.compose();
  if (diff.getEditDistance() == 0) return 0;
  size_t i = 1, j = 1;  // the next line of each, counted from 1
  std::vector<const std::string*> removed, added;
  size_t hunkA = 0, hunkB = 0;
  auto flush = [&] {
    if (removed.empty() && added.empty()) return;
    out << "@@ -" << hunkA << " +" << hunkB << " @@\n";
    for (const std::string* line : removed) out << "-" << Shown(*line) << "\n";
    for (const std::string* line : added) out << "+" << Shown(*line) << "\n";
    removed.clear();
    added.clear();
  };
  const auto sequence = diff.getSes().getSequence();  // the lines the hunks point into
  for (const auto& [line, info] : sequence) {
    if (info.type == dtl::SES_COMMON) {
      flush();
      ++i, ++j;
      continue;
    }
    if (removed.empty() && added.empty()) hunkA = i, hunkB = j;
    if (info.type == dtl::SES_DELETE) {
      removed.push_back(&line);
      ++i;
    } else {
      added.push_back(&line);
      ++j;
    }
  }
  flush();
  return 1;
}

// A file that cannot be read, is of no kind of the kit or is damaged is
// trouble, with info's reason.
bool Whole(const std::string& path, std::ostream& err) {
  std::ostringstream line, why;
  if (Info({path}, line, why, false) == 0) return true;
  err << (line.str().empty() ? why.str() : "kmt: " + line.str());
  return false;
}

}  // namespace

int Diff(const std::string& a, const std::string& b, std::ostream& out, std::ostream& err) {
  if (!OpenableInput(a, err) || !OpenableInput(b, err)) return kDiffTrouble;
  if (!Whole(a, err) || !Whole(b, err)) return kDiffTrouble;
  std::vector<ArchiveEntry> ea, eb;
  if (EntriesOf(a, ea)) {
    if (!EntriesOf(b, eb)) {
      err << "kmt: " << Shown(b) << ": not a VFS archive, as " << Shown(a) << " is\n";
      return kDiffTrouble;
    }
    return DiffArchives(ea, eb, out);
  }
  bool help = IsHelpFile(a);
  if (help != IsHelpFile(b)) {
    err << "kmt: " << Shown(a) << " and " << Shown(b) << " are not of one kind\n";
    return kDiffTrouble;
  }
  // Each by its source, names made up as the decompiler makes them.
  std::ostringstream sa, sb, quiet;
  int ca = help ? DecompileHelp(a, "", sa, quiet) : DecompileLanguage(a, "", sa, quiet);
  int cb = help ? DecompileHelp(b, "", sb, quiet) : DecompileLanguage(b, "", sb, quiet);
  if ((ca != 0 && sa.str().empty()) || (cb != 0 && sb.str().empty())) {
    err << "kmt: " << Shown(ca != 0 ? a : b) << ": not a help file or a language file\n";
    return kDiffTrouble;
  }
  std::vector<std::string> la = Lines(sa.str()), lb = Lines(sb.str());
  // The first line names the file decompiled; it is not compared.
  if (!la.empty()) la.erase(la.begin());
  if (!lb.empty()) lb.erase(lb.begin());
  return DiffLines(la, lb, out);
}

}  // namespace kmt
