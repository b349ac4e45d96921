#include "host/host.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "tests/test_util.h"

class HostTest : public TempDirTest {};

// On POSIX the drive letter goes and '/' separates; on Windows the drive
// stays ("\\" alone is the root of the working directory's drive) and '\\'
// separates.
TEST_F(HostTest, ExpansionIsAbsoluteAndUpperCase) {
  std::string cwd = fs::current_path().string();
  std::string upper = cwd;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
#ifdef _WIN32
  std::string drive = upper.substr(0, 2);
  EXPECT_EQ(host::ExpandPath("C:\\DIST\\GAME"), "C:\\DIST\\GAME");
  EXPECT_EQ(host::ExpandPath("/a/b/../c/./d"), drive + "\\A\\C\\D");
  EXPECT_EQ(host::ExpandPath("/.."), drive + "\\");
  EXPECT_EQ(host::ExpandPath(drive + "game"), upper + "\\GAME");
  EXPECT_EQ(host::ExpandPath("sub/x.txt"), upper + "\\SUB\\X.TXT");
#else
  EXPECT_EQ(host::ExpandPath("C:\\DIST\\GAME"), "/DIST/GAME");
  EXPECT_EQ(host::ExpandPath("/a/b/../c/./d"), "/A/C/D");
  EXPECT_EQ(host::ExpandPath("/.."), "/");
  EXPECT_EQ(host::ExpandPath("C:game"), upper + "/GAME");
  EXPECT_EQ(host::ExpandPath("sub\\x.txt"), upper + "/SUB/X.TXT");
#endif
}

#ifdef _WIN32
// The names a directory holds, in its own spelling.
std::string Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += n + " ";
  return out;
}

// Windows matches names without regard to case itself: a typed name opens
// whatever its case, a new file keeps the spelling given, and an existing
// one keeps its own when it is replaced, in place or by a staged output.
TEST_F(HostTest, OpenIgnoresCaseAndKeepsSpellings) {
  WriteAll("Dir/Readme.TXT", "one");
  host::FileHandle f = host::OpenFile("DIR\\README.TXT", host::kOpenRead);
  ASSERT_NE(f, host::kNoFile);
  char buf[8];
  EXPECT_EQ(host::ReadFile(f, buf, sizeof buf), 3);
  host::CloseFile(f);
  host::CloseFile(host::OpenFile("DIR\\NEW.TXT", host::kCreate));
  host::CloseFile(host::OpenFile("dir/new.txt", host::kCreate));
  host::HostPath temp;
  host::FileHandle staged = host::CreateStaged("dir/readme.txt", temp);
  ASSERT_NE(staged, host::kNoFile);
  host::CloseFile(staged);
  EXPECT_TRUE(host::CommitStaged(temp, "dir/readme.txt"));
  EXPECT_EQ(Listing("Dir"), "NEW.TXT Readme.TXT ");
  EXPECT_EQ(ReadAll("Dir/Readme.TXT"), "");
  EXPECT_EQ(host::HostSpelling("dir/README.txt"), "dir\\Readme.TXT");
}
#endif

// A staged output goes to the name it was made for, where the output's
// links were followed then: an output that becomes a link while the run
// writes it is replaced by the file, and nothing is written where the link
// leads.
TEST_F(HostTest, AStagedOutputCommitsWhereItWasMade) {
  KIT_POSIX_ONLY("symbolic links of the runner's own");
  WriteAll("out.txt", "old");
  WriteAll("elsewhere/x.txt", "untouched");
  host::HostPath temp;
  host::FileHandle staged = host::CreateStaged("out.txt", temp);
  ASSERT_NE(staged, host::kNoFile);
  ASSERT_EQ(host::WriteFile(staged, "new", 3), 3);
  host::CloseFile(staged);
  fs::remove("out.txt");
  fs::create_symlink("elsewhere/x.txt", "out.txt");
  EXPECT_TRUE(host::CommitStaged(temp, "out.txt"));
  EXPECT_FALSE(fs::is_symlink("out.txt"));
  EXPECT_EQ(ReadAll("out.txt"), "new");
  EXPECT_EQ(ReadAll("elsewhere/x.txt"), "untouched");
}

