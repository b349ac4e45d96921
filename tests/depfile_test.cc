// The dependency files as GNU make and ninja read them: every name written
// is read back as itself by both (or the run is refused, naming the file),
// a dependency file never replaces a file of the run, and one that cannot be
// written leaves every output as it was.
#include <chrono>
#include <cstdlib>

#include "tests/e2e_util.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/rif_writer.h"
#include "tests/vfs_fixture.h"

namespace {

struct Outcome {
  int code;
  std::string err;
};

Outcome RunStep(const std::string& program, const std::vector<std::string>& args) {
  fs::path io = MakeScratchDirectory("kitio_");
  ChildProcess child;
  child.argv = KitCommand(program, args);
  child.errors = (io / "err").string();
  Outcome o{RunProcess(child), ReadAll(io / "err")};
  fs::remove_all(io);
  return o;
}

int Shell(const std::string& command) {
  int status = std::system(command.c_str());
#if KIT_POSIX_HOST
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
  return status;
#endif
}

// A name as a ninja build file spells it.
std::string NinjaPath(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '$' || c == ' ' || c == ':') out += '$';
    out += c;
  }
  return out;
}

std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void SetAge(const std::string& name, int seconds) {
  auto t = fs::last_write_time(name);
  fs::last_write_time(name, t + std::chrono::seconds(seconds));
}

// The one file the run made with this extension.
std::string MadeFile(const std::string& extension) {
  for (const auto& e : fs::directory_iterator("."))
    if (e.path().extension() == extension) return e.path().filename().string();
  return {};
}

}  // namespace

class DepfileTest : public TempDirTest {};

// A bitmap of each name goes through PICVERT, whose dependency file names it
// and its picture. Where the name can be written, make finds the picture up
// to date against the bitmap and out of date once the bitmap is newer, and
// ninja's record of the dependencies holds exactly the bitmap's name; where
// it cannot, the run stops before anything is written, naming the file.
TEST_F(DepfileTest, NamesReadBackByMakeAndNinja) {
  if (!HaveTool("make") || !HaveTool("ninja")) GTEST_SKIP() << "make and ninja are needed";
  const std::string written[] = {"a b",  "c#d", "e$f", "e:f",
                                 "g,h!", "x~y", "[z",  "\xC3\xA9t\xC3\xA9"};
  const std::string refused[] = {";t=", "a|b", "a%b", "a'b", "a&b", "q\nr", "x[1]", "~h", "a\\#b"};
  std::string picvert = KitBinary("PICVERT");
  const std::string bmp = bmp::Bitmap(8, 8, 4, [](int x, int) { return x; });
  int n = 0;
  for (const std::string& name : written) {
    SCOPED_TRACE(name);
    fs::path dir = "w" + std::to_string(n++);
    fs::create_directories(dir / "art");
    fs::current_path(dir);
    std::string bitmap = "art/" + name + ".bmp";
    WriteAll(bitmap, bmp);
    SetAge(bitmap, -100);
    SetAge("art", -100);
    Outcome o = RunStep("PICVERT", {"art/*", "2", "--depfile=p.d"});
    ASSERT_EQ(o.code, 0) << o.err;
    std::string vif = MadeFile(".VIF");
    ASSERT_FALSE(vif.empty());
    // A recipe for the pictures, so that make says whether one is out of date.
    WriteAll("rules.mk", "include p.d\n%.VIF:\n\t@echo rebuilt\n");
    std::string make = "make -s -f rules.mk -q -- " + Quoted(vif) + " 2>/dev/null";
    EXPECT_EQ(Shell(make), 0) << ReadAll("p.d");
    SetAge(bitmap, 200);
    EXPECT_EQ(Shell(make), 1) << ReadAll("p.d");
    WriteAll("build.ninja", "rule pv\n  command = " + Quoted(picvert) +
                                " 'art/*' 2 --depfile=p.d\n  depfile = p.d\n  deps = gcc\nbuild " +
                                NinjaPath(vif) + ": pv\n");
    SetAge(bitmap, -300);
    ASSERT_EQ(Shell("ninja >ninja.log 2>&1"), 0) << ReadAll("ninja.log");
    ASSERT_EQ(Shell("ninja -t deps > deps.txt"), 0);
    std::string deps = ReadAll("deps.txt");
    EXPECT_NE(deps.find("\n    " + bitmap + "\n"), std::string::npos) << deps;
    EXPECT_EQ(Shell("ninja -n | grep -q 'no work to do'"), 0) << deps;
    EXPECT_FALSE(fs::exists("PWNED"));
    fs::current_path("..");
  }
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    fs::path dir = "w" + std::to_string(n++);
    fs::create_directories(dir);
    fs::current_path(dir);
    WriteAll(name + ".bmp", bmp);
    Outcome o = RunStep("PICVERT", {"*", "2", "--depfile=p.d"});
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("in the dependency file p.d: the name holds"), std::string::npos) << o.err;
    EXPECT_EQ(MadeFile(".VIF"), "");
    EXPECT_FALSE(fs::exists("p.d"));
    fs::current_path("..");
  }
}

