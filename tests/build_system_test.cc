// What a build system needs of the tools: dependency files that make reads
// back exactly, vfsmake's fresh archive, its exclusions and its directory,
// a quiet console and warnings that fail the step.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/e2e_util.h"
#include "tests/support/bmp_writer.h"
#include "tests/vfs_fixture.h"

namespace {

struct Outcome {
  int code;
  std::string out, err;
};

Outcome Step(const std::string& program, const std::vector<std::string>& args,
             const std::string& input = "") {
  fs::path io = MakeScratchDirectory("kitio_");
  ChildProcess child;
  child.argv = KitCommand(program, args);
  WriteAll(io / "in", input);
  child.input = (io / "in").string();
  child.output = (io / "out").string();
  child.errors = (io / "err").string();
  Outcome o{RunProcess(child), ReadAll(io / "out"), ReadAll(io / "err")};
  fs::remove_all(io);
  return o;
}

// The same with a variable set for the program.
Outcome StepWith(const std::string& program, const std::vector<std::string>& args,
                 const std::string& variable, const std::string& value) {
  fs::path io = MakeScratchDirectory("kitio_");
  ChildProcess child;
  child.argv = KitCommand(program, args);
  child.env[variable] = value;
  child.output = (io / "out").string();
  child.errors = (io / "err").string();
  Outcome o{RunProcess(child), ReadAll(io / "out"), ReadAll(io / "err")};
  fs::remove_all(io);
  return o;
}

std::vector<std::string> EntryNames(const fs::path& archive) {
  std::vector<std::string> names;
  for (const ArchiveItem& item : CheckedEntries(archive)) names.push_back(item.name);
  return names;
}

bool HaveMake() { return KIT_POSIX_HOST && std::system("command -v make >/dev/null 2>&1") == 0; }

// Runs make in dir (where the tool ran: the names are relative to it) on a
// rule file beside it that includes the dependency file; the target's
// recipe only notes that it ran.
std::string MakeWith(const std::string& dir, const std::string& depfile,
                     const std::string& target) {
  WriteAll("rules.mk", "include " + depfile + "\n" + target + ":\n\t@echo rebuilt\n");
  std::system(("cd '" + dir + "' && make -s -f ../rules.mk > ../make.log 2>&1").c_str());
  return ReadAll("make.log");
}

}  // namespace

class BuildSystemTest : public TempDirTest {
 protected:
  // ../GAME.VFS made from t/, the working directory now: its bytes.
  std::string OldArchive() {
    WriteAll("t/a.txt", "a");
    fs::current_path("t");
    EXPECT_EQ(Step("vfsmake", {"../game"}).code, 0);
    return ReadAll("../GAME.VFS");
  }
};

