// kmt on any file: info, the listing, the test of check values and the
// decompilers of help and language files (with the file as its own unit)
// and the PNG writer (with the file as its own palette bitmap) read it
// through the kit's readers as an archive, a container, a help file, a
// language file, a picture or a bitmap; extraction writes below a scratch
// directory of its own.
#include <filesystem>
#include <sstream>

#include "kmt/kmt.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::EnterScratchDirectory();
  fuzz::WriteFile("k.bin", fuzz::AsText(data, size));
  std::ostringstream out, err;
  kmt::Info({"k.bin"}, out, err);
  kmt::List("k.bin", true, out, err);
  kmt::Test("k.bin", out, err);
  kmt::DecompileLanguage("k.bin", "", out, err);
  kmt::DecompileLanguage("k.bin", "k.bin", out, err);  // any file as the unit
  kmt::DecompileHelp("k.bin", "", out, err);
  kmt::DecompileHelp("k.bin", "k.bin", out, err);
  kmt::Png("k.bin", "k.png", "", err);
  kmt::Png("k.bin", "k.png", "k.bin", err);  // any file as the palette
  std::error_code ec;
  std::filesystem::remove_all("x", ec);
  std::filesystem::create_directory("x", ec);
  kmt::ExtractOptions options;
  options.directory = "x";
  kmt::Extract("k.bin", options, out, err);
  return 0;
}
