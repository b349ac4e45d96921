// The message sources of several languages against the first: the same
// names with the same numbers, and the same numbered messages. Lines are
// read as the language compiler reads them: a line ends at CR, LF or both,
// 1A ends the text, 255 characters are kept, blanks and NULs at both ends
// go, and empty lines and comments (';') are passed over. A name takes the
// next number in order; a line whose name reads as a number has that number.
#include <map>

#include "common/exit_code.h"
#include "common/str_util.h"
#include "common/stream_util.h"
#include "host/dos_case.h"
#include "kmt/kmt.h"
#include "kmt/kmt_util.h"
#include "langc/lang_format.h"
#include "langc/message_defs.h"

namespace kmt {
namespace {

std::string ShownName(std::string_view name) { return Shown(name); }

bool IsPoFile(const std::string& path) {
  return path.size() > 3 && UpperAscii(path.substr(path.size() - 3)) == ".PO";
}

// A translation: a message source, or a PO file.
bool ReadTranslation(const std::string& path, MessageDefinitions& defs, size_t& fuzzy,
                     std::ostream& err) {
  fuzzy = 0;
  return IsPoFile(path) ? ReadPoAsDefinitions(path, defs, fuzzy, err)
                        : ReadMessageSource(path, defs, err);
}

size_t Words(const MessageDefinitions& defs) {
  size_t words = 0;
  for (const MessageDefinition& d : defs.All()) {
    bool inWord = false;
    for (char c : d.text) {
      bool blank = static_cast<unsigned char>(c) <= ' ';
      if (!blank && !inWord) ++words;
      inWord = !blank;
    }
  }
  return words;
}

struct Stats {
  size_t messages = 0, translated = 0, missing = 0, extra = 0, fuzzy = 0, words = 0;
};

void PrintStats(const std::string& file, const Stats& s, bool reference, bool json,
                std::ostream& out) {
  if (json) {
    out << "{\"file\":" << JsonString(file) << ",\"reference\":" << (reference ? "true" : "false")
        << ",\"messages\":" << s.messages << ",\"translated\":" << s.translated
        << ",\"missing\":" << s.missing << ",\"extra\":" << s.extra << ",\"fuzzy\":" << s.fuzzy
        << ",\"words\":" << s.words << "}\n";
    return;
  }
  out << Shown(file) << ": " << Count(s.messages, "message", "messages");
  if (reference)
    out << ", " << Count(s.words, "word", "words") << " (the reference)\n";
  else
    out << ", " << s.translated << " translated, " << s.missing << " missing, " << s.extra
        << " extra, " << s.fuzzy << " fuzzy, " << Count(s.words, "word", "words") << "\n";
}

}  // namespace

int CheckMessages(const std::vector<std::string>& files, std::ostream& out, std::ostream& err,
                  const CheckOptions& options) {
  if (files.size() < 2) {
    err << "kmt: check-messages compares two message sources or more\n";
    return kExitUsage;  // a usage error, as CLI11's own
  }
  MessageDefinitions first;
  if (!ReadMessageSource(files[0], first, err)) return kExitFailure;
  if (options.stats)
    PrintStats(files[0], {first.size(), first.size(), 0, 0, 0, Words(first)}, true, options.json,
               out);
  int code = kExitSuccess;
  for (size_t f = 1; f < files.size(); ++f) {
    MessageDefinitions other;
    size_t fuzzy = 0;
    if (!ReadTranslation(files[f], other, fuzzy, err)) {
      code = kExitFailure;
      continue;
    }
    if (options.stats) {
      Stats s{other.size(), 0, 0, 0, fuzzy, Words(other)};
      size_t at = 0;
      for (const MessageDefinition& d : first.All())
        ++(other.Find(d.key, at++) ? s.translated : s.missing);
      s.extra = other.size() - s.translated;
      PrintStats(files[f], s, false, options.json, out);
      continue;
    }
    const std::string shown = Shown(files[f]), reference = Shown(files[0]);
    for (const MessageDifference& d : CompareMessageDefinitions(first, other)) {
      int line = DifferenceLine(d);
      err << shown << (line ? ":" + std::to_string(line) : "")
          << ": error: " << DescribeDifference(d, reference, ShownName) << "\n";
      code = kExitFailure;
    }
  }
  if (code == kExitSuccess && !options.stats)
    out << files.size() << " sources define the same "
        << Count(first.size(), "name or number", "names and numbers") << "\n";
  return code;
}

}  // namespace kmt
