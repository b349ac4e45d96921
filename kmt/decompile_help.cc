// Help files back to help sources.
//
// The decompiler inverts the body compiler's rules (body_compiler.cc):
// - A topic line is its text and a closing blank, or, when it fills the
//   255 bytes of a compiled line, its text alone. An empty line is the
//   paragraph byte 0A. A line beginning with a blank is preformatted: 1B,
//   the text, 0D, cut to 255 bytes, so that one of 254 bytes or more loses
//   its 0D.
// - A source line is read up to 255 characters; the rest would go on as the
//   next line, so no source line written here is longer.
// - A line's trailing blanks go before its links are replaced: "{}", a link
//   to nothing, keeps blanks at the end of a line, stands for a line of no
//   text (one blank), and in front of a line beginning with '.' keeps it
//   from being read as a dot command. Nothing keeps blanks at the front of
//   a flowing line: those are lines of no text before it.
// - A note line is trimmed at both ends and takes one blank (a line of 255
//   characters none); an empty line is one blank; braces are text.
// - A line beginning with '.' is a dot command unless its word is TITLE.
// Flowing text is split back into lines at its blanks, since any blank
// between two words may have closed a line: each line is cut at the last
// blank that keeps it short (kWanted source characters), and only where no
// such blank exists is it made as long as the rules let it be. Where no
// source gives the same bytes, the record is named and the run fails.
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "common/codepage.h"
#include "common/exit_code.h"
#include "common/little_endian.h"
#include "helpc/help_format.h"
#include "host/dos_case.h"
#include "host/host.h"
#include "kmt/kmt.h"
#include "kmt/kmt_util.h"

namespace kmt {
namespace {

constexpr size_t kLineLimit = 255;  // characters of a source line, bytes of a compiled one
constexpr size_t kWanted = 72;      // source characters a text line is cut at when it can be

// A line beginning with '.' that the scanner takes for text: its command
// word (up to the first blank, in any case) is TITLE.
bool IsTitleWord(std::string_view line) {
  std::string_view word = line.substr(1, line.find(' ') - 1);
  return UpperAscii(word) == "TITLE";
}
bool IsDotCommand(std::string_view line) {
  return !line.empty() && line[0] == '.' && !IsTitleWord(line);
}

class HelpSource {
 public:
  HelpSource(std::vector<HelpRecord>& records, bool haveUnit)
      : records_(records), haveUnit_(haveUnit) {
    auto index = std::make_shared<Index>();
    for (const HelpRecord& r : records_) {
      index->byKindAndId.emplace(Key(r.kind, r.id), &r);
      index->firstByName.emplace(r.name, &r);  // a link finds the first of a name
    }
    index_ = std::move(index);
  }

  // Resources by name with their identifiers, from the unit.
  std::vector<std::pair<std::string, int32_t>> resources;

  // Why the last record failed, when it did.
  std::string why;

  // The names of the resources a topic's links reach, given in the order
  // the links come: the one thing the records' sources share, which the
  // bodies then only look up (so that they may be made side by side).
  void NameResources(std::string_view body) {
    for (size_t p = 0; p < body.size();) {
      if (body[p] != kLinkMarker) {
        ++p;
        continue;
      }
      if (p + kLinkHeadSize > body.size()) return;
      LinkHead link;
      link.Decode(reinterpret_cast<const unsigned char*>(body.data() + p));
      if (link.kind >= kImage && link.kind <= kFont) Target(link.kind, link.id);
      p += kLinkHeadSize + link.shownLength;
    }
    why.clear();
  }

  // The kind links gave a resource (an image when none did).
  int KindOf(const std::string& resource) const {
    auto it = linkedKinds_.find(resource);
    return it == linkedKinds_.end() ? kImage : it->second;
  }
  // The resources links named without the unit, declared under made-up
  // names: the source does not compile without the names the unit gives.
  const std::map<std::string, int>& MadeUpResources() const { return madeUp_; }