// Names are relative where they were given relative, with '/' between their
// parts on every host.
TEST_F(BuildSystemTest, DependencyFilesNameOutputsAndEveryInput) {
  WriteAll("h.txt", CrLf({".TOPIC A", "x", ".END", ".IMAGE Logo"}));
  WriteAll("r.rif", std::string("RIF\x1a", 4) + std::string(4, '\0'));
  // A container without the image: QUILL stops, and writes no dependency file.
  Outcome r = Step("QUILL", {"h", "/a:r.rif", "--depfile=h.d"});
  EXPECT_EQ(r.code, 2);
  EXPECT_FALSE(fs::exists("h.d"));
  WriteAll("h.txt", CrLf({".TOPIC A", "x", ".END"}));
  r = Step("QUILL", {"h", "/a:r.rif", "--depfile=h.d"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(ReadAll("h.d"), "h.HLP h.PAS: \\\n  r.rif \\\n  h.txt\n\nr.rif:\n\nh.txt:\n");
  WriteAll("m.txt", "A,one\r\n");
  r = Step("PHRAC", {"m.txt", "out", "u", "--depfile=m.d"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(ReadAll("m.d"), "out.LAN u.PAS: \\\n  m.txt\n\nm.txt:\n");
  WriteAll("art/a.bmp", bmp::Bitmap(2, 2, 4, [](int, int) { return 3; }));
  WriteAll("art/b.bmp", bmp::Bitmap(2, 2, 4, [](int, int) { return 5; }));
  r = Step("PICVERT", {"art/*.bmp", "2", "--depfile=p.d"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(ReadAll("p.d"), ("a.VIF b.VIF: \\\n  art \\\n  art/a.bmp \\\n  art/b.bmp\n\nart:\n\n"
                             "art/a.bmp:\n\nart/b.bmp:\n"));
  WriteAll("t/one.txt", "1");
  WriteAll("t/sub/two.txt", "2");
  fs::current_path("t");
  r = Step("vfsmake", {"../game", "--depfile=../g.d"});
  fs::current_path("..");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(ReadAll("g.d"), ("../GAME.VFS: \\\n  . \\\n  sub \\\n  one.txt \\\n  sub/two.txt\n\n"
                             ".:\n\nsub:\n\none.txt:\n\nsub/two.txt:\n"));
  // Without its value the option is an error, and nothing is written.
  r = Step("PHRAC", {"m.txt", "out2", "u2", "--depfile"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "phrac: error: option --depfile needs FILE: --depfile=FILE\n");
  EXPECT_FALSE(fs::exists("out2.LAN"));
}

// --jobs takes a count of threads from 1 on; anything else stops the run
// before it reads its source.
TEST_F(BuildSystemTest, JobsTakeACountOfThreads) {
  WriteAll("h.txt", ".TOPIC A\r\ntext\r\n.END\r\n");
  for (const char* bad :
       {"--jobs", "--jobs=", "--jobs=0", "--jobs=two", "--jobs=-1", "--jobs=99999"}) {
    SCOPED_TRACE(bad);
    Outcome r = Step("QUILL", {"h", bad});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "quill: error: option --jobs needs N: --jobs=N\n");
    EXPECT_FALSE(fs::exists("h.HLP"));
  }
  Outcome r = Step("QUILL", {"h", "--jobs=3"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists("h.HLP"));
}

// make reads every name back as it stands: touching any input rebuilds, a
// deleted one does not stop make, and an added file shows through its
// directory.
TEST_F(BuildSystemTest, MakeReadsTheDependencyFileBack) {
  if (!HaveMake()) GTEST_SKIP() << "make is not installed";
  const std::vector<std::string> names = {"a b.txt", "c$d.txt", "e#f.txt", "x/y z/w/deep.txt"};
  for (const std::string& name : names) WriteAll("tree/" + name, name);
  fs::current_path("tree");
  ASSERT_EQ(Step("vfsmake", {"../game", "--new", "--depfile=../game.d"}).code, 0);
  fs::current_path("..");
  // Times in the past, so that make sees no clock skew: the inputs older
  // than the archive, then one at a time newer.
  auto now = fs::file_time_type::clock::now();
  auto age = [&](const fs::path& p, int seconds) {
    fs::last_write_time(p, now - std::chrono::seconds(seconds));
  };
  for (const auto& e : fs::recursive_directory_iterator("tree")) age(e.path(), 60);
  age("tree", 60);
  age("GAME.VFS", 30);
  EXPECT_EQ(MakeWith("tree", "../game.d", "../GAME.VFS"), "");  // up to date
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    age("tree/" + name, 10);
    EXPECT_EQ(MakeWith("tree", "../game.d", "../GAME.VFS"), "rebuilt\n");
    age("tree/" + name, 60);
  }
  fs::remove("tree/a b.txt");
  EXPECT_EQ(MakeWith("tree", "../game.d", "../GAME.VFS"), "rebuilt\n");  // no "No rule"
}

TEST_F(BuildSystemTest, AFreshArchiveHoldsTheTreeAsItIsNow) {
  WriteAll("t/keep.txt", "k");
  WriteAll("t/config.ini", "c");
  fs::current_path("t");
  ASSERT_EQ(Step("vfsmake", {"../game"}).code, 0);
  fs::remove("config.ini");
  WriteAll("new.txt", "n");
  // Appending cannot take a deleted file out; --new makes the archive anew.
  Outcome r = Step("vfsmake", {"../game", "--new"});
  fs::current_path("..");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(EntryNames("GAME.VFS"), (std::vector<std::string>{"keep.txt", "new.txt"}));
  // The archive inside the tree it packs is not packed, old or new.
  fs::current_path("t");
  r = Step("vfsmake", {"inside", "--new"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  r = Step("vfsmake", {"inside", "--new"});
  fs::current_path("..");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(EntryNames("t/INSIDE.VFS"), (std::vector<std::string>{"keep.txt", "new.txt"}));
}

TEST_F(BuildSystemTest, AFailedFreshArchiveLeavesTheOldOneAsItWas) {
  KIT_POSIX_ONLY("a file-size limit stands for a full disk");
#if KIT_POSIX_HOST
  std::string before = OldArchive();
  WriteAll("big.bin", std::string(200000, 'b'));
  RunResult r = RunBinaryWithFileLimit("vfsmake", {"../game", "--new"}, "", 100000);
  fs::current_path("..");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(ReadAll("GAME.VFS"), before);
  for (const auto& e : fs::directory_iterator("."))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
#endif
}

TEST_F(BuildSystemTest, AnInterruptedFreshArchiveLeavesTheOldOneAsItWas) {
  KIT_POSIX_ONLY("the run is interrupted by a signal mid-copy");
#if KIT_POSIX_HOST
  std::string before = OldArchive();
  WriteAll("big.bin", "");
  fs::resize_file("big.bin", 256u << 20);
  pid_t pid = StartBinary("vfsmake", {"../game", "--new"}, "../out.txt");
  // The new archive is the hidden temporary file beside the old one.
  auto temporaryBytes = [] {
    uintmax_t n = 0;
    for (const auto& e : fs::directory_iterator(".."))
      if (e.path().filename().string().ends_with(".tmp")) n += e.file_size();
    return n;
  };
  for (int i = 0; i < 10000 && temporaryBytes() < (1u << 20); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  kill(pid, SIGTERM);
  int code = WaitBinary(pid);
  fs::current_path("..");
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(ReadAll("out.txt").ends_with("interrupted\r\n")) << ReadAll("out.txt");
  EXPECT_EQ(ReadAll("GAME.VFS"), before);
  for (const auto& e : fs::directory_iterator("."))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
#endif
}

TEST_F(BuildSystemTest, ExcludedNamesAndAnotherDirectory) {
  WriteAll("data/a.txt", "a");
  WriteAll("data/.a.txt.swp", "swap");
  WriteAll("data/notes~", "backup");
  WriteAll("data/sub/b.TMP", "t");
  WriteAll("data/other/b.tmp", "kept: the pattern with a path names sub only");
  WriteAll("data/cache/c.txt", "a whole directory goes");
  Outcome r = Step("vfsmake", {"out/game", "--directory=data", "--exclude=*.SWP", "--exclude=*~",
                               "--exclude=sub\\*.tmp", "--exclude=cache"});
  ASSERT_EQ(r.code, 1) << r.out;  // out/ does not exist
  fs::create_directories("out");
  r = Step("vfsmake", {"out/game", "--directory=data", "--exclude=*.SWP", "--exclude=*~",
                       "--exclude=sub\\*.tmp", "--exclude=cache"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(EntryNames("out/GAME.VFS"), (std::vector<std::string>{"a.txt", "other\\b.tmp"}));
  r = Step("vfsmake", {"out/more", "--directory=nowhere"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot read directory nowhere"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists("out/MORE.VFS"));
  r = Step("vfsmake", {"out/more", "--exclude="});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vfsmake: error: option --exclude needs PATTERN: --exclude=PATTERN\n");
}

TEST_F(BuildSystemTest, QuietToolsPrintOnlyTheirResults) {
  WriteAll("h.txt", CrLf({".TOPIC A", "x", ".END"}));
  WriteAll("m.txt", "A,one\r\n");
  WriteAll("p.bmp", bmp::Bitmap(2, 2, 4, [](int, int) { return 1; }));
  WriteAll("t/a.txt", "a");
  EXPECT_EQ(Step("QUILL", {"h", "--quiet"}).out, "");
  EXPECT_EQ(Step("PHRAC", {"m.txt", "m", "u", "--quiet"}).out, "");
  EXPECT_EQ(Step("PICVERT", {"p.bmp", "2", "--quiet"}).out, "");
  fs::current_path("t");
  Outcome made = Step("vfsmake", {"../game", "--quiet"});
  fs::current_path("..");
  EXPECT_EQ(made.out, "");
  EXPECT_TRUE(fs::exists("h.HLP") && fs::exists("m.LAN") && fs::exists("p.VIF") &&
              fs::exists("GAME.VFS"));
  // The listing and the value are what those tools are run for.
  Outcome listed = Step("vfsdump", {"game", "--quiet"});
  EXPECT_TRUE(listed.out.starts_with("File ")) << listed.out;
  EXPECT_NE(listed.out.find("A.TXT"), std::string::npos) << listed.out;
  EXPECT_EQ(Step("sighex", {"--quiet"}, "VFS*\n").out, "1A534656\r\n");
  // Errors still go to standard error, with the exit codes they have.
  Outcome failed = Step("QUILL", {"missing", "--quiet"});
  EXPECT_EQ(failed.code, 2);
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("cannot open missing.TXT"), std::string::npos) << failed.err;
  failed = Step("vfsdump", {"none", "--quiet"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("cannot read none.VFS"), std::string::npos) << failed.err;
}

TEST_F(BuildSystemTest, StrictMakesEveryWarningAnError) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string file, source, output;
    int code;
  };
  const Case cases[] = {
      {"QUILL",
       {"h", "--strict"},
       "h.txt",
       CrLf({".TOPIC A", "x", ".END", ".TOPIC A", ".END"}),
       "h.HLP",
       2},
      {"PHRAC", {"m.txt", "m", "u", "--strict"}, "m.txt", "A,one\r\nA,two\r\n", "m.LAN", 1},
      {"PICVERT",
       {"p.bmp", "1", "--strict"},
       "p.bmp",
       bmp::Bitmap(2, 2, 4, [](int, int) { return 1; }),
       "p.VIF",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    WriteAll(c.file, c.source);
    WriteAll(c.output, "old");
    Outcome r = Step(c.program, c.args);
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_NE(r.err.find("warning with --strict: no output is replaced"), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadAll(c.output), "old");
    // Without warnings the same option changes nothing.
    std::vector<std::string> plain = c.args;
    plain.pop_back();
    EXPECT_EQ(Step(c.program, plain).code, 0);
    EXPECT_NE(ReadAll(c.output), "old");
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
  }
  WriteAll("t/a.txt", "a");
  fs::current_path("t");
  Outcome r = Step("vfsmake", {"../game", "--strict", "--loud"});
  fs::current_path("..");
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(fs::exists("GAME.VFS"));
}

// A malformed SOURCE_DATE_EPOCH is a warning from every build tool, when
// the run starts, whether or not it reads the clock; with --strict an error
// before any output is replaced.
TEST_F(BuildSystemTest, AMalformedEpochIsAWarningOfEveryBuildTool) {
  WriteAll("h.txt", CrLf({".TOPIC A", "x", ".END"}));
  WriteAll("m.txt", "A,one\r\n");
  WriteAll("p.bmp", bmp::Bitmap(2, 2, 8, [](int, int) { return 1; }));
  WriteAll("t/a.txt", "a");
  const std::vector<std::string> commands[] = {{"QUILL", "h"},
                                               {"PHRAC", "m.txt", "m", "u"},
                                               {"PICVERT", "p", "1"},
                                               {"vfsmake", "game", "--directory=t"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    std::vector<std::string> args(command.begin() + 1, command.end());
    Outcome r = StepWith(command[0], args, "SOURCE_DATE_EPOCH", "12abc");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("warning: SOURCE_DATE_EPOCH is not a whole number of seconds"),
              std::string::npos)
        << r.err;
    for (const char* out : {"h.HLP", "m.LAN", "p.VIF", "GAME.VFS"}) fs::remove(out);
    args.push_back("--strict");
    r = StepWith(command[0], args, "SOURCE_DATE_EPOCH", "12abc");
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("1 warning with --strict"), std::string::npos) << r.err;
    for (const char* out : {"h.HLP", "m.LAN", "p.VIF", "GAME.VFS"})
      EXPECT_FALSE(fs::exists(out)) << out;
  }
}

// What the options for builds took in silence is said: a typed '/' in an
// exclusion counts as '\', a second --directory or archive name is a
// warning, PICVERT warns of an unknown long option, a file too short for a
// bitmap's head and a picture name no DOS name can be; check-messages with
// one source is a usage error.
TEST_F(BuildSystemTest, TheOptionsForBuildsSayWhatTheyPassOver) {
  WriteAll("data/a.txt", "a");
  WriteAll("data/sub/b.tmp", "t");
  WriteAll("data/sub/deep/c.tmp", "t");
  Outcome r = Step("vfsmake", {"slash", "--directory=data", "--exclude=sub/*.tmp"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(EntryNames("SLASH.VFS"), std::vector<std::string>{"a.txt"});  // '*' crosses '\\'
  r = Step("vfsmake", {"twice", "--directory=data", "--directory=data/sub", "extra"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.err.find("warning: --directory given again: the tree below data/sub is packed"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("warning: parameter extra passed over"), std::string::npos) << r.err;
  EXPECT_EQ(EntryNames("TWICE.VFS"), (std::vector<std::string>{"b.tmp", "deep\\c.tmp"}));
  r = Step("PICVERT", {"p", "2", "--loud"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("warning: unknown option --loud"), std::string::npos) << r.err;
  for (size_t size : {size_t{0}, size_t{1}, size_t{29}}) {
    SCOPED_TRACE(size);
    WriteAll("s.bmp", std::string(size, 'B'));
    r = Step("PICVERT", {"s", "2"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find(std::to_string(size) + " bytes, shorter than a bitmap's head (30)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Step("PICVERT", {"s", "2", "--strict"}).code, 1);
  }
  if (KIT_POSIX_HOST) {
    fs::create_directories("art");
    WriteAll("art/x:y.bmp", bmp::Bitmap(2, 2, 8, [](int, int) { return 1; }));
    r = Step("PICVERT", {"art/*", "1"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("holds ':', which no DOS name holds"), std::string::npos) << r.err;
  }
  WriteAll("en.txt", "A,one\r\n");
  if (fs::exists(KitBinary("kmt"))) EXPECT_EQ(Step("kmt", {"check-messages", "en.txt"}).code, 2);
}
