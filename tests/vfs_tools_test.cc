#include "common/mem_util.h"
#include "tests/e2e_util.h"
#include "tests/vfs_fixture.h"

namespace {

const std::string kMakeBanner = "Recursive VFS Creator Version 1.00a (c) 1997 KMT\r\n\r\n";
const std::string kDumpBanner = "VFS Dump Version 1.00a (c) 1997 KMT\r\n\r\n";
const std::string kDumpHeader =
    "File                            Size      Date/Time     CRC32   \r\n" + std::string(64, '-') +
    "\r\n";
const std::string& kHeader = kVfsHeader;

// The entries of an archive file in file order.
std::vector<ArchiveItem> Walk(const fs::path& p) {
  // Takes complete entries and silently stops at a broken tail. CheckedEntries is the stricter
  // choice: it also compares the checks and wants the last entry to end with the file.
  std::string f = ReadAll(p);
  EXPECT_EQ(f.substr(0, 8), kHeader);
  return ArchiveItems(f);
}

// The progress text is overwritten in place: "0%  " is four characters and so is followed by four
// backspaces, "99%  " by five. An empty file shows no percentage, so its progress is passed as "".
std::string Adding(const std::string& name, const std::string& progress = "0%  \b\b\b\b") {
  return "adding " + name + "..." + progress + "ok  \r\n";
}

// The size is given apart from the data, so that a head can claim bytes that are not there or are
// added later by resizing the file.
std::string Entry(const std::string& name, uint32_t size, uint16_t time, uint16_t date,
                  uint32_t check, const std::string& data = "") {
  return EntryBytes(name, data, size, time, date, check);
}

}  // namespace

class VfsToolsTest : public TempDirTest {};

// A file of one copy chunk (65,000 bytes) or less is added in one piece and
// shows 0%; one byte more takes a second chunk, shown at 99%.
TEST_F(VfsToolsTest, TheCopyChunkAtItsLimit) {
  struct Case {
    size_t size;
    std::string progress;
  } cases[] = {
      {64999, "0%  \b\b\b\b"}, {65000, "0%  \b\b\b\b"}, {65001, "0%  \b\b\b\b99%  \b\b\b\b\b"}};
  // The percentage is what was copied before the chunk, rounded down: 65000 of 65001 bytes is 99%.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    fs::create_directory("t");
    // Bytes that vary with their place show up a chunk that is lost, repeated or swapped, which a
    // run of one letter would not.
    std::string data = Mixed(c.size, 5);
    WriteAll("t/f.bin", data);
    fs::current_path("t");
    // The archive goes to the parent directory, outside the tree being packed. Its name is
    // upper-cased and given the extension, hence C.VFS below.
    RunResult r = RunBinary("vfsmake", {"../c"});
    fs::current_path("..");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, kMakeBanner + "init vfs...ok  \r\n" + Adding("f.bin", c.progress) +
                         "\r\nKMT Operation complete\r\n");
    std::vector<ArchiveItem> items = CheckedEntries("C.VFS");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].data, data);
    fs::remove_all("t");
    // An archive left here would be opened by the next case, which would then stop at the
    // duplicate name f.bin.
    fs::remove("C.VFS");
  }
}