// A dependency file that would be one of the run's inputs or outputs (by any
// spelling: another case, a link) is refused before any file is replaced.
TEST_F(DepfileTest, ADepfileNamingAFileOfTheRunIsRefused) {
  WriteAll("help.txt", CrLf({".TOPIC Main", "Hello", ".END"}));
  WriteAll("game.rif", rif::Header());
  WriteAll("english.txt", "Hi,Hello\r\n");
  WriteAll("p.bmp", bmp::Bitmap(8, 8, 4, [](int x, int) { return x; }));
  WriteAll("t/a.txt", "a");
  ASSERT_EQ(RunStep("QUILL", {"help", "/a:game.rif"}).code, 0);
  ASSERT_EQ(RunStep("PHRAC", {"english.txt", "english", "texts"}).code, 0);
  ASSERT_EQ(RunStep("PICVERT", {"p", "2"}).code, 0);
  WriteAll("t0/z.txt", "z");
  ASSERT_EQ(RunStep("vfsmake", {"game", "--directory=t0"}).code, 0);
  if (KIT_POSIX_HOST) fs::create_symlink("help.txt", "link.txt");
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string depfile;
  };
  const Case cases[] = {
      {"QUILL", {"help", "/a:game.rif"}, "help.txt"},
      {"QUILL", {"help", "/a:game.rif"}, "HELP.TXT"},
      {"QUILL", {"help", "/a:game.rif"}, KIT_POSIX_HOST ? "link.txt" : "help.txt"},
      {"QUILL", {"help", "/a:game.rif"}, "game.rif"},
      {"QUILL", {"help", "/a:game.rif"}, "help.HLP"},
      {"QUILL", {"help", "/a:game.rif"}, "./Help.pas"},
      {"PHRAC", {"english.txt", "english", "texts"}, "english.txt"},
      {"PHRAC", {"english.txt", "english", "texts"}, "ENGLISH.LAN"},
      {"PHRAC", {"english.txt", "english", "texts"}, "texts.PAS"},
      {"PICVERT", {"p", "2"}, "p.bmp"},
      {"PICVERT", {"p", "2"}, "P.vif"},
      {"vfsmake", {"game", "--directory=t"}, "t/A.TXT"},
      {"vfsmake", {"game", "--directory=t", "--new"}, "t/a.txt"},
      {"vfsmake", {"game", "--directory=t"}, "GAME.VFS"},
      {"vfsmake", {"game", "--directory=t", "--new"}, "game.vfs"},
  };
  std::vector<std::string> files = {"help.txt",    "game.rif",    "help.HLP",  "help.PAS",
                                    "english.txt", "english.LAN", "texts.PAS", "p.bmp",
                                    "p.VIF",       "t/a.txt",     "GAME.VFS"};
  std::map<std::string, std::string> before;
  for (const std::string& f : files) before[f] = ReadAll(f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " --depfile=" + c.depfile);
    std::vector<std::string> args = c.args;
    args.push_back("--depfile=" + c.depfile);
    Outcome o = RunStep(c.program, args);
    EXPECT_NE(o.code, 0);
    EXPECT_NE(o.err.find("cannot write the dependency file"), std::string::npos) << o.err;
    for (const std::string& f : files) EXPECT_EQ(ReadAll(f), before[f]) << f;
  }
}

// A dependency file that cannot be written (its directory is a file, or it
// is a directory) stops the run with every output as it was, so the next
// make runs the step again.
TEST_F(DepfileTest, ADepfileThatCannotBeWrittenLeavesEveryOutput) {
  WriteAll("help.txt", CrLf({".TOPIC Main", "Hello", ".END"}));
  WriteAll("english.txt", "Hi,Hello\r\n");
  WriteAll("p.bmp", bmp::Bitmap(8, 8, 4, [](int x, int) { return x; }));
  WriteAll("t/a.txt", "a");
  const std::string outputs[] = {"help.HLP",  "help.PAS", "english.LAN",
                                 "texts.PAS", "p.VIF",    "GAME.VFS"};
  for (const std::string& out : outputs) WriteAll(out, "old " + out);
  fs::create_directories("empty");
  fs::remove("GAME.VFS");
  ASSERT_EQ(RunStep("vfsmake", {"game", "--directory=empty"}).code, 0);
  WriteAll("plain", "a file");
  fs::create_directories("dir.d");
  std::map<std::string, std::string> before;
  for (const std::string& out : outputs) before[out] = ReadAll(out);
  const std::vector<std::string> commands[] = {
      {"QUILL", "help"},
      {"PHRAC", "english.txt", "english", "texts"},
      {"PICVERT", "p", "2"},
      {"vfsmake", "game", "--directory=t"},
      {"vfsmake", "game", "--directory=t", "--new"},
  };
  for (const char* depfile : {"plain/x.d", "dir.d"}) {
    for (const auto& command : commands) {
      SCOPED_TRACE(command[0] + " --depfile=" + depfile);
      std::vector<std::string> args(command.begin() + 1, command.end());
      args.push_back(std::string("--depfile=") + depfile);
      Outcome o = RunStep(command[0], args);
      EXPECT_NE(o.code, 0);
      EXPECT_NE(
          o.err.find(KIT_POSIX_HOST ? std::string("cannot write ") + depfile : "cannot write"),
          std::string::npos)
          << o.err;
      for (const std::string& out : outputs) EXPECT_EQ(ReadAll(out), before[out]) << out;
    }
  }
}

