// Failures only a full disk or a refusing file system reaches, made on
// purpose through the host's fault seam (the n-th write, open or rename
// fails), with the tools run in-process on either host.
#include <gtest/gtest.h>

#include <map>

#include "helpc/help_compiler.h"
#include "host/host.h"
#include "imgconv/picvert.h"
#include "langc/phrac.h"
#include "tests/run_tool.h"
#include "tests/support/bmp_writer.h"
#include "tests/vfs_fixture.h"
#include "vfs/vfs_tools.h"

namespace {

// Runs the tool with the n-th call of the kind failing; the fault is taken
// back afterwards whether or not the run reached it.
RunResult RunFailing(void (*entry)(), std::vector<std::string> args, host::FaultKind kind, int n) {
  host::FailNthCall(kind, n);
  RunResult r = RunTool(entry, std::move(args));
  host::FailNthCall(kind, 0);
  return r;
}

// No temporary file of a staged output is left in the directory.
void ExpectNoTemporaryFiles(const fs::path& dir = ".") {
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
}

}  // namespace

class FaultSeamTest : public TempDirTest {};

// Every write of a run that appends a small entry, an entry of several copy
// chunks (its head completed last) and another small one fails in turn:
// the archive keeps its old entry and every entry completed before the
// failure, each whole and matching its check, and nothing else.
TEST_F(FaultSeamTest, ArchiveBuilderKeepsEveryEntryBeforeTheFailedWrite) {
  fs::create_directories("tree");
  WriteAll("tree/a.txt", Mixed(100, 1));
  WriteAll("tree/b.bin", Mixed(150000, 2));  // three chunks of 65,000 bytes
  WriteAll("tree/c.txt", Mixed(10, 3));
  std::string old = kVfsHeader + EntryBytes("OLD.TXT", "old", 3, 0, 0, ReferenceCrc("old"));
  fs::current_path("tree");
  int failures = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "write " << n << " fails");
    WriteAll("../ARC.VFS", old);
    RunResult r = RunFailing(VfsmakeMain, {"vfsmake", "../arc"}, host::FaultKind::kWrite, n);
    EXPECT_EQ(CurrentArchive, nullptr) << "the run left its archive mounted";
    std::vector<ArchiveItem> left = CheckedEntries("../ARC.VFS");
    ASSERT_GE(left.size(), 1u);
    EXPECT_EQ(left[0].name, "OLD.TXT");
    std::vector<std::string> names;
    for (size_t i = 1; i < left.size(); ++i) names.push_back(left[i].name);
    std::vector<std::string> all{"a.txt", "b.bin", "c.txt"};  // as the walk found them
    ASSERT_LE(names.size(), all.size());
    EXPECT_TRUE(std::equal(names.begin(), names.end(), all.begin()));
    if (r.code == 0) {
      EXPECT_EQ(names, all);
      break;
    }
    ++failures;
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.ends_with("output write error\r\n")) << r.out;
    EXPECT_LT(names.size(), all.size());
    ASSERT_LT(n, 100) << "the run never finished";
  }
  // The three data writes of B.BIN and its head's completion each failed.
  EXPECT_GE(failures, 6);
}

// A failed copy whose cut fails too (the file system refuses the cut) leaves
// the entry unfinished, as a killed run does: the run fails, and the next
// run cuts it off and appends whole, every earlier entry kept.
TEST_F(FaultSeamTest, AFailedCutLeavesAnEntryTheNextRunCutsOff) {
  fs::create_directories("tree");
  WriteAll("tree/a.txt", Mixed(100, 1));
  WriteAll("tree/b.bin", Mixed(150000, 2));  // three chunks of 65,000 bytes
  std::string old = kVfsHeader + EntryBytes("OLD.TXT", "old", 3, 0, 0, ReferenceCrc("old"));
  WriteAll("ARC.VFS", old);
  fs::current_path("tree");
  host::FailNthCall(host::FaultKind::kTruncate, 1);
  RunResult failed = RunFailing(VfsmakeMain, {"vfsmake", "../arc"}, host::FaultKind::kWrite, 4);
  host::FailNthCall(host::FaultKind::kTruncate, 0);
  EXPECT_EQ(failed.code, 1) << failed.out;
  fs::remove("a.txt");  // in the archive already
  fs::remove("b.bin");
  WriteAll("c.txt", "c");
  RunResult again = RunTool(VfsmakeMain, {"vfsmake", "../arc"});
  fs::current_path("..");
  EXPECT_EQ(again.code, 0) << again.out;
  EXPECT_NE(again.out.find("cut off unfinished entry b.bin"), std::string::npos) << again.out;
  std::vector<ArchiveItem> left = CheckedEntries("ARC.VFS");
  std::vector<std::string> names;
  for (const ArchiveItem& item : left) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"OLD.TXT", "a.txt", "c.txt"}));
}

