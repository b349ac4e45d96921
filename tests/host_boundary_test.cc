// The tools on real host trees: long paths, dots and case in directory
// names, host names that no DOS name can spell, output directories of any
// length, and a console that goes away. Each case runs the built programs in
// a temporary directory.
#include <cstdlib>

#include "common/stream_util.h"
#include "tests/e2e_util.h"
#include "tests/support/bmp_writer.h"
#include "tests/vfs_fixture.h"
#include "vfs/vfs_archive.h"

namespace {

const std::string kMakeBanner = "Recursive VFS Creator Version 1.00a (c) 1997 KMT\r\n\r\n";
const std::string kHelpSource = CrLf({".TOPIC Main", "Hello", ".END"});
// The help file of kHelpSource, unscrambled.
const std::string kHelpFile =
    Bytes({0x61, 0x61, 0x31, 0x1A, 0x13, 0,    0,    0,    0x01, 0, 0, 0x06,
           0,    0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x20, 0x08, 0,    0, 0});

std::string Plain(const fs::path& p) {
  std::string s = ReadAll(p);
  UnscrambleBytes(s.data(), s.size());
  return s;
}

// Each entry's data as the archive library reads it back by name.
std::string EntryData(const std::string& archive, const std::string& name) {
  if (!MountArchive(archive, true)) return "<not an archive>";
  VfsStream entry(name, host::kOpenRead);
  std::string data;
  if (entry.status == kStOk) {
    data.resize(static_cast<size_t>(entry.GetSize()));
    ReadBytes(entry, data.data(), data.size());
    if (entry.status != kStOk) data = "<read failed>";
  } else {
    data = "<no entry>";
  }
  entry.Close();
  UnmountArchive();
  return data;
}

std::vector<std::string> EntryNames(const fs::path& archive) {
  std::vector<std::string> names;
  for (const ArchiveItem& item : ArchiveItems(ReadAll(archive))) names.push_back(item.name);
  return names;
}

// A 2 x 2 4-bit bitmap.
std::string SmallBitmap() {
  return bmp::Bitmap(
      2, 2, 4, [](int x, int y) { return x + 2 * y; }, false, 16);
}

}  // namespace

class HostBoundaryTest : public TempDirTest {};

