// A help file as pages a browser shows the way the application lays them
// out: an index of the topics, a page a topic (flowing paragraphs and
// preformatted lines as the body codes say, in a fixed-width font and the
// text-mode colours), its notes as popups over it (CSS :target, so the pages
// work from file:// with no script), pictures from the container as PNG
// files and other resources as labelled placeholders. Every byte of a body
// is mapped from the DOS code page and escaped: no source puts markup into
// a page. The same help file gives the same files, byte for byte.
#include <algorithm>
#include <bitset>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include "common/codepage.h"
#include "common/exit_code.h"
#include "helpc/help_format.h"
#include "helpc/resource_file.h"
#include "host/host.h"
#include "imgconv/png_file.h"
#include "kmt/kmt.h"
#include "kmt/kmt_util.h"

namespace fs = std::filesystem;

namespace kmt {
namespace {

// A page holds kGroupTopics topics, each a section shown alone: the one
// its address names (or the one whose note it names), the first when it
// names none. A note is a popup inside its topic's section.
constexpr size_t kGroupTopics = 100;

const char kStyle[] =
    "body{background:#0000aa;color:#aaaaaa;font-family:monospace;font-size:16px;margin:2em}"
    "a{color:#ffff55}a.note{color:#55ffff}h1{color:#ffffff;font-size:16px}"
    "p{margin:0 0 1em 0;max-width:80ch;white-space:pre-wrap}"
    "pre{margin:0;font-family:monospace}"
    ".resource,.dangling{color:#ff55ff}"
    ".topic{display:none}.topic:target,.topic:has(:target),"
    "body:not(:has(:target)) .topic:first-of-type{display:block}"
    ".popup{display:none;position:fixed;top:20%;left:20%;background:#00aaaa;color:#000000;"
    "padding:1em;border:2px solid #ffffff;max-width:60ch}"
    ".popup:target{display:block}.popup h2{font-size:16px;margin:0 0 1em 0}";

// What each byte of the code page is in a page's text: its character in
// UTF-8, escaped; a control character (a line end aside) or a byte the page
// lacks as U+FFFD. Runs of plain ASCII are copied whole.
struct HtmlBytes {
  explicit HtmlBytes(const CodePageTable& page) {
    for (int b = 0; b < 256; ++b) {
      auto c = static_cast<char>(b);
      plain[b] = b >= 0x20 && b < 0x80 && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
      if (plain[b]) continue;
      switch (c) {
        case '&':
          text[b] = "&amp;";
          break;
        case '<':
          text[b] = "&lt;";
          break;
        case '>':
          text[b] = "&gt;";
          break;
        case '"':
          text[b] = "&quot;";
          break;
        case '\'':
          text[b] = "&#39;";
          break;
        case '\n':
          text[b] = "\n";
          break;
        default:
          text[b] = b < 0x20 ? std::string("\xEF\xBF\xBD")  // U+FFFD
                             : CodePageToUtf8(std::string_view(&c, 1), page);
      }
    }
  }
  void Append(std::string& out, std::string_view bytes) const {
    size_t run = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      auto b = static_cast<unsigned char>(bytes[i]);
      if (plain[b]) continue;
      out.append(bytes.data() + run, i - run).append(text[b]);
      run = i + 1;
    }
    out.append(bytes.data() + run, bytes.size() - run);
  }
  std::string operator()(std::string_view bytes) const {
    std::string out;
    Append(out, bytes);
    return out;
  }
  bool plain[256];
  std::string text[256];
};

std::string IdText(int id) { return id < 0 ? "m" + std::to_string(-id) : std::to_string(id); }
std::string PictureFile(int id) { return "pictures/resource-" + IdText(id) + ".png"; }
std::string GroupFile(size_t group) { return "topics-" + std::to_string(group) + ".html"; }

struct Site {
  explicit Site(const CodePageTable& page) : escaped(page) {}
  HtmlBytes escaped;
  std::map<int, const HelpRecord*> topics, notes;
  std::map<int, std::string> hrefs;               // where a link to a topic leads
  std::map<int, std::string> names;               // from the unit
  std::map<int, const ResourceEntry*> resources;  // by identifier, from the container
  std::map<int, std::string> pictures;            // identifier to its PNG's bytes
};

// A page of topics as it is made: its text, and what its links reach and
// lack, for the checks once every page is made.
struct Group {
  std::string page;
  std::bitset<65536> topicsLinked, notesLinked;  // by identifier + 32768
  std::vector<std::string> warnings;
};

size_t Bit(int id) { return static_cast<size_t>(id + 32768); }

std::string Title(const Site& site, const HelpRecord& r) {
  auto it = site.names.find(r.id);
  return it != site.names.end() ? it->second
                                : (r.kind == kTopic ? "Topic " : "Note ") + IdText(r.id);
}

// An object as a warning names it: its name and identifier, or the
// identifier alone.
std::string Described(const Site& site, const HelpRecord& r) {
  auto it = site.names.find(r.id);
  return it != site.names.end() ? it->second + " (" + IdText(r.id) + ")" : IdText(r.id);
}

// Where a link to a topic leads: its section on its page.
std::string TopicHref(size_t group, int id) { return GroupFile(group) + "#topic-" + IdText(id); }

// The anchor of a note's popup in a topic's section.
void AppendNoteAnchor(std::string& out, int topic, int note) {
  out.append("topic-").append(IdText(topic)).append("-note-").append(IdText(note));
}

// A topic's section as it is written, with the notes its links open.
struct Section {
  const Site& site;
  Group& group;
  int topic;
  std::string& out;
  std::vector<int> notesHere;  // in the order their first links come