TEST_F(VfsToolsTest, BuildsTheTreeDepthFirst) {
  WriteAll("b.txt", "bee");
  WriteAll("A.TXT", "abc");
  WriteAll("empty", "");
  WriteAll(".hidden", "h");
  // Two full chunks and one byte: progress is shown at 0, at 65000 of 130001 (49%) and at 130000
  // of 130001 (99%).
  WriteAll("sub/deep/Big.bin", std::string(130001, 'z'));
  WriteAll("sub/c.txt", "c");
  // Not in the expected output, although .hidden is: a leading dot alone does not keep a file out.
  WriteAll(".git/config", "never");
  WriteAll("other.vfs", "VFS?");  // another archive is a file like any other
  fs::create_directory("emptydir");
  fs::create_directory("ro");
  WriteAll("ro/r.txt", "r");
  fs::permissions("ro", fs::perms::owner_write, fs::perm_options::remove);
  if (KIT_POSIX_HOST) {                            // links need a privilege on Windows
    fs::create_directory_symlink("..", "sub/up");  // a loop back up the tree
    fs::create_symlink("GAME.VFS", "link.vfs");    // the archive under another name
  }
  // GAME.VFS is made inside the tree it packs, and must not turn up among its own entries, nor
  // through link.vfs.
  RunResult r = RunBinary("vfsmake", {"game"});
  EXPECT_EQ(r.code, 0);
  // Names are stored in lower case with backslashes, whatever their case on disk. The empty
  // directory leaves no entry, and the link sub/up is not followed.
  EXPECT_EQ(r.out, kMakeBanner + "init vfs...ok  \r\n" + Adding(".hidden") + Adding("a.txt") +
                       Adding("b.txt") + Adding("empty", "") + Adding("other.vfs") +
                       Adding("ro\\r.txt") + Adding("sub\\c.txt") +
                       Adding("sub\\deep\\big.bin", "0%  \b\b\b\b49%  \b\b\b\b\b99%  \b\b\b\b\b") +
                       "\r\nKMT Operation complete\r\n");
  std::vector<ArchiveItem> items = Walk("GAME.VFS");
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[1].name, "a.txt");
  EXPECT_EQ(items[1].data, "abc");
  EXPECT_EQ(items[1].check, 0xCADBBE3Du);
  // The empty file: its check is the CRC start value.
  EXPECT_EQ(items[3].check, 0xFFFFFFFFu);
  EXPECT_EQ(items[7].data, std::string(130001, 'z'));
  EXPECT_EQ(items[7].check, Crc32Buffer(items[7].data.data(), 130001, kCrc32Start));

  // A second run mounts the archive and stops, before it writes anything,
  // at the first name it holds.
  std::string before = ReadAll("GAME.VFS");
  r = RunBinary("vfsmake", {"GAME"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kMakeBanner + "init vfs...duplicate name: .hidden\r\n");
  EXPECT_EQ(ReadAll("GAME.VFS"), before);
  // New files are appended to an existing archive.
  fs::create_directory("next");
  fs::current_path("next");
  WriteAll("new.txt", "n");
  r = RunBinary("vfsmake", {"../game"});  // the dots go with the expansion: .VFS is added
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kMakeBanner + "init vfs...ok  \r\n" + Adding("new.txt") +
                       "\r\nKMT Operation complete\r\n");
  fs::current_path("..");
  // Entries are added at the end of the file, so the newest is the last in file order.
  EXPECT_EQ(Walk("GAME.VFS").back().name, "new.txt");
}

TEST_F(VfsToolsTest, BuilderErrors) {
  RunResult r = RunBinary("vfsmake", {});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kMakeBanner + "Usage : VFSMAKE filename[.VFS]\r\n");
  // The extension is added and the last part of the path upper-cased; the directory keeps its
  // spelling.
  r = RunBinary("vfsmake", {"nodir/x"});
  EXPECT_EQ(r.out,
            kMakeBanner + "init vfs...couldn't create " + host::ExpandPath("nodir/X.VFS") + "\r\n");
  EXPECT_EQ(r.code, 1);
  WriteAll("bad.vfs", "not an archive");
  r = RunBinary("vfsmake", {"bad"});
  EXPECT_EQ(r.out,
            kMakeBanner + "init vfs...file not found: " + host::ExpandPath("BAD.VFS") + "\r\n");
  // A file that cannot be read: the entry is never begun.
  fs::remove("bad.vfs");
  WriteAll("secret", "x");
  fs::permissions("secret", fs::perms::all, fs::perm_options::remove);
  // Some users, such as root, can read a file whatever its permission bits say, so the case runs
  // just where the bits take effect.
  if (CanMakeFilesUnreadable()) {
    r = RunBinary("vfsmake", {"arc"});
    EXPECT_EQ(r.out, kMakeBanner + "init vfs...ok  \r\nadding secret...input open error\r\n");
    // The archive was made before the input was opened, so its 8-byte header remains, with no
    // entry after it.
    EXPECT_EQ(ReadAll("ARC.VFS"), kHeader);
  }
}

TEST_F(VfsToolsTest, FullDiskCutsTheFailedEntryOff) {
  KIT_POSIX_ONLY("a file-size limit (setrlimit) stands for the full disk");
#if KIT_POSIX_HOST
  WriteAll("a.txt", std::string(1000, 'a'));
  WriteAll("b.txt", std::string(200000, 'b'));
  // The first 65,000 bytes of b.txt fit below the limit of 100,000; the second chunk would end
  // beyond it. The last progress shown is therefore 65000 of 200000, or 32%.
  RunResult r = RunBinaryWithFileLimit("vfsmake", {"arc"}, "", 100000);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kMakeBanner + "init vfs...ok  \r\n" + Adding("a.txt") +
                       "adding b.txt...0%  \b\b\b\b32%  \b\b\b\b\boutput write error\r\n");
  std::vector<ArchiveItem> items = Walk("ARC.VFS");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].data, std::string(1000, 'a'));
  // Walk would not notice bytes left behind a.txt, so the size is checked as well: 1027 shows that
  // the head and first chunk of b.txt are gone.
  EXPECT_EQ(fs::file_size("ARC.VFS"), 8u + 14 + 5 + 1000);
#endif
}

