// The tools as build steps: --help and --version, the reproducible clock of
// SOURCE_DATE_EPOCH, and diagnostics on standard error in the form editors
// and CI parse, which never change standard output or the exit code.
#include <chrono>
#include <map>
#include <thread>

#include "common/stream_util.h"
#include "tests/e2e_util.h"
#include "tests/support/bmp_writer.h"
#include "tests/vfs_fixture.h"

namespace {

struct Outcome {
  int code;
  std::string out, err;
};

// Runs a program with extra environment variables (an empty value unsets
// the variable), capturing standard output and standard error apart.
Outcome RunStep(const std::string& program, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}) {
  fs::path io = MakeScratchDirectory("kitio_");
  ChildProcess child;
  child.argv = KitCommand(program, args);
  child.output = (io / "out").string();
  child.errors = (io / "err").string();
  child.env = env;
  Outcome o{RunProcess(child), ReadAll(io / "out"), ReadAll(io / "err")};
  fs::remove_all(io);
  return o;
}

const std::map<std::string, std::string> kNoEpoch = {{"SOURCE_DATE_EPOCH", ""}};

}  // namespace

class BuildStepsTest : public TempDirTest {};

TEST_F(BuildStepsTest, HelpAndVersion) {
  struct Case {
    std::string program, banner, usage;
  };
  const Case cases[] = {
      {"QUILL", "ZEMRA / Help compiler Version 2.04a (c) 1997 KMT",
       "Usage : QUILL helptext[.TXT] [options]\r\n\r\n /?         This help screen"},
      {"PICVERT", "PICVERT / BMP to VIF converter Version 1.00 (c) 1997 KMT",
       "Usage: PICVERT filespec version\r\n"},
      {"PHRAC", "PHRAC / Text resource compiler Version 1.00 (c) 1997 KMT",
       "Usage: PHRAC infile outfile pasfile\r\n"},
      {"vfsmake", "Recursive VFS Creator Version 1.00a (c) 1997 KMT",
       "Usage : VFSMAKE filename[.VFS]\r\n"},
      {"vfsdump", "VFS Dump Version 1.00a (c) 1997 KMT", "Usage : VFSDUMP filename[.VFS]\r\n"},
      {"sighex", "sighex, KMT build kit", "Usage : SIGHEX"},
  };
  // --help and --version are the kit's own text: their lines end as the
  // host's do, LF alone on POSIX; the console text of a run keeps CR LF.
  auto hostLines = [](std::string s) {
    if (KIT_POSIX_HOST)
      for (size_t at = s.find("\r\n"); at != std::string::npos; at = s.find("\r\n", at))
        s.erase(at, 1);
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Outcome help = RunStep(c.program, {"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find(hostLines(c.usage)), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find('\r') == std::string::npos, KIT_POSIX_HOST) << help.out;
    // The same screen as without parameters, where the tool has one, then
    // the options for builds.
    if (c.program != "sighex") {
      Outcome bare = RunStep(c.program, {});
      EXPECT_EQ(bare.code, 1);
      EXPECT_TRUE(help.out.starts_with(hostLines(bare.out))) << help.out;
      EXPECT_NE(bare.out.find("\r\n"), std::string::npos);
      EXPECT_EQ(bare.out.find("--quiet"), std::string::npos);
    }
    EXPECT_NE(help.out.find(hostLines("\r\nOptions for builds:\r\n")), std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("  --quiet "), std::string::npos) << help.out;
    bool depfile = c.program != "sighex" && c.program != "vfsdump";
    EXPECT_EQ(help.out.find("  --depfile=FILE ") != std::string::npos, depfile) << help.out;
    EXPECT_EQ(help.out.find("  --new ") != std::string::npos, c.program == "vfsmake") << help.out;
    Outcome version = RunStep(c.program, {"--version"});
    EXPECT_EQ(version.code, 0);
    if (c.program == "sighex")
      EXPECT_EQ(version.out, hostLines("sighex, KMT build kit " KIT_VERSION "\r\n"));
    else
      EXPECT_EQ(version.out, hostLines(c.banner + "\r\nKMT build kit " KIT_VERSION "\r\n"));
    EXPECT_EQ(help.err + version.err, "");
  }
  // A file of that name is still reachable.
  WriteAll("--help", "Hi,Hello\r\n");
  Outcome r = RunStep("PHRAC", {"./--help", "m", "u"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(fs::exists("m.LAN"));
}

TEST_F(BuildStepsTest, SourceDateEpochSetsTheClock) {
  WriteAll("t/a.txt", "abc");
  WriteAll("t/sub/b.txt", "b");
  fs::current_path("t");
  // 2026-12-22 11:58:30 UTC, and the two ends of the DOS date range.
  struct Case {
    std::string epoch;
    uint16_t time, date;
  };
  const Case cases[] = {
      {"1797940710", (11 << 11) | (58 << 5) | 15, (46 << 9) | (12 << 5) | 22},
      {"0", 0, (0 << 9) | (1 << 5) | 1},                                         // 1970: 1980-01-01
      {"5000000000", (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31},  // 2128: 2107-12-31
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epoch);
    fs::remove("../A.VFS");
    Outcome r = RunStep("vfsmake", {"../a"},
                        {{"SOURCE_DATE_EPOCH", c.epoch}, {"TZ", "Pacific/Kiritimati"}});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.err, "");
    std::string f = ReadAll("../A.VFS");
    ASSERT_GT(f.size(), 22u);
    EXPECT_EQ((f[12] & 0xFF) | (f[13] & 0xFF) << 8, c.time);
    EXPECT_EQ((f[14] & 0xFF) | (f[15] & 0xFF) << 8, c.date);
  }
  // Two runs on one tree give the same archive, byte for byte.
  fs::remove("../A.VFS");
  ASSERT_EQ(RunStep("vfsmake", {"../a"}, {{"SOURCE_DATE_EPOCH", "1797940710"}}).code, 0);
  std::this_thread::sleep_for(std::chrono::seconds(2));  // a real clock would have moved on
  ASSERT_EQ(RunStep("vfsmake", {"../b"}, {{"SOURCE_DATE_EPOCH", "1797940710"}}).code, 0);
  EXPECT_EQ(ReadAll("../A.VFS"), ReadAll("../B.VFS"));
  // A malformed value: a warning, and the real clock.
  fs::remove("../A.VFS");
  Outcome r = RunStep("vfsmake", {"../a"}, {{"SOURCE_DATE_EPOCH", "12abc"}});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err,
            "vfsmake: warning: SOURCE_DATE_EPOCH is not a whole number of seconds (\"12abc\"); "
            "the clock is used\n");
  std::string f = ReadAll("../A.VFS");
  EXPECT_GE((static_cast<unsigned char>(f[15]) >> 1) + 1980, 2026);
}

// Where the console's message says little, standard error says which
// object and why; the console stays as it was.
TEST_F(BuildStepsTest, AnObjectNotIdentifiedIsNamedWithTheReason) {
  WriteAll("empty.rif", std::string("RIF\x1a\x02", 5) + std::string(11, '\0'));
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{".IMAGE Logo"},
       "h.txt:1: error: image \"LOGO\": no resource container gives its "
       "identifier (/a:CONTAINER)\n"},
      {{".SOUND Beep"}, "h.txt:1: error: sound \"BEEP\" is not in the container empty.rif\n"},
      {{".TOPIC A = -1"},
       "h.txt:1: error: topic \"A\": its identifier is -1, which names no "
       "object\n"},
      {{".IMAGE"}, "h.txt:1: error: image without a name: nothing to look up\n"},
  };
  for (const auto& [lines, err] : cases) {
    SCOPED_TRACE(lines[0]);
    WriteAll("h.txt", CrLf(lines));
    std::vector<std::string> args{"h"};
    if (lines[0].starts_with(".SOUND")) args.push_back("/a:empty.rif");
    Outcome r = RunStep("QUILL", args);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.out.ends_with("Reading objects...\a1: Failed to identify the object\r\n"))
        << r.out;
    EXPECT_EQ(r.err, err);
  }
}

