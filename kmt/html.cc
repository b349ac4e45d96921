// A help file as pages a browser shows the way the application lays them
// out: an index of the topics, a page a topic (flowing paragraphs and
// preformatted lines as the body codes say, in a fixed-width font and the
// text-mode colours), its notes as popups over it (CSS :target, so the pages
// work from file:// with no script), pictures from the container as PNG
// files and other resources as labelled placeholders. Every byte of a body
// is mapped from the DOS code page and escaped: no source puts markup into
// a page. The same help file gives the same files, byte for byte.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/codepage.h"
#include "common/exit_code.h"
#include "helpc/help_format.h"
#include "helpc/resource_file.h"
#include "imgconv/png_file.h"
#include "kmt/kmt.h"
#include "kmt/kmt_util.h"

namespace fs = std::filesystem;

namespace kmt {
namespace {

const char kStyle[] =
    "body{background:#0000aa;color:#aaaaaa;font-family:monospace;font-size:16px;margin:2em}"
    "a{color:#ffff55}a.note{color:#55ffff}h1{color:#ffffff;font-size:16px}"
    "p{margin:0 0 1em 0;max-width:80ch;white-space:pre-wrap}"
    "pre{margin:0;font-family:monospace}"
    ".resource{color:#ff55ff}"
    ".popup{display:none;position:fixed;top:20%;left:20%;background:#00aaaa;color:#000000;"
    "padding:1em;border:2px solid #ffffff;max-width:60ch}"
    ".popup:target{display:block}.popup h2{font-size:16px;margin:0 0 1em 0}";

// Text of a body as HTML: the page's bytes as Unicode, escaped.
std::string Escaped(std::string_view bytes, const CodePageTable& page) {
  std::string utf8 = CodePageToUtf8(bytes, page), out;
  for (char c : utf8) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n')
          out += "\xEF\xBF\xBD";  // U+FFFD
        else
          out += c;
    }
  }
  return out;
}

std::string IdText(int id) { return id < 0 ? "m" + std::to_string(-id) : std::to_string(id); }
std::string TopicFile(int id) { return "topic-" + IdText(id) + ".html"; }
std::string NoteAnchor(int id) { return "note-" + IdText(id); }
std::string PictureFile(int id) { return "pictures/resource-" + IdText(id) + ".png"; }

struct Site {
  const CodePageTable* page;
  std::map<int, const HelpRecord*> topics, notes;
  std::map<int, std::string> names;               // from the unit
  std::map<int, const ResourceEntry*> resources;  // by identifier, from the container
  std::map<int, std::string> pictures;            // identifier to its PNG's bytes
  std::set<int> topicsLinked, notesLinked;
  std::vector<std::string> warnings;
};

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

// A link of the body at i (its five bytes and shown text) as HTML; i moves
// past it.
std::string Link(Site& site, std::string_view body, size_t& i, std::set<int>& notesHere) {
  if (body.size() - i < kLinkHeadSize) {
    i = body.size();
    return {};
  }
  LinkHead h;
  h.Decode(reinterpret_cast<const unsigned char*>(body.data() + i));
  std::string_view shown = body.substr(i + kLinkHeadSize, h.shownLength);
  i += kLinkHeadSize + shown.size();
  std::string text = Escaped(shown, *site.page);
  switch (h.kind) {
    case kTopic:
      site.topicsLinked.insert(h.id);
      if (!site.topics.count(h.id))
        site.warnings.push_back("a link to topic " + IdText(h.id) + ", which the file lacks");
      return "<a href=\"" + TopicFile(h.id) + "\">" + text + "</a>";
    case kNote:
      site.notesLinked.insert(h.id);
      notesHere.insert(h.id);
      if (!site.notes.count(h.id))
        site.warnings.push_back("a link to note " + IdText(h.id) + ", which the file lacks");
      return "<a class=\"note\" href=\"#" + NoteAnchor(h.id) + "\">" + text + "</a>";
    default: {
      const char* kind = h.kind == kImage ? "image" : h.kind == kSound ? "sound" : "font";
      auto it = site.resources.find(h.id);
      if (h.kind == kImage && site.pictures.count(h.id))
        return "<img src=\"" + PictureFile(h.id) + "\" alt=\"" +
               Escaped(it->second->name.view(), *site.page) + "\">";
      if (h.kind == kImage && it == site.resources.end())
        site.warnings.push_back("an image (identifier " + std::to_string(h.id) +
                                ") that the container lacks");
      std::string name = it != site.resources.end() ? Escaped(it->second->name.view(), *site.page)
                                                    : std::string("?");
      return "<span class=\"resource\">[" + std::string(kind) + " " + name + " #" +
             std::to_string(h.id) + "]</span>";
    }
  }
}

