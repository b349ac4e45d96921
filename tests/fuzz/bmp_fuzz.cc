// Both bitmap readers on any file. What they return must be as large as the
// dimensions they report, and nothing more. The converter then writes both
// VIF versions from it.
#include <cstdlib>

#include "imgconv/bmp_reader.h"
#include "imgconv/picvert.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::EnterScratchDirectory();
  fuzz::WriteFile("b.bmp", fuzz::AsText(data, size));
  std::string console;
  host::CaptureConsole(&console);
  if (auto raster = LoadRasterBmp(host::HostPath{"b.bmp"})) {
    if (raster->pixels.size() != static_cast<size_t>(raster->width) * raster->height) std::abort();
  }
  if (auto planes = LoadBitplanedBmp(host::HostPath{"b.bmp"})) {
    for (const auto& p : planes->planes)
      if (p.size() != planes->PlaneSize()) std::abort();
  }
  host::CaptureConsole(nullptr);
  RunTool(PicvertMain, {"PICVERT", "b.bmp", "1"});
  RunTool(PicvertMain, {"PICVERT", "b.bmp", "2"});
  return 0;
}
