// Message sources as PO files for translators, and back. Each message of
// the original is an entry, in the original's order: its name (or number)
// as msgctxt, its text as msgid, the translation's text as msgstr, the
// comments above it as extracted comments ("#."), its line as a reference
// ("#:"). An untranslated message has an empty msgstr; a message translated
// as empty on purpose carries the translator comment "# kmt: empty", which
// msgmerge keeps. Texts are bytes as the language file stores them, in
// C escapes; the header names UTF-8 when every text is, else CP850 (a DOS
// code page: the bytes stay as they are).
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <sstream>

#include "common/codepage.h"
#include "common/exit_code.h"
#include "common/str_util.h"
#include "common/stream.h"
#include "host/dos_case.h"
#include "host/host.h"
#include "kmt/kmt.h"
#include "kmt/kmt_util.h"
#include "kmt/xliff_reader.h"
#include "langc/message_defs.h"

namespace kmt {
namespace {

constexpr char kEmptyOnPurpose[] = "kmt: empty";

// True when none of the eight bytes of w needs an escape: each is 20 hex
// or more and none is '"', '\\' or 7F (the upper half stays as it is).
// Whether any byte is zero, or less than n, is exact for the word as a
// whole (one byte's borrow may mark the next, never a word of none).
bool PlainWord(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto anyZero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  auto anyBelow = [](uint64_t x, uint64_t n) { return (x - kOnes * n) & ~x & kHighs; };
  return !(anyBelow(w, 0x20) | anyZero(w ^ (kOnes * '"')) | anyZero(w ^ (kOnes * '\\')) |
           anyZero(w ^ (kOnes * 0x7F)));
}

// The bytes in quotes and C escapes: runs of plain bytes are copied whole,
// found eight at a time.
void AppendPoString(std::string& out, std::string_view bytes) {
  out += '"';
  size_t plain = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    for (uint64_t w; i + 8 <= bytes.size() && (std::memcpy(&w, bytes.data() + i, 8), PlainWord(w));)
      i += 8;
    if (i == bytes.size()) break;
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x20 && b != '"' && b != '\\' && b != 0x7F) continue;
    out.append(bytes.data() + plain, i - plain);
    plain = i + 1;
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", b);
        out += octal;
      }
    }
  }
  out.append(bytes.data() + plain, bytes.size() - plain);
  out += '"';
}

std::string PoString(std::string_view bytes) {
  std::string out;
  AppendPoString(out, bytes);
  return out;
}

// The entry's msgctxt: the name, or the number of a numbered message.
std::string_view Key(const MessageDefinition& d, std::string& number) {
  if (!d.name.empty()) return d.name;
  number = std::to_string(d.number);
  return number;
}

// The header's date: SOURCE_DATE_EPOCH where it is set, so that a build
// writes the same file every time.
std::string RevisionDate() {
  std::time_t t = std::time(nullptr);
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"))
    t = static_cast<std::time_t>(std::atoll(epoch));
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &t);
#else
  gmtime_r(&t, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M+0000", &utc);
  return text;
}

bool Unescape(std::string_view quoted, std::string& out) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return false;
  std::string_view s = quoted.substr(1, quoted.size() - 2);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      size_t escape = s.find('\\', i);
      if (escape == std::string_view::npos) escape = s.size();
      out.append(s.data() + i, escape - i);
      i = escape - 1;
      continue;
    }
    if (++i == s.size()) return false;
    switch (s[i]) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'v':
        out += '\v';
        break;
      case '"':
      case '\\':
      case '\'':
      case '?':
        out += s[i];
        break;
      default: {
        if (s[i] < '0' || s[i] > '7') return false;
        int value = 0;
        for (int k = 0; k < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k, ++i)
          value = value * 8 + (s[i] - '0');
        --i;
        out += static_cast<char>(value);
      }
    }
  }
  return true;
}