  // A topic body's bytes as source lines; false when no source gives them.
  bool Topic(std::string_view body, std::string& lines) {
    size_t p = 0;
    std::string text;  // a run of flowing lines
    auto flush = [&]() { return FlushText(text, lines); };
    while (p < body.size()) {
      char c = body[p];
      if (c == kParagraph) {
        if (!flush()) return false;
        lines += "\r\n";
        ++p;
      } else if (c == kPreformatStart) {
        if (!flush() || !Preformatted(body, p, lines)) return false;
      } else if (c == kLinkMarker) {
        if (p + kLinkHeadSize > body.size()) return Fail("a link cut short");
        size_t len = kLinkHeadSize + ShownLength(body, p);
        if (p + len > body.size()) return Fail("a link cut short");
        text += body.substr(p, len);
        p += len;
      } else {
        text += c;
        ++p;
      }
    }
    return flush();
  }

  // A note's text (behind its title) as source lines. Each line is
  // trimmed and takes one blank (a line of 255 characters none), an empty
  // line is one blank; no line may be read as a dot command. Which ends of
  // lines lead to the end of the text is worked out from the end first.
  bool Note(std::string_view text, std::string& lines) {
    size_t n = text.size();
    auto lineAt = [&](size_t s, size_t b) {  // text [s, b) closed by the blank at b
      return text[s] != ' ' && text[b] == ' ' && text[b - 1] != ' ' && b - s <= kLineLimit - 1 &&
             !IsDotCommand(std::string_view(text).substr(s, b - s));
    };
    auto fullAt = [&](size_t s) {  // a full line of 255 characters from s
      return s + kLineLimit <= n && text[s] != ' ' && text[s + kLineLimit - 1] != ' ' &&
             !IsDotCommand(std::string_view(text).substr(s, kLineLimit));
    };
    std::vector<bool> ends(n + 1, false);  // ends[s]: the text from s can be made of lines
    ends[n] = true;
    for (size_t s = n; s-- > 0;) {
      if (text[s] == ' ') {
        ends[s] = ends[s + 1];
        continue;
      }
      for (size_t b = s + 1; b < n && b - s <= kLineLimit - 1 && !ends[s]; ++b)
        ends[s] = ends[b + 1] && lineAt(s, b);
      if (!ends[s]) ends[s] = fullAt(s) && ends[s + kLineLimit];
    }
    if (!ends[0]) return Fail("note text that no lines give");
    for (size_t s = 0; s < n;) {
      if (text[s] == ' ') {  // an empty line: one blank
        lines += "\r\n";
        ++s;
        continue;
      }
      // The last end within the wanted width, else the first there is.
      size_t best = SIZE_MAX, first = SIZE_MAX;
      for (size_t b = s + 1; b < n && b - s <= kLineLimit - 1; ++b) {
        if (b - s > kWanted && first != SIZE_MAX) break;  // no later end is within the width
        if (!ends[b + 1] || !lineAt(s, b)) continue;
        if (first == SIZE_MAX) first = b;
        if (b - s <= kWanted) best = b;
      }
      size_t end = best != SIZE_MAX ? best : first;
      if (end == SIZE_MAX) {  // only a full line leads on
        lines.append(text.substr(s, kLineLimit)).append("\r\n");
        s += kLineLimit;
        continue;
      }
      lines.append(text.substr(s, end - s)).append("\r\n");
      s = end + 1;
    }
    return true;
  }

 private:
  bool Fail(std::string reason) {
    why = std::move(reason);
    return false;
  }
  std::string NoTarget(std::string reason) {
    why = std::move(reason);
    return {};
  }