// A topic's body: paragraphs of flowing lines, preformatted lines.
std::string TopicBody(Site& site, std::string_view body, std::set<int>& notesHere) {
  std::string out = "<p>";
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
          out += Link(site, body, k, notesHere);
        } else {
          size_t next = std::min(body.find(kLinkMarker, k), end);
          out += Escaped(body.substr(k, next - k), *site.page);
          k = next;
        }
      }
      out += "</pre>\n<p>";
      i = end + 1;
    } else if (c == kLinkMarker) {
      out += Link(site, body, i, notesHere);
    } else {
      size_t next = body.find_first_of(std::string_view("\x00\x0a\x1b", 3), i);
      if (next == std::string_view::npos) next = body.size();
      out += Escaped(body.substr(i, next - i), *site.page);
      i = next;
    }
  }
  return out + "</p>\n";
}

// A note: its title, then its lines.
std::string NoteBody(Site& site, const HelpRecord& note, std::set<int>& notesHere) {
  std::string_view body = note.body;
  size_t titleLength = body.empty() ? 0 : static_cast<unsigned char>(body[0]);
  std::string title = Escaped(body.substr(1, titleLength), *site.page);
  std::string out = "<div class=\"popup\" id=\"" + NoteAnchor(note.id) + "\">";
  if (!title.empty()) out += "<h2>" + title + "</h2>";
  std::string_view rest = body.substr(std::min(body.size(), 1 + titleLength));
  out += "<p>";
  for (size_t i = 0; i < rest.size();) {
    if (rest[i] == kLinkMarker) {
      out += Link(site, rest, i, notesHere);
    } else {
      size_t next = rest.find(kLinkMarker, i);
      if (next == std::string_view::npos) next = rest.size();
      out += Escaped(rest.substr(i, next - i), *site.page);
      i = next;
    }
  }
  return out + "</p><p><a href=\"#\">Close</a></p></div>\n";
}

// The mark of a folder kmt html made, which a later run may replace whole.
constexpr char kSiteMark[] = ".kmt-html";

// The site written whole: every file into a new folder beside dir, which
// then takes dir's place, so that a page of a topic no longer in the file
// goes with the old site and a failed run leaves the old one. A dir that
// holds anything but a site kmt html made is refused, never replaced.
bool WriteSite(const std::string& dir, const std::map<std::string, std::string>& files,
               const std::vector<std::string>& inputs, std::ostream& err) {
  std::error_code ec;
  fs::path target = fs::absolute(dir, ec).lexically_normal();
  if (!target.has_filename()) target = target.parent_path();
  fs::file_status st = fs::symlink_status(target, ec);
  bool exists = fs::exists(st);
  if (exists && (!fs::is_directory(st) ||
                 (!fs::is_empty(target, ec) && !fs::exists(target / kSiteMark, ec)))) {
    err << "kmt: " << Shown(dir)
        << ": refused: it holds files kmt html did not write (give a folder of its own)\n";
    return false;
  }
  for (const std::string& input : inputs) {
    if (input.empty()) continue;
    fs::path in = fs::absolute(input, ec).lexically_normal();
    if (exists &&
        std::mismatch(target.begin(), target.end(), in.begin(), in.end()).first == target.end()) {
      err << "kmt: " << Shown(dir) << ": refused: it holds the input " << Shown(input) << "\n";
      return false;
    }
  }
  std::string run = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  fs::path staged =
      target.parent_path() / ("." + target.filename().string() + ".kmt-" + run + ".tmp");
  fs::remove_all(staged, ec);
  bool ok = fs::create_directories(staged / "pictures", ec);
  for (auto it = files.begin(); ok && it != files.end(); ++it) {
    std::ofstream out(staged / it->first, std::ios::binary | std::ios::trunc);
    out.write(it->second.data(), static_cast<std::streamsize>(it->second.size()));
    out.close();
    ok = static_cast<bool>(out);
  }
  if (ok) ok = static_cast<bool>(std::ofstream(staged / kSiteMark) << "kmt html\n");
  fs::path old = target.parent_path() / ("." + target.filename().string() + ".kmt-" + run + ".old");
  if (ok && exists) {
    fs::rename(target, old, ec);
    ok = !ec;
  }
  if (ok) {
    fs::rename(staged, target, ec);
    std::error_code back;
    if (ec && exists) fs::rename(old, target, back);  // the old site comes back
    ok = !ec;
  }
  std::string reason = ec ? ec.message() : std::string("a write failed");
  fs::remove_all(staged, ec);
  fs::remove_all(old, ec);
  if (!ok) err << "kmt: " << Shown(dir) << ": cannot write the site: " << reason << "\n";
  return ok;
}