TEST_F(VfsToolsTest, DeepDirectoriesKeepTheirWholePath) {
  // An expanded name longer than 79 characters still names the archive.
  fs::path deep = std::string(40, 'd') + "/" + std::string(40, 'e') + "/tree";
  WriteAll(deep / "a.txt", "abc");
  fs::current_path(deep);
  // Guards the premise of the test: the argument is short, and it is the expanded path that has to
  // pass 79 characters.
  ASSERT_GT(host::ExpandPath("../ARC.VFS").size(), 79u);
  RunResult r = RunBinary("vfsmake", {"../arc"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(Walk("../ARC.VFS").size(), 1u);
  r = RunBinary("vfsdump", {"../ARC.VFS"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("A.TXT"), std::string::npos);
}

TEST_F(VfsToolsTest, SizesStayWithinTheSignedOffsets) {
  // Sparse files: large on paper, nothing on disk.
  fs::create_directory("t");
  WriteAll("t/huge.bin", "");
  // 2147483648 bytes, one more than a signed 32-bit offset can hold.
  fs::resize_file("t/huge.bin", 1ull << 31);
  fs::current_path("t");
  RunResult r = RunBinary("vfsmake", {"../a"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kMakeBanner + "init vfs...file too large: huge.bin\r\n");
  fs::current_path("..");
  EXPECT_FALSE(fs::exists("A.VFS"));  // refused before the archive was made
  // An archive already near 2 GiB takes no further file.
  std::string big = kHeader + Entry("filler", 0x7FFFFF00, 0, 0, 0);
  WriteAll("B.VFS", big);
  // Gives the filler entry the data its head claims, so the archive is complete. It ends at 28 +
  // 2147483392 = 2147483420, 227 bytes below the largest signed offset, while small.txt needs 14 +
  // 9 + 300 = 323.
  fs::resize_file("B.VFS", big.size() + 0x7FFFFF00);
  fs::create_directory("u");
  WriteAll("u/small.txt", std::string(300, 's'));
  fs::current_path("u");
  r = RunBinary("vfsmake", {"../b"});
  EXPECT_EQ(r.out, kMakeBanner + "init vfs...ok  \r\nadding small.txt...archive too large\r\n");
  fs::current_path("..");
  // The refused file has added nothing, not even a head.
  EXPECT_EQ(fs::file_size("B.VFS"), big.size() + 0x7FFFFF00);
}

TEST_F(VfsToolsTest, ListsTheTopLevelEntriesWithExtensions) {
  uint16_t time = (14 << 11) | (30 << 5) | 5, date = (17 << 9) | (3 << 5) | 5;
  // Entries in a subdirectory or without an extension are not listed, and the rest come sorted.
  // Date 0 has month 0 and 0xFFFF has month 15, so both are printed blank. huge.bin has to come
  // last in the file: its head claims data far past the end, where the walk stops.
  WriteAll("l.vfs", kHeader + Entry("z.txt", 3, time, date, 0xCADBBE3D, "abc") +
                        Entry("sub\\b.txt", 0, time, date, 0xFFFFFFFF) +
                        Entry("readme", 0, time, date, 0xFFFFFFFF) + Entry("A.TXT", 0, time, 0, 0) +
                        Entry("huge.bin", 123456789, time, 0xFFFF, 1));
  RunResult r = RunBinary("vfsdump", {"l"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            kDumpBanner + kDumpHeader +
                CrLf({"A.TXT                                0    /  / 14:30  00000000",
                      "HUGE.BIN" + std::string(22, ' ') + "123456789    /  / 14:30  00000001",
                      "Z.TXT                                3  05/03/97 14:30  CADBBE3D"}));
  // A read-only archive is listed as well.
  fs::permissions("l.vfs", fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_EQ(RunBinary("vfsdump", {"l.vfs"}).out, r.out);
}

TEST_F(VfsToolsTest, ListerErrors) {
  WriteAll("empty.vfs", kHeader);
  // Both entries are of the kinds the listing leaves out, so this archive gives the same message
  // as the empty one.
  WriteAll("sub.vfs", kHeader + Entry("sub\\a.txt", 0, 0, 0, 0) + Entry("noext", 0, 0, 0, 0));
  WriteAll("junk.vfs", "junk");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, "Usage : VFSDUMP filename[.VFS]\r\n"}, {{"missing"}, "vfs init error\r\n"},
      {{"junk"}, "vfs init error\r\n"},           {{"empty"}, "no files in vfs\r\n"},
      {{"sub"}, "no files in vfs\r\n"},
  };
  for (const auto& c : cases) {
    RunResult r = RunBinary("vfsdump", c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, kDumpBanner + c.out);
  }
}

// Files and trees named on the command line and in lists, packed in the
// order given: a file under its own name or the one given ('/' counting as
// '\'), a tree at the top or below the name given (its dot directories
// passed over and --exclude applied as in the one-tree form), a list's
// lines with either line end (empty lines passed over, "PATH=" for a path
// that holds '='), standard input for "-".
TEST_F(VfsToolsTest, NamedFilesAndTreesGoInTheOrderGiven) {
  WriteAll("help.HLP", "help");
  WriteAll("art/logo.VIF", "logo");
  WriteAll("tree/a.txt", "a");
  WriteAll("tree/sub/b.txt", "b");
  WriteAll("tree/.git/config", "never");
  WriteAll("tree/x.swp", "never");
  WriteAll("odd=name.txt", "odd");
  WriteAll("list.txt", "art/logo.VIF=pics/two.vif\r\n\r\nodd=name.txt=\ntree/a.txt=top.txt");
  RunResult r =
      RunBinary("vfsmake",
                {"game", "--add=help.HLP", "--add=art/logo.VIF=PICS\\Logo.vif", "--add=tree=data",
                 "--exclude=*.swp", "--files-from=list.txt", "--files-from=-", "--add=tree"},
                "help.HLP=docs/help.hlp\n");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, kMakeBanner + "init vfs...ok  \r\n" + Adding("help.hlp") +
                       Adding("pics\\logo.vif") + Adding("data\\a.txt") +
                       Adding("data\\sub\\b.txt") + Adding("pics\\two.vif") +
                       Adding("odd=name.txt") + Adding("top.txt") + Adding("docs\\help.hlp") +
                       Adding("a.txt") + Adding("sub\\b.txt") + "\r\nKMT Operation complete\r\n");
  std::vector<std::pair<std::string, std::string>> expected = {
      {"help.hlp", "help"},      {"pics\\logo.vif", "logo"}, {"data\\a.txt", "a"},
      {"data\\sub\\b.txt", "b"}, {"pics\\two.vif", "logo"},  {"odd=name.txt", "odd"},
      {"top.txt", "a"},          {"docs\\help.hlp", "help"}, {"a.txt", "a"},
      {"sub\\b.txt", "b"}};
  std::vector<ArchiveItem> items = CheckedEntries("GAME.VFS");
  ASSERT_EQ(items.size(), expected.size());
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].name, expected[i].first);
    EXPECT_EQ(items[i].data, expected[i].second);
  }
  // With --directory, that tree comes first.
  r = RunBinary("vfsmake", {"two", "--directory=art", "--add=help.HLP"});
  ASSERT_EQ(r.code, 0) << r.out;
  items = CheckedEntries("TWO.VFS");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, "logo.vif");
  EXPECT_EQ(items[1].name, "help.hlp");
}