TEST_F(HostBoundaryTest, ArchiveBelowAWorkingDirectoryOfOver300Characters) {
  KIT_POSIX_ONLY("Windows keeps the working directory within MAX_PATH");
  fs::path work;
  for (int i = 0; i < 6; ++i) work /= std::string(60, static_cast<char>('a' + i));
  fs::create_directories(work);
  fs::current_path(work);
  ASSERT_GT(fs::current_path().string().size(), 300u);
  // Walk paths past 255 characters, below the long working directory.
  std::string deep;
  for (int i = 0; i < 5; ++i) deep += std::string(55, static_cast<char>('k' + i)) + "/";
  WriteAll("top.txt", "top");
  WriteAll(deep + "f.txt", "deep");
  WriteAll("d/e.txt", "e");
  // The deep file's entry name is too long to store: refused, nothing made.
  RunResult r = RunBinary("vfsmake", {"../arc"});
  EXPECT_EQ(r.code, 1);
  std::string deepName = deep + "f.txt";
  for (char& c : deepName)
    if (c == '/') c = '\\';
  EXPECT_EQ(r.out,
            kMakeBanner + "init vfs..." + ("name too long: " + deepName).substr(0, 79) + "\r\n");
  EXPECT_FALSE(fs::exists("../ARC.VFS"));
  fs::remove_all(deep.substr(0, 55));
  r = RunBinary("vfsmake", {"../arc"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(EntryNames("../ARC.VFS"), (std::vector<std::string>{"d\\e.txt", "top.txt"}));
  EXPECT_EQ(EntryData("../ARC.VFS", "top.txt"), "top");
  EXPECT_EQ(EntryData("../ARC.VFS", "D\\E.TXT"), "e");
}

namespace {

// Each case's files are made in t/ and the archive built from there.
void ExpectNamesRefused(const std::vector<std::string>& files, const std::string& message) {
  SCOPED_TRACE(message);
  fs::create_directory("t");
  for (const std::string& f : files) WriteAll("t/" + f, "data");
  fs::current_path("t");
  // The console shows a control character of a name as '?', as the
  // diagnostic does.
  std::string shown = message;
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  // A fresh archive is not even made; an existing one keeps its bytes.
  RunResult r = RunBinary("vfsmake", {"../fresh"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kMakeBanner + "init vfs..." + shown + "\r\n");
  EXPECT_FALSE(fs::exists("../FRESH.VFS"));
  WriteAll("../OLD.VFS", kVfsHeader + EntryBytes("old", "o", 1, 0, 0, 0));
  r = RunBinary("vfsmake", {"../old"});
  EXPECT_EQ(r.out, kMakeBanner + "init vfs..." + shown + "\r\n");
  EXPECT_EQ(ReadAll("../OLD.VFS"), kVfsHeader + EntryBytes("old", "o", 1, 0, 0, 0));
  fs::current_path("..");
  fs::remove_all("t");
}

}  // namespace

TEST_F(HostBoundaryTest, ANameTooLongToStoreLeavesTheArchiveUntouched) {
  const std::string name80 = std::string(76, 'n') + ".txt";
  ExpectNamesRefused({name80}, ("name too long: " + name80).substr(0, 79));
  // 78 and 79 characters are stored whole.
  for (size_t length : {78u, 79u}) {
    SCOPED_TRACE(length);
    std::string name = std::string(length - 4, 'n') + ".txt";
    WriteAll("w/" + name, "data");
    fs::current_path("w");
    RunResult r = RunBinary("vfsmake", {"../fit", "--new"});
    fs::current_path("..");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(EntryNames("FIT.VFS"), std::vector<std::string>{name});
    fs::remove_all("w");
  }
}

// Names that no DOS name can spell: siblings that differ only in case, and
// '\', ':' or a control character inside a name.
TEST_F(HostBoundaryTest, NamesThatCannotBeStoredAsThemselvesLeaveTheArchiveUntouched) {
  KIT_POSIX_ONLY("the Windows file system holds no such names");
  struct Case {
    std::vector<std::string> files;
    std::string message;
  };
  const Case cases[] = {
      {{"Readme.txt", "readme.txt"}, "duplicate name: Readme.txt and readme.txt"},
      {{"Sub/a.txt", "sub/A.TXT"}, "duplicate name: Sub\\a.txt and sub\\A.TXT"},
      {{"a\\b"}, "bad name: a\\b"},
      {{"c:x", "x"}, "bad name: c:x"},
      {{"tab\there"}, "bad name: tab\there"},
      {{"dir\\x/in.txt"}, "bad name: dir\\x\\in.txt"},
  };
  if (KIT_POSIX_HOST)
    for (const Case& c : cases) ExpectNamesRefused(c.files, c.message);
}

TEST_F(HostBoundaryTest, AppendingANameTheArchiveHoldsIsRefusedFirst) {
  WriteAll("t/a.txt", "a");
  WriteAll("t/b.txt", "b");
  std::string old = kVfsHeader + EntryBytes("B.TXT", "x", 1, 0, 0, 0);
  WriteAll("OLD.VFS", old);
  fs::current_path("t");
  RunResult r = RunBinary("vfsmake", {"../old"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, kMakeBanner + "init vfs...duplicate name: b.txt\r\n");
  EXPECT_EQ(ReadAll("../OLD.VFS"), old);  // a.txt was not added either
}

TEST_F(HostBoundaryTest, TheWorkingDirectoryKeepsItsOwnSpelling) {
  KIT_POSIX_ONLY("sibling directories that differ only in case");
  fs::create_directory("Data");
  fs::create_directory("data");
  WriteAll("data/x.txt", "x");
  fs::current_path("data");
  RunResult r = RunBinary("vfsmake", {"game"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(fs::exists("GAME.VFS"));
  EXPECT_FALSE(fs::exists("../Data/GAME.VFS"));
  // What the user typed is still matched without regard to case.
  r = RunBinary("vfsmake", {"../DATA/other"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(fs::exists("../Data/OTHER.VFS"));
}

TEST_F(HostBoundaryTest, ACheckoutPathWithDotsAndSpaces) {
  fs::path work = "kit 1.0/tmp.X/proj";
  fs::create_directories(work);
  fs::current_path(work);
  WriteAll("tree/a.txt", "abc");
  WriteAll("help.txt", kHelpSource);
  WriteAll("msgs.txt", "Hi,Hello\r\n");
  WriteAll("logo.bmp", SmallBitmap());

  fs::current_path("tree");
  RunResult r = RunBinary("vfsmake", {"../game"});
  EXPECT_EQ(r.code, 0) << r.out;
  fs::current_path("..");
  EXPECT_EQ(EntryNames("GAME.VFS"), std::vector<std::string>{"a.txt"});
  fs::current_path("tree");
  r = RunBinary("vfsmake", {"../game.v2"});  // a dot in the file name keeps its extension
  EXPECT_EQ(r.code, 0) << r.out;
  fs::current_path("..");
  EXPECT_TRUE(fs::exists("GAME.V2"));
  r = RunBinary("vfsdump", {"GAME.VFS"});
  EXPECT_EQ(r.code, 0) << r.out;

  r = RunBinary("QUILL", {"help"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(Plain("help.HLP"), kHelpFile);
  EXPECT_NE(ReadAll("help.PAS").find("unit HELP;"), std::string::npos);
  r = RunBinary("PHRAC", {"msgs.txt", "msgs", "texts"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(fs::exists("msgs.LAN"));
  EXPECT_NE(ReadAll("texts.PAS").find("unit texts;"), std::string::npos);
  r = RunBinary("PICVERT", {"logo", "2"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(fs::exists("logo.VIF"));
}

TEST_F(HostBoundaryTest, HelpOutputDirectoriesOfAnyLength) {
  WriteAll("startradar.txt", kHelpSource);
  for (size_t length : {70u, 150u}) {
    SCOPED_TRACE(length);
    std::string dir = std::string(length - 4, 'o') + "/out";
    fs::create_directories(dir);
    RunResult r = RunBinary("QUILL", {"startradar", "/o:" + dir});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Plain(dir + "/startrad.HLP"), kHelpFile);
    EXPECT_NE(ReadAll(dir + "/startrad.PAS").find("unit STARTRAD;"), std::string::npos);
  }
  // An empty value (an empty make variable) is the current directory.
  RunResult r = RunBinary("QUILL", {"startradar", "/o:"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(Plain("startrad.HLP"), kHelpFile);
  EXPECT_TRUE(fs::exists("startrad.PAS"));
  // Long names given to the language compiler are used whole too.
  std::string dir = std::string(120, 'l');
  fs::create_directory(dir);
  WriteAll(dir + "/msgs.txt", "Hi,Hello\r\n");
  r = RunBinary("PHRAC", {dir + "/msgs.txt", dir + "/msgs", dir + "/texts"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(fs::exists(dir + "/msgs.LAN"));
  EXPECT_TRUE(fs::exists(dir + "/texts.PAS"));
}

TEST_F(HostBoundaryTest, ConverterNeverOverwritesItsOwnOutput) {
  WriteAll("spaceship_blue.bmp", SmallBitmap());
  WriteAll("spaceship_red.bmp", SmallBitmap());
  RunResult r = RunBinary("PICVERT", {"*.bmp", "2"});
  EXPECT_EQ(r.code, 1);
  std::string first = ReadAll("spaceshi.VIF");
  EXPECT_EQ(first.size(), 9u + 9 + 4 * 2);  // header, sizes and reserved, four planes
  EXPECT_TRUE(
      r.out.ends_with("Converting : spaceship_red.bmp ... Unable to write file\r\n"
                      "spaceship_red.bmp and spaceship_blue.bmp both make spaceshi.VIF\r\n"))
      << r.out;
  // Names that differ only in case make the same DOS name too.
  fs::remove("spaceship_red.bmp");
  fs::remove("spaceshi.VIF");
  WriteAll("SPACESHIP_RED.bmp", SmallBitmap());
  r = RunBinary("PICVERT", {"*.bmp", "2"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(ReadAll("SPACESHI.VIF"), first);
  if (KIT_POSIX_HOST) {  // Windows ignores the case
    EXPECT_FALSE(fs::exists("spaceshi.VIF"));
  }
}

TEST_F(HostBoundaryTest, ConverterOpensFoundNamesAsTheHostSpellsThem) {
  KIT_POSIX_ONLY("a file name holding ':'");
  std::string dir = std::string(90, 'p') + "/";
  WriteAll(dir + "c:x.bmp", SmallBitmap());
  WriteAll(dir + "x.bmp", "not a bitmap");
  RunResult r = RunBinary("PICVERT", {dir + "c*.bmp", "2"});
  EXPECT_EQ(r.code, 0) << r.out;
  // The bitmap read is c:x.bmp itself, and the name made from it is the
  // host's too: no drive is dropped from it.
  EXPECT_EQ(ReadAll("c:x.VIF").size(), 9u + 9 + 4 * 2);
  EXPECT_FALSE(fs::exists("x.VIF"));
}

TEST_F(HostBoundaryTest, NamesWithWildcardsAreNeverCreated) {
  WriteAll("a.txt", "a");
  // A bad name: the walk would stop at it, but is never begun.
  if (KIT_POSIX_HOST) WriteAll("c:x", "x");
  RunResult r = RunBinary("vfsmake", {"/?"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            kMakeBanner + "init vfs...couldn't create " + host::ExpandPath("/?.VFS") + "\r\n");
  EXPECT_FALSE(fs::exists("/?.VFS"));
  r = RunBinary("PHRAC", {"a.txt", "out*", "u"});
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(fs::exists("out*.LAN"));
}

// Runs a program whose standard output is a pipe nobody reads (closed is
// true: no standard output at all); its exit code, or -1 when a signal
// ended it.
int RunWithoutConsole(const std::string& program, const std::vector<std::string>& args,
                      bool closed) {
  ChildProcess child;
  child.argv = KitCommand(program, args);
  child.console = closed ? ChildProcess::Console::kClosed : ChildProcess::Console::kBrokenPipe;
  return RunProcess(child);
}

// Standard output on a full disk: the programs whose result is their
// standard output fail with the system's reason; a build tool's console
// text is dropped and its run goes on, its files written.
TEST_F(HostBoundaryTest, AResultThatCannotBeWrittenIsAFailure) {
  KIT_POSIX_ONLY("/dev/full");
#if KIT_POSIX_HOST
  WriteAll("t/a.txt", "a");
  WriteAll("help.txt", CrLf({".TOPIC Main", "Hello", ".END"}));
  WriteAll("in.txt", "VFS*\r\n");
  ASSERT_EQ(RunBinary("QUILL", {"help"}).code, 0);
  fs::current_path("t");
  ASSERT_EQ(RunBinary("vfsmake", {"../arc"}).code, 0);
  fs::current_path("..");
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {"vfsdump", {"ARC.VFS"}, 1},
      {"sighex", {}, 1},
      {"kmt", {"ls", "ARC.VFS"}, 1},
      {"kmt", {"info", "ARC.VFS"}, 1},
      {"kmt", {"decompile", "help.HLP", "help.PAS"}, 1},
      {"QUILL", {"help"}, 0},
      {"vfsmake", {"../fresh"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + (c.args.empty() ? "" : " " + c.args[0]));
    if (!fs::exists(KitBinary(c.program))) continue;  // kmt is built only with CLI11
    fs::path io = MakeScratchDirectory("kitio_");
    ChildProcess child;
    child.argv = KitCommand(c.program, c.args);
    child.input = "in.txt";
    child.output = "/dev/full";
    child.errors = (io / "err").string();
    if (c.program == "vfsmake") fs::current_path("t");
    int code = RunProcess(child);
    if (c.program == "vfsmake") fs::current_path("..");
    std::string err = ReadAll(io / "err");
    fs::remove_all(io);
    EXPECT_EQ(code, c.code) << err;
    if (c.code == 1)
      EXPECT_NE(err.find("cannot write standard output: No space left on device"),
                std::string::npos)
          << err;
  }
  EXPECT_TRUE(fs::exists("FRESH.VFS"));
#endif
}

TEST_F(HostBoundaryTest, AConsoleThatIsGoneDoesNotStopTheRun) {
  WriteAll("t/a.txt", "a");
  WriteAll("t/big.bin", std::string(300000, 'b'));
  WriteAll("t/z.txt", "z");
  fs::current_path("t");
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed" : "broken pipe");
    fs::remove("../ARC.VFS");
    EXPECT_EQ(RunWithoutConsole("vfsmake", {"../arc"}, closed), 0);
    std::vector<ArchiveItem> items = ArchiveItems(ReadAll("../ARC.VFS"));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].data, std::string(300000, 'b'));
    EXPECT_EQ(items[2].name, "z.txt");
  }
}