// The entries of a PO file, handed to sink in order as each ends (the
// entry's room is used again for the next); false, said on err with the
// line, for a file that breaks the format.
bool ReadPo(const std::string& path, const std::string& text,
            const std::function<void(const TranslationEntry&)>& sink, std::ostream& err) {
  TranslationEntry e;
  std::string* target = nullptr;
  bool started = false;
  auto flush = [&] {
    if (started) sink(e);
    e.line = 0;
    e.context.clear();
    e.id.clear();
    e.str.clear();
    e.hasContext = e.fuzzy = e.emptyOnPurpose = e.obsolete = false;
    target = nullptr;
    started = false;
  };
  int n = 0;
  for (size_t start = 0; start < text.size(); ++n) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view l = Trimmed(line);
    auto fail = [&](const char* what) {
      err << Shown(path) << ":" << n + 1 << ": error: " << what << "\n";
      return false;
    };
    if (l.empty()) continue;
    if (l.starts_with("#~")) {
      e.obsolete = true;
      continue;
    }
    if (l[0] == '#') {
      if (target && target != &e.context) flush();  // a comment begins the next entry
      if (!started) e.line = n + 1;
      if (l.starts_with("#,") && l.find("fuzzy") != std::string_view::npos) e.fuzzy = true;
      if (l.starts_with("# ") && Trimmed(l.substr(1)) == kEmptyOnPurpose) e.emptyOnPurpose = true;
      started = true;
      continue;
    }
    std::string_view rest;
    std::string* next = nullptr;
    if (l.starts_with("msgctxt ")) {
      if (target) flush();
      next = &e.context;
      e.hasContext = true;
      rest = l.substr(8);
    } else if (l.starts_with("msgid ")) {
      if (target && target != &e.context) flush();
      next = &e.id;
      rest = l.substr(6);
    } else if (l.starts_with("msgid_plural ")) {
      return fail("a plural entry, which a message source has none of");
    } else if (l.starts_with("msgstr ")) {
      next = &e.str;
      rest = l.substr(7);
    } else if (l.starts_with("msgstr[")) {
      return fail("a plural entry, which a message source has none of");
    } else if (l[0] == '"') {
      if (!target) return fail("a string outside an entry");
      if (!Unescape(l, *target))
        return fail("a string in quotes that does not end or escape rightly");
      continue;
    } else {
      return fail("not a line of a PO file");
    }
    if (!started) e.line = n + 1;
    started = true;
    target = next;
    if (!Unescape(Trimmed(rest), *target))
      return fail("a string in quotes that does not end or escape rightly");
  }
  flush();
  return true;
}

}  // namespace

bool ReadPoAsDefinitions(const std::string& path, MessageDefinitions& defs, size_t& fuzzy,
                         std::ostream& err) {
  if (!OpenableInput(path, err)) return false;
  bool ok = false;
  std::string text = ReadFileBytes(path, ok);
  if (!ok) return false;
  fuzzy = 0;
  int32_t next = 0;
  defs.Reserve(text.size() / 128);
  return ReadPo(
      path, text,
      [&](const TranslationEntry& e) {
        if (e.obsolete || !e.hasContext) return;
        int32_t number = StrToInt(e.context);
        if (e.str.empty() && !e.id.empty() && !e.emptyOnPurpose) {
          if (!number) ++next;  // untranslated: missing, though it holds its number
          return;
        }
        if (e.fuzzy) ++fuzzy;
        // The entry's room is used again for the next: the texts are kept.
        std::string key = number ? NumberKey(number) : UpperAscii(e.context);
        defs.Add({defs.Keep(key),
                  number ? std::string_view() : defs.Keep(e.context),
                  number ? number : next++,
                  e.line,
                  defs.Keep(e.str),
                  {}});
      },
      err);
}

int PoExport(const std::string& referenceFile, const std::string& translationFile,
             const std::string& outPath, std::ostream& out, std::ostream& err) {
  MessageDefinitions reference, translation;
  bool utf8 = true, translated = !translationFile.empty();
  if (!ReadTranslationPair(referenceFile, translationFile, reference, translation, utf8, err))
    return kExitFailure;
  std::string header = "Project-Id-Version: " + referenceFile +
                       "\nPO-Revision-Date: " + RevisionDate() +
                       "\nLast-Translator: kmt\nLanguage-Team: none\nMIME-Version: 1.0\n"
                       "Content-Type: text/plain; charset=" +
                       (utf8 ? "UTF-8" : "CP850") + "\nContent-Transfer-Encoding: 8bit\n";
  std::string po = "msgid \"\"\nmsgstr " + PoString(header) + "\n";
  std::string referenceShown = Shown(referenceFile);
  // The entries are made in parts side by side, each part's text its own;
  // the file holds the parts in order.
  const std::vector<MessageDefinition>& all = reference.All();
  constexpr size_t kPartEntries = 8192;
  std::vector<std::string> parts(1 + (all.size() + kPartEntries - 1) / kPartEntries);
  parts[0] = std::move(po);
  auto makePart = [&](size_t part) {
    size_t from = (part - 1) * kPartEntries, to = std::min(all.size(), from + kPartEntries);
    std::string& text = parts[part];
    size_t bytes = 0;
    for (size_t i = from; i < to; ++i) bytes += 2 * all[i].text.size() + 64;
    text.reserve(bytes + bytes / 4 + referenceShown.size() * (to - from));
    char number[16];
    std::string scratch;
    for (size_t i = from; i < to; ++i) {
      const MessageDefinition& d = all[i];
      text += '\n';
      for (std::string_view c : d.comments) text.append("#. ").append(c).append("\n");
      auto digits = std::to_chars(number, number + sizeof number, d.line).ptr;
      text.append("#: ").append(referenceShown).append(":").append(number, digits).append("\n");
      const MessageDefinition* t = translation.Find(d.key, i);
      if (t && t->text.empty() && !d.text.empty())
        text.append("# ").append(kEmptyOnPurpose).append("\n");
      text.append("msgctxt ");
      AppendPoString(text, Key(d, scratch));
      text.append("\nmsgid ");
      AppendPoString(text, d.text);
      text.append("\nmsgstr ");
      AppendPoString(text, t ? std::string_view(t->text) : std::string_view());
      text += '\n';
    }
  };
  // Each part is written as soon as it and the ones before it are made.
  host::Workers workers(parts.size() > 2 ? std::min(host::ProcessorCount(), 4u) : 0);
  std::vector<std::future<void>> made;
  for (size_t part = 1; part < parts.size(); ++part)
    made.push_back(workers.Run([&makePart, part] { makePart(part); }));
  auto ready = [&](size_t part) -> const std::string& {
    if (part > 0) made[part - 1].get();
    return parts[part];
  };
  WarnLeftOut(referenceFile, translationFile, reference, translation, err);
  if (outPath.empty() || outPath == "-") {
    for (size_t part = 0; part < parts.size(); ++part) out << ready(part);
    return kExitSuccess;
  }
  std::vector<std::string> inputs = {referenceFile};
  if (translated) inputs.push_back(translationFile);
  return WriteOutputParts(outPath, parts.size(), ready, inputs, err) ? kExitSuccess : kExitFailure;
}

