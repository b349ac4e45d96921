// Files whose size fields lie: every header field that says how much follows
// is set to values that would make a careless reader allocate gigabytes,
// loop for ever or read past a buffer. Each reader must give its ordinary
// answer for such a file (refuse it, or list what is really there) and
// allocate no block beyond a fixed bound while it reads. The suite also runs
// under AddressSanitizer, which catches any access outside a buffer.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "helpc/resource_file.h"
#include "imgconv/bmp_reader.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/rif_writer.h"
#include "tests/vfs_fixture.h"
#include "vfs/vfs_archive.h"

// The largest single allocation since the last reset, over the whole test
// program; AllocationBound below resets and checks it around each reader.
namespace {
std::atomic<size_t> gLargestAllocation{0};
}  // namespace

void* operator new(size_t n) {
  size_t seen = gLargestAllocation.load(std::memory_order_relaxed);
  while (n > seen && !gLargestAllocation.compare_exchange_weak(seen, n)) {
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The nothrow form too (std::stable_sort takes its buffer so): every block
// the program frees comes from malloc.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  size_t seen = gLargestAllocation.load(std::memory_order_relaxed);
  while (n > seen && !gLargestAllocation.compare_exchange_weak(seen, n)) {
  }
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// No reader needs more than its largest buffer: 64 KB blocks, four 64 KB
// bit planes, a 65,530-pixel raster.
constexpr size_t kAllocationBound = 1 << 20;

std::string Le32(uint32_t v) {
  std::string s;
  bmp::Put(s, v, 4);
  return s;
}

std::string Patched(std::string bytes, size_t at, const std::string& field) {
  bytes.replace(at, field.size(), field);
  return bytes;
}

int Colour(int x, int y) { return (x + y) & 15; }

// Bitmap header fields: pixel data offset at 10, width at 18, height at 22.
std::string BitmapWith(size_t at, uint32_t value, int bpp = 4) {
  return Patched(bmp::Bitmap(16, 4, bpp, Colour), at, Le32(value));
}

// Checks that no block allocated while it lives passes the bound.
class AllocationBound {
 public:
  AllocationBound() { gLargestAllocation = 0; }
  ~AllocationBound() { EXPECT_LE(gLargestAllocation.load(), kAllocationBound); }
};

// An executable image header: "MZ", bytes in the last page, page count.
std::string ExeHead(uint16_t lastPageBytes, uint16_t pages) {
  std::string s = "MZ";
  bmp::Put(s, lastPageBytes, 2);
  bmp::Put(s, pages, 2);
  return s;
}

}  // namespace

class HostileSizesTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    host::CaptureConsole(&console_);
  }
  void TearDown() override {
    host::CaptureConsole(nullptr);
    TempDirTest::TearDown();
  }
  std::string console_;
};

