// The resource container on any file: open it (also behind an executable
// image), then look every listed entry up by name and by type and
// identifier, and look up a name that is not there.
#include <cstdlib>

#include "helpc/resource_file.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::EnterScratchDirectory();
  fuzz::WriteFile("r.rif", fuzz::AsText(data, size));
  ResourceFile r("r.rif", host::kOpenRead);
  for (size_t i = 0; i < r.Count(); ++i) {
    ResourceEntry key = r.At(i);
    const ResourceEntry* byName = r.FindResource(key, kByName);
    const ResourceEntry* byId = r.FindResource(key, kByTypeAndId);
    // The entry itself or an earlier one answers: never nothing.
    if (!byName || !byId) std::abort();
  }
  ResourceEntry missing;
  missing.name = "no such name!";
  r.FindResource(missing, kByName);
  return 0;
}
