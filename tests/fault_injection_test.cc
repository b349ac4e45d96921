// Writers under failure: each tool runs with a limit on the size of the
// files it may write (writes past it fail, as on a full disk), at limits
// before, inside and after each of its outputs, and vfsmake is interrupted in
// the middle of a copy. Each run must fail with its message and a non-zero
// exit code, and leave only what a full run writes, cut short; an archive
// must still mount and hold only complete entries.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "tests/e2e_util.h"
#include "tests/support/bmp_writer.h"
#include "tests/vfs_fixture.h"
#include "vfs/vfs_archive.h"

namespace {

const std::string kQuillBanner = "ZEMRA / Help compiler Version 2.04a (c) 1997 KMT\r\n\r\n";
const std::string kPhracBanner = "PHRAC / Text resource compiler Version 1.00 (c) 1997 KMT\r\n\r\n";
const std::string kPicvertBanner =
    "PICVERT / BMP to VIF converter Version 1.00 (c) 1997 KMT\r\n\r\n";

#if KIT_POSIX_HOST
// Whole-file comparisons that print only the sizes when they fail.
::testing::AssertionResult HoldsExactly(const fs::path& p, const std::string& bytes) {
  std::string f = ReadAll(p);
  if (f == bytes) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << p << ": " << f.size() << " bytes, not the " << bytes.size() << " of a full run";
}

// Limits around the sizes of a tool's outputs: nothing written, inside the
// first bytes, one short of each output, each output exactly, and one over.
std::vector<long> LimitsAround(std::initializer_list<size_t> sizes) {
  std::vector<long> limits{0, 1, 7, 8, 100};
  for (size_t s : sizes)
    for (long d : {-4097L, -1L, 0L, 1L})
      if (static_cast<long>(s) + d > 0) limits.push_back(static_cast<long>(s) + d);
  std::sort(limits.begin(), limits.end());
  limits.erase(std::unique(limits.begin(), limits.end()), limits.end());
  return limits;
}

bool IsPrefix(const std::vector<ArchiveItem>& part, const std::vector<ArchiveItem>& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}
#endif

}  // namespace

class FaultInjectionTest : public TempDirTest {};

TEST_F(FaultInjectionTest, ArchiveBuilderKeepsEveryEntryBeforeTheFailure) {
  KIT_POSIX_ONLY("a file-size limit (setrlimit) stands for the full disk");
#if KIT_POSIX_HOST
  // An archive that already holds an entry, to be appended to.
  fs::create_directories("before");
  WriteAll("before/old.txt", Mixed(3000, 0));
  fs::current_path("before");
  ASSERT_EQ(RunBinary("vfsmake", {"../old"}).code, 0);
  fs::current_path("..");
  const std::string old = ReadAll("OLD.VFS");
  const std::vector<ArchiveItem> oldEntries = CheckedEntries("OLD.VFS");

  fs::create_directories("tree/sub");
  WriteAll("tree/a.txt", Mixed(1000, 1));
  WriteAll("tree/b.bin", Mixed(200000, 2));
  WriteAll("tree/c.txt", "c");
  WriteAll("tree/sub/d.dat", Mixed(70000, 3));
  fs::current_path("tree");
  ASSERT_EQ(RunBinary("vfsmake", {"../full"}).code, 0);
  const std::vector<ArchiveItem> full = CheckedEntries("../FULL.VFS");
  ASSERT_EQ(full.size(), 4u);
  const size_t fullSize = fs::file_size("../FULL.VFS");
  const size_t appendedSize = old.size() + fullSize - 8;
  const size_t bBegins = 8 + 14 + 5 + 1000;

  for (long limit : LimitsAround({8, bBegins, bBegins + 14 + 5 + 200000, fullSize, old.size(),
                                  old.size() + bBegins - 8, appendedSize})) {
    for (bool append : {false, true}) {
      SCOPED_TRACE(testing::Message() << "limit " << limit << (append ? ", appending" : ""));
      fs::remove("../ARC.VFS");
      if (append) WriteAll("../ARC.VFS", old);
      RunResult r = RunBinaryWithFileLimit("vfsmake", {"../arc"}, "", limit);
      if (!append && limit < 8) {
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.out.find("couldn't create "), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists("../ARC.VFS")) << "a half header is left behind";
        continue;
      }
      std::vector<ArchiveItem> left = CheckedEntries("../ARC.VFS");
      if (append) {
        ASSERT_GE(left.size(), 1u);
        EXPECT_EQ(left[0], oldEntries[0]);
        EXPECT_TRUE(ReadAll("../ARC.VFS").compare(0, old.size(), old) == 0);
        left.erase(left.begin());
      }
      EXPECT_TRUE(IsPrefix(left, full));
      if (static_cast<size_t>(limit) >= (append ? appendedSize : fullSize)) {
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(left, full);
      } else {
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(r.out.ends_with("output write error\r\n") ||
                    r.out.ends_with("output create error\r\n"))
            << r.out;
        EXPECT_LT(left.size(), full.size());
      }
    }
  }
