/*
 * Checks the archive library at byte level, in two directions: the library writes an archive that
 * is compared with bytes assembled by hand, or hand-made bytes are written to a file, mounted and
 * queried. The expected bytes come from the fixture's EntryBytes, so the library's writer is not
 * checked against itself. The tests share the global CurrentArchive, which a successful
 * MountArchive sets and which must be there before Names or an entry handle is used. Its directory
 * is taken at mount time, so an entry created later is found by name only after another mount.
 */
#include "vfs/vfs_archive.h"

#include <unordered_set>

#include "common/dos_time.h"
#include "common/mem_util.h"
#include "tests/vfs_fixture.h"

namespace {

// Must agree with the default stamps in Entry, or every comparison of written bytes fails. The 10
// seconds are stored as 5, in units of two: 14 << 11 | 30 << 5 | 5 is 0x73C5, and (1997 - 1980) <<
// 9 | 3 << 5 | 5 is 0x2265.
const host::DateTime kClock{1997, 3, 5, 14, 30, 10};
const std::string& kHeader = kVfsHeader;

// An entry made 5 March 1997 at 14:30:10 unless told otherwise.
std::string Entry(const std::string& name, const std::string& data, uint32_t check = 0,
                  uint16_t date = 0x2265, uint32_t size = UINT32_MAX) {
  // UINT32_MAX stands for "as long as the data". A caller that gives another size can make a head
  // that promises more bytes than follow it.
  if (size == UINT32_MAX) size = static_cast<uint32_t>(data.size());
  return EntryBytes(name, data, size, 0x73C5, date, check);
}

// The search record s carries the position from one call to the next, so the same one must be
// passed throughout. Each name is followed by a space, also the last, and no match gives an empty
// string.
std::string Listing(VfsArchive& a, const char* pattern) {
  std::string out;
  VfsSearch s;
  for (bool ok = a.VfsFindFirst(pattern, s); ok; ok = a.VfsFindNext(s)) out += s.name.str() + " ";
  return out;
}

// Gives the names as the archive stores them and in directory order, which is sorted, not file
// order. Something must be mounted, since CurrentArchive is used unchecked.
std::string Names() {
  std::string out;
  for (size_t i = 0; i < CurrentArchive->DirectoryCount(); ++i)
    out += CurrentArchive->DirectoryItem(i).name + " ";
  return out;
}

}  // namespace

class VfsArchiveTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    host::SetFixedClock(&kClock);
  }
  // Undoes SetUp in reverse, with the archive let go before the base class finishes with the
  // directory its file lies in. Some tests end with nothing mounted, so the unmount also runs in
  // that state.
  void TearDown() override {
    UnmountArchive();
    host::SetFixedClock(nullptr);
    TempDirTest::TearDown();
  }
};

TEST_F(VfsArchiveTest, WorkedExampleByteForByte) {
  ASSERT_TRUE(CreateArchive("t.vfs"));
  EXPECT_EQ(ReadAll("t.vfs"), kHeader);
  ASSERT_TRUE(MountArchive("t.vfs"));
  {
    // The inner scope ends the stream's life, and so finishes the entry, before the file is read
    // back below.
    VfsStream s("a.txt", host::kCreate);
    ASSERT_EQ(s.status, kStOk);
    s.Write("abc", 3);
  }
  EXPECT_EQ(ReadAll("t.vfs"), kHeader + Entry("a.txt", "abc", 0xCADBBE3D));
  // 8 bytes of header, 14 of entry head, 5 of name and 3 of data.
  EXPECT_EQ(ReadAll("t.vfs").size(), 30u);
}

TEST_F(VfsArchiveTest, CheckValueFollowsTheDataAsStored) {
  ASSERT_TRUE(CreateArchive("t.vfs"));
  ASSERT_TRUE(MountArchive("t.vfs"));
  int16_t h = CurrentArchive->CreateEntry("x");
  ASSERT_EQ(h, 1);
  CurrentArchive->WriteEntry(h, "abX", 3);
  ASSERT_TRUE(CurrentArchive->SeekEntry(h, 2));
  CurrentArchive->WriteEntry(h, "c", 1);  // overwrites: the check is read back
  CurrentArchive->CloseEntry(h);
  int16_t e = CurrentArchive->CreateEntry("empty");
  CurrentArchive->CloseEntry(e);
  // The check is the CRC register without the final complement, so an entry with no data keeps the
  // start value 0xFFFFFFFF.
  EXPECT_EQ(ReadAll("t.vfs"),
            kHeader + Entry("x", "abc", 0xCADBBE3D) + Entry("empty", "", 0xFFFFFFFF));
}