// Small files one after another: each entry's write also completes the
// head of the one before it. Whichever write fails, the archive holds the
// files before the failed one, each whole and checked, and every file the
// console showed added but the last.
TEST_F(FaultSeamTest, SmallFilesInARowKeepEveryEntryBeforeTheFailedWrite) {
  const std::vector<std::string> all{"a.txt", "b.txt", "c.txt", "d.txt"};
  for (size_t i = 0; i < all.size(); ++i)
    WriteAll("tree/" + all[i], Mixed(50 + 10 * i, static_cast<int>(i)));
  fs::current_path("tree");
  int failures = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "write " << n << " fails");
    WriteAll("../ARC.VFS", kVfsHeader);  // an empty archive, appended to
    RunResult r = RunFailing(VfsmakeMain, {"vfsmake", "../arc"}, host::FaultKind::kWrite, n);
    std::vector<ArchiveItem> left = CheckedEntries("../ARC.VFS");
    ASSERT_LE(left.size(), all.size());
    size_t shown = 0;
    for (size_t at = r.out.find("ok  \r\n"); at != std::string::npos;
         at = r.out.find("ok  \r\n", at + 1))
      ++shown;
    shown -= 1;  // the archive's own "init vfs...ok"
    for (size_t i = 0; i < left.size(); ++i) {
      EXPECT_EQ(left[i].name, all[i]);
      EXPECT_EQ(left[i].data, Mixed(50 + 10 * i, static_cast<int>(i)));
    }
    if (r.code == 0) {
      EXPECT_EQ(left.size(), all.size());
      break;
    }
    ++failures;
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.ends_with("output write error\r\n")) << r.out;
    EXPECT_LE(left.size(), shown);
    EXPECT_GE(left.size() + 1, shown);
    ASSERT_LT(n, 100) << "the run never finished";
  }
  // Each file's write and the last head's completion.
  EXPECT_EQ(failures, 5);
}

// A line error found while the language file's bytes wait in memory: they
// are written first, and when that write fails the failure is what the run
// reports, as an unbuffered writer would have met it before the line.
TEST_F(FaultSeamTest, LanguageCompilerReportsAFailedWriteBeforeALineError) {
  WriteAll("m.txt", "One,first\r\nTwo,second\r\nno comma here\r\n");
  bool writeFailureSeen = false;
  for (int n = 1; n < 10; ++n) {
    SCOPED_TRACE(testing::Message() << "write " << n << " fails");
    RunResult r = RunFailing(PhracMain, {"PHRAC", "m.txt", "m", "u"}, host::FaultKind::kWrite, n);
    EXPECT_EQ(r.code, 1);
    bool lineError = r.out.find(" ERROR: \",\" missing on line 3") != std::string::npos;
    bool writeError = r.out.find("cannot write ") != std::string::npos;
    EXPECT_NE(lineError, writeError) << r.out;
    if (writeError && r.out.find("compiling...cannot write m.LAN") != std::string::npos)
      writeFailureSeen = true;
  }
  EXPECT_TRUE(writeFailureSeen) << "no run met the pending language file's write at the error";
  EXPECT_FALSE(fs::exists("m.LAN"));
  ExpectNoTemporaryFiles();
}

// Each rename that commits a staged output fails in turn: the tool fails,
// every old output stays byte for byte, and no temporary file is left.
struct CommitCase {
  const char* tool;
  void (*entry)();
  std::vector<std::string> args;
  std::vector<std::string> outputs;
  int renames;  // the commits of one run
};

