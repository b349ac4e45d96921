// The language-file compiler on any source, run as the program runs.
#include "langc/phrac.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::EnterScratchDirectory();
  fuzz::WriteFile("l.txt", fuzz::AsText(data, size));
  RunTool(PhracMain, {"PHRAC", "l.txt", "l.lan", "l.pas"});
  return 0;
}