TEST_F(VfsArchiveTest, AnEntryBeingWrittenReadsBackAndSeeksAnywhere) {
  ASSERT_TRUE(CreateArchive("t.vfs"));
  ASSERT_TRUE(MountArchive("t.vfs"));
  VfsArchive& a = *CurrentArchive;
  int16_t h = a.CreateEntry("w");
  ASSERT_TRUE(a.WriteEntry(h, "abc", 3));
  ASSERT_TRUE(a.SeekEntry(h, 0));
  char buf[4] = {};
  EXPECT_TRUE(a.ReadEntry(h, buf, 3));
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_FALSE(a.ReadEntry(h, buf, 1));  // past its size
  EXPECT_TRUE(a.SeekEntry(h, 5));        // writing: any position
  // Writing at 5 behind three bytes of data leaves a gap at 3 and 4. It must be filled with zeros,
  // count towards the size (6) and go into the check value.
  ASSERT_TRUE(a.WriteEntry(h, "z", 1));
  EXPECT_EQ(a.EntrySize(h), 6);
  a.CloseEntry(h);
  std::string data("abc\0\0z", 6);
  EXPECT_EQ(ReadAll("t.vfs"), kHeader + Entry("w", data, Crc32Buffer(data.data(), 6, kCrc32Start)));
}

TEST_F(VfsArchiveTest, MountsBehindAnExecutable) {
  std::string exe = "MZ" + Bytes({0x10, 0, 3, 0});  // 2 full pages and 16 bytes
  exe.resize(1040, 'x');
  WriteAll("a.exe", exe + kHeader + Entry("in.txt", "1"));
  ASSERT_TRUE(MountArchive("a.exe"));
  // The executable's length comes from its own header: (3 - 1) * 512 + 16 = 1040. The archive
  // header starts there and the entries 8 bytes later.
  EXPECT_EQ(CurrentArchive->EntriesOffset, 1048);
  EXPECT_EQ(Names(), "in.txt ");
  std::string exe0 = "MZ" + Bytes({0, 0, 2, 0});  // last-page count 0: 2 pages
  exe0.resize(1024, 'x');
  WriteAll("b.exe", exe0 + kHeader + Entry("b.txt", "1"));
  ASSERT_TRUE(MountArchive("b.exe"));
  EXPECT_EQ(Names(), "b.txt ");
  // No pages and 16 bytes in the last one give (0 - 1) * 512 + 16 = -496.
  WriteAll("c.exe", "MZ" + Bytes({0x10, 0, 0, 0}) + kHeader);  // points before the start
  EXPECT_FALSE(MountArchive("c.exe"));
  WriteAll("d.exe", "MZ" + Bytes({0, 0, 0xFF, 0xFF}) + kHeader);  // points past the end
  EXPECT_FALSE(MountArchive("d.exe"));
  // b.exe was mounted before the two failures, so a failed mount leaves nothing mounted rather
  // than the previous archive.
  EXPECT_EQ(CurrentArchive, nullptr);
}

TEST_F(VfsArchiveTest, HeadersAndWalks) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string names;
  } cases[] = {
      {kHeader, true, ""},
      {kHeader.substr(0, 7), false, ""},
      {"VFS\x1a\x02" + std::string(3, '\0'), false, ""},
      {"VFS\x1a\x01xyz", true, ""},  // reserved bytes are not checked
      {"XFS\x1a\x01" + std::string(3, '\0'), false, ""},
      {kHeader + Entry("a", "1") + Entry("b", "2").substr(0, 10), true, "a "},    // head cut off
      {kHeader + Entry("a", "1") + Entry("bbbb", "").substr(0, 16), true, "a "},  // name cut off
      {kHeader + Entry("a", "1") + Entry("past", "", 0, 0x2265, 1000), true, "a past "},
      {kHeader + Entry("DOCS\\A.TXT", "1") + Entry("docs\\a.txt", "2") + Entry("B", ""), true,
       "B DOCS\\A.TXT "},
      {kHeader + Entry(std::string(255, 'n'), "") + Entry("", "x"), true,
       std::string(" ") + std::string(255, 'n') + " "},
  };
  // Only the header decides whether a mount succeeds; a damaged tail just ends the walk. An entry
  // is listed once its head and name are whole, even if its data is missing, as with "past". Of
  // names that differ only in case, the first in the file stays.
  for (const auto& c : cases) {
    WriteAll("w.vfs", c.bytes);
    EXPECT_EQ(MountArchive("w.vfs"), c.valid) << c.names;
    if (c.valid) {
      EXPECT_EQ(Names(), c.names);
    }
  }
}