#endif
}

// No temporary file of a staged output is left in the directory.
void ExpectNoTemporaryFiles() {
  for (const auto& e : fs::directory_iterator("."))
    EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
}

#if KIT_POSIX_HOST
// Outputs of an earlier run, which every failed run must leave byte for byte.
void PutOldOutputs(std::initializer_list<const char*> names) {
  for (const char* name : names) WriteAll(name, std::string("old ") + name);
}
void ExpectOldOutputs(std::initializer_list<const char*> names) {
  for (const char* name : names) EXPECT_TRUE(HoldsExactly(name, std::string("old ") + name));
}
#endif

TEST_F(FaultInjectionTest, HelpCompilerKeepsItsOldOutputs) {
  KIT_POSIX_ONLY("a file-size limit (setrlimit) stands for the full disk");
#if KIT_POSIX_HOST
  // Long topic names: the symbol unit is larger than the help file, so one
  // limit lets the help file through and stops the unit.
  std::string src;
  for (int i = 0; i < 3000; ++i)
    src += ".TOPIC " + std::string(30, 'T') + std::to_string(i) +
           "\r\nwords {see:" + std::string(30, 'T') + "0}\r\n.END\r\n";
  WriteAll("w.txt", src);
  ASSERT_EQ(RunBinary("QUILL", {"w"}).code, 0);
  std::string hlp = ReadAll("w.HLP"), pas = ReadAll("w.PAS");
  ASSERT_GT(hlp.size(), 65536u);  // written in more than one piece
  ASSERT_GT(pas.size(), hlp.size());
  for (long limit : LimitsAround({hlp.size(), pas.size()})) {
    SCOPED_TRACE(testing::Message() << "limit " << limit);
    PutOldOutputs({"w.HLP", "w.PAS"});
    RunResult r = RunBinaryWithFileLimit("QUILL", {"w"}, "", limit);
    const std::string compiled = kQuillBanner + "Reading objects...done.\r\nCompiling...";
    if (static_cast<size_t>(limit) < hlp.size()) {
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, compiled + "\aCannot write output\r\n");
      ExpectOldOutputs({"w.HLP", "w.PAS"});
    } else if (static_cast<size_t>(limit) < pas.size()) {
      // The help file was complete, but the two replace the old ones together.
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, compiled +
                           "done.\r\nCreating symbol file...\aCannot create symbol file "
                           "w.PAS\r\n");
      ExpectOldOutputs({"w.HLP", "w.PAS"});
    } else {
      EXPECT_EQ(r.code, 0) << r.out;
      EXPECT_TRUE(HoldsExactly("w.HLP", hlp));
      EXPECT_TRUE(HoldsExactly("w.PAS", pas));
    }
    ExpectNoTemporaryFiles();
  }
#endif
}