// Another writer swaps the staged file for a link before the commit: the
// link is never left as the output. Where another user may rename files in
// the directory the swap is seen before the rename and the old output stays;
// where only the runner may, the output is looked at after it.
TEST_F(HostTest, AStagedFileSwappedForALinkIsNeverLeftAsTheOutput) {
  KIT_POSIX_ONLY("symbolic links and directory permissions");
#if KIT_POSIX_HOST
  WriteAll("victim", "untouched");
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared directory" : "the runner's directory");
    std::string dir = shared ? "shared" : "own";
    WriteAll(dir + "/out.txt", "old");
    fs::permissions(dir, shared ? fs::perms::all : fs::perms::owner_all);
    host::HostPath temp;
    host::FileHandle staged = host::CreateStaged(dir + "/out.txt", temp);
    ASSERT_NE(staged, host::kNoFile);
    ASSERT_EQ(host::WriteFile(staged, "new", 3), 3);
    host::CloseFile(staged);
    fs::create_symlink(fs::absolute("victim"), dir + "/link");
    fs::rename(dir + "/link", temp.path);
    EXPECT_FALSE(host::CommitStaged(temp, dir + "/out.txt"));
    EXPECT_FALSE(fs::is_symlink(dir + "/out.txt"));
    if (shared) EXPECT_EQ(ReadAll(dir + "/out.txt"), "old");
    EXPECT_EQ(ReadAll("victim"), "untouched");
  }
#endif
}

// The listing a case-insensitive lookup keeps follows the tool's own
// creates and renames without looking at the directory again, and is read
// again when another program changed the directory after them: a file it
// made is found under any case, and so is one made behind its back.
TEST_F(HostTest, CaseLookupsSeeTheToolsChangesAndOthers) {
  KIT_POSIX_ONLY("names that differ only in case");
  WriteAll("d/First.txt", "1");
  EXPECT_EQ(host::HostSpelling("d/FIRST.TXT"), "d/First.txt");  // the listing is read
  host::HostPath temp;
  host::FileHandle staged = host::CreateStaged("d/Made.txt", temp);
  ASSERT_NE(staged, host::kNoFile);
  host::CloseFile(staged);
  ASSERT_TRUE(host::CommitStaged(temp, "d/Made.txt"));
  EXPECT_EQ(host::HostSpelling("d/MADE.TXT"), "d/Made.txt");
  // Another program's file, stamped after the tool's change.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  WriteAll("d/Other.txt", "2");
  EXPECT_EQ(host::HostSpelling("d/OTHER.TXT"), "d/Other.txt");
  // Another program's rename after the tool's create.
  host::CloseFile(host::OpenFile("d/Again.txt", host::kCreate));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  fs::rename("d/Again.txt", "d/Moved.txt");
  EXPECT_EQ(host::HostSpelling("d/MOVED.TXT"), "d/Moved.txt");
  EXPECT_EQ(host::HostSpelling("d/AGAIN.TXT"), "d/AGAIN.TXT");  // gone: the name as typed
}

TEST_F(HostTest, OpenIgnoresCaseExactSpellingFirst) {
  KIT_POSIX_ONLY("names that differ only in case (on Windows: OpenIgnoresCaseAndKeepsSpellings)");
  WriteAll("Dir/Readme.TXT", "one");
  WriteAll("dir/README.txt", "two");
  WriteAll("dir/readme.txt", "three");
  auto contents = [](const char* name) {
    host::FileHandle f = host::OpenFile(name, host::kOpenRead);
    if (f == host::kNoFile) return std::string("<none>");
    char buf[16];
    int64_t n = host::ReadFile(f, buf, sizeof buf);
    host::CloseFile(f);
    return std::string(buf, static_cast<size_t>(n));
  };
  EXPECT_EQ(contents("dir/readme.txt"), "three");  // exact spelling
  EXPECT_EQ(contents("DIR\\README.TXT"), "one");   // first match in byte order: Dir, Readme.TXT
  EXPECT_EQ(contents("dir/README.TXT"), "two");    // dir exact; README.txt < readme.txt
  EXPECT_EQ(contents("nothing"), "<none>");
  // A new file keeps its spelling; an existing one is replaced whatever the case.
  host::CloseFile(host::OpenFile("DIR\\NEW.TXT", host::kCreate));
  EXPECT_TRUE(fs::exists("Dir/NEW.TXT"));
  host::FileHandle f = host::OpenFile("dir/new.txt", host::kCreate);
  host::CloseFile(f);
  EXPECT_FALSE(fs::exists("Dir/new.txt"));
}

