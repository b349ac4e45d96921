/*
 * Turns a typed line into a number: SighexMain handles the options, prompts and reads, then
 * SignatureValue swaps asterisks through TranslateChars and packs the bytes.
 */
#include "sigtool/sig_value.h"

#include <string>

#include "common/build_step.h"
#include "common/fmt_util.h"
#include "common/kit_version.h"
#include "common/tool_util.h"
#include "host/host.h"

namespace {

constexpr char kPrompt[] = "Enter chars (* for EOF) : ";
constexpr char kEofChar = 0x1A;

}  // namespace

void TranslateChars(String255& text, std::string_view from, std::string_view to) {
  for (size_t i = 0; i < text.size(); ++i) {
    size_t at = from.find(text[i]);
    // A character whose match lies past the end of a shorter to stays unchanged.
    if (at != std::string_view::npos && at < to.size()) text[i] = to[at];
  }
}

uint32_t SignatureValue(std::string_view typed) {
  // Four characters at most keep the shifts below within 24 bits; a shorter line leaves the high
  // bytes 0.
  String255 chars = typed.substr(0, 4);
  TranslateChars(chars, "*", std::string_view(&kEofChar, 1));
  uint32_t value = 0;
  // Without the unsigned char cast, a byte from 80 hex up could sign-extend over its neighbours.
  // "VFS*" packs 56, 46, 53, 1A hex, lowest first, into 1A534656.
  for (size_t i = 0; i < chars.size(); ++i)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(chars[i])) << (8 * i);
  return value;
}

void SighexMain() {
  host::ConsoleIsTheResult();  // a listing that cannot be written is a failure
  TakeStepOptions(kQuietOption);
  if (AskedFor("--version")) {
    host::ConsoleWriteLine(std::string("sighex, ") + kKitVersionLine);
    return;
  }
  if (AskedFor("--help")) {
    host::ConsoleWriteLine("Usage : " + ProgramName() +
                           " (reads one line: four characters, * for 1A hex)");
    ShowStepOptionHelp();
    return;
  }
  WarnAboutLongOptions();
  host::ConsoleWrite(kPrompt);
  // The prompt ends without a line break, so it is flushed before the read waits.
  host::ConsoleFlush();
  std::string line;
  host::ConsoleReadLine(line);  // no input at all leaves the line empty
  uint32_t value = SignatureValue(line);
  // The value is the tool's result: --quiet keeps it.
  host::ConsoleWriteResult(HexWord(static_cast<uint16_t>(value >> 16)) +
                           HexWord(static_cast<uint16_t>(value)));
}
