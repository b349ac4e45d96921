// Damaged and hostile inputs: every reader must finish without crashing,
// hanging or allocating beyond what the input describes. Valid files are
// cut short, overwritten at random places and given extreme sizes.
#include <random>

#include "helpc/help_compiler.h"
#include "helpc/resource_file.h"
#include "imgconv/bmp_reader.h"
#include "langc/phrac.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/rif_writer.h"
#include "tests/vfs_fixture.h"
#include "vfs/vfs_archive.h"

namespace {

// A damaged copy of bytes: cut short, or bytes overwritten (often with 00 or
// FF, which make extreme sizes), or both.
std::string Damage(const std::string& bytes, std::mt19937& rng) {
  std::string d = bytes;
  int kind = static_cast<int>(rng() % 3);
  if (kind != 1 && !d.empty()) d.resize(rng() % d.size());
  if (kind != 0)
    for (int i = 0, n = 1 + static_cast<int>(rng() % 8); i < n && !d.empty(); ++i) {
      uint32_t r = rng();
      d[rng() % d.size()] = static_cast<char>(r % 3 == 0 ? 0xFF : r % 3 == 1 ? 0 : r >> 8);
    }
  return d;
}

}  // namespace

class RobustnessTest : public TempDirTest {
 protected:
  std::mt19937 rng{11};
};

TEST_F(RobustnessTest, DamagedArchives) {
  std::string archive = kVfsHeader;
  for (const char* name : {"a.txt", "sub\\b.txt", "c", "d.dat"})
    archive += EntryBytes(name, std::string(40, 'x'), 40, 0, 0, 0);
  std::string exe = "MZ" + Bytes({0x20, 0, 1, 0}) + std::string(26, '\0');
  int checked = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    bool behindImage = round % 4 == 0;
    std::string damaged = Damage(behindImage ? exe + archive : archive, rng);
    WriteAll("d.vfs", damaged);
    if (!MountArchive("d.vfs", round % 2 == 0)) continue;
    VfsSearch s;
    for (bool ok = CurrentArchive->VfsFindFirst("*.*", s); ok;
         ok = CurrentArchive->VfsFindNext(s)) {
    }
    // Whatever the library reads back whole is an entry that an independent
    // walk of the bytes finds complete, with the same name and data.
    std::vector<ArchiveItem> reference =
        behindImage ? std::vector<ArchiveItem>{} : ArchiveItems(damaged);
    for (size_t i = 0; i < CurrentArchive->DirectoryCount(); ++i) {
      const DirItem& item = CurrentArchive->DirectoryItem(i);
      int16_t h = CurrentArchive->OpenEntry(item.name);
      ASSERT_NE(h, -1) << item.name;
      std::string data(std::min<uint32_t>(item.head.size, 4096), '\0');
      bool whole = item.head.size <= 4096 &&
                   CurrentArchive->ReadEntry(h, data.data(), static_cast<uint16_t>(data.size()));
      if (whole && !behindImage) {
        ArchiveItem found{item.name, data, item.head.check};
        EXPECT_NE(std::find(reference.begin(), reference.end(), found), reference.end())
            << item.name << " read back as no complete entry of the file holds it";
        ++checked;
      }
      char buf[8];
      CurrentArchive->SeekEntry(h, 1);
      CurrentArchive->ReadEntry(h, buf, sizeof buf);
      CurrentArchive->CloseEntry(h);
    }
    UnmountArchive();
  }
  EXPECT_GT(checked, 100);  // the damage leaves many entries readable
}

TEST_F(RobustnessTest, DamagedContainers) {
  std::string c = rif::Header();
  for (uint16_t i = 0; i < 4; ++i) c += rif::Entry(1, i, 0, "NAME", std::string(8, 'd'));
  for (int round = 0; round < 400; ++round) {
    WriteAll("d.rif", Damage(c, rng));
    ResourceFile r("d.rif", host::kOpenRead);
    ResourceEntry key;
    key.name = "name";
    r.FindResource(key, kByName);
    EXPECT_LE(r.Count(), 4u);
  }
}

TEST_F(RobustnessTest, DamagedBitmaps) {
  std::string four = bmp::Bitmap(37, 9, 4, [](int x, int y) { return x ^ y; });
  std::string eight = bmp::Bitmap(37, 9, 8, [](int x, int y) { return x * y; });
  std::string quiet;
  host::CaptureConsole(&quiet);
  // Whatever the damage, an image the readers return has the size its
  // header gives (as stored: a negative height is a top-down bitmap); a
  // header cut short reads as zeros.
  for (int round = 0; round < 400; ++round) {
    std::string d = Damage(round % 2 ? four : eight, rng);
    WriteAll("d.bmp", d);
    auto field = [&d](size_t at) {
      return d.size() >= 30 ? static_cast<int32_t>(Long32(d, at)) : 0;
    };
    int64_t width = field(18), height = field(22);
    if (height < 0) height = -height;
    if (auto raster = LoadRasterBmp(host::HostPath{"d.bmp"})) {
      EXPECT_EQ(raster->width, width);
      EXPECT_EQ(raster->height, height);
    }
    if (auto planes = LoadBitplanedBmp(host::HostPath{"d.bmp"})) {
      EXPECT_EQ(planes->width, width);
      EXPECT_EQ(planes->height, height);
    }
  }
  host::CaptureConsole(nullptr);
}

TEST_F(RobustnessTest, DamagedSources) {
  std::string help =
      ".IMAGE logo\r\n.TOPIC Main\r\nText {Main} and {see:Note}\r\n  pre\r\n"
      ".END\r\n.NOTE Note\r\n.TITLE t\r\nbody\r\n.END\r\n";
  std::string lang = "A,'quoted'\r\nB,^M^J^\r\n7,x\r\n; c\r\n";
  for (int round = 0; round < 200; ++round) {
    WriteAll("h.txt", Damage(help, rng));
    RunResult q = RunTool(QuillMain, {"QUILL", "h.txt"});
    EXPECT_TRUE(q.code == 0 || q.code == 2) << q.out;
    WriteAll("l.txt", Damage(lang, rng));
    RunResult p = RunTool(PhracMain, {"PHRAC", "l.txt", "l", "l"});
    EXPECT_TRUE(p.code == 0 || p.code == 1) << p.out;
  }
}