std::string Page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
         "</title><style>" + kStyle + "</style></head>\n<body>\n" + body + "</body></html>\n";
}

}  // namespace

int Html(const std::string& helpFile, const std::string& unitFile, const HtmlOptions& options,
         std::ostream& err) {
  if (!OpenableInput(helpFile, err)) return kExitFailure;
  Site site;
  site.page = FindCodePage(options.codepage ? options.codepage : 437);
  if (!site.page) {
    err << "kmt: no code page " << options.codepage << " (" << CodePageList() << ")\n";
    return kExitUsage;
  }
  bool ok = false;
  std::vector<HelpRecord> records;
  std::string damage;
  if (!ReadHelpRecords(ReadFileBytes(helpFile, ok), records, damage) || !damage.empty()) {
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
  // Every page, then the checks, then the files: nothing is written when
  // --strict finds a fault.
  std::map<std::string, std::string> files;
  std::string index =
      "<h1>" + Escaped(fs::path(helpFile).filename().string(), *site.page) + "</h1>\n<ul>\n";
  for (const auto& [id, topic] : site.topics) {
    std::set<int> notesHere;
    std::string body = "<h1>" + Escaped(Title(site, *topic), *site.page) + "</h1>\n" +
                       TopicBody(site, topic->body, notesHere);
    // The notes its links open, and the notes theirs open, as popups here.
    std::set<int> done;
    for (bool more = true; more;) {
      more = false;
      for (int n : std::set<int>(notesHere)) {
        if (done.count(n)) continue;
        done.insert(n);
        more = true;
        if (auto it = site.notes.find(n); it != site.notes.end())
          body += NoteBody(site, *it->second, notesHere);
      }
    }
    body += "<p><a href=\"index.html\">Index</a></p>\n";
    files[TopicFile(id)] = Page(Escaped(Title(site, *topic), *site.page), body);
    index += "<li><a href=\"" + TopicFile(id) + "\">" + Escaped(Title(site, *topic), *site.page) +
             "</a></li>\n";
  }
  files["index.html"] = Page("Index", index + "</ul>\n");
  for (const auto& [id, png] : site.pictures) files[PictureFile(id)] = png;
  bool first = true;
  for (const auto& [id, topic] : site.topics) {
    if (!first && !site.topicsLinked.count(id))
      site.warnings.push_back("topic " + Described(site, *topic) + " is reached by no link");
    first = false;
  }
  for (const auto& [id, note] : site.notes)
    if (!site.notesLinked.count(id))
      site.warnings.push_back("note " + Described(site, *note) + " is reached by no link");
  for (const std::string& w : site.warnings)
    err << "kmt: " << Shown(helpFile) << (options.strict ? ": error: " : ": warning: ") << Shown(w)
        << "\n";
  if (options.strict && !site.warnings.empty()) return kExitFailure;
  return WriteSite(options.outDir, files, {helpFile, unitFile, options.container}, err)
             ? kExitSuccess
             : kExitFailure;
}

}  // namespace kmt