  // A preformatted line from its 1B at p: to its 0D, or to the 254 bytes
  // after which the compiler cut the 0D off.
  bool Preformatted(std::string_view body, size_t& p, std::string& lines) {
    size_t q = p + 1;
    bool closed = false;
    while (q < body.size() && q - (p + 1) < kLineLimit - 1) {
      if (body[q] == kPreformatEnd) {
        closed = true;
        break;
      }
      if (body[q] == kLinkMarker) {
        if (q + kLinkHeadSize > body.size()) return Fail("a link cut short");
        q += kLinkHeadSize + ShownLength(body, q);
        continue;
      }
      ++q;
    }
    if (!closed && q - (p + 1) != kLineLimit - 1)
      return Fail("a preformatted line without its end");
    std::string bytes(body.substr(p + 1, q - p - 1));
    p = closed ? q + 1 : q;
    if (bytes.empty()) {  // a line of blanks
      lines += " \r\n";
      return true;
    }
    if (bytes[0] != ' ') return Fail("a preformatted line not beginning with a blank");
    std::string content;
    if (!Render(bytes, content)) return false;
    // Its blanks at the end stay: behind "{}", or, where the compiler cut the
    // line, behind a character that is cut off with the 0D.
    if (bytes.back() == ' ') content += closed ? "{}" : ".";
    if (content.size() > kLineLimit) return Fail("a preformatted line longer than a source line");
    lines += content + "\r\n";
    return true;
  }

  // One piece of flowing text: a byte, or a link as a whole, with the
  // length of its source.
  struct Piece {
    uint32_t at;
    uint16_t bytes, source;  // a link: its 5 bytes and shown text, and {shown:NAME}
    bool blank;
  };

  // A run of flowing lines as source lines. A line is the pieces up to a
  // blank that closes it (at most 254 bytes), or a full line of 255 bytes;
  // its source, with the "{}" it needs, at most 255 characters. Which ends
  // of lines lead to the end of the run is worked out from the end first.
  bool FlushText(std::string& text, std::string& lines) {
    // The tables are the source's own, made again for each run of text.
    std::vector<Piece>& pieces = pieces_;
    pieces.clear();
    pieces.reserve(text.size());
    for (size_t p = 0; p < text.size();) {
      if (text[p] == kLinkMarker) {
        size_t len = kLinkHeadSize + ShownLength(text, p);
        std::string rendered;
        if (!Render(std::string_view(text).substr(p, len), rendered)) return false;
        pieces.push_back({static_cast<uint32_t>(p), static_cast<uint16_t>(len),
                          static_cast<uint16_t>(rendered.size()), false});
        p += len;
        continue;
      }
      if (text[p] == '{' || text[p] == '\r' || text[p] == kPreformatEnd)
        return Fail("a byte no source line gives");
      pieces.push_back({static_cast<uint32_t>(p), 1, 1, text[p] == ' '});
      ++p;
    }
    size_t n = pieces.size();
    std::vector<uint32_t>& bytesTo = bytesTo_;  // sums of the pieces before i
    std::vector<uint32_t>& sourceTo = sourceTo_;
    bytesTo.assign(n + 1, 0);
    sourceTo.assign(n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
      bytesTo[i + 1] = bytesTo[i] + pieces[i].bytes;
      sourceTo[i + 1] = sourceTo[i] + pieces[i].source;
    }
    // The source length of the line of pieces [s, e), "{}" included.
    auto sourceOf = [&](size_t s, size_t e) {
      size_t length = sourceTo[e] - sourceTo[s];
      if (IsDotCommand(std::string_view(text).substr(pieces[s].at, bytesTo[e] - bytesTo[s])))
        length += 2;
      if (pieces[e - 1].blank) length += 2;
      return length;
    };
    auto lineAt = [&](size_t s, size_t b) {  // pieces [s, b), closed by the blank b
      return b > s && pieces[b].blank && bytesTo[b] - bytesTo[s] <= kLineLimit - 1 &&
             sourceOf(s, b) <= kLineLimit;
    };
    auto fullEnd = [&](size_t s) {  // the end of a full line from s, or SIZE_MAX
      size_t e = s;
      while (e < n && bytesTo[e] - bytesTo[s] < kLineLimit) ++e;
      return bytesTo[e] - bytesTo[s] == kLineLimit && sourceOf(s, e) <= kLineLimit ? e : SIZE_MAX;
    };
    std::vector<bool> ends(n + 1, false);
    ends[n] = true;
    for (size_t s = n; s-- > 0;) {
      if (pieces[s].blank) {  // a line of no text: "{}"
        ends[s] = ends[s + 1];
        continue;
      }
      for (size_t b = s + 1; b < n && bytesTo[b] - bytesTo[s] <= kLineLimit - 1 && !ends[s]; ++b)
        ends[s] = ends[b + 1] && lineAt(s, b);
      if (!ends[s]) {
        size_t e = fullEnd(s);
        ends[s] = e != SIZE_MAX && ends[e];
      }
    }
    if (!ends[0]) return Fail("text that no source lines give");
    for (size_t s = 0; s < n;) {
      if (pieces[s].blank) {  // a blank at a line's front: a line of no text before it
        lines += "{}\r\n";
        ++s;
        continue;
      }
      // The last end within the wanted width, a clean one (no "{}") first;
      // else the first end there is; else a full line.
      size_t best = SIZE_MAX, bestClean = SIZE_MAX, first = SIZE_MAX;
      for (size_t b = s + 1; b < n && bytesTo[b] - bytesTo[s] <= kLineLimit - 1; ++b) {
        // No later end is within the width: its source is longer still.
        if (sourceTo[b] - sourceTo[s] > kWanted && first != SIZE_MAX) break;
        if (!ends[b + 1] || !lineAt(s, b)) continue;
        if (first == SIZE_MAX) first = b;
        if (sourceOf(s, b) <= kWanted) {
          best = b;
          bool clean = !pieces[b - 1].blank &&
                       !(b + 1 < n && !pieces[b + 1].blank && text[pieces[b + 1].at] == '.');
          if (clean) bestClean = b;
        }
      }
      size_t end = bestClean != SIZE_MAX ? bestClean : best != SIZE_MAX ? best : first;
      if (end != SIZE_MAX) {
        lines.append(Line(text, pieces, s, end)).append("\r\n");
        s = end + 1;
        continue;
      }
      size_t e = fullEnd(s);
      lines.append(Line(text, pieces, s, e)).append("\r\n");
      s = e;
    }
    text.clear();
    return true;
  }

