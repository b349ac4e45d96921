// The symbol unit: a Pascal unit with one constant per topic ("hc" + name)
// and per image, sound and font ("Rid_" + name), padded to 30 columns, with
// the identifier as an unsigned 16-bit number. Notes get no constant.
#include "common/pascal_unit.h"
#include "common/staged_output.h"
#include "common/str_util.h"
#include "common/tool_util.h"
#include "helpc/help_compiler.h"

namespace {

constexpr size_t kConstantWidth = 30;
// The lines go to the file in pieces of about this size.
constexpr size_t kWriteAt = 60 * 1024;

}  // namespace

void WriteSymbolUnit(const HelpCompiler& run, StagedOutput& unitOut) {
  const std::string& fileName = unitOut.Target();
  String255 failure = "Cannot create symbol file " + fileName;
  auto fail = [&](std::string_view doing) {
    CompileError(failure, WithReason(std::string(doing) + host::HostSpelling(fileName)));
  };
  if (!unitOut.Made()) fail("cannot create ");
  TextFileStream unit(unitOut.TakeFile());
  if (unit.status != kStOk) fail("cannot create ");
  // Lines are collected and written in large pieces; the file is complete
  // before the run reports it, and a failed write is reported once all of it
  // was handed over.
  std::string text =
      PascalUnitHead(PascalUnitComment("QUILL"), ForceExtension(PathFileName(fileName), ""));
  for (size_t i = 0; i < run.objects.Count(); ++i) {
    const HelpObject& object = run.objects.At(i);
    if (object.kind == kNote) continue;
    bool topic = object.kind == kTopic;
    if (topic ? run.leaveOutTopics : run.leaveOutResources) continue;
    String255 identifier = (topic ? "hc" : "Rid_") + String255(object.name);
    if (!IsPascalIdentifier(identifier))
      ReportWarning(run.sourcePath, object.line,
                    "constant \"" + identifier.str() + "\" is not a Pascal identifier");
    AppendPascalConstant(text, topic ? "hc" : "Rid_", object.name, kConstantWidth,
                         static_cast<uint16_t>(object.id));
    if (text.size() >= kWriteAt) {
      WriteBytes(unit, text.data(), text.size());
      text.clear();
    }
  }
  text += PascalUnitTail();
  WriteBytes(unit, text.data(), text.size());
  unit.Flush();
  unit.Close();  // a close that fails leaves the unit unsure
  if (unit.status != kStOk) fail("cannot write ");
}
