// Names typed on the command line, as a build system passes them: relative
// and absolute, through "..", below directories whose names hold dots and
// blanks. A default extension goes only to a file name without a dot, typed
// directories are looked up as typed first, and the names the converter
// makes from found files stay in the working directory.
#include "tests/e2e_util.h"
#include "tests/support/bmp_writer.h"
#include "tests/vfs_fixture.h"

namespace {

std::string SmallBitmap() {
  return bmp::Bitmap(4, 2, 4, [](int x, int) { return x; });
}

std::string Help() { return CrLf({".TOPIC Start", "Hello.", ".END"}); }

}  // namespace

class TypedNamesTest : public TempDirTest {
 protected:
  // Every case runs in a directory whose path holds dots and a blank, as a
  // build directory "Game.v2 build" does.
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories("Game.v2 build/a.b");
    fs::current_path("Game.v2 build/a.b");
  }
};

TEST_F(TypedNamesTest, DefaultExtensionsGoToFileNamesWithoutADot) {
  WriteAll("m.txt", "Hi,Hello\r\n");
  WriteAll("doc/help.txt", Help());
  WriteAll("art.d/logo.bmp", SmallBitmap());
  WriteAll("tree/data.bin", "data");
  fs::create_directories("out");
  fs::create_directories("out.d");
  fs::create_directories("src");
  const std::string here = fs::current_path().string() + "/";
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string cwd;                  // relative to the case directory
    std::vector<std::string> made;    // files the run must make
    std::vector<std::string> absent;  // names that would show the old rule
  };
  const Case cases[] = {
      {"PHRAC",
       {"m.txt", here + "out/English", here + "out/EngMsgs"},
       ".",
       {"out/English.LAN", "out/EngMsgs.PAS"},
       {"out/English", "out/EngMsgs"}},
      {"PHRAC",
       {"m.txt", "../a.b/out/Second", "out/Second"},
       ".",
       {"out/Second.LAN", "out/Second.PAS"},
       {"out/Second"}},
      // A dot in the file name keeps the name as typed.
      {"PHRAC",
       {"m.txt", "out/eng.lang", "out/eng.inc"},
       ".",
       {"out/eng.lang", "out/eng.inc"},
       {"out/eng.lang.LAN"}},
      // The outputs go to the working directory, as without /o they do.
      {"QUILL", {"..\\doc\\help"}, "src", {"src/help.HLP", "src/help.PAS"}, {}},
      {"QUILL",
       {here + "doc/help", "/o:out.d", "/s:out.d/ctx"},
       ".",
       {"out.d/help.HLP", "out.d/ctx.PAS"},
       {}},
      {"PICVERT", {"art.d/logo", "2"}, ".", {"logo.VIF"}, {}},
      {"vfsmake", {"../game"}, "tree", {"GAME.VFS"}, {"game"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.args[0]);
    fs::path home = fs::current_path();
    fs::current_path(c.cwd);
    RunResult r = RunBinary(c.program, c.args);
    fs::current_path(home);
    EXPECT_EQ(r.code, 0) << r.out;
    for (const std::string& name : c.made) EXPECT_TRUE(fs::exists(name)) << name;
    for (const std::string& name : c.absent) EXPECT_FALSE(fs::exists(name)) << name;
  }
  // The lister finds the archive the builder made under the same typed name.
  fs::current_path("tree");
  RunResult listed = RunBinary("vfsdump", {"../game"});
  fs::current_path("..");
  EXPECT_EQ(listed.code, 0) << listed.out;
  EXPECT_NE(listed.out.find("DATA.BIN"), std::string::npos) << listed.out;
}

TEST_F(TypedNamesTest, TypedDirectoriesAreLookedUpAsTypedFirst) {
  KIT_POSIX_ONLY("two directories whose names differ only in case");
  fs::create_directories("sib/Work/tree");
  fs::create_directories("sib/WORK");
  WriteAll("sib/Work/tree/a.txt", "a");
  fs::current_path("sib/Work/tree");
  RunResult r = RunBinary("vfsmake", {"../../Work/game"});
  fs::current_path("../../..");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(fs::exists("sib/Work/GAME.VFS"));
  EXPECT_FALSE(fs::exists("sib/WORK/GAME.VFS"));
  // Where the exact spelling names nothing, the first case-insensitive
  // match in byte order is taken: "WORK" before "Work".
  fs::current_path("sib/Work/tree");
  r = RunBinary("vfsmake", {"../../work/game"});
  fs::current_path("../../..");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(fs::exists("sib/WORK/GAME.VFS"));
}

