// Help files back to help sources.
#include <map>
#include <set>

#include "common/exit_code.h"
#include "common/little_endian.h"
#include "helpc/help_format.h"
#include "kmt/kmt.h"
#include "kmt/kmt_util.h"

namespace kmt {
namespace {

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

}  // namespace

int DecompileHelp(const std::string& helpFile, const std::string& unitFile, std::ostream& out,
                  std::ostream& err) {
  if (!OpenableInput(helpFile, err)) return kExitFailure;
  bool ok = false;
  std::vector<HelpRecord> records;
  std::string damage;
  std::string bytes = ReadFileBytes(helpFile, ok);
  if (!ok || !ReadHelpRecords(std::move(bytes), records, damage)) {
    err << "kmt: " << Shown(helpFile) << ": not a help file\n";
    return kExitFailure;
  }
  if (!damage.empty()) {
    err << "kmt: " << Shown(helpFile) << ": damaged " << damage << "; no source compiles to it\n";
    return kExitFailure;
  }
  // The unit's constants in order: topics ("hc") and resources ("Rid_").
  std::vector<std::pair<bool, std::pair<std::string, int32_t>>> unitOrder;  // topic?, name, id
  if (!unitFile.empty()) {
    if (!OpenableInput(unitFile, err)) return kExitFailure;
    std::string unit = ReadFileBytes(unitFile, ok);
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

}  // namespace kmt