  // The source of pieces [s, e): the text, "{}" in front of a dot command and
  // behind trailing blanks.
  std::string Line(const std::string& text, const std::vector<Piece>& pieces, size_t s, size_t e) {
    // The pieces lie back to back in the text.
    std::string_view bytes = std::string_view(text).substr(
        pieces[s].at, pieces[e - 1].at + pieces[e - 1].bytes - pieces[s].at);
    std::string content;
    Render(bytes, content);  // every link of it was rendered once already
    if (IsDotCommand(content)) content = "{}" + content;
    if (!bytes.empty() && bytes.back() == ' ') content += "{}";
    return content;
  }

  // Link bytes and characters as source text: {shown:NAME} for a link.
  bool Render(std::string_view bytes, std::string& out) {
    for (size_t p = 0; p < bytes.size();) {
      if (bytes[p] != kLinkMarker) {
        if (bytes[p] == '{' || bytes[p] == '\r' || bytes[p] == '\n')
          return Fail("a byte no source line gives");
        out += bytes[p++];
        continue;
      }
      if (p + kLinkHeadSize > bytes.size()) return Fail("a link cut short");
      LinkHead link;
      link.Decode(reinterpret_cast<const unsigned char*>(&bytes[p]));
      if (p + kLinkHeadSize + link.shownLength > bytes.size()) return Fail("a link cut short");
      std::string_view shown = bytes.substr(p + kLinkHeadSize, link.shownLength);
      std::string target = Target(link.kind, link.id);
      if (target.empty()) return false;
      if (shown.find_first_of(":}") != std::string_view::npos)
        return Fail("a link whose text holds ':' or '}'");
      out.append("{").append(shown).append(":").append(target).append("}");
      p += kLinkHeadSize + link.shownLength;
    }
    return true;
  }