// A found name is the host's: '\' and ':' in it are characters of the name,
// never a separator or a drive, so the VIF stays in the working directory.
TEST_F(TypedNamesTest, ConverterMakesEachVifInTheWorkingDirectory) {
  KIT_POSIX_ONLY("file names holding '\\' and ':'");
  fs::create_directories("mnt");
  fs::create_directories("x");
  const std::string names[] = {"\\mnt\\p.bmp", "x\\y.bmp", "C:z.bmp"};
  for (const std::string& name : names) WriteAll("art/" + name, SmallBitmap());
  RunResult r = RunBinary("PICVERT", {"art/*.bmp", "2"});
  EXPECT_EQ(r.code, 0) << r.out;
  for (const char* vif : {"\\mnt\\p.VIF", "x\\y.VIF", "C:z.VIF"})
    EXPECT_TRUE(fs::exists(vif)) << vif;
  EXPECT_TRUE(fs::is_empty("mnt"));
  EXPECT_TRUE(fs::is_empty("x"));
  EXPECT_FALSE(fs::exists("z.VIF"));
  EXPECT_FALSE(fs::exists("/mnt/p.VIF"));
  // An existing VIF of another case is replaced, not joined by a second.
  fs::remove("x\\y.VIF");
  WriteAll("x\\y.vif", "old");
  r = RunBinary("PICVERT", {"art/x*.bmp", "2"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(fs::exists("x\\y.VIF"));
  EXPECT_NE(ReadAll("x\\y.vif"), "old");
}

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

std::wstring VerbatimPath(const fs::path& dir, const std::wstring& name) {
  return L"\\\\?\\" + fs::absolute(dir).wstring() + L"\\" + name;
}

// A file whose name ends in a dot or a blank, made under the "\\?\" form,
// which takes the name as it stands.
bool MakeVerbatim(const fs::path& dir, const std::wstring& name, const std::string& bytes) {
  std::wstring path = VerbatimPath(dir, name);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  CloseHandle(h);
  return done == bytes.size();
}

}  // namespace

TEST_F(TypedNamesTest, WindowsFoundNamesEndingInADotOrABlankAreOpenedAsFound) {
  fs::create_directories("tree");
  WriteAll("tree/a.txt", "a");
  // The library's own removal cannot take such names: they go by the form
  // that made them.
  struct Remove {
    ~Remove() {
      for (const wchar_t* name : {L"notes.", L"b "})
        DeleteFileW(VerbatimPath("tree", name).c_str());
    }
  } remove;
  if (!MakeVerbatim("tree", L"notes.", "dot") || !MakeVerbatim("tree", L"b ", "blank"))
    GTEST_SKIP() << "this file system keeps no name that ends in a dot or a blank";
  fs::current_path("tree");
  RunResult r = RunBinary("vfsmake", {"..\\arc"});
  fs::current_path("..");
  EXPECT_EQ(r.code, 0) << r.out;
  std::vector<std::string> names;
  for (const ArchiveItem& item : CheckedEntries("ARC.VFS"))
    names.push_back(item.name + "=" + item.data);
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt=a", "b =blank", "notes.=dot"}));
}

TEST_F(TypedNamesTest, WindowsAnArchiveAnotherProgramHoldsIsInUse) {
  WriteAll("t/a.txt", "a");
  fs::current_path("t");
  ASSERT_EQ(RunBinary("vfsmake", {"..\\arc"}).code, 0);
  fs::current_path("..");
  HANDLE held = CreateFileW(fs::absolute("ARC.VFS").wstring().c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  RunResult listed = RunBinary("vfsdump", {"arc"});
  fs::current_path("t");
  RunResult appended = RunBinary("vfsmake", {"..\\arc"});
  fs::current_path("..");
  CloseHandle(held);
  EXPECT_EQ(listed.code, 1);
  EXPECT_TRUE(listed.out.ends_with("archive in use\r\n")) << listed.out;
  EXPECT_EQ(appended.code, 1);
  EXPECT_TRUE(appended.out.ends_with("init vfs...archive in use\r\n")) << appended.out;
}

TEST_F(TypedNamesTest, WindowsAHiddenOutputStaysHidden) {
  WriteAll("m.txt", "Hi,Hello\r\n");
  WriteAll("m.LAN", "old");
  MarkHidden("m.LAN");
  ASSERT_EQ(RunBinary("PHRAC", {"m.txt", "m", "u"}).code, 0);
  DWORD attr = GetFileAttributesW(L"m.LAN");
  EXPECT_NE(attr & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(GetFileAttributesW(L"u.PAS") & FILE_ATTRIBUTE_HIDDEN, 0u);  // a new one is not
  EXPECT_NE(ReadAll("m.LAN"), "old");
}
#endif