TEST_F(HostTest, SearchIsSortedMaskedAndCaseInsensitive) {
  WriteAll("b.bmp", "");
  WriteAll("A.BMP", "");
  WriteAll("c.txt", "");
  WriteAll("noext", "");
  WriteAll(".hidden.bmp", "");
  fs::create_directory("dir.bmp");
  if (KIT_POSIX_HOST) fs::create_symlink("missing", "broken.bmp");  // a privilege on Windows
  if (!KIT_POSIX_HOST) MarkHidden(".hidden.bmp");
  WriteAll("ro.bmp", "");
  fs::permissions("ro.bmp", fs::perms::owner_write, fs::perm_options::remove);
  auto names = [](const char* wildcardPath, uint8_t mask) {
    std::string out;
    for (const auto& e : host::FindFiles(wildcardPath, mask))
      out += e.name + ":" + std::to_string(e.attr) + " ";
    return out;
  };
  EXPECT_EQ(names("*.bmp", 0x25), "A.BMP:32 b.bmp:32 ro.bmp:33 ");
  EXPECT_EQ(names("*.BMP", 0x37), ".hidden.bmp:34 A.BMP:32 b.bmp:32 dir.bmp:16 ro.bmp:33 ");
  EXPECT_EQ(names("?.*", 0x20), "A.BMP:32 b.bmp:32 c.txt:32 ");
  EXPECT_EQ(names("noext.*", 0x20), "noext:32 ");
  EXPECT_EQ(names("*.*", 0x10).find(". :16 .. :16"), std::string::npos);
  EXPECT_NE(names("*.*", 0x10).find(".:16 ..:16 "), std::string::npos);
}

// Files below a directory path far past the classic 260 characters are
// created, found, staged, read and deleted through the host like any other.
TEST_F(HostTest, PathsPastMaxPath) {
  std::string dir;
  fs::path made = fs::current_path();
#ifdef _WIN32
  made = L"\\\\?\\" + made.make_preferred().wstring();  // std::filesystem needs the long form
#endif
  for (int i = 0; i < 6; ++i) {
    std::string part(60, static_cast<char>('a' + i));
    dir += part + "/";
    made /= part;
    fs::create_directory(made);  // one at a time: the long form has no parent to climb to
  }
  ASSERT_GT(host::ExpandPath(dir + "f.txt").size(), 370u);
  host::FileHandle f = host::OpenFile(dir + "f.txt", host::kCreate);
  ASSERT_NE(f, host::kNoFile);
  EXPECT_EQ(host::WriteFile(f, "abc", 3), 3);
  host::CloseFile(f);
  std::vector<host::DirEntry> found = host::FindFiles(dir + "*.TXT", 0x20);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "f.txt");
  EXPECT_EQ(found[0].size, 3);
  f = host::OpenFile(found[0].path, host::kOpenRead);
  char buf[8] = {};
  EXPECT_EQ(host::ReadFile(f, buf, sizeof buf), 3);
  host::CloseFile(f);
  EXPECT_EQ(std::string(buf), "abc");
  host::HostPath temp;
  host::FileHandle staged = host::CreateStaged(dir + "g.txt", temp);
  ASSERT_NE(staged, host::kNoFile);
  host::CloseFile(staged);
  EXPECT_TRUE(host::CommitStaged(temp, dir + "g.txt"));
  uint8_t attr = 0;
  ASSERT_TRUE(host::GetAttributes(dir + "g.txt", attr));
  EXPECT_EQ(attr, host::kArchive);  // the staged file's hidden bit is gone
  EXPECT_TRUE(host::DeleteFile(dir + "f.txt"));
  EXPECT_TRUE(host::DeleteFile(dir + "g.txt"));
  EXPECT_TRUE(host::FindFiles(dir + "*.*", 0x20).empty());
  // Removed one by one too: the whole-tree removal climbs the long form.
  for (int i = 0; i < 6; ++i, made = made.parent_path()) fs::remove(made);
}

TEST_F(HostTest, Attributes) {
  WriteAll("f", "");
  fs::create_directory("d");
  uint8_t a = 0;
  ASSERT_TRUE(host::GetAttributes("F", a));
  EXPECT_EQ(a, host::kArchive);
  ASSERT_TRUE(host::GetAttributes("D", a));
  EXPECT_EQ(a, host::kDirectory);
  EXPECT_FALSE(host::GetAttributes("missing", a));
}

TEST(HostInterruptTest, TheWatchTakesTheSignalAndGivesTheOldHandlerBack) {
  KIT_POSIX_ONLY("Windows interrupts through the console's control handler, not signals");
#if KIT_POSIX_HOST
  static volatile std::sig_atomic_t before = 0;
  std::signal(SIGINT, [](int) { before = 1; });
  {
    host::InterruptWatch watch;
    EXPECT_FALSE(host::Interrupted());
    std::raise(SIGINT);
    EXPECT_TRUE(host::Interrupted());
    EXPECT_EQ(before, 0);
  }
  std::raise(SIGINT);
  EXPECT_EQ(before, 1);
  // A signal ignored before (a background job) stays ignored.
  std::signal(SIGTERM, SIG_IGN);
  {
    host::InterruptWatch watch;
    std::raise(SIGTERM);
    EXPECT_FALSE(host::Interrupted());
  }
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
#endif
}