TEST_F(BuildStepsTest, ErrorsOnStandardErrorWithTheirLine) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string file, source, out, err;
    int code;
  };
  // Lines before the one in error, enough that the compilers pass over
  // them in blocks rather than one by one.
  auto after = [](size_t count, const std::string& text, std::vector<std::string> lines) {
    std::vector<std::string> all(count, text);
    all.insert(all.end(), lines.begin(), lines.end());
    return all;
  };
  std::vector<std::string> longTopic = after(40, "plain text of the topic", {"see {nowhere}"});
  longTopic.insert(longTopic.begin(), ".TOPIC A");
  longTopic.push_back(".END");
  // Topics enough for bodies to compile in several units on several
  // threads, of 12 lines each: errors on the fifth body line of topic 3,000
  // (line 36,006) and on topic 4,500.
  std::vector<std::string> manyTopics;
  for (int i = 0; i < 5000; ++i) {
    manyTopics.push_back(".TOPIC T" + std::to_string(i));
    for (int line = 1; line <= 10; ++line)
      manyTopics.push_back(i == 3000 && line == 5   ? "a {broken link"
                           : i == 4500 && line == 2 ? "{nowhere}"
                                                    : "some text of the topic");
    manyTopics.push_back(".END");
  }
  const Case cases[] = {
      {"QUILL",
       {"h"},
       "h.txt",
       CrLf({".TOPIC A", "x", ".END", ".BOGUS"}),
       "Reading objects...\a4: Unknown dot command\r\n",
       "h.txt:4: error: unknown dot command \".BOGUS\"\n",
       2},
      // A body error has no line on the console; standard error places it.
      {"QUILL",
       {"h"},
       "h.txt",
       CrLf({".TOPIC A", "one", "see {nowhere}", ".END"}),
       "Reading objects...done.\r\nCompiling...\a{nowhere}:Single hyperlink not found\r\n",
       "h.txt:3: error: {nowhere}:Single hyperlink not found\n",
       2},
      {"QUILL",
       {"missing"},
       "",
       "",
       "\aCannot open source file\r\n",
       "quill: error: cannot open missing.TXT: No such file or directory\n",
       2},
      {"QUILL",
       {"h"},
       "h.txt",
       CrLf(after(72, "text outside any block", {".BOGUS"})),
       "Reading objects...\a73: Unknown dot command\r\n",
       "h.txt:73: error: unknown dot command \".BOGUS\"\n",
       2},
      {"QUILL",
       {"h"},
       "h.txt",
       CrLf(longTopic),
       "Reading objects...done.\r\nCompiling...\a{nowhere}:Single hyperlink not found\r\n",
       "h.txt:42: error: {nowhere}:Single hyperlink not found\n",
       2},
      {"QUILL",
       {"h", "--jobs=4"},
       "h.txt",
       CrLf(manyTopics),
       "Reading objects...done.\r\nCompiling...\a} missing\r\n",
       "h.txt:36006: error: } missing\n",
       2},
      {"PHRAC",
       {"m.txt", "m", "u"},
       "m.txt",
       CrLf(after(59, "; a comment line of the source", {"no comma"})),
       "compiling... ERROR: \",\" missing on line 60\r\n",
       "m.txt:60: error: \",\" missing\n",
       1},
      {"PHRAC",
       {"m.txt", "m", "u"},
       "m.txt",
       CrLf({"A,one", "", "no comma"}),
       "compiling... ERROR: \",\" missing on line 3\r\n",
       "m.txt:3: error: \",\" missing\n",
       1},
      {"vfsdump",
       {"none.vfs"},
       "",
       "",
       "vfs init error\r\n",
       "vfsdump: error: cannot read none.vfs: No such file or directory\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    if (!c.file.empty()) WriteAll(c.file, c.source);
    Outcome r = RunStep(c.program, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_TRUE(r.out.ends_with(c.out)) << r.out;
    EXPECT_TRUE(SameDiagnostics(r.err, c.err)) << r.err;
  }
}

// A source of megabytes is scanned in parts side by side: line numbers,
// warnings and errors are those of a scan from end to end, whatever the line
// ends, lines past 255 characters (read as lines of 255), and a line longer
// than the parts, with or without threads.
TEST_F(BuildStepsTest, LargeSourcesScanAsOne) {
  struct Source {
    std::string text;
    uint32_t lines = 0;
    // A line and its end; it counts as a line per 255 characters begun.
    void Line(const std::string& s, const char* end = "\r\n") {
      text += s + end;
      lines += s.empty() ? 1 : static_cast<uint32_t>((s.size() + 254) / 255);
    }
  };
  // 2,000 topics of lines of every kind; after topic `at`, `extra`.
  auto make = [](int at, const std::string& extra, uint32_t* extraLine) {
    Source s;
    for (int i = 0; i < 2000; ++i) {
      std::string n = std::to_string(i);
      s.Line(".TOPIC T" + n);
      s.Line("text of " + n, "\r");
      s.Line(std::string(300, 'x'), "\n");
      s.Line(std::string(255, 'y'));
      s.Line("");
      s.Line("more {T" + n + "}", "\n");
      s.Line(".END");
      s.Line(std::string(600, 'z'), "\r");
      if (i == at) {
        *extraLine = s.lines + 1;
        s.Line(extra);
      }
    }
    return s.text;
  };
  const std::string done = "Reading objects...done.\r\nCompiling...done.\r\n";
  struct Case {
    const char* what;
    int at;
    std::string extra, out, err;  // % in err: the extra line's number
    int code;
  } cases[] = {
      {"an error deep in the source", 1700, ".BOGUS",
       "Reading objects...\a%: Unknown dot command\r\n",
       "h.txt:%: error: unknown dot command \".BOGUS\"\n", 2},
      {"UTF-8 after many parts", 1500, "caf\xC3\xA9", done,
       "h.txt:%: warning: text in UTF-8: each character of more than one byte is stored as its "
       "bytes, which DOS shows as characters of its code page\n",
       0},
      // 11 lines a topic: T5 is defined on line 56.
      {"a topic defined again", 1900, ".TOPIC T5\r\n.END", done,
       "h.txt:%: warning: topic \"T5\" defined again (first on line 56); links take the first\n",
       0},
      {"a line longer than the parts", 1000, std::string(2600000, 'w') + "\r\n.BOGUS",
       "Reading objects...\a%: Unknown dot command\r\n",
       "h.txt:%: error: unknown dot command \".BOGUS\"\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t line = 0;
    WriteAll("h.txt", make(c.at, c.extra, &line));
    if (c.extra.size() > 255) line += 2600000 / 255 + 1;  // the .BOGUS after the long line
    auto numbered = [line](std::string s) {
      for (size_t at; (at = s.find('%')) != std::string::npos;)
        s.replace(at, 1, std::to_string(line));
      return s;
    };
    for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
      SCOPED_TRACE(jobs);
      Outcome r = RunStep("QUILL", {"h", jobs, "/nc"});
      EXPECT_EQ(r.code, c.code);
      EXPECT_TRUE(r.out.ends_with(numbered(c.out))) << r.out;
      EXPECT_EQ(r.err, numbered(c.err));
    }
  }
}

// Warnings go to standard error only; what the tools write is unchanged
// (the tests of each tool check their console text and files).
TEST_F(BuildStepsTest, WarningsOnStandardError) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string file, source, err;
  };
  const std::string bom = "\xEF\xBB\xBF";
  const Case cases[] = {
      {"QUILL",
       {"h"},
       "h.txt",
       CrLf({".TOPIC Getting started", "x", ".END"}),
       "h.txt:1: warning: constant \"hcGETTING STARTED\" is not a Pascal identifier\n"},
      {"QUILL",
       {"h"},
       "h.txt",
       CrLf({".TOPIC Same", "x", ".END", ".NOTE Same", "y", ".END"}),
       "h.txt:4: warning: \"SAME\" is also a topic (line 1); links take the topic\n"},
      {"QUILL",
       {"h"},
       "h.txt",
       bom + CrLf({"", ".TOPIC A", "x", ".END"}),
       "h.txt:1: warning: UTF-8 byte-order mark: its three bytes are read as text of the first "
       "line\n"},
      {"QUILL",
       {"startradar"},
       "startradar.txt",
       CrLf({".TOPIC A", "x", ".END"}),
       "quill: warning: output name \"startradar\" cut to 8 characters: \"startrad\"\n"},
      {"PHRAC",
       {"m.txt", "m", "u"},
       "m.txt",
       CrLf({"Hi,one", "Bye,two", "hi,three"}),
       "m.txt:3: warning: name \"hi\" given twice (first on line 1)\n"},
      {"PHRAC",
       {"m.txt", "m", "u"},
       "m.txt",
       CrLf({"Hi,one", "7,two", "7,three"}),
       "m.txt:3: warning: number 7 given twice (first on line 2)\n"},
      // Each line's reports in the order of the lines, an error last.
      {"PHRAC",
       {"m.txt", "m", "u"},
       "m.txt",
       CrLf({"Hi,one", "hi,two", "no comma", "Hi,three"}),
       "m.txt:2: warning: name \"hi\" given twice (first on line 1)\n"
       "m.txt:3: error: \",\" missing\n"},
      {"PHRAC",
       {"m.txt", "m", "u"},
       "m.txt",
       CrLf({"Two words,one"}),
       "m.txt:1: warning: constant \"msTwo words\" is not a Pascal identifier\n"},
      {"PHRAC",
       {"m.txt", "m", "u"},
       "m.txt",
       bom + CrLf({"Hi,one"}),
       "m.txt:1: warning: UTF-8 byte-order mark: its three bytes are read as text\n"
       "m.txt:1: warning: constant \"ms" +
           bom + "Hi\" is not a Pascal identifier\n"},
      {"PHRAC",
       {"m.txt", "m", "messagetexts"},
       "m.txt",
       CrLf({"Hi,one"}),
       "phrac: warning: unit name \"messagetexts\" cut to 8 characters: \"messaget\"\n"},
      // Names of 7 and 8 characters are kept; 9 are cut.
      {"PHRAC", {"m.txt", "m", "sevench"}, "m.txt", CrLf({"Hi,one"}), ""},
      {"PHRAC", {"m.txt", "m", "eightchr"}, "m.txt", CrLf({"Hi,one"}), ""},
      {"PHRAC",
       {"m.txt", "m", "ninechars"},
       "m.txt",
       CrLf({"Hi,one"}),
       "phrac: warning: unit name \"ninechars\" cut to 8 characters: \"ninechar\"\n"},
      {"PICVERT",
       {"spaceship_blue.bmp", "2"},
       "spaceship_blue.bmp",
       bmp::Bitmap(
           2, 2, 4, [](int, int) { return 1; }, false, 16),
       "spaceship_blue.bmp: warning: output name \"spaceship_blue\" cut to 8 characters: "
       "\"spaceshi\"\n"},
      {"PICVERT",
       {"p.bmp", "2"},
       "p.bmp",
       bmp::Bitmap(2, 2, 8, [](int, int) { return 1; }),
       "p.bmp: warning: 8-bit bitmap: VIF 2.0 takes 4-bit bitmaps; its planes will be blank\n"},
      {"PICVERT",
       {"p.bmp", "1"},
       "p.bmp",
       "plain text, not a bitmap at all",
       // Its width and height are the bytes "bitm" and "a pa" read as numbers.
       "p.bmp: warning: not a BMP file (no \"BM\" signature); its bytes are read as one\n"
       "picvert: error: cannot convert p.bmp: 1836345698 x 1629515873 pixels: VIF 1.0 holds "
       "65530 at most\n"},
      {"PICVERT",
       {"p.bmp", "3"},
       "p.bmp",
       bmp::Bitmap(2, 2, 8, [](int, int) { return 1; }),
       "picvert: warning: version \"3\": only 1 and 2 are converted; each VIF file will hold its "
       "header alone\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    WriteAll(c.file, c.source);
    Outcome r = RunStep(c.program, c.args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
  }
}

namespace {

// Runs a program with standard error into standard output's file, as
// "2>&1" does.
std::string RunMerged(const std::string& program, const std::vector<std::string>& args) {
  fs::path io = MakeScratchDirectory("kitio_");
  ChildProcess child;
  child.argv = KitCommand(program, args);
  child.output = (io / "log").string();
  child.mergeErrors = true;
  RunProcess(child);
  std::string log = ReadAll(io / "log");
  fs::remove_all(io);
  return log;
}

}  // namespace

// In a log that holds both streams, every diagnostic begins a line of its
// own, also after an unfinished console line ("Compiling..."), and what is
// left when the diagnostics are taken out is the console text, byte for
// byte. The tools end their console lines with CR LF, so a lone LF before a
// diagnostic is the one it brought.
TEST_F(BuildStepsTest, DiagnosticsBeginALineInAMergedLog) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string file, source;
    std::string logHolds;  // where the first diagnostic meets the console
  };
  const Case cases[] = {
      {"QUILL",
       {"h"},
       "h.txt",
       CrLf({".TOPIC A", "one", "see {nowhere}", ".END"}),
       "Compiling...\nh.txt:3: error: "},
      {"QUILL",
       {"h", "/x"},
       "h.txt",
       CrLf({".TOPIC A", "x", ".END"}),
       "\r\n\r\nquill: warning: parameter \"/x\""},
      {"PHRAC",
       {"m.txt", "m", "u"},
       "m.txt",
       CrLf({"A,one", "", "no comma"}),
       "compiling...\nm.txt:3: error: "},
      {"PHRAC",
       {"m.txt", "m", "u"},
       "m.txt",
       CrLf({"A,one", "A,two"}),
       "compiling...\nm.txt:2: warning: "},
      {"vfsmake", {"nodir/x"}, "t.txt", "t", "init vfs...\nvfsmake: error: cannot create nodir"},
      {"vfsdump", {"none"}, "", "", "\r\n\r\nvfsdump: error: cannot read none.VFS"},
      {"PICVERT", {"p.bmp", "1"}, "p.bmp", "BM short", "Converting : p.bmp ... \npicvert: error: "},
      {"sighex", {"--x"}, "", "", "sighex: warning: unknown option --x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.logHolds);
    if (!c.file.empty()) WriteAll(c.file, c.source);
    Outcome apart = RunStep(c.program, c.args);
    std::string log = RunMerged(c.program, c.args);
    EXPECT_NE(log.find(c.logHolds), std::string::npos) << log;
    ASSERT_FALSE(apart.err.empty());
    for (size_t start = 0, end; (end = apart.err.find('\n', start)) != std::string::npos;
         start = end + 1) {
      std::string line = apart.err.substr(start, end + 1 - start);
      size_t at = log.find(line);
      ASSERT_NE(at, std::string::npos) << line << " in " << log;
      EXPECT_TRUE(at == 0 || log[at - 1] == '\n') << log;
      size_t from = at > 0 && (at < 2 || log[at - 2] != '\r') ? at - 1 : at;
      log.erase(from, at + line.size() - from);
    }
    EXPECT_EQ(log, apart.out);
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
  }
}