void PrintTo(const CommitCase& c, std::ostream* os) { *os << c.tool; }

class FaultSeamCommitTest : public FaultSeamTest, public testing::WithParamInterface<CommitCase> {};

TEST_P(FaultSeamCommitTest, AFailedRenameKeepsTheOldOutputs) {
  const CommitCase& c = GetParam();
  WriteAll("help.txt", ".TOPIC Main\r\nHello\r\n.END\r\n");
  WriteAll("m.txt", "One,first\r\n");
  WriteAll("a.bmp", bmp::Bitmap(8, 2, 4, [](int x, int) { return x; }));
  WriteAll("b.bmp", bmp::Bitmap(8, 2, 4, [](int, int y) { return y; }));
  for (int n = 1; n <= c.renames; ++n) {
    SCOPED_TRACE(testing::Message() << "rename " << n << " fails");
    for (const std::string& out : c.outputs) WriteAll(out, "old " + out);
    RunResult r = RunFailing(c.entry, c.args, host::FaultKind::kRename, n);
    EXPECT_NE(r.code, 0) << r.out;
    // The pictures committed before the failed one are the run's; the
    // others, and the outputs of the compilers, are the old files.
    for (size_t i = c.tool == std::string("PICVERT") ? size_t(n - 1) : 0; i < c.outputs.size(); ++i)
      EXPECT_EQ(ReadAll(c.outputs[i]), "old " + c.outputs[i]) << c.outputs[i];
    ExpectNoTemporaryFiles();
  }
  for (const std::string& out : c.outputs) WriteAll(out, "old " + out);
  EXPECT_EQ(RunFailing(c.entry, c.args, host::FaultKind::kRename, c.renames + 1).code, 0)
      << "a run with every commit working succeeds";
}

INSTANTIATE_TEST_SUITE_P(
    EveryStagedOutput, FaultSeamCommitTest,
    testing::Values(
        CommitCase{"QUILL", QuillMain, {"QUILL", "help"}, {"help.HLP", "help.PAS"}, 2},
        CommitCase{"PHRAC", PhracMain, {"PHRAC", "m.txt", "m", "u"}, {"m.LAN", "u.PAS"}, 2},
        CommitCase{"PICVERT", PicvertMain, {"PICVERT", "*", "2"}, {"a.VIF", "b.VIF"}, 2},
        CommitCase{"vfsmake", VfsmakeMain, {"vfsmake", "arc", "--new"}, {"ARC.VFS"}, 1}),
    [](const testing::TestParamInfo<CommitCase>& info) { return std::string(info.param.tool); });

namespace {

// Each call of the kind fails in turn: a run either fails, with every old
// output as it was (the pictures committed before the failure excepted), or
// succeeds with the outputs a run without faults makes. The dependency file
// counts too. failures: how many runs must fail at the least.
void ExpectEveryFailureLeavesTheOutputsSure(const CommitCase& c, host::FaultKind kind,
                                            int failures) {
  // One clock for every run, so that a whole run's archive is the same bytes.
  const host::DateTime fixed{2026, 12, 22, 12, 30, 0};
  host::SetFixedClock(&fixed);
  struct Unfix {
    ~Unfix() { host::SetFixedClock(nullptr); }
  } unfix;
  WriteAll("help.txt", ".TOPIC Main\r\nHello\r\n.END\r\n");
  WriteAll("m.txt", "One,first\r\n");
  WriteAll("a.bmp", bmp::Bitmap(8, 2, 4, [](int x, int) { return x; }));
  WriteAll("b.bmp", bmp::Bitmap(8, 2, 4, [](int, int y) { return y; }));
  std::vector<std::string> args = c.args;
  args.push_back("--depfile=out.d");
  if (c.tool == std::string("vfsmake")) args.push_back("--exclude=out.d");  // not packed
  std::vector<std::string> outputs = c.outputs;
  outputs.push_back("out.d");
  for (const std::string& out : outputs) fs::remove(out);
  ASSERT_EQ(RunTool(c.entry, args).code, 0);
  std::map<std::string, std::string> good;
  for (const std::string& out : outputs) good[out] = ReadAll(out);
  int failed = 0;
  // Every close of a run (of its inputs too, which change nothing), and one
  // past the last.
  for (int n = 1; n <= 30; ++n) {
    SCOPED_TRACE(testing::Message() << "call " << n << " fails");
    for (const std::string& out : outputs) WriteAll(out, "old " + out);
    RunResult r = RunFailing(c.entry, args, kind, n);
    if (r.code == 0) {
      for (const std::string& out : outputs) EXPECT_EQ(ReadAll(out), good[out]) << out;
      continue;
    }
    ++failed;
    for (const std::string& out : outputs) {
      std::string now = ReadAll(out);
      EXPECT_TRUE(now == "old " + out || (c.tool == std::string("PICVERT") && now == good[out]))
          << out << ": " << now;
    }
    ExpectNoTemporaryFiles();
  }
  EXPECT_GE(failed, failures);
}

}  // namespace