  void Link(std::string_view body, size_t& i);
  void Text(std::string_view bytes) { site.escaped.Append(out, bytes); }
  void TopicBody(std::string_view body);
  void Note(const HelpRecord& note);
};

// A link of the body at i (its five bytes and shown text); i moves past it.
void Section::Link(std::string_view body, size_t& i) {
  if (body.size() - i < kLinkHeadSize) {
    i = body.size();
    return;
  }
  LinkHead h;
  h.Decode(reinterpret_cast<const unsigned char*>(body.data() + i));
  std::string_view shown = body.substr(i + kLinkHeadSize, h.shownLength);
  i += kLinkHeadSize + shown.size();
  switch (h.kind) {
    case kTopic:
    case kNote: {
      bool note = h.kind == kNote;
      (note ? group.notesLinked : group.topicsLinked).set(Bit(h.id));
      auto href = site.hrefs.find(h.id);
      if (note ? !site.notes.count(h.id) : href == site.hrefs.end()) {
        group.warnings.push_back(std::string("a link to ") + (note ? "note " : "topic ") +
                                 IdText(h.id) + ", which the file lacks");
        out += "<span class=\"dangling\">";
        Text(shown);
        out += "</span>";
        return;
      }
      if (note) {
        if (std::find(notesHere.begin(), notesHere.end(), h.id) == notesHere.end())
          notesHere.push_back(h.id);
        out += "<a class=\"note\" href=\"#";
        AppendNoteAnchor(out, topic, h.id);
      } else {
        out += "<a href=\"";
        out += href->second;
      }
      out += "\">";
      Text(shown);
      out += "</a>";
      return;
    }
    default: {
      const char* kind = h.kind == kImage ? "image" : h.kind == kSound ? "sound" : "font";
      auto it = site.resources.find(h.id);
      if (h.kind == kImage && site.pictures.count(h.id)) {
        out.append("<img src=\"").append(PictureFile(h.id)).append("\" alt=\"");
        Text(it->second->name.view());
        out += "\">";
        return;
      }
      if (h.kind == kImage && it == site.resources.end())
        group.warnings.push_back("an image (identifier " + std::to_string(h.id) +
                                 ") that the container lacks");
      out.append("<span class=\"resource\">[").append(kind).append(" ");
      if (it != site.resources.end())
        Text(it->second->name.view());
      else
        out += "?";
      out.append(" #").append(std::to_string(h.id)).append("]</span>");
    }
  }
}

// A topic's body: paragraphs of flowing lines, preformatted lines.
void Section::TopicBody(std::string_view body) {
  out += "<p>";
  for (size_t i = 0; i < body.size();) {
    char c = body[i];
    if (c == kParagraph) {
      out += "</p>\n<p>";
      ++i;
    } else if (c == kPreformatStart) {
      size_t end = body.find(kPreformatEnd, i + 1);
      if (end == std::string_view::npos) end = body.size();
      out += "</p>\n<pre>";
      for (size_t k = i + 1; k < end;) {
        if (body[k] == kLinkMarker) {
          Link(body, k);
        } else {
          size_t next = std::min(body.find(kLinkMarker, k), end);
          Text(body.substr(k, next - k));
          k = next;
        }
      }
      out += "</pre>\n<p>";
      i = end + 1;
    } else if (c == kLinkMarker) {
      Link(body, i);
    } else {
      // Plain bytes copied as they are, up to a marker or a byte that
      // is escaped (never a marker: they are control characters).
      size_t run = i;
      while (i < body.size() && site.escaped.plain[static_cast<unsigned char>(body[i])]) ++i;
      out.append(body.data() + run, i - run);
      if (i < body.size() && body[i] != kLinkMarker && body[i] != kParagraph &&
          body[i] != kPreformatStart)
        out += site.escaped.text[static_cast<unsigned char>(body[i++])];
    }
  }
  out += "</p>\n";
}

// A note: its title, then its lines, and the way back to the topic.
void Section::Note(const HelpRecord& note) {
  std::string_view body = note.body;
  size_t titleLength = body.empty() ? 0 : static_cast<unsigned char>(body[0]);
  out += "<div class=\"popup\" id=\"";
  AppendNoteAnchor(out, topic, note.id);
  out += "\">";
  if (titleLength) {
    out += "<h2>";
    Text(body.substr(1, titleLength));
    out += "</h2>";
  }
  std::string_view rest = body.substr(std::min(body.size(), 1 + titleLength));
  out += "<p>";
  for (size_t i = 0; i < rest.size();) {
    if (rest[i] == kLinkMarker) {
      Link(rest, i);
    } else {
      size_t next = rest.find(kLinkMarker, i);
      if (next == std::string_view::npos) next = rest.size();
      Text(rest.substr(i, next - i));
      i = next;
    }
  }
  out += "</p><p><a class=\"close\" href=\"#topic-" + IdText(topic) + "\">Close</a></p></div>\n";
}

std::string PageHead(const std::string& title) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
         "</title><style>" + kStyle + "</style></head>\n<body>\n";
}
constexpr char kPageEnd[] = "</body></html>\n";