  // The name a link to (kind, id) must give; empty, with why, when there is
  // none. A link finds the first object of its name, so that must be the one
  // linked to.
  std::string Target(int kind, int16_t id) {
    if (kind == kTopic || kind == kNote) {
      auto it = index_->byKindAndId.find(Key(kind, id));
      if (it == index_->byKindAndId.end())
        return NoTarget("a link to no record (kind " + std::to_string(kind) + ", identifier " +
                        std::to_string(id) + ")");
      const HelpRecord* r = it->second;
      if (index_->firstByName.at(r->name) != r)
        return NoTarget("a link to " + r->name + ", whose name an earlier record bears");
      return r->name;
    }
    if (kind < kImage || kind > kFont)
      return NoTarget("a link of unknown kind " + std::to_string(kind));
    // A resource: one of the unit's with the identifier, the one this kind
    // took before, else one no link took yet.
    const std::string* free = nullptr;
    for (auto& [name, rid] : resources) {
      if (static_cast<int16_t>(rid) != id) continue;
      auto taken = linkedKinds_.find(name);
      if (taken != linkedKinds_.end() && taken->second == kind) return name;
      if (taken == linkedKinds_.end() && !free) free = &name;
    }
    if (free) {
      linkedKinds_[*free] = kind;
      return *free;
    }
    if (haveUnit_)
      return NoTarget("a link to a resource the unit does not name (identifier " +
                      std::to_string(id) + ")");
    static const char* const kKinds[] = {"", "", "", "IMAGE_", "SOUND_", "FONT_"};
    std::string name = std::string(kKinds[kind]) + (id < 0 ? "M" : "") +
                       std::to_string(std::abs(static_cast<int32_t>(id)));
    madeUp_.emplace(name, kind);
    return name;
  }

  static size_t ShownLength(std::string_view bytes, size_t link) {
    return static_cast<unsigned char>(bytes[link + kLinkHeadSize - 1]);
  }
  static int32_t Key(int kind, int16_t id) { return kind << 16 | static_cast<uint16_t>(id); }

  std::vector<HelpRecord>& records_;
  bool haveUnit_;
  std::vector<Piece> pieces_;
  std::vector<uint32_t> bytesTo_, sourceTo_;
  std::unordered_map<std::string, int> linkedKinds_;
  std::map<std::string, int> madeUp_;
  // The records by kind and identifier and by name, made once: the copies
  // a help file's parts are made with share them.
  struct Index {
    std::map<int32_t, const HelpRecord*> byKindAndId;  // the first record of each
    std::unordered_map<std::string, const HelpRecord*> firstByName;
  };
  std::shared_ptr<const Index> index_;
};

// The unit keeps 26 characters of a topic's name: two names alike in those
// are told apart past them, where the unit does not show it.
constexpr size_t kUnitNameWidth = 26;

}  // namespace

namespace {

// The unit's constants in order: topics ("hc", true) and resources ("Rid_").
using UnitOrder = std::vector<std::pair<bool, std::pair<std::string, int32_t>>>;

// Names: a topic takes the next topic constant of the unit, in order; a
// name the unit cut that an earlier topic bears already is told apart past
// the cut. Other records get names made up from kind and identifier ("M"
// for a minus, so that a constant is an identifier), never one the unit
// gives. The unit's constant each record took (SIZE_MAX: none).
std::vector<size_t> NameRecords(std::vector<HelpRecord>& records, const UnitOrder& unitOrder) {
  std::unordered_set<std::string> taken;  // the names given so far, and the unit's
  taken.reserve(unitOrder.size() + records.size());
  for (const auto& [topic, entry] : unitOrder) taken.insert(entry.first);
  std::unordered_set<std::string> given;
  given.reserve(records.size());
  std::vector<size_t> unitIndex(records.size(), SIZE_MAX);
  size_t nextUnit = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    HelpRecord& r = records[i];
    if (r.kind == kTopic) {
      while (nextUnit < unitOrder.size() && !unitOrder[nextUnit].first) ++nextUnit;
      if (nextUnit < unitOrder.size()) {
        unitIndex[i] = nextUnit;
        r.name = unitOrder[nextUnit++].second.first;
        if (r.name.size() >= kUnitNameWidth && given.count(r.name))
          r.name += "_" + std::to_string(i);
      }
    }
    if (r.name.empty()) {
      r.name = r.kind == kTopic ? "TOPIC_" : "NOTE_";
      if (r.id < 0) r.name += 'M';
      r.name += std::to_string(std::abs(static_cast<int32_t>(r.id)));
      if (taken.count(r.name)) r.name.append("_").append(std::to_string(i));
    }
    taken.insert(r.name);
    given.insert(r.name);
  }
  return unitIndex;
}

// The bodies as source lines, first of all, so that the links say which
// kinds the resources are; false when a record's bytes come from no source
// (each such record named on err).
bool SourceBodies(HelpSource& source, const std::vector<HelpRecord>& records,
                  std::vector<std::string>& bodies, std::ostream& err) {
  for (const HelpRecord& r : records)
    if (r.kind == kTopic) source.NameResources(r.body);
  bodies.assign(records.size(), {});
  std::vector<std::string> whys(records.size());
  std::vector<char> good(records.size(), 0);
  // The bodies in parts side by side, each part with a copy of the
  // source's names of its own.
  auto make = [&](HelpSource& names, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const HelpRecord& r = records[i];
      names.why.clear();
      if (r.kind == kNote) {
        size_t titleLength = r.body.empty() ? 0 : static_cast<unsigned char>(r.body[0]);
        good[i] =
            !r.body.empty() && titleLength + 1 <= r.body.size() && 7 + titleLength <= kLineLimit;
        if (good[i]) {
          bodies[i].assign(".TITLE ").append(r.body.substr(1, titleLength)).append("\r\n");
          good[i] = names.Note(r.body.substr(1 + titleLength), bodies[i]);
        }
      } else {
        good[i] = names.Topic(r.body, bodies[i]);
      }
      if (!good[i]) whys[i] = names.why;
    }
  };
  size_t parts = records.size() >= 512 ? std::min<size_t>(host::ProcessorCount(), 4) : 1;
  {
    std::vector<HelpSource> copies(parts > 1 ? parts - 1 : 0, source);
    host::Workers workers(static_cast<unsigned>(parts - 1));
    std::vector<std::future<void>> made;
    size_t step = (records.size() + parts - 1) / parts;
    for (size_t k = 1; k < parts; ++k)
      made.push_back(workers.Run([&, k] {
        make(copies[k - 1], std::min(records.size(), k * step),
             std::min(records.size(), (k + 1) * step));
      }));
    make(source, 0, std::min(records.size(), step));
    for (std::future<void>& f : made) f.get();
  }
  bool all = true;
  for (size_t i = 0; i < records.size(); ++i) {
    if (good[i]) continue;
    err << "kmt: record " << i << " (" << Shown(records[i].name) << "): no source gives its bytes: "
        << (whys[i].empty() ? "not as QUILL writes it" : whys[i]) << "\n";
    all = false;
  }
  return all;
}

