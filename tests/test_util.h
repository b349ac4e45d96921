// Helpers for tests: a fresh temporary directory as the current directory,
// whole-file reads and writes, and running a tool in-process.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/run_tool.h"
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;

// A test, or a part of one, that only the POSIX host can run is skipped on
// Windows with its reason.
#ifdef _WIN32
#define KIT_POSIX_HOST 0
#define KIT_POSIX_ONLY(reason) GTEST_SKIP() << "needs the POSIX host: " << (reason)
extern "C" __declspec(dllimport) int __stdcall SetFileAttributesW(const wchar_t*, unsigned long);
#else
#define KIT_POSIX_HOST 1
#define KIT_POSIX_ONLY(reason) static_cast<void>(0)
#endif

// The separator in the DOS view of names (host::ExpandPath).
inline const std::string kDirSep = KIT_POSIX_HOST ? "/" : "\\";

// Gives a file the hidden attribute: on POSIX a leading dot is what hides a
// name; on Windows it is the attribute.
inline void MarkHidden([[maybe_unused]] const fs::path& p) {
#ifdef _WIN32
  SetFileAttributesW(p.wstring().c_str(), 0x02);  // FILE_ATTRIBUTE_HIDDEN
#endif
}

// Diagnostics compared whole. The system's reason for a missing file is
// written as the POSIX host words it; on Windows the system's own words
// stand in its place, and only the text around them is compared.
inline bool SameDiagnostics(const std::string& actual, std::string expected) {
#ifdef _WIN32
  const std::string posix = "No such file or directory";
  for (size_t at = expected.find(posix); at != std::string::npos; at = expected.find(posix, at)) {
    size_t end = actual.find('\n', at);
    if (end == std::string::npos || actual.compare(0, at, expected, 0, at) != 0) return false;
    expected.replace(at, posix.size(), actual.substr(at, end - at));
    at = end;
  }
#endif
  return actual == expected;
}

inline std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const fs::path& p, const std::string& bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// The little-endian 32-bit number at offset at.
inline uint32_t Long32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}

// Runs each test in a new, empty temporary directory.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchDirectory("kittest_");
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    // Tests take write permission away; give it back so everything goes.
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(dir_, ec); !ec && it != fs::end(it);
         it.increment(ec))
      if (!it->is_symlink())
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_, old_;
};