namespace {

// A staged file for target holding bytes, closed, not yet committed.
host::HostPath Stage(const std::string& target, const std::string& bytes) {
  host::HostPath temp;
  host::FileHandle f = host::CreateStaged(target, temp);
  EXPECT_NE(f, host::kNoFile);
  host::WriteFile(f, bytes.data(), bytes.size());
  host::CloseFile(f);
  return temp;
}

}  // namespace

// A pair commits whole or not at all: when the second rename fails, the
// first output is as it was before, or gone when there was none.
TEST_F(HostTest, APairWhoseSecondRenameFailsPutsTheFirstBack) {
  WriteAll("a.txt", "old");
  host::HostPath first = Stage("a.txt", "new");
  host::HostPath gone{"no-such-temporary-file.tmp"};
  bool secondFailed = false;
  EXPECT_FALSE(host::CommitStagedPair(first, "a.txt", gone, "b.txt", secondFailed));
  EXPECT_TRUE(secondFailed);
  EXPECT_EQ(ReadAll("a.txt"), "old");
  host::HostPath fresh = Stage("c.txt", "new");
  EXPECT_FALSE(host::CommitStagedPair(fresh, "c.txt", gone, "d.txt", secondFailed));
  EXPECT_FALSE(fs::exists("c.txt"));
  // Nothing is left beside them.
  for (const auto& e : fs::directory_iterator("."))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  host::HostPath both = Stage("a.txt", "A"), other = Stage("b.txt", "B");
  EXPECT_TRUE(host::CommitStagedPair(both, "a.txt", other, "b.txt", secondFailed));
  EXPECT_EQ(ReadAll("a.txt") + ReadAll("b.txt"), "AB");
}

// Where no second link to the old first output can be made (a file system
// without hard links), a copy keeps it; where no copy can be made either (a
// full disk), nothing is renamed. The reason given is the failed call's.
TEST_F(HostTest, APairKeepsTheOldFirstOutputWithoutLinks) {
  KIT_POSIX_ONLY("hard links (Windows moves the old file aside)");
  struct Case {
    const char* what;
    bool copyFails;
  };
  for (Case c : {Case{"no link: a copy", false}, Case{"no link, no room for a copy", true}}) {
    SCOPED_TRACE(c.what);
    WriteAll("a.txt", std::string(200000, 'o'));
    WriteAll("b.txt", "old b");
    host::HostPath first = Stage("a.txt", "new a");
    host::HostPath gone{"no-such-temporary-file.tmp"};
    bool secondFailed = false;
    host::FailNthCall(host::FaultKind::kLink, 1);
    if (c.copyFails) host::FailNthCall(host::FaultKind::kWrite, 2);
    EXPECT_FALSE(host::CommitStagedPair(first, "a.txt", gone, "b.txt", secondFailed));
    host::FailNthCall(host::FaultKind::kLink, 0);
    host::FailNthCall(host::FaultKind::kWrite, 0);
    EXPECT_EQ(secondFailed, !c.copyFails);
    EXPECT_EQ(ReadAll("a.txt"), std::string(200000, 'o'));
    EXPECT_EQ(ReadAll("b.txt"), "old b");
    std::string reason = host::LastErrorText();
    EXPECT_EQ(reason.find("Success"), std::string::npos) << reason;
    EXPECT_NE(reason.find(c.copyFails ? "No space left on device" : "No such file or directory"),
              std::string::npos)
        << reason;
    host::DiscardStaged(first);
    for (const auto& e : fs::directory_iterator("."))
      EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  }
}

// A name that another program made first under the run's next staged
// names is passed over for another.
TEST_F(HostTest, StagedNamesTakenInAdvanceArePassedOver) {
#if KIT_POSIX_HOST
  std::string pid = std::to_string(getpid());
#else
  std::string pid = std::to_string(_getpid());
#endif
  for (int n = 0; n < 300; ++n) WriteAll(".x.txt." + pid + "-" + std::to_string(n) + ".tmp", "");
  host::HostPath temp;
  host::FileHandle f = host::CreateStaged("x.txt", temp);
  ASSERT_NE(f, host::kNoFile) << host::LastErrorText();
  host::CloseFile(f);
  EXPECT_TRUE(host::CommitStaged(temp, "x.txt"));
  EXPECT_TRUE(fs::exists("x.txt"));
}