constexpr const char* kResourceCommands[] = {"", "", "", ".IMAGE ", ".SOUND ", ".FONT "};

// The objects in the unit's order: each resource before the topic it
// preceded there, every record with its identifier and body.
void WriteObjects(const HelpSource& source, const std::vector<HelpRecord>& records,
                  const std::vector<std::string>& bodies, const UnitOrder& unitOrder,
                  const std::vector<size_t>& unitIndex, std::string& out) {
  size_t bytes = 0;
  for (size_t i = 0; i < records.size(); ++i)
    bytes += bodies[i].size() + records[i].name.size() + 32;
  out.reserve(out.size() + bytes);
  size_t pending = 0;
  auto resourcesBefore = [&](size_t until) {
    for (; pending < until && pending < unitOrder.size(); ++pending) {
      const auto& [isTopic, entry] = unitOrder[pending];
      if (isTopic) continue;
      int kind = source.KindOf(entry.first);
      out.append(kResourceCommands[kind >= kImage && kind <= kFont ? kind : kImage])
          .append(entry.first)
          .append("\r\n");
    }
  };
  for (size_t i = 0; i < records.size(); ++i) {
    const HelpRecord& r = records[i];
    if (unitIndex[i] != SIZE_MAX) {
      resourcesBefore(unitIndex[i]);
      pending = unitIndex[i] + 1;
    }
    out.append(r.kind == kTopic ? ".TOPIC " : ".NOTE ")
        .append(r.name)
        .append(" = ")
        .append(std::to_string(r.id))
        .append("\r\n")
        .append(bodies[i])
        .append(".END\r\n");
  }
  resourcesBefore(unitOrder.size());
}