// An archive made afresh from named inputs, under make and under ninja: a
// second build does nothing; a file deleted from a tree, a changed file and
// a changed list each rebuild it, and the deleted file's entry is gone.
TEST_F(DepfileTest, AnArchiveOfNamedInputsFollowsThemUnderMakeAndNinja) {
  if (!HaveTool("make") || !HaveTool("ninja")) GTEST_SKIP() << "make and ninja are needed";
  std::string command = Quoted(KitBinary("vfsmake")) +
                        " game --new --quiet --add=tree=data --files-from=list.txt "
                        "--depfile=game.d";
  auto names = [] {
    std::vector<std::string> out;
    for (const ArchiveItem& item : CheckedEntries("GAME.VFS")) out.push_back(item.name);
    return out;
  };
  for (const char* system : {"make", "ninja"}) {
    SCOPED_TRACE(system);
    fs::create_directory(system);
    fs::current_path(system);
    WriteAll("tree/a.txt", "a");
    WriteAll("tree/b.txt", "b");
    WriteAll("help.HLP", "help");
    WriteAll("list.txt", "help.HLP=docs/help.hlp\n");
    bool make = system == std::string("make");
    if (make)
      WriteAll("Makefile", "GAME.VFS:\n\t" + command + "\n-include game.d\n");
    else
      WriteAll("build.ninja", "rule vfs\n  command = " + command +
                                  "\n  depfile = game.d\n  deps = gcc\nbuild GAME.VFS: vfs\n");
    std::string build = make ? "make -s >build.log 2>&1" : "ninja >build.log 2>&1";
    std::string idle = make ? "make -q GAME.VFS" : "ninja -n | grep -q 'no work to do'";
    ASSERT_EQ(Shell(build), 0) << ReadAll("build.log");
    EXPECT_EQ(names(), (std::vector<std::string>{"data\\a.txt", "data\\b.txt", "docs\\help.hlp"}));
    EXPECT_EQ(Shell(idle), 0) << "a second build does nothing";
    // Before each change every input is made older than the archive, so
    // that the change alone makes it out of date.
    auto settle = [] {
      for (const char* input :
           {"tree", "tree/a.txt", "tree/b.txt", "tree/c.txt", "help.HLP", "list.txt"})
        if (fs::exists(input)) SetAge(input, -100);
    };
    settle();
    fs::remove("tree/b.txt");
    EXPECT_NE(Shell(idle), 0) << "a file deleted from the tree";
    ASSERT_EQ(Shell(build), 0) << ReadAll("build.log");
    EXPECT_EQ(names(), (std::vector<std::string>{"data\\a.txt", "docs\\help.hlp"}));
    EXPECT_EQ(Shell(idle), 0);
    settle();
    EXPECT_EQ(Shell(idle), 0);
    WriteAll("tree/c.txt", "c");  // only the tree's folder tells
    EXPECT_NE(Shell(idle), 0) << "a file added to the tree";
    ASSERT_EQ(Shell(build), 0) << ReadAll("build.log");
    EXPECT_EQ(names(), (std::vector<std::string>{"data\\a.txt", "data\\c.txt", "docs\\help.hlp"}));
    settle();
    EXPECT_EQ(Shell(idle), 0);
    WriteAll("help.HLP", "help, longer");
    EXPECT_NE(Shell(idle), 0) << "a changed file";
    ASSERT_EQ(Shell(build), 0) << ReadAll("build.log");
    EXPECT_EQ(CheckedEntries("GAME.VFS").back().data, "help, longer");
    settle();
    EXPECT_EQ(Shell(idle), 0);
    WriteAll("list.txt", "tree/a.txt=only.txt\n");
    EXPECT_NE(Shell(idle), 0) << "a changed list";
    ASSERT_EQ(Shell(build), 0) << ReadAll("build.log");
    EXPECT_EQ(names(), (std::vector<std::string>{"data\\a.txt", "data\\c.txt", "only.txt"}));
    EXPECT_EQ(Shell(idle), 0);
    fs::current_path("..");
  }
}
