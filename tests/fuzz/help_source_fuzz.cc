// The help compiler on any source: scan, compile and symbol unit, run as the
// program runs them. The first byte picks options: bit 0 takes resource
// identifiers from a small container, bits 1 and 2 leave topics or resources
// out of the symbol unit, bit 3 writes no symbol unit.
#include "helpc/help_compiler.h"
#include "tests/fuzz/fuzz_util.h"
#include "tests/support/rif_writer.h"

namespace {

void WriteContainer() {
  std::string c = rif::Header();
  const char* names[] = {"LOGO", "BEEP", "SMALL", "MAIN", "ARROW", "GREY"};
  for (uint8_t type = 0; type < 6; ++type)
    c += rif::Entry(type, static_cast<uint16_t>(100 + type), 0, names[type], "data");
  c += rif::Entry(1, 200, kResourceHiddenFlag, "SECRET", "");
  fuzz::WriteFile("res.rif", c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::EnterScratchDirectory();
  static const bool containerWritten = (WriteContainer(), true);
  (void)containerWritten;
  if (size == 0) return 0;
  uint8_t options = data[0];
  fuzz::WriteFile("h.txt", fuzz::AsText(data + 1, size - 1));
  std::vector<std::string> args{"QUILL", "h.txt"};
  if (options & 1) args.push_back("/a:res.rif");
  if (options & 2) args.push_back("/nh");
  if (options & 4) args.push_back("/nr");
  if (options & 8) args.push_back("/nc");
  RunTool(QuillMain, args);
  return 0;
}