// A page of topics: each topic's section, its notes (and the notes theirs
// open) as popups in it.
void MakeGroup(const Site& site, const std::vector<const HelpRecord*>& topics, size_t first,
               size_t last, Group& group) {
  std::string& out = group.page;
  std::string title = Title(site, *topics[first]);
  if (last - first > 1) title += " to " + Title(site, *topics[last - 1]);
  out = PageHead(site.escaped(title));
  for (size_t t = first; t < last; ++t) {
    const HelpRecord& topic = *topics[t];
    Section section{site, group, topic.id, out, {}};
    out.append("<section class=\"topic\" id=\"topic-").append(IdText(topic.id)).append("\">\n");
    out += "<h1>";
    section.Text(Title(site, topic));
    out += "</h1>\n";
    section.TopicBody(topic.body);
    // The notes its links open, and the notes theirs open, as popups.
    for (size_t k = 0; k < section.notesHere.size(); ++k)
      if (auto it = site.notes.find(section.notesHere[k]); it != site.notes.end())
        section.Note(*it->second);
    out += "<p><a href=\"index.html\">Index</a></p>\n</section>\n";
  }
  out += kPageEnd;
}

// The mark of a folder kmt html made, which a later run may replace whole.
constexpr char kSiteMark[] = ".kmt-html";