TEST_F(VfsArchiveTest, DirectoryKeepsTheFirst16380Names) {
  std::string bytes = kHeader;
  // Counting down puts f16390 first, so the 16,380th entry is f11 and f10 is the first one left
  // out.
  for (int i = 16390; i > 0; --i) {
    std::string name = "f";
    name += std::to_string(i);
    bytes += Entry(name, "");
  }
  WriteAll("many.vfs", bytes);
  ASSERT_TRUE(MountArchive("many.vfs"));
  EXPECT_EQ(CurrentArchive->DirectoryCount(), 16380u);
  EXPECT_EQ(CurrentArchive->OpenEntry("f10"), -1);  // met after the 16,380th
  EXPECT_NE(CurrentArchive->OpenEntry("f11"), -1);
}

// CreateEntry refuses a name that an entry matches: the same directory and
// the same 8 and 4 columns of name and extension, without regard to case.
TEST_F(VfsArchiveTest, NamesTakenByTheDirectory) {
  WriteAll("t.vfs", kHeader + Entry("spaceship_blue.bmp", "") + Entry("sub\\A.TXT", "") +
                        Entry("readme", ""));
  ASSERT_TRUE(MountArchive("t.vfs"));
  const std::pair<const char*, bool> cases[] = {
      {"spaceship_blue.bmp", true},
      {"SPACESHIP_RED.BMP", true},  // the same 8 columns
      {"spaceshi.bmp", true},
      {"spaceshi.bm", false},
      {"sub\\a.txt", true},
      {"sub/a.txt", true},
      {"a.txt", false},
      {"other\\a.txt", false},
      {"README", true},
      {"read?e", true},  // "?" matches any character
      {"readme.txt", false},
  };
  for (auto [name, taken] : cases) {
    EXPECT_EQ(CurrentArchive->NameTaken(name), taken) << name;
    EXPECT_EQ(CurrentArchive->CreateEntry(name) == -1, taken) << name;
    // Gives up the entry that a free name has just created, so that the next round starts with no
    // handle in use. The fixed 1 relies on that: the first handle given out is 1. For a taken name
    // no entry was opened, and the call finds nothing there.
    CurrentArchive->AbandonEntry(1);
  }
}

// The names of a tree an append would add that the archive holds already,
// by the directory's match rule: from the directory where it keeps every
// name of a sound archive, by a walk where it cannot (past 16,380 names, a
// last entry cut short), the same either way.
TEST_F(VfsArchiveTest, NamesTakenAmongAllEntries) {
  using Set = std::unordered_set<std::string>;
  // The result holds the names as spelled here, not as the archive has them, so "SUB/x" and
  // "sub\\X" both come back for the single entry sub/x.
  const std::vector<std::string> names = {"a.txt",    "SUB/x", "sub\\X", "spaceshi.bmp",
                                          "late.txt", "b.txt", "f1",     "F16390"};
  // (Data in each: a head of size and check 0 is a killed run's.)
  WriteAll("few.vfs", kHeader + Entry("A.TXT", "1") + Entry("a.txt", "again") +
                          Entry("sub/x", "2") + Entry("spaceship_blue.bmp", "3"));
  std::string many = kHeader;
  for (int i = 16390; i > 0; --i) many += Entry("f" + std::to_string(i), "4");
  WriteAll("many.vfs", many + Entry("late.txt", "5"));
  std::string cut = Entry("b.txt", "1234");
  // The head promises 4 bytes and 3 are there. A mount would still list such an entry, but
  // NamesTaken must not count it.
  WriteAll("cut.vfs", kHeader + Entry("a.txt", "6") + cut.substr(0, cut.size() - 1));
  const std::pair<const char*, Set> cases[] = {
      {"few.vfs", {"a.txt", "SUB/x", "sub\\X", "spaceshi.bmp"}},
      {"many.vfs", {"late.txt", "f1", "F16390"}},  // late.txt: past the directory's names
      {"cut.vfs", {"a.txt"}},                      // b.txt is not whole
  };
  for (const auto& [file, taken] : cases) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(MountArchive(file));
    EXPECT_EQ(CurrentArchive->NamesTaken(names), taken);
    UnmountArchive();
  }
}

