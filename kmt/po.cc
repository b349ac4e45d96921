// Message sources as PO files for translators, and back. Each message of
// the original is an entry, in the original's order: its name (or number)
// as msgctxt, its text as msgid, the translation's text as msgstr, the
// comments above it as extracted comments ("#."), its line as a reference
// ("#:"). An untranslated message has an empty msgstr; a message translated
// as empty on purpose carries the translator comment "# kmt: empty", which
// msgmerge keeps. Texts are bytes as the language file stores them, in
// C escapes; the header names UTF-8 when every text is, else CP850 (a DOS
// code page: the bytes stay as they are).
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "common/codepage.h"
#include "common/exit_code.h"
#include "common/str_util.h"
#include "common/stream.h"
#include "host/dos_case.h"
#include "kmt/kmt.h"
#include "kmt/kmt_util.h"
#include "kmt/xliff_reader.h"
#include "langc/message_defs.h"

namespace kmt {
namespace {

constexpr char kEmptyOnPurpose[] = "kmt: empty";

std::string PoString(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    switch (c) {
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
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char octal[8];
          std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
          out += octal;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string Key(const MessageDefinition& d) {
  return d.name.empty() ? std::to_string(d.number) : d.name;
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
      out += s[i];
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

// The entries of a PO file; false, said on err with the line, for one that
// breaks the format.
bool ReadPo(const std::string& path, const std::string& text,
            std::vector<TranslationEntry>& entries, std::ostream& err) {
  std::istringstream lines(text);
  std::string line;
  TranslationEntry e;
  std::string* target = nullptr;
  bool started = false;
  auto flush = [&] {
    if (started) entries.push_back(e);
    e = TranslationEntry{};
    target = nullptr;
    started = false;
  };
  for (int n = 1; std::getline(lines, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string_view l = Trimmed(line);
    auto fail = [&](const char* what) {
      err << Shown(path) << ":" << n << ": error: " << what << "\n";
      return false;
    };
    if (l.empty()) continue;
    if (l.starts_with("#~")) {
      e.obsolete = true;
      continue;
    }
    if (l[0] == '#') {
      if (target && target != &e.context) flush();  // a comment begins the next entry
      if (!started) e.line = n;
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
    if (!started) e.line = n;
    started = true;
    target = next;
    if (!Unescape(Trimmed(rest), *target))
      return fail("a string in quotes that does not end or escape rightly");
  }
  flush();
  return true;
}

std::string SourceLine(const std::string& key, const std::string& text) {
  return key + "," + MessageSourceText(text);
}

}  // namespace

bool ReadPoAsDefinitions(const std::string& path, MessageDefinitions& defs, size_t& fuzzy,
                         std::ostream& err) {
  if (!OpenableInput(path, err)) return false;
  bool ok = false;
  std::string text = ReadFileBytes(path, ok);
  std::vector<TranslationEntry> entries;
  if (!ok || !ReadPo(path, text, entries, err)) return false;
  fuzzy = 0;
  int32_t next = 0;
  for (const TranslationEntry& e : entries) {
    if (e.obsolete || !e.hasContext) continue;
    int32_t number = StrToInt(e.context);
    MessageDefinition d{
        number ? std::string() : e.context, number ? number : next++, e.line, e.str, {}};
    if (e.str.empty() && !e.id.empty() && !e.emptyOnPurpose) continue;  // untranslated
    if (e.fuzzy) ++fuzzy;
    std::string key = number ? "#" + std::to_string(number) : UpperAscii(e.context);
    if (defs.byKey.emplace(key, d).second) defs.order.push_back(key);
  }
  return true;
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
  po.reserve(size_t{4} * 1024 * 1024);
  std::string referenceShown = Shown(referenceFile);
  for (const std::string& key : reference.order) {
    const MessageDefinition& d = reference.byKey.find(key)->second;
    po += "\n";
    for (const std::string& comment : d.comments) po.append("#. ").append(comment).append("\n");
    po.append("#: ").append(referenceShown).append(":").append(std::to_string(d.line)).append("\n");
    auto it = translation.byKey.find(key);
    bool have = it != translation.byKey.end();
    if (have && it->second.text.empty() && !d.text.empty())
      po.append("# ").append(kEmptyOnPurpose).append("\n");
    po.append("msgctxt ").append(PoString(Key(d))).append("\nmsgid ").append(PoString(d.text));
    po.append("\nmsgstr ").append(PoString(have ? it->second.text : std::string())).append("\n");
  }
  int code = kExitSuccess;
  for (const std::string& key : translation.order)
    if (!reference.byKey.count(key)) {
      const MessageDefinition& d = translation.byKey.at(key);
      err << Shown(translationFile) << ":" << d.line << ": warning: " << Shown(Key(d))
          << " is not in " << referenceShown << "; it is left out\n";
    }
  if (outPath.empty() || outPath == "-") {
    out << po;
    return code;
  }
  std::vector<std::string> inputs = {referenceFile};
  if (translated) inputs.push_back(translationFile);
  return WriteOutput(outPath, po, inputs, err) ? code : kExitFailure;
}

int WriteMessageSource(const std::string& file, const std::vector<TranslationEntry>& entries,
                       const std::string& outPath, const PoImportOptions& options,
                       std::ostream& out, std::ostream& err) {
  std::string shown = Shown(file);
  std::ostringstream source;
  source << "; " << shown << ", written by kmt\r\n";
  int errors = 0;
  for (const TranslationEntry& e : entries) {
    if (e.obsolete || (!e.hasContext && e.id.empty())) continue;  // the header, old entries
    auto where = shown + ":" + std::to_string(e.line);
    if (!e.hasContext) {
      err << where << ": error: an entry without msgctxt, the message's name or number\n";
      ++errors;
      continue;
    }
    std::string textOut = e.str;
    if (e.str.empty() && !e.id.empty() && !e.emptyOnPurpose) {
      if (!options.fallback) {
        err << where << ": error: \"" << Shown(e.context) << "\" is not translated\n";
        ++errors;
        continue;
      }
      err << where << ": warning: \"" << Shown(e.context)
          << "\" is not translated: the original's text is used\n";
      if (options.strict) ++errors;
      textOut = e.id;
    }
    if (e.fuzzy) {
      err << where << (options.strict ? ": error: \"" : ": warning: \"") << Shown(e.context)
          << "\" is marked fuzzy: its translation may be out of date\n";
      if (options.strict) ++errors;
    }
    std::string line = SourceLine(e.context, textOut);
    if (line.size() > 255) {
      err << where << ": error: \"" << Shown(e.context) << "\" makes a source line of "
          << line.size() << " characters, more than 255\n";
      ++errors;
      continue;
    }
    source << line << "\r\n";
  }
  if (errors) return kExitFailure;
  if (outPath.empty() || outPath == "-") {
    out << source.str();
    return kExitSuccess;
  }
  return WriteOutput(outPath, source.str(), {file}, err) ? kExitSuccess : kExitFailure;
}

int PoImport(const std::string& poFile, const std::string& outPath, const PoImportOptions& options,
             std::ostream& out, std::ostream& err) {
  if (!OpenableInput(poFile, err)) return kExitFailure;
  bool ok = false;
  std::string text = ReadFileBytes(poFile, ok);
  std::vector<TranslationEntry> entries;
  bool xliff = text.find("<xliff") != std::string::npos && text.find("<xliff") < 512;
  if (!ok || !(xliff ? ReadXliff(poFile, text, entries, err) : ReadPo(poFile, text, entries, err)))
    return kExitFailure;
  return WriteMessageSource(poFile, entries, outPath, options, out, err);
}

}  // namespace kmt