// The site written whole: every file into a new folder beside dir, which
// then takes dir's place, so that a page of a topic no longer in the file
// goes with the old site and a failed run leaves the old one. A dir that
// holds anything but a site kmt html made is refused, never replaced; a
// site not committed leaves nothing behind.
class SiteWriter {
 public:
  SiteWriter() = default;
  SiteWriter(const SiteWriter&) = delete;
  SiteWriter& operator=(const SiteWriter&) = delete;
  ~SiteWriter() {
    std::error_code ec;
    if (!staged_.empty()) fs::remove_all(staged_, ec);
  }
  // False, said on err, for a dir that is refused.
  bool Begin(const std::string& dir, const std::vector<std::string>& inputs, std::ostream& err);
  void Add(const std::string& name, std::string_view bytes) {
    if (!ok_) return;
    std::ofstream out(staged_ / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    ok_ = static_cast<bool>(out);
  }
  bool Commit(std::ostream& err);

 private:
  std::string dir_;
  fs::path target_, staged_;
  std::string run_;
  bool exists_ = false, ok_ = false;
};

bool SiteWriter::Begin(const std::string& dir, const std::vector<std::string>& inputs,
                       std::ostream& err) {
  std::error_code ec;
  dir_ = dir;
  target_ = fs::absolute(dir, ec).lexically_normal();
  if (!target_.has_filename()) target_ = target_.parent_path();
  fs::file_status st = fs::symlink_status(target_, ec);
  exists_ = fs::exists(st);
  if (exists_ && (!fs::is_directory(st) ||
                  (!fs::is_empty(target_, ec) && !fs::exists(target_ / kSiteMark, ec)))) {
    err << "kmt: " << Shown(dir)
        << ": refused: it holds files kmt html did not write (give a folder of its own)\n";
    return false;
  }
  for (const std::string& input : inputs) {
    if (input.empty()) continue;
    fs::path in = fs::absolute(input, ec).lexically_normal();
    if (exists_ && std::mismatch(target_.begin(), target_.end(), in.begin(), in.end()).first ==
                       target_.end()) {
      err << "kmt: " << Shown(dir) << ": refused: it holds the input " << Shown(input) << "\n";
      return false;
    }
  }
  run_ = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  staged_ = target_.parent_path() / ("." + target_.filename().string() + ".kmt-" + run_ + ".tmp");
  fs::remove_all(staged_, ec);
  ok_ = fs::create_directories(staged_ / "pictures", ec);
  return true;
}

bool SiteWriter::Commit(std::ostream& err) {
  std::error_code ec;
  bool ok = ok_ && static_cast<bool>(std::ofstream(staged_ / kSiteMark) << "kmt html\n");
  fs::path old =
      target_.parent_path() / ("." + target_.filename().string() + ".kmt-" + run_ + ".old");
  if (ok && exists_) {
    fs::rename(target_, old, ec);
    ok = !ec;
  }
  if (ok) {
    fs::rename(staged_, target_, ec);
    std::error_code back;
    if (ec && exists_) fs::rename(old, target_, back);  // the old site comes back
    ok = !ec;
  }
  std::string reason = ec ? ec.message() : std::string("a write failed");
  if (ok) staged_.clear();
  fs::remove_all(old, ec);
  if (!ok) err << "kmt: " << Shown(dir_) << ": cannot write the site: " << reason << "\n";
  return ok;
}

}  // namespace