// Every name is checked before the archive is created or changed: a name
// given twice (without regard to case, by any two inputs), a name no entry
// can hold, an input that is not there and the archive itself stop the run.
TEST_F(VfsToolsTest, NamedInputsAreCheckedBeforeAnythingIsWritten) {
  WriteAll("help.HLP", "help");
  WriteAll("tree/a.txt", "a");
  std::string old = kHeader + Entry("old.txt", 3, 0, 0x21, ReferenceCrc("old"), "old");
  struct Case {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"--add=help.HLP", "--add=tree/a.txt=HELP.hlp"}, "duplicate name: help.HLP and HELP.hlp"},
      {{"--add=tree=t", "--add=help.HLP=T\\a.txt"}, "duplicate name: t\\a.txt and T\\a.txt"},
      {{"--add=help.HLP=old.TXT"}, "duplicate name: old.txt"},
      {{"--add=help.HLP=../up.txt"}, "bad name: ..\\up.txt"},
      {{"--add=help.HLP=a//b"}, "bad name: a\\\\b"},
      {{"--add=help.HLP=\\root"}, "bad name: \\root"},
      {{"--add=help.HLP=a*b"}, "bad name: a*b"},
      {{"--add=help.HLP=x:y"}, "bad name: x:y"},
      {{"--add=tree=./t"}, "bad name: .\\t"},
      // The console cuts a message to 79 characters.
      {{"--add=help.HLP=" + std::string(80, 'n')},
       ("name too long: " + std::string(80, 'n')).substr(0, 79)},
      {{"--add=nosuch.txt"}, "input open error"},
      {{"--files-from=nolist.txt"}, "input open error"},
      {{"--add=GAME.VFS"}, "the archive itself: GAME.VFS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    WriteAll("GAME.VFS", old);
    std::vector<std::string> args = {"game"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunBinary("vfsmake", args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, kMakeBanner + "init vfs..." + c.said + "\r\n");
    EXPECT_EQ(ReadAll("GAME.VFS"), old);
  }
  // 79 characters is the limit an entry name holds.
  fs::remove("GAME.VFS");
  RunResult r = RunBinary("vfsmake", {"game", "--add=help.HLP=" + std::string(79, 'n')});
  EXPECT_EQ(r.code, 0) << r.out;
}