namespace {

// A message source made of translators' entries as they are read: the
// diagnostics wait in diag for the end of the file, which may still break.
struct SourceWriter {
  SourceWriter(const std::string& file, size_t expected, const PoImportOptions& options)
      : shown(Shown(file)), options(options) {
    source = "; " + shown + ", written by kmt\r\n";
    source.reserve(expected);
  }
  void Add(const TranslationEntry& e);

  std::string shown;
  const PoImportOptions& options;
  std::string source;
  std::ostringstream diag;
  int errors = 0;
};

void SourceWriter::Add(const TranslationEntry& e) {
  if (e.obsolete || (!e.hasContext && e.id.empty())) return;  // the header, old entries
  auto where = [&] { return shown + ":" + std::to_string(e.line); };
  if (!e.hasContext) {
    diag << where() << ": error: an entry without msgctxt, the message's name or number\n";
    ++errors;
    return;
  }
  const std::string* textOut = &e.str;
  if (e.str.empty() && !e.id.empty() && !e.emptyOnPurpose) {
    if (!options.fallback) {
      diag << where() << ": error: \"" << Shown(e.context) << "\" is not translated\n";
      ++errors;
      return;
    }
    diag << where() << ": warning: \"" << Shown(e.context)
         << "\" is not translated: the original's text is used\n";
    if (options.strict) ++errors;
    textOut = &e.id;
  }
  if (e.fuzzy) {
    diag << where() << (options.strict ? ": error: \"" : ": warning: \"") << Shown(e.context)
         << "\" is marked fuzzy: its translation may be out of date\n";
    if (options.strict) ++errors;
  }
  size_t lineStart = source.size();
  source.append(e.context).append(",");
  AppendMessageSourceText(source, *textOut);
  size_t length = source.size() - lineStart;
  if (length > 255) {
    source.resize(lineStart);
    diag << where() << ": error: \"" << Shown(e.context) << "\" makes a source line of " << length
         << " characters, more than 255\n";
    ++errors;
    return;
  }
  source.append("\r\n");
}

}  // namespace

int PoImport(const std::string& poFile, const std::string& outPath, const PoImportOptions& options,
             std::ostream& out, std::ostream& err) {
  if (!OpenableInput(poFile, err)) return kExitFailure;
  bool ok = false;
  std::string text = ReadFileBytes(poFile, ok);
  if (!ok) return kExitFailure;
  // A source is about 40% of its PO file.
  SourceWriter writer(poFile, text.size() / 2, options);
  bool xliff = text.find("<xliff") != std::string::npos && text.find("<xliff") < 512;
  if (xliff) {
    std::vector<TranslationEntry> entries;
    if (!ReadXliff(poFile, text, entries, err)) return kExitFailure;
    for (const TranslationEntry& e : entries) writer.Add(e);
  } else if (!ReadPo(
                 poFile, text, [&](const TranslationEntry& e) { writer.Add(e); }, err)) {
    return kExitFailure;
  }
  err << writer.diag.str();
  if (writer.errors) return kExitFailure;
  if (outPath.empty() || outPath == "-") {
    out << writer.source;
    return kExitSuccess;
  }
  return WriteOutput(outPath, writer.source, {poFile}, err) ? kExitSuccess : kExitFailure;
}

}  // namespace kmt