TEST_F(FaultInjectionTest, LanguageCompilerKeepsItsOldOutputs) {
  KIT_POSIX_ONLY("a file-size limit (setrlimit) stands for the full disk");
#if KIT_POSIX_HOST
  std::string src;
  for (int i = 0; i < 3000; ++i) src += "Message" + std::to_string(i) + ",some text\r\n";
  WriteAll("m.txt", src);
  ASSERT_EQ(RunBinary("PHRAC", {"m.txt", "m.lan", "m.pas"}).code, 0);
  std::string lan = ReadAll("m.lan"), pas = ReadAll("m.pas");
  for (long limit : LimitsAround({lan.size(), pas.size()})) {
    SCOPED_TRACE(testing::Message() << "limit " << limit);
    PutOldOutputs({"m.lan", "m.pas"});
    RunResult r = RunBinaryWithFileLimit("PHRAC", {"m.txt", "m.lan", "m.pas"}, "", limit);
    ExpectNoTemporaryFiles();
    if (static_cast<size_t>(limit) >= std::max(lan.size(), pas.size())) {
      EXPECT_EQ(r.code, 0) << r.out;
      EXPECT_TRUE(HoldsExactly("m.lan", lan));
      EXPECT_TRUE(HoldsExactly("m.pas", pas));
      continue;
    }
    EXPECT_EQ(r.code, 1);
    ExpectOldOutputs({"m.lan", "m.pas"});
    // The message names a file that the limit stopped; a unit whose head
    // cannot be written stops the run before "compiling...".
    bool headStopped = r.out == kPhracBanner + "cannot write m.pas\r\n";
    bool lanStopped = r.out == kPhracBanner + "compiling...cannot write m.lan\r\n";
    bool pasStopped = headStopped || r.out == kPhracBanner + "compiling...cannot write m.pas\r\n";
    EXPECT_TRUE(lanStopped || pasStopped) << r.out;
    EXPECT_EQ(headStopped, static_cast<size_t>(limit) < pas.find("const\r\n\r\n") + 9);
    EXPECT_TRUE(!lanStopped || lan.size() > static_cast<size_t>(limit));
    EXPECT_TRUE(!pasStopped || pas.size() > static_cast<size_t>(limit));
  }
#endif
}

TEST_F(FaultInjectionTest, ImageConverterKeepsItsOldOutputs) {
  KIT_POSIX_ONLY("a file-size limit (setrlimit) stands for the full disk");
#if KIT_POSIX_HOST
  auto nibbles = [](int x, int y) { return (x + 3 * y) & 15; };
  WriteAll("a.bmp", bmp::Bitmap(16, 16, 4, nibbles));
  WriteAll("b.bmp", bmp::Bitmap(640, 480, 4, nibbles));
  ASSERT_EQ(RunBinary("PICVERT", {"*", "2"}).code, 0);
  std::string small = ReadAll("a.VIF"), big = ReadAll("b.VIF");
  for (long limit : LimitsAround({small.size(), big.size()})) {
    SCOPED_TRACE(testing::Message() << "limit " << limit);
    PutOldOutputs({"a.VIF", "b.VIF"});
    RunResult r = RunBinaryWithFileLimit("PICVERT", {"*", "2"}, "", limit);
    ExpectNoTemporaryFiles();
    if (static_cast<size_t>(limit) >= big.size()) {
      EXPECT_EQ(r.code, 0) << r.out;
      EXPECT_TRUE(HoldsExactly("a.VIF", small));
      EXPECT_TRUE(HoldsExactly("b.VIF", big));
      continue;
    }
    EXPECT_EQ(r.code, 1);
    // Each picture is either the old file or the whole new one, and the
    // console says which failed.
    std::string a = kPicvertBanner +
                    "VIF v2.0\r\nConverting : a.bmp ... sy=16\r\nbx=8\r\n"
                    "xsize=16\r\nysize=16\r\n";
    if (limit < 9) {  // the signature is written before the bitmap is read
      EXPECT_EQ(r.out,
                kPicvertBanner + "VIF v2.0\r\nConverting : a.bmp ... Unable to write file\r\n");
      ExpectOldOutputs({"a.VIF", "b.VIF"});
    } else if (static_cast<size_t>(limit) < small.size()) {
      EXPECT_EQ(r.out, a + "Unable to write file\r\n");
      ExpectOldOutputs({"a.VIF", "b.VIF"});
    } else {
      EXPECT_EQ(r.out, a + "Done.\r\nConverting : b.bmp ... sy=480\r\nbx=320\r\nxsize=640\r\n"
                           "ysize=480\r\nUnable to write file\r\n");
      EXPECT_TRUE(HoldsExactly("a.VIF", small));
      ExpectOldOutputs({"b.VIF"});
    }
  }
#endif
}