TEST_F(VfsArchiveTest, Search) {
  WriteAll("s.vfs", kHeader + Entry("readme", "") + Entry("sub\\b.txt", "") + Entry("z.txt", "") +
                        Entry("a.txt", "") + Entry("longfilename.text", ""));
  ASSERT_TRUE(MountArchive("s.vfs"));
  // Results are upper case and cut to 8 and 3 characters. "*.*" needs a dot, so readme is passed
  // over, and a pattern without a directory finds top-level entries only.
  EXPECT_EQ(Listing(*CurrentArchive, "*.*"), "A.TXT LONGFILE.TEX Z.TXT ");
  EXPECT_EQ(Listing(*CurrentArchive, "SUB\\*.*"), "B.TXT ");
  EXPECT_EQ(Listing(*CurrentArchive, "sub/*.txt"), "B.TXT ");
  EXPECT_EQ(Listing(*CurrentArchive, "*"), "README ");
  EXPECT_EQ(Listing(*CurrentArchive, "?.TXT"), "A.TXT Z.TXT ");
  EXPECT_TRUE(MatchName("Sub\\Readme.Txt", "sub\\readme.txt"));
  EXPECT_FALSE(MatchName("*.*", "readme"));
  EXPECT_EQ(ExpandStar("*", 8).view(), "????????");
  EXPECT_EQ(ExpandStar(".*", 4).view(), ".???");
  EXPECT_EQ(ExpandStar("AB*", 8).view(), "AB??????");
  EXPECT_EQ(ExpandStar("A*B", 8).view(), "A??????B");
  // The first star becomes as many "?" as bring the whole pattern to the given width; later stars
  // count as plain characters. Here A, B and the second star take 3 of 8 columns, which leaves 5.
  EXPECT_EQ(ExpandStar("A*B*", 8).view(), "A?????B*");
}

TEST_F(VfsArchiveTest, EntryHandles) {
  WriteAll("h.vfs", kHeader + Entry("sub\\readme.txt", "0123456789") + Entry("empty", ""));
  ASSERT_TRUE(MountArchive("h.vfs"));
  VfsArchive& a = *CurrentArchive;
  int16_t h = a.OpenEntry("SUB\\README.TXT");
  ASSERT_EQ(h, 1);
  EXPECT_TRUE(a.SeekEntry(h, 9));
  // When reading, a position must lie on an existing byte: 0 to 9 for ten bytes. An empty entry
  // therefore refuses even 0, as tested below, while reading up to the end still leaves the
  // position at 10.
  EXPECT_FALSE(a.SeekEntry(h, 10));
  EXPECT_TRUE(a.SeekEntry(h, 0));
  char buf[11] = {};
  EXPECT_TRUE(a.ReadEntry(h, buf, 10));
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_EQ(a.EntryPos(h), 10);
  EXPECT_FALSE(a.ReadEntry(h, buf, 1));
  EXPECT_EQ(a.EntryPos(h), 10);
  EXPECT_FALSE(a.WriteEntry(h, "x", 1));
  int16_t e = a.OpenEntry("empty");
  EXPECT_FALSE(a.SeekEntry(e, 0));
  EXPECT_EQ(a.OpenEntry("nothing"), -1);
  EXPECT_EQ(a.CreateEntry("Sub\\ReadMe.txt"), -1);  // present at mount time
  int16_t n1 = a.CreateEntry("new.txt");
  a.CloseEntry(n1);
  int16_t n2 = a.CreateEntry("new.txt");  // not seen until the next mount
  EXPECT_NE(n2, -1);
  a.CloseEntry(n2);
  EXPECT_EQ(a.OpenEntry("new.txt"), -1);
  // Handles run from 1 to 256. Calls with a handle outside that range must fail or do nothing.
  EXPECT_EQ(a.EntrySize(0), 0);
  EXPECT_EQ(a.EntrySize(257), 0);
  EXPECT_FALSE(a.ReadEntry(300, buf, 1));
  a.CloseEntry(-5);  // ignored
  ASSERT_TRUE(MountArchive("h.vfs"));
  // new.txt was written twice, but the directory lists it once.
  EXPECT_EQ(Names(), "empty new.txt sub\\readme.txt ");
  // Counting from 1 also shows that a new mount starts with all handles free, although h and e
  // were never closed. Opening and creating draw on the same 256.
  for (int i = 1; i <= 256; ++i) ASSERT_EQ(CurrentArchive->OpenEntry("empty"), i);
  EXPECT_EQ(CurrentArchive->OpenEntry("empty"), -1);
  EXPECT_EQ(CurrentArchive->CreateEntry("more"), -1);
}