// DecompileHelp's source, into out.
int DecompileHelpText(const std::string& helpFile, const std::string& unitFile, std::string& out,
                      std::ostream& err) {
  if (!OpenableInput(helpFile, err)) return kExitFailure;
  bool ok = false;
  std::vector<HelpRecord> records;
  std::string damage;
  std::string bytes = ReadFileBytes(helpFile, ok);
  if (!ok || !ReadHelpRecords(bytes, records, damage)) {
    err << "kmt: " << Shown(helpFile) << ": not a help file\n";
    return kExitFailure;
  }
  if (!damage.empty()) {
    err << "kmt: " << Shown(helpFile) << ": damaged " << damage << "; no source compiles to it\n";
    return kExitFailure;
  }
  UnitOrder unitOrder;
  if (!unitFile.empty()) {
    if (!OpenableInput(unitFile, err)) return kExitFailure;
    std::string unit = ReadFileBytes(unitFile, ok);
    for (const UnitConstant& c : ReadUnitConstants(unit, {"hc", "Rid_"}))
      unitOrder.push_back({c.prefix == "hc", {c.name, c.id}});
  }
  std::vector<size_t> unitIndex = NameRecords(records, unitOrder);
  HelpSource source(records, !unitFile.empty());
  for (auto& [topic, entry] : unitOrder)
    if (!topic) source.resources.push_back(entry);
  std::vector<std::string> bodies;
  int code = SourceBodies(source, records, bodies, err) ? kExitSuccess : kExitFailure;
  out.append("; ").append(helpFile).append(", decompiled by kmt\r\n");
  // Resources links named without the unit: declared, and the run fails,
  // since only the unit gives their names.
  for (const auto& [name, kind] : source.MadeUpResources()) {
    out.append(kResourceCommands[kind]).append(name).append("\r\n");
    code = kExitFailure;
  }
  if (!source.MadeUpResources().empty())
    err << "kmt: " << Shown(helpFile) << ": links to images, sounds or fonts need the unit for "
        << "their names (kmt decompile FILE UNIT); they are written as made-up names\n";
  WriteObjects(source, records, bodies, unitOrder, unitIndex, out);
  return code;
}

}  // namespace

int DecompileHelp(const std::string& helpFile, const std::string& unitFile, std::ostream& out,
                  std::ostream& err) {
  std::string text;
  int code = DecompileHelpText(helpFile, unitFile, text, err);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return code;
}

int Decompile(const std::string& file, const std::string& unitFile, std::ostream& out,
              std::ostream& err) {
  return IsHelpFile(file) ? DecompileHelp(file, unitFile, out, err)
                          : DecompileLanguage(file, unitFile, out, err);
}

int DecompileTo(const std::string& file, const std::string& unitFile, const std::string& outPath,
                std::ostream& out, std::ostream& err, int codepage) {
  if (!OpenableInput(file, err)) return kExitFailure;
  const CodePageTable* page = codepage ? FindCodePage(codepage) : nullptr;
  if (codepage && !page) {
    err << "kmt: no code page " << codepage << " (" << CodePageList() << ")\n";
    return kExitUsage;
  }
  if ((outPath.empty() || outPath == "-") && !page) return Decompile(file, unitFile, out, err);
  // The source is written only when it is whole, and never over what it was
  // read from; a failure leaves the file that was there. With a code page,
  // its bytes are written as UTF-8, which QUILL and PHRAC --codepage take back.
  std::string text;
  int code;
  if (IsHelpFile(file)) {
    code = DecompileHelpText(file, unitFile, text, err);
  } else {
    std::ostringstream source;
    code = DecompileLanguage(file, unitFile, source, err);
    text = source.str();
  }
  if (page) text = CodePageToUtf8(text, *page);
  if (outPath.empty() || outPath == "-") {
    out << text;
    return code;
  }
  if (code != 0) return code;
  return WriteOutput(outPath, text, {file, unitFile}, err) ? kExitSuccess : kExitFailure;
}

}  // namespace kmt
