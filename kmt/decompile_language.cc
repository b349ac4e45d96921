// Language files back to message sources.
#include "common/exit_code.h"
#include "common/str_util.h"
#include "kmt/kmt.h"
#include "kmt/kmt_util.h"
#include "langc/message_defs.h"

namespace kmt {

// Turns a compiled language file back into source text, one "name,text" line per message in file
// order. Both inputs are read before any output, so a failure there leaves out empty, which Diff
// takes as trouble. Later failures drop single messages only.
int DecompileLanguage(const std::string& lanFile, const std::string& unitFile, std::ostream& out,
                      std::ostream& err) {
  if (!OpenableInput(lanFile, err)) return kExitFailure;
  bool ok = false;
  std::string bytes = ReadFileBytes(lanFile, ok);
  std::vector<Message> messages;
  if (!ok || !ReadMessages(bytes, messages)) {
    err << "kmt: " << Shown(lanFile) << ": not a language file\n";
    return kExitFailure;
  }
  std::vector<UnitConstant> constants;
  if (!unitFile.empty()) {
    if (!OpenableInput(unitFile, err)) return kExitFailure;
    std::string unit = ReadFileBytes(unitFile, ok);
    constants = ReadUnitConstants(unit, {"ms"});
  }
  // Diff erases the first line of each source before comparing, so this header must stay exactly
  // one line.
  out << "; " << lanFile << ", decompiled by kmt\r\n";
  size_t nextConstant = 0;
  int32_t nextId = 0;  // the number the next name gets
  int code = kExitSuccess;
  for (size_t i = 0; i < messages.size(); ++i) {
    const Message& m = messages[i];
    std::string name;
    // Names must continue the run from 0; other nonzero ids are written as numbers. Without a unit
    // file, ids 0, 1, 7, 2 give Msg0, Msg1, 7, Msg2.
    bool named = m.id == nextId && (unitFile.empty() || (nextConstant < constants.size() &&
                                                         constants[nextConstant].id == m.id));
    if (named) {
      name = unitFile.empty() ? "Msg" + std::to_string(m.id) : constants[nextConstant++].name;
      // A name that reads as a number gets a blank behind it, as it had.
      if (StrToInt(name) != 0) name += ' ';
      ++nextId;
    } else if (m.id != 0) {
      name = std::to_string(m.id);
    } else {
      err << "kmt: message " << i << ": number 0 where names are at " << nextId
          << "; no source gives it\n";
      code = kExitFailure;
      continue;
    }
    std::string line = name + "," + MessageSourceText(m.text);
    // The limit counts name, comma and text but not the CRLF: 255 passes, 256 is reported.
    if (line.size() > 255) {
      err << "kmt: message " << i << ": longer than a source line (" << line.size() << ")\n";
      code = kExitFailure;
      continue;
    }
    out << line << "\r\n";
  }
  return code;
}

}  // namespace kmt
