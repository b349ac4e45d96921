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

// What a source defines; false, said on err, when it cannot be read.
bool ReadDefinitions(const std::string& path, MessageDefinitions& defs, std::ostream& err) {
  if (!OpenableInput(path, err)) return false;
  BufStream source(host::HostPath{path}, host::kOpenRead, 60 * 1024);
  if (source.status != kStOk) return false;
  ReadMessageDefinitions(source, defs);
  return true;
}

std::string ShownName(std::string_view name) { return Shown(name); }

}  // namespace

int CheckMessages(const std::vector<std::string>& files, std::ostream& out, std::ostream& err) {
  if (files.size() < 2) {
    err << "kmt: check-messages compares two message sources or more\n";
    return kExitUsage;  // a usage error, as CLI11's own
  }
  MessageDefinitions first;
  if (!ReadDefinitions(files[0], first, err)) return kExitFailure;
  int code = kExitSuccess;
  for (size_t f = 1; f < files.size(); ++f) {
    MessageDefinitions other;
    if (!ReadDefinitions(files[f], other, err)) {
      code = kExitFailure;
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
  if (code == kExitSuccess)
    out << files.size() << " sources define the same "
        << Count(first.byKey.size(), "name or number", "names and numbers") << "\n";
  return code;
}

}  // namespace kmt
