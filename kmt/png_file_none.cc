// A kmt built without libpng (a target it is missing for): no PNG file is
// made or read, and kmt png says so.
#include "kmt/png_file.h"

namespace kmt {

bool PngAvailable() { return false; }

bool EncodePng(uint32_t, uint32_t, const std::vector<uint8_t>&, const std::vector<uint8_t>&,
               std::string&) {
  return false;
}

bool ReadPng(const std::string&, PngImage&) { return false; }

}  // namespace kmt
