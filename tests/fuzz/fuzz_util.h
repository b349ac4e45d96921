// Shared by the fuzz harnesses: each input becomes a file in a scratch
// directory of the process's own, and the library reads it from there, as the
// tools read their inputs. Tools run through RunTool, their console captured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "tests/run_tool.h"
#include "tests/support/scratch_dir.h"

namespace fuzz {

// Makes a scratch directory the current directory on the first call; it is
// removed when the process ends.
inline void EnterScratchDirectory() {
  // Kept for the whole process: the exit handler runs after static
  // destructors would have run.
  static const std::string* dir = [] {
    auto* d = new std::string(MakeScratchDirectory("kitfuzz_").string());
    std::filesystem::current_path(*d);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*dir, ec);
    });
    return d;
  }();
}

inline void WriteFile(const std::string& name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
