/*
 * Builds resource containers as byte strings, writes them to disk and checks what ResourceFile
 * makes of them on opening. Opening finds the container, alone or behind an executable image, and
 * reads its entries into a directory; Count, At and FindResource then work on that directory. A
 * file without a container shows as valid being false.
 */
#include "helpc/resource_file.h"

#include "tests/support/rif_writer.h"
#include "tests/test_util.h"

namespace {

// Entries carry 55 hex in their extra byte, so that copying it shows.
std::string Entry(int type, int id, int flags, const std::string& name, const std::string& data) {
  return rif::Entry(static_cast<uint8_t>(type), static_cast<uint16_t>(id),
                    static_cast<uint8_t>(flags), name, data, 0x55);
}

const std::string kHeader = rif::Header();

std::string Names(ResourceFile& r) {
  std::string out;
  for (size_t i = 0; i < r.Count(); ++i) out += r.At(i).name.str() + " ";
  return out;
}

}  // namespace

class ResourceFileTest : public TempDirTest {};

TEST_F(ResourceFileTest, CreateWritesTheEmptyHeader) {
  {
    // The inner scope destroys this object before the file is read back and opened again.
    ResourceFile r("new.rif", host::kCreate);
    EXPECT_TRUE(r.valid);
  }
  EXPECT_EQ(ReadAll("new.rif"), kHeader);
  ResourceFile r("new.rif", host::kOpenRead);
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.Count(), 0u);
  ResourceEntry key;
  key.name = "X";
  EXPECT_EQ(r.FindResource(key, kByName), nullptr);
}

TEST_F(ResourceFileTest, DirectoryAndLookups) {
  WriteAll("r.rif", kHeader + Entry(1, 7, 0, "Logo", "abc") + Entry(2, 8, 0x10, "HIDDEN", "") +
                        Entry(2, 9, 0, "LOGO", "xy") + Entry(3, 10, 0, "ABCDEFGHIJKLMNOP", "") +
                        "garbage that is not an entry header at all....." +
                        Entry(4, 11, 0, "After", "") + "short tail");
  ResourceFile r("r.rif", host::kOpenRead);
  ASSERT_TRUE(r.valid);
  // The entry with flag 0x10 is left out, yet the one behind it is still read. Bytes that form no
  // entry end the directory, so "After" is missing.
  EXPECT_EQ(Names(r), "Logo LOGO ABCDEFGHIJKLMNOP ");
  EXPECT_EQ(r.At(0).position, 16);
  EXPECT_EQ(r.At(0).extra, 0x55);
  EXPECT_EQ(r.At(0).size, 3u);
  ResourceEntry key;
  key.name = "logo";
  ASSERT_NE(r.FindResource(key, kByName), nullptr);
  EXPECT_EQ(r.FindResource(key, kByName)->id, 7);  // the earlier of two
  // Names count by their first 16 characters, so this key of 19 finds the stored name of 16.
  key.name = std::string("ABCDEFGHIJKLMNOPQRS");
  ASSERT_NE(r.FindResource(key, kByName), nullptr);
  // The key still carries the long name; a lookup by type and id must ignore it.
  key.type = 2;
  key.id = 9;
  ASSERT_NE(r.FindResource(key, kByTypeAndId), nullptr);
  EXPECT_EQ(r.FindResource(key, kByTypeAndId)->name.view(), "LOGO");
  EXPECT_TRUE(r.lastOk);
  // A search kind of 2 finds nothing and clears lastOk, which the lookups before left true.
  EXPECT_EQ(r.FindResource(key, 2), nullptr);
  EXPECT_FALSE(r.lastOk);
}

TEST_F(ResourceFileTest, BehindAnExecutableAndItsOverlays) {
  // 3 pages with 16 bytes in the last: the image ends at 2 * 512 + 16.
  std::string exe = "MZ" + std::string("\x10\x00\x03\x00", 4);
  exe.resize(1040, 'i');
  // "FB", two zeros, a 32-bit length of 5 and 5 bytes of data: 13 bytes to step over before the
  // container.
  std::string overlay = "FB" + std::string("\0\0", 2) + std::string("\x05\0\0\0", 4) + "12345";
  WriteAll("app.exe", exe + overlay + kHeader + Entry(1, 3, 0, "PIC", "p"));
  ResourceFile r("app.exe", host::kOpenRead);
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.baseOffset, 1040 + 13);
  EXPECT_EQ(Names(r), "PIC ");
  // A last-page count of 0: the image is pages * 512 bytes.
  std::string exe0 = "MZ" + std::string("\x00\x00\x02\x00", 4);
  exe0.resize(1024, 'i');
  WriteAll("app0.exe", exe0 + kHeader);
  EXPECT_TRUE(ResourceFile("app0.exe", host::kOpenRead).valid);
  // The image alone, with nothing behind it to find.
  WriteAll("bare.exe", exe);
  EXPECT_FALSE(ResourceFile("bare.exe", host::kOpenRead).valid);
  EXPECT_FALSE(ResourceFile("missing", host::kOpenRead).valid);
  // A size past the end ends the directory; entries before it stay.
  std::string huge = Entry(1, 2, 0, "B", "");
  // The size field becomes 0x7FFFFFFF. B itself stays listed, but C, which would be sought behind
  // that size, is not reached.
  huge.replace(9, 4, "\xff\xff\xff\x7f");
  WriteAll("cut.rif", kHeader + Entry(1, 1, 0, "A", "") + huge + Entry(1, 3, 0, "C", ""));
  ResourceFile cut("cut.rif", host::kOpenRead);
  EXPECT_EQ(Names(cut), "A B ");
}

TEST_F(ResourceFileTest, AFullDirectoryKeepsTheFirstEntries) {
  std::string c = kHeader;
  for (int i = 0; i < 16385; ++i) {
    std::string name = "R";
    name += std::to_string(i);
    c += Entry(1, i, 0, name, "");
  }
  WriteAll("many.rif", c);
  ResourceFile r("many.rif", host::kOpenRead);
  // Of the 16,385 entries the last five are dropped, so R16379 is the last one kept and R16380 the
  // first one missing.
  ASSERT_EQ(r.Count(), 16380u);
  EXPECT_EQ(r.At(16379).id, 16379);
  ResourceEntry key;
  key.name = "R16380";
  EXPECT_EQ(r.FindResource(key, kByName), nullptr);
}

TEST(SameTextTest, IgnoresAsciiCaseOnly) {
  EXPECT_TRUE(SameText("Logo", "LOGO"));
  EXPECT_FALSE(SameText("Logo", "LOGO "));
  // These bytes differ by 0x20, just as ASCII letters of either case do, so a comparison that
  // merely ignores that bit would fail here.
  EXPECT_FALSE(SameText("\xe4", "\xc4"));
}