// Each compiler stopped by a signal in the middle of its work (held still
// there, so that the moment is certain) leaves its old outputs and no
// temporary file, and says "interrupted".
TEST_F(FaultInjectionTest, InterruptedCompilersKeepTheirOldOutputs) {
  KIT_POSIX_ONLY("the run is held (SIGSTOP) and interrupted by signals");
#if KIT_POSIX_HOST
  // Bodies long enough that the compile pass, while the temporary file
  // exists, takes several milliseconds.
  const std::string line = std::string(200, 'w') + "\r\n";
  std::string help;
  for (int i = 0; i < 16000; ++i)
    help += ".TOPIC T" + std::to_string(i) + "\r\n" + line + line + line + line + line + ".END\r\n";
  WriteAll("w.txt", help);
  std::string msgs;
  for (int i = 0; i < 200000; ++i) msgs += "Message" + std::to_string(i) + ",some text\r\n";
  WriteAll("m.txt", msgs);
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::initializer_list<const char*> outputs;
  };
  const Case cases[] = {
      {"QUILL", {"w"}, {"w.HLP", "w.PAS"}},
      {"PHRAC", {"m.txt", "m.lan", "m.pas"}, {"m.lan", "m.pas"}},
  };
  for (const Case& c : cases) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(c.program + " " + std::to_string(sig));
      PutOldOutputs(c.outputs);
      pid_t pid = StartBinary(c.program, c.args, "out.txt");
      // Stop it once it has begun to write a temporary file, then signal.
      bool writing = false;
      for (int i = 0; i < 20000 && !writing; ++i) {
        for (const auto& e : fs::directory_iterator("."))
          writing = writing || e.path().filename().string()[0] == '.';
        if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      kill(pid, SIGSTOP);
      kill(pid, sig);
      kill(pid, SIGCONT);
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(writing) << "the run ended before it was caught";
      ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal";
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_TRUE(ReadAll("out.txt").ends_with("interrupted\r\n")) << ReadAll("out.txt");
      ExpectOldOutputs(c.outputs);
      ExpectNoTemporaryFiles();
    }
  }
#endif
}

// A large file is being copied when the signal comes: the archive is cut back
// to where that entry began, and the entries before it stay.
TEST_F(FaultInjectionTest, InterruptedBuildLosesNothing) {
  KIT_POSIX_ONLY("the run is interrupted by signals mid-copy");
#if KIT_POSIX_HOST
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    fs::create_directories("t");
    WriteAll("t/a.txt", Mixed(5000, 4));
    WriteAll("t/big.bin", "");
    fs::resize_file("t/big.bin", 1500u << 20);  // sparse: 1.5 GB on paper
    WriteAll("t/c.txt", "never reached");
    fs::current_path("t");
    pid_t pid = StartBinary("vfsmake", {"../arc"}, "../out.txt");
    // Signal once the big file's copy is well under way.
    const size_t begun = 8 + 14 + 5 + 5000 + 14 + 7 + (1u << 20);
    for (int i = 0; i < 60000; ++i) {
      std::error_code ec;
      uintmax_t size = fs::file_size("../ARC.VFS", ec);
      if (!ec && size > begun) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    fs::current_path("..");
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string out = ReadAll("out.txt");
    EXPECT_NE(out.find("adding a.txt...0%  \b\b\b\bok  \r\nadding big.bin..."), std::string::npos)
        << out;
    EXPECT_TRUE(out.ends_with("\binterrupted\r\n")) << out;
    std::vector<ArchiveItem> left = CheckedEntries("ARC.VFS");
    const std::string first = Mixed(5000, 4);
    EXPECT_EQ(left, (std::vector<ArchiveItem>{{"a.txt", first, ReferenceCrc(first)}}));
    fs::remove_all("t");
    fs::remove("ARC.VFS");
  }
#endif
}
