// The message sources of several languages against the first: the same
// names with the same numbers, and the same numbered messages. Lines are
// read as the language compiler reads them: a line ends at CR, LF or both,
// 1A ends the text, 255 characters are kept, blanks and NULs at both ends
// go, and empty lines and comments (';') are passed over. A name takes the
// next number in order; a line whose name reads as a number has that number.
#include <fstream>
#include <map>
#include <sstream>

#include "common/exit_code.h"
#include "common/str_util.h"
#include "host/dos_case.h"
#include "kmt/kmt.h"
#include "kmt/kmt_util.h"

namespace kmt {
namespace {

struct Defined {
  std::string name;  // as written; empty for a numbered message
  int32_t number;
  int line;
};

// What a source defines, by key: the upper-cased name, or "#" and the
// number of a numbered message. The first definition of a key counts.
bool ReadDefinitions(const std::string& path, std::map<std::string, Defined>& defined,
                     std::vector<std::string>& order, std::ostream& err) {
  if (!OpenableInput(path, err)) return false;
  bool ok = false;
  std::string text = ReadFileBytes(path, ok);
  if (!ok) return false;
  text = text.substr(0, text.find('\x1a'));
  int32_t next = 0;
  int lineNo = 0;
  for (size_t p = 0; p <= text.size();) {
    size_t end = text.find_first_of("\r\n", p);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(p, std::min<size_t>(end - p, 255));
    p = end +
        (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n'
             ? 2
             : 1);
    ++lineNo;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\0')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\0')) line.remove_suffix(1);
    if (line.empty() || line[0] == ';') continue;
    size_t comma = line.find(',');
    if (comma == std::string_view::npos) continue;  // the compiler stops there
    std::string_view name = line.substr(0, std::min<size_t>(comma, 79));
    int32_t number = StrToInt(name);
    std::string key;
    Defined d{std::string(name), number, lineNo};
    if (number != 0) {
      key = "#" + std::to_string(number);
      d.name.clear();
    } else {
      d.number = next++;
      key = UpperAscii(name);
    }
    if (defined.emplace(key, d).second) order.push_back(key);
  }
  return true;
}

std::string What(const Defined& d) {
  return d.name.empty() ? "message " + std::to_string(d.number)
                        : "\"" + Shown(d.name) + "\" (number " + std::to_string(d.number) + ")";
}

}  // namespace

int CheckMessages(const std::vector<std::string>& files, std::ostream& out, std::ostream& err) {
  std::map<std::string, Defined> first;
  std::vector<std::string> firstOrder;
  if (files.size() < 2) {
    err << "kmt: check-messages compares two message sources or more\n";
    return kExitFailure;
  }
  if (!ReadDefinitions(files[0], first, firstOrder, err)) return kExitFailure;
  int code = kExitSuccess;
  for (size_t f = 1; f < files.size(); ++f) {
    std::map<std::string, Defined> other;
    std::vector<std::string> otherOrder;
    if (!ReadDefinitions(files[f], other, otherOrder, err)) {
      code = kExitFailure;
      continue;
    }
    const std::string shown = Shown(files[f]), reference = Shown(files[0]);
    for (const std::string& key : firstOrder) {
      const Defined& d = first.at(key);
      auto it = other.find(key);
      if (it == other.end()) {
        err << shown << ": error: lacks " << What(d) << ", line " << d.line << " of " << reference
            << "\n";
        code = kExitFailure;
      } else if (it->second.number != d.number) {
        err << shown << ":" << it->second.line << ": error: \"" << Shown(it->second.name)
            << "\" is number " << it->second.number << ", " << reference << ":" << d.line
            << " gives it " << d.number << "\n";
        code = kExitFailure;
      }
    }
    for (const std::string& key : otherOrder) {
      if (first.count(key)) continue;
      const Defined& d = other.at(key);
      err << shown << ":" << d.line << ": error: " << What(d) << " is not in " << reference << "\n";
      code = kExitFailure;
    }
  }
  if (code == kExitSuccess)
    out << files.size() << " sources define the same "
        << Count(first.size(), "name or number", "names and numbers") << "\n";
  return code;
}

}  // namespace kmt
