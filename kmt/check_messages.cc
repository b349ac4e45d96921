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

namespace kmt {
namespace {

struct Defined {
  std::string name;  // as written; empty for a numbered message
  int32_t number;
  int line;
};

// What a source defines, by key: the upper-cased name, or "#" and the
// number of a numbered message. The first definition of a key counts. The
// lines come through the language compiler's own line reader and rules.
bool ReadDefinitions(const std::string& path, std::map<std::string, Defined>& defined,
                     std::vector<std::string>& order, std::ostream& err) {
  if (!OpenableInput(path, err)) return false;
  BufStream source(host::HostPath{path}, host::kOpenRead, 60 * 1024);
  if (source.status != kStOk) return false;
  String255 spill;
  int32_t next = 0;
  int lineNo = 0;
  while (!AtEndOfText(source)) {
    std::string_view line = Trimmed(ReadLineView(source, spill, kMessageSourceRules));
    ++lineNo;
    if (line.empty() || line[0] == ';') continue;
    size_t comma = line.find(',');
    if (comma == std::string_view::npos) continue;  // the compiler stops there
    std::string_view name = line.substr(0, std::min<size_t>(comma, kMessageNameLimit));
    int32_t number = StrToInt(name);
    std::string key;
    Defined d{std::string(name), number, lineNo};
    if (number != 0) {
      key = std::to_string(number);
      key.insert(key.begin(), '#');
      d.name.clear();
    } else {
      d.number = next++;
      key = UpperAscii(name);
    }
    if (defined.emplace(key, d).second) order.push_back(key);
  }
  return true;
}

// Built by appending, to keep clear of a false -Wrestrict in GCC 12.
std::string What(const Defined& d) {
  std::string number = std::to_string(d.number);
  if (d.name.empty()) return std::string("message ").append(number);
  return std::string(1, '"').append(Shown(d.name)).append("\" (number ").append(number).append(")");
}

}  // namespace

int CheckMessages(const std::vector<std::string>& files, std::ostream& out, std::ostream& err) {
  std::map<std::string, Defined> first;
  std::vector<std::string> firstOrder;
  if (files.size() < 2) {
    err << "kmt: check-messages compares two message sources or more\n";
    return kExitUsage;  // a usage error, as CLI11's own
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