// The warnings and refusals of things a build would otherwise do silently;
// the console text and the exit code stay what they were.
TEST_F(BuildStepsTest, WarningsOfSilentSurprises) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string file, source;
    std::string err;
    int code;
  };
  const std::string longLine = "A," + std::string(300, 'x');
  const std::string kUtf8 =
      "text in UTF-8: each character of more than one byte is stored as its bytes, which DOS "
      "shows as characters of its code page";
  const std::string compressed = [] {
    std::string b = bmp::Bitmap(2, 2, 8, [](int, int) { return 1; });
    b[30] = 1;  // RLE8
    return b;
  }();
  const Case cases[] = {
      // Without its colon, "-o" is the output path itself: a directory of
      // that name takes the outputs.
      {"QUILL",
       {"-o/h", "/x", "-o", "stray", "/ns"},
       "-o/h.txt",
       CrLf({".TOPIC A", "x", ".END"}),
       "quill: warning: parameter \"/x\": no option of this tool; ignored\n"
       "quill: warning: parameter \"-o\": the option's value follows a colon (-o:value); "
       "without one the whole parameter is taken as the value\n"
       "quill: warning: parameter \"stray\": not an option (options begin with / or -); ignored\n"
       "quill: warning: parameter \"/ns\": changes nothing: /nc leaves the symbol file out\n",
       0},
      {"QUILL",
       {"h", "--loud"},
       "h.txt",
       CrLf({".TOPIC A", "x", ".END"}),
       "quill: warning: parameter \"--loud\": no option of this tool; ignored\n",
       0},
      {"QUILL",
       {"h"},
       "h.txt",
       CrLf({".TOPIC A", "x", ".END", ".TOPIC a", "y", ".END", ".NOTE N=0", "z", ".END"}),
       "h.txt:4: warning: topic \"A\" defined again (first on line 1); links take the first\n"
       "h.txt:7: warning: identifier 0 of note \"N\" given twice (first on line 1, topic \"A\")\n",
       0},
      {"QUILL",
       {"h"},
       "h.txt",
       CrLf({".TOPIC A", "caf\xC3\xA9", "na\xC3\xAFve", ".END"}),
       "h.txt:2: warning: " + kUtf8 + "\n",
       0},
      {"PHRAC",
       {"m.txt", "m", "u"},
       "m.txt",
       CrLf({"B,ok", longLine}),
       "m.txt:2: warning: line of 302 characters: those past the 255th are passed over\n",
       0},
      {"PHRAC",
       {"m.txt", "m", "u"},
       "m.txt",
       CrLf({"B,\xE2\x82\xAC 5", "C,\xE2\x82\xAC 6"}),
       "m.txt:1: warning: " + kUtf8 + "\n",
       0},
      // A byte of the DOS code page alone is no UTF-8.
      {"PHRAC", {"m.txt", "m", "u"}, "m.txt", CrLf({"B,caf\x82"}), "", 0},
      // Reports keep the order of the lines, though names are looked up a
      // few lines ahead of their compiling.
      {"PHRAC",
       {"m.txt", "m", "u"},
       "m.txt",
       CrLf({"B,one", "B,two", longLine, "C,\xE2\x82\xAC 6", "C,again"}),
       "m.txt:2: warning: name \"B\" given twice (first on line 1)\n"
       "m.txt:3: warning: line of 302 characters: those past the 255th are passed over\n"
       "m.txt:4: warning: " +
           kUtf8 +
           "\n"
           "m.txt:5: warning: name \"C\" given twice (first on line 4)\n",
       0},
      {"vfsmake",
       {"--loud"},
       "t.txt",
       "t",
       "vfsmake: warning: unknown option --loud: taken as a name, as any parameter is\n",
       0},
      {"PICVERT",
       {"p.bmp", "1"},
       "p.bmp",
       bmp::Bitmap(4, 4, 8, [](int, int) { return 1; }).substr(0, 1078 + 8),
       "p.bmp: warning: the file ends before its pixels (1086 of 1094 bytes); the missing "
       "pixels are 0\n",
       0},
      {"PICVERT",
       {"p.bmp", "1"},
       "p.bmp",
       compressed,
       "picvert: error: cannot convert p.bmp: compressed bitmap (compression 1); only "
       "uncompressed bitmaps are converted\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    WriteAll(c.file, c.source);
    Outcome r = RunStep(c.program, c.args);
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
  }
  // The refused bitmap leaves no VIF, and an old one as it was.
  WriteAll("p.bmp", compressed);
  WriteAll("p.VIF", "old");
  Outcome r = RunStep("PICVERT", {"p.bmp", "1"});
  EXPECT_TRUE(r.out.ends_with("Converting : p.bmp ... Unable to open file\r\n")) << r.out;
  EXPECT_EQ(ReadAll("p.VIF"), "old");
}