// Each close fails in turn, as a network file system reports a write it
// held back: each output's close and the dependency file's fail a run.
TEST_P(FaultSeamCommitTest, AFailedCloseNeverLeavesAnOutputUnsure) {
  const CommitCase& c = GetParam();
  ExpectEveryFailureLeavesTheOutputsSure(c, host::FaultKind::kClose,
                                         static_cast<int>(c.outputs.size()) + 1);
}

// Each read of the run fails in turn (the source, a bitmap, a file packed,
// the archive's heads): never an output made of what was not read. (PICVERT
// reads each bitmap's head, then the bitmap from its start again: a failed
// first read is read again, and the run is whole.)
TEST_P(FaultSeamCommitTest, AFailedReadNeverLeavesAnOutputUnsure) {
  const CommitCase& c = GetParam();
  ExpectEveryFailureLeavesTheOutputsSure(c, host::FaultKind::kRead,
                                         c.tool == std::string("PICVERT") ? 0 : 1);
}

// A source large enough to be scanned and compiled in parts on threads:
// whichever read fails, the run stops saying so, or every read it needed
// worked; never a help file of part of the source.
TEST_F(FaultSeamTest, AFailedReadOfAPartStopsTheHelpCompiler) {
  std::string source;
  for (int i = 0; source.size() < (3u << 20) / 2; ++i)
    source += ".TOPIC T" + std::to_string(i) + "\r\n" + std::string(200, 'w') + "\r\n.END\r\n";
  WriteAll("big.txt", source);
  ASSERT_EQ(RunTool(QuillMain, {"QUILL", "big", "--jobs=4"}).code, 0);
  const std::string good = ReadAll("big.HLP");
  int stopped = 0;
  for (int n = 1; n <= 12; ++n) {
    SCOPED_TRACE(testing::Message() << "read " << n << " fails");
    WriteAll("big.HLP", "old");
    RunResult r = RunFailing(QuillMain, {"QUILL", "big", "--jobs=4"}, host::FaultKind::kRead, n);
    if (r.code == 0) {
      EXPECT_EQ(ReadAll("big.HLP"), good);
      continue;
    }
    ++stopped;
    EXPECT_TRUE(r.out.ends_with("Cannot read source file\r\n")) << r.out;
    EXPECT_EQ(ReadAll("big.HLP"), "old");
  }
  EXPECT_GE(stopped, 3);  // the scan's parts and the bodies' units
}

// An output that cannot be opened: the staged file's creation is refused.
TEST_F(FaultSeamTest, ARefusedCreateKeepsTheOldOutputs) {
  WriteAll("help.txt", ".TOPIC Main\r\nHello\r\n.END\r\n");
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(testing::Message() << "open " << n << " fails");
    WriteAll("help.HLP", "old");
    WriteAll("help.PAS", "old");
    RunResult r = RunFailing(QuillMain, {"QUILL", "help"}, host::FaultKind::kOpen, n);
    if (r.code == 0) break;
    EXPECT_EQ(ReadAll("help.HLP"), "old");
    EXPECT_EQ(ReadAll("help.PAS"), "old");
    ExpectNoTemporaryFiles();
  }
}