TEST_F(VfsArchiveTest, StreamStatus) {
  WriteAll("v.vfs", kHeader + Entry("a", "abc"));
  EXPECT_EQ(VfsStream("a", host::kOpenRead).status, kStInitError);  // nothing mounted
  ASSERT_TRUE(MountArchive("v.vfs"));
  EXPECT_EQ(VfsStream("a", host::kOpenWrite).status, kStInitError);
  EXPECT_EQ(VfsStream("b", host::kOpenRead).status, kStInitError);
  VfsStream s("A", host::kOpenRead);
  ASSERT_EQ(s.status, kStOk);
  EXPECT_EQ(s.GetSize(), 3);
  char buf[4];
  s.Read(buf, 4);
  EXPECT_EQ(s.status, kStReadError);
  // Each failure gets a stream of its own, so the status seen can only come from that one call.
  // Position 3 is refused because the entry has bytes 0 to 2.
  VfsStream t("a", host::kOpenRead);
  t.Seek(3);
  EXPECT_EQ(t.status, kStError);
  VfsStream w("a", host::kCreate);
  EXPECT_EQ(w.status, kStInitError);
  VfsStream r("a", host::kOpenRead);
  r.Write("x", 1);
  EXPECT_EQ(r.status, kStWriteError);
}

TEST_F(VfsArchiveTest, ReadOnlyMount) {
  WriteAll("ro.vfs", kHeader + Entry("a.txt", "abc"));
  fs::permissions("ro.vfs",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_FALSE(MountArchive("ro.vfs"));
  EXPECT_TRUE(MountArchive("ro.vfs", true));
}

// An entry made as midnight passes takes its date and its time from one
// reading of the clock: both from before midnight or both from after.
TEST_F(VfsArchiveTest, AnEntryIsStampedFromOneReadingOfTheClock) {
  // Static because the lambda is turned into a plain function pointer by the unary plus and so
  // cannot capture a local. It is reset below since it outlives a run of the test.
  static int readings = 0;
  readings = 0;
  host::SetClockSource(+[] {
    // Alternate readings fall on either side of midnight, so code that read the clock once for the
    // date and again for the time would mix the two days.
    return readings++ % 2 == 0 ? host::DateTime{2026, 12, 31, 23, 59, 59}
                               : host::DateTime{2027, 1, 1, 0, 0, 0};
  });
  ASSERT_TRUE(CreateArchive("t.vfs"));
  ASSERT_TRUE(MountArchive("t.vfs"));
  EXPECT_EQ(CurrentArchive->AddWholeEntry("a.txt", "a", 1), VfsArchive::AddResult::kAdded);
  {
    VfsStream big("b.txt", host::kCreate);
    big.Write("b", 1);
  }
  UnmountArchive();
  host::SetClockSource(nullptr);
  // Year since 1980, month and day; hour, minute and half the seconds, so 59 is stored as 29.
  const uint16_t lastDate = (46 << 9) | (12 << 5) | 31, lastTime = (23 << 11) | (59 << 5) | 29;
  const uint16_t nextDate = (47 << 9) | (1 << 5) | 1, nextTime = 0;
  std::string f = ReadAll("t.vfs");
  // The first entry follows the 8-byte header; the second lies behind the first one's 14-byte
  // head, 5-byte name and single data byte.
  for (size_t at : {size_t{8}, size_t{8 + 14 + 5 + 1}}) {
    uint16_t time = static_cast<uint16_t>((f[at + 4] & 0xFF) | (f[at + 5] & 0xFF) << 8);
    // The masks stop a signed char from spreading its sign: the low byte of lastDate (0x5D9F) is
    // 0x9F, which would otherwise turn the result into 0xFF9F.
    uint16_t date = static_cast<uint16_t>((f[at + 6] & 0xFF) | (f[at + 7] & 0xFF) << 8);
    EXPECT_TRUE((date == lastDate && time == lastTime) || (date == nextDate && time == nextTime))
        << "entry at " << at << ": date " << date << ", time " << time;
  }
}