TEST_F(HostileSizesTest, BitmapDimensions) {
  std::string wide = bmp::Bitmap(16, 1, 4, Colour);
  struct Case {
    const char* what;
    std::string bytes;
    bool raster, planes;  // whether each reader accepts it
  } cases[] = {
      {"width and height 2^31 - 1", Patched(BitmapWith(18, 0x7FFFFFFF), 22, Le32(0x7FFFFFFF)),
       false, false},
      {"height -2^31 (top-down)", BitmapWith(22, 0x80000000), false, false},
      {"width that wraps to 4 in 16 bits", BitmapWith(18, 0x10004), false, false},
      {"height that wraps to 4 in 16 bits", BitmapWith(22, 0x10004), false, false},
      {"width x height that wraps to 0 in 32 bits",
       Patched(BitmapWith(18, 0x10000), 22, Le32(0x10000)), false, false},
      {"4-bit planes of 65,790 bytes", Patched(wide, 18, Le32(2040) + Le32(258)), false, false},
      {"4-bit planes of 65,535 bytes", Patched(wide, 18, Le32(2040) + Le32(257)), false, true},
      {"pixel data offset 2^31 - 1", BitmapWith(10, 0x7FFFFFFF), true, true},
      {"pixel data offset -1", BitmapWith(10, 0xFFFFFFFF), true, true},
      {"65,530 pixels described, 4 stored", Patched(BitmapWith(18, 1, 8), 22, Le32(65530)), true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll("h.bmp", c.bytes);
    AllocationBound bound;
    auto raster = LoadRasterBmp(host::HostPath{"h.bmp"});
    EXPECT_EQ(raster != nullptr, c.raster);
    if (raster) {
      EXPECT_EQ(raster->pixels.size(), size_t{raster->width} * raster->height);
    }
    auto planes = LoadBitplanedBmp(host::HostPath{"h.bmp"});
    EXPECT_EQ(planes != nullptr, c.planes);
    if (planes) {
      for (const auto& p : planes->planes)
        EXPECT_TRUE(p.empty() || p.size() == planes->PlaneSize());
    }
  }
}

TEST_F(HostileSizesTest, ArchiveSizesAndNames) {
  const std::string good = EntryBytes("a.txt", "abc", 3, 0, 0, 0);
  // The directory keeps 16,380 entries: one fewer, as many and one more.
  std::string many = kVfsHeader, limit, fewer;
  for (int i = 0; i < 16381; ++i) {
    if (i == 16379) fewer = many;
    if (i == 16380) limit = many;
    std::string name = std::to_string(i);
    many += EntryBytes(name, "", 0, 0, 0, 0);
  }
  struct Case {
    const char* what;
    std::string bytes;
    bool mounts;
    size_t entries;
  } cases[] = {
      {"entry size 2^32 - 1", kVfsHeader + good + EntryBytes("b", "x", 0xFFFFFFFF, 0, 0, 0), true,
       2},
      {"entry size 2^31 - 1 before another entry",
       kVfsHeader + EntryBytes("b", "x", 0x7FFFFFFF, 0, 0, 0) + good, true, 1},
      {"name length 255 past the end", kVfsHeader + good + Patched(good, 13, "\xFF"), true, 1},
      {"head cut short", kVfsHeader + good + good.substr(0, 9), true, 1},
      {"executable with 65,535 pages", ExeHead(0x1FF, 0xFFFF) + kVfsHeader, false, 0},
      {"executable with 0 pages", ExeHead(0, 0) + kVfsHeader, false, 0},
      {"executable ending inside its own header", ExeHead(3, 1) + kVfsHeader, false, 0},
      {"16,379 entries", fewer, true, 16379},
      {"16,380 entries", limit, true, 16380},
      {"16,381 entries", many, true, 16380},
  };
  char buffer[512];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll("h.vfs", c.bytes);
    AllocationBound bound;
    ASSERT_EQ(MountArchive("h.vfs", true), c.mounts);
    if (!c.mounts) continue;
    EXPECT_EQ(CurrentArchive->DirectoryCount(), c.entries);
    for (size_t i = 0; i < CurrentArchive->DirectoryCount(); ++i) {
      int16_t h = CurrentArchive->OpenEntry(CurrentArchive->DirectoryItem(i).name);
      // Reads past the real end of the file fail instead of reading on.
      while (CurrentArchive->ReadEntry(h, buffer, sizeof buffer)) {
      }
      CurrentArchive->SeekEntry(h, 0x7FFFFFF0);
      EXPECT_FALSE(CurrentArchive->ReadEntry(h, buffer, sizeof buffer));
      CurrentArchive->CloseEntry(h);
    }
    UnmountArchive();
  }
}

TEST_F(HostileSizesTest, ContainerSizes) {
  const std::string entry = rif::Entry(1, 7, 0, "LOGO", "data");
  const std::string second = rif::Entry(2, 8, 0, "BEEP", "");
  struct Case {
    const char* what;
    std::string bytes;
    size_t entries;
  } cases[] = {
      {"data size 2^32 - 1", rif::Header() + Patched(entry, 9, Le32(0xFFFFFFFF)) + second, 1},
      {"data size 2^31", rif::Header() + Patched(entry, 9, Le32(0x80000000)) + second, 1},
      {"name length 255", rif::Header() + Patched(entry, 19, "\xFF") + second, 2},
      {"executable with 65,535 pages", ExeHead(0x1FF, 0xFFFF) + rif::Header(), 0},
      {"overlay block of 2^32 - 1 bytes",
       ExeHead(32, 1) + std::string(26, '\0') + "FB\0\0" + Le32(0xFFFFFFFF) + rif::Header() + entry,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll("h.rif", c.bytes);
    AllocationBound bound;
    ResourceFile r("h.rif", host::kOpenRead);
    EXPECT_EQ(r.Count(), c.entries);
    ResourceEntry key;
    key.name = "BEEP";
    r.FindResource(key, kByName);
  }
}