int Html(const std::string& helpFile, const std::string& unitFile, const HtmlOptions& options,
         std::ostream& err) {
  if (!OpenableInput(helpFile, err)) return kExitFailure;
  const CodePageTable* codepage = FindCodePage(options.codepage ? options.codepage : 437);
  if (!codepage) {
    err << "kmt: no code page " << options.codepage << " (" << CodePageList() << ")\n";
    return kExitUsage;
  }
  Site site(*codepage);
  bool ok = false;
  std::vector<HelpRecord> records;
  std::string damage;
  std::string helpBytes = ReadFileBytes(helpFile, ok);
  if (!ReadHelpRecords(helpBytes, records, damage) || !damage.empty()) {
    err << "kmt: " << Shown(helpFile) << ": "
        << (damage.empty() ? std::string("not a help file") : "damaged " + damage) << "\n";
    return kExitFailure;
  }
  for (const HelpRecord& r : records)
    (r.kind == kTopic ? site.topics : site.notes).emplace(r.id, &r);
  if (!unitFile.empty()) {
    if (!OpenableInput(unitFile, err)) return kExitFailure;
    for (const UnitConstant& c : ReadUnitConstants(ReadFileBytes(unitFile, ok), {"hc"}))
      site.names.emplace(c.id, c.name);
  }
  std::unique_ptr<ResourceFile> container;
  if (!options.container.empty()) {
    if (!OpenableInput(options.container, err)) return kExitFailure;
    container = std::make_unique<ResourceFile>(host::HostPath{options.container}, host::kOpenRead);
    if (!container->valid) {
      err << "kmt: " << Shown(options.container) << ": not a resource container\n";
      return kExitFailure;
    }
    std::string bytes = ReadFileBytes(options.container, ok);
    for (size_t i = 0; i < container->Count(); ++i) {
      const ResourceEntry& e = container->At(i);
      site.resources.emplace(e.id, &e);
      uint64_t at = uint64_t(e.position) + kResourceEntryHeaderSize;
      if (e.type != 1 || at + e.size > bytes.size()) continue;  // an image's data that is there
      uint32_t width = 0, height = 0;
      bool planes = false;
      std::vector<uint8_t> pixels;
      std::string why;
      if (!VifPicture(bytes.substr(at, e.size), width, height, planes, pixels, why)) continue;
      std::vector<uint8_t> standard = StandardPalette(planes ? 16 : 256);
      std::vector<Rgb> palette;
      for (size_t k = 0; k + 2 < standard.size(); k += 3)
        palette.push_back({standard[k], standard[k + 1], standard[k + 2]});
      site.pictures.emplace(e.id, EncodeIndexedPng(width, height, pixels, palette));
    }
  }
  // The pages are made side by side and written as each is made; the
  // site takes the old one's place once the checks pass (with --strict a
  // fault leaves the old site as it was).
  SiteWriter writer;
  if (!writer.Begin(options.outDir, {helpFile, unitFile, options.container}, err))
    return kExitFailure;
  std::vector<const HelpRecord*> topics;
  for (const auto& [id, topic] : site.topics) {
    site.hrefs.emplace(id, TopicHref(topics.size() / kGroupTopics, id));
    topics.push_back(topic);
  }
  std::vector<Group> groups((topics.size() + kGroupTopics - 1) / kGroupTopics);
  std::bitset<65536> topicsLinked, notesLinked;
  std::vector<std::string> warnings;
  {
    host::Workers workers(groups.size() > 1 ? std::min(host::ProcessorCount(), 4u) : 0);
    std::vector<std::future<void>> made;
    for (size_t g = 0; g < groups.size(); ++g)
      made.push_back(workers.Run([&, g] {
        MakeGroup(site, topics, g * kGroupTopics, std::min(topics.size(), (g + 1) * kGroupTopics),
                  groups[g]);
      }));
    for (size_t g = 0; g < groups.size(); ++g) {
      made[g].get();
      writer.Add(GroupFile(g), groups[g].page);
      std::string().swap(groups[g].page);
      topicsLinked |= groups[g].topicsLinked;
      notesLinked |= groups[g].notesLinked;
      for (std::string& w : groups[g].warnings) warnings.push_back(std::move(w));
    }
  }
  std::string index = PageHead("Index") + "<h1>" +
                      site.escaped(fs::path(helpFile).filename().string()) + "</h1>\n<ul>\n";
  for (const HelpRecord* topic : topics) {
    index += "<li><a href=\"";
    index += site.hrefs.at(topic->id);
    index += "\">" + site.escaped(Title(site, *topic)) + "</a></li>\n";
  }
  writer.Add("index.html", index + "</ul>\n" + kPageEnd);
  for (const auto& [id, png] : site.pictures) writer.Add(PictureFile(id), png);
  bool first = true;
  for (const auto& [id, topic] : site.topics) {
    if (!first && !topicsLinked[Bit(id)])
      warnings.push_back("topic " + Described(site, *topic) + " is reached by no link");
    first = false;
  }
  for (const auto& [id, note] : site.notes)
    if (!notesLinked[Bit(id)])
      warnings.push_back("note " + Described(site, *note) + " is reached by no link");
  // Said at once: the standard error is not buffered.
  std::string said,
      where = "kmt: " + Shown(helpFile) + (options.strict ? ": error: " : ": warning: ");
  for (const std::string& w : warnings) said.append(where).append(Shown(w)).append("\n");
  err << said;
  if (options.strict && !warnings.empty()) return kExitFailure;
  return writer.Commit(err) ? kExitSuccess : kExitFailure;
}

}  // namespace kmt
