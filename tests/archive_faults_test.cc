// The archive builder against what happens around it: runs killed at any
// moment and then appended to, archives cut short, two runs at once, files
// that change between the walk and the copy, directories it may not read,
// links out of the tree. Also the other tools' guards: an output that is an
// input, hostile names on the terminal, an endless input line. Every archive
// left behind is walked and checked entry by entry.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <thread>

#include "tests/e2e_util.h"
#include "tests/support/bmp_writer.h"
#include "tests/vfs_fixture.h"

namespace {

const std::string kMakeBanner = "Recursive VFS Creator Version 1.00a (c) 1997 KMT\r\n\r\n";

#if KIT_POSIX_HOST
uintmax_t SizeOf(const fs::path& p) {
  std::error_code ec;
  uintmax_t n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// Waits until the file has grown past size bytes (or about ten seconds).
void AwaitSize(const fs::path& p, uintmax_t size) {
  for (int i = 0; i < 10000 && SizeOf(p) <= size; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Starts vfsmake on the working directory's tree into ../ARC.VFS and holds
// it still (SIGSTOP) once the archive has grown past 1 MiB, in the middle of
// a large copy; its console goes to ../out.txt.
pid_t StartHeldMidCopy() {
  pid_t pid = StartBinary("vfsmake", {"../arc"}, "../out.txt");
  AwaitSize("../ARC.VFS", 1u << 20);
  kill(pid, SIGSTOP);
  return pid;
}
#endif

}  // namespace

class ArchiveFaultsTest : public TempDirTest {};

// Runs are killed at moments spread over a copy (SIGKILL leaves what it
// leaves; SIGHUP is taken and the entry cut off), then a second run appends
// another tree. Either it refuses clearly, or every entry of both runs is
// reachable and checked.
TEST_F(ArchiveFaultsTest, KilledRunsThenAppendedLoseNothing) {
  KIT_POSIX_ONLY("runs are killed and hung up by signals mid-copy");
#if KIT_POSIX_HOST
  WriteAll("one/a.txt", Mixed(3000, 1));
  WriteAll("one/b.bin", "");
  fs::resize_file("one/b.bin", 48u << 20);  // sparse, so each copy takes a while
  WriteAll("one/c.txt", Mixed(70000, 2));
  WriteAll("two/x.txt", Mixed(100, 3));
  WriteAll("two/y.txt", Mixed(140000, 4));
  const std::string a = Mixed(3000, 1), c = Mixed(70000, 2);
  int appended = 0, cut = 0, refused = 0;
  const int kRounds = 24;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    fs::remove("ARC.VFS");
    int sig = round % 3 == 2 ? SIGHUP : SIGKILL;
    fs::current_path("one");
    pid_t pid = StartBinary("vfsmake", {"../arc"}, "../out1.txt");
    // Moments from the start to well into the big file.
    uintmax_t at = round == 0 ? 0 : static_cast<uintmax_t>(round) * (2u << 20) - (1u << 20);
    if (at > 0) AwaitSize("../ARC.VFS", at);
    kill(pid, sig);
    int code = WaitBinary(pid);
    fs::current_path("../two");
    RunResult r = RunBinary("vfsmake", {"../arc"});
    fs::current_path("..");
    if (sig == SIGHUP) {
      EXPECT_TRUE(code == 1 || code == 0) << code;  // taken, never fatal
    }
    if (r.code != 0) {
      // A clear refusal: the first run was killed before the header was whole.
      EXPECT_LT(SizeOf("ARC.VFS"), 8u) << r.out;
      EXPECT_NE(r.out.find("file not found"), std::string::npos) << r.out;
      ++refused;
      continue;
    }
    ++appended;
    if (r.out.find("cut off unfinished entry ") != std::string::npos) ++cut;
    std::vector<ArchiveItem> items = CheckedEntries("ARC.VFS");
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[items.size() - 2].name, "x.txt");
    EXPECT_EQ(items.back().name, "y.txt");
    EXPECT_EQ(items.back().data, Mixed(140000, 4));
    // The first run's entries stand before them, complete, in walk order.
    std::vector<ArchiveItem> first(items.begin(), items.end() - 2);
    ASSERT_LE(first.size(), 3u);
    if (first.size() >= 1) {
      EXPECT_EQ(first[0].data, a);
    }
    if (first.size() >= 2) {
      EXPECT_EQ(first[1].data.size(), 48u << 20);
    }
    if (first.size() >= 3) {
      EXPECT_EQ(first[2].data, c);
    }
  }
  EXPECT_EQ(appended + refused, kRounds);
  EXPECT_GT(cut, 0);  // some runs were killed inside an entry
  std::printf(
      "kill-and-append: %d rounds, %d appended (%d after cutting an unfinished entry), "
      "%d refused\n",
      kRounds, appended, cut, refused);
#endif
}

// Signals that come while the run cuts back and exits change nothing: the
// exit is always the documented one.
TEST_F(ArchiveFaultsTest, FurtherSignalsWaitForTheExit) {
  KIT_POSIX_ONLY("the run is interrupted by signals");
#if KIT_POSIX_HOST
  WriteAll("t/a.txt", "a");
  WriteAll("t/big.bin", "");
  fs::resize_file("t/big.bin", 64u << 20);
  fs::current_path("t");
  pid_t pid = StartBinary("vfsmake", {"../arc"}, "../out.txt");
  AwaitSize("../ARC.VFS", 1u << 20);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGTERM}) kill(pid, sig);
  fs::current_path("..");
  EXPECT_EQ(WaitBinary(pid), 1);
  EXPECT_TRUE(ReadAll("out.txt").ends_with("interrupted\r\n"));
  EXPECT_EQ(CheckedEntries("ARC.VFS").size(), 1u);
#endif
}

TEST_F(ArchiveFaultsTest, DamagedArchivesAreNeverAppendedTo) {
  const uint16_t kTime = 0x6000, kDate = 0x5A21;  // 12:00:00, 2025-01-01
  std::string a = EntryBytes("a.txt", "abc", 3, 0, 0, ReferenceCrc("abc"));
  std::string b = EntryBytes("b.txt", "bbbb", 4, 0, 0, ReferenceCrc("bbbb"));
  struct Case {
    std::string bytes, message;
  };
  const Case cases[] = {
      {kVfsHeader + a + b.substr(0, b.size() - 1), "archive damaged after a.txt"},
      {kVfsHeader + a + b.substr(0, 10), "archive damaged after a.txt"},
      {kVfsHeader + b.substr(0, 20), "archive damaged after header"},
      // An entry of size 0 and check 0 with complete entries behind it was
      // not left by a killed run: it is not cut.
      {kVfsHeader + EntryBytes("u.txt", "", 0, 0, 0, 0) + a, "archive damaged after header"},
      // A zeroed head between entries, or a file of a header and zeros, is
      // no killed run's: a killed run leaves a name and a time.
      {kVfsHeader + a + std::string(kEntryHeadSize, '\0') + b, "archive damaged after a.txt"},
      {kVfsHeader + std::string(4096, '\0'), "archive damaged after header"},
      {kVfsHeader + a + EntryBytes("b.txt", "data", 0, kTime, 0, 0), "archive damaged after a.txt"},
      {kVfsHeader + a + EntryBytes("b\x01.txt", "data", 0, kTime, kDate, 0),
       "archive damaged after a.txt"},
  };
  WriteAll("t/new.txt", "n");
  fs::current_path("t");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    WriteAll("../ARC.VFS", c.bytes);
    RunResult r = RunBinary("vfsmake", {"../arc"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, kMakeBanner + "init vfs..." + c.message + "\r\n");
    EXPECT_EQ(ReadAll("../ARC.VFS"), c.bytes);
  }
  // An unfinished last entry is cut off, and the run goes on.
  std::string unfinished = EntryBytes("b.txt", "partial data", 0, kTime, kDate, 0);
  WriteAll("../ARC.VFS", kVfsHeader + a + unfinished);
  RunResult r = RunBinary("vfsmake", {"../arc"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, kMakeBanner + "init vfs...ok  \r\ncut off unfinished entry b.txt, " +
                       std::to_string(unfinished.size()) + " bytes\r\nadding new.txt...0%  " +
                       "\b\b\b\bok  \r\n\r\nKMT Operation complete\r\n");
  EXPECT_EQ(CheckedEntries("../ARC.VFS"),
            (std::vector<ArchiveItem>{{"a.txt", "abc", ReferenceCrc("abc")},
                                      {"new.txt", "n", ReferenceCrc("n")}}));
}

// The first run is held still in the middle of a copy while the others try:
// an append, a lister and a fresh archive (--new, which takes the lock an
// append takes) are all refused, and the first run's entries stay.
TEST_F(ArchiveFaultsTest, OneWriterAtATime) {
  KIT_POSIX_ONLY("the first run is held still (SIGSTOP) mid-copy");
#if KIT_POSIX_HOST
  WriteAll("t/a.txt", "a");
  WriteAll("t/big.bin", "");
  fs::resize_file("t/big.bin", 64u << 20);
  WriteAll("u/b.txt", "b");
  fs::current_path("t");
  pid_t pid = StartHeldMidCopy();
  fs::current_path("../u");
  RunResult second = RunBinary("vfsmake", {"../arc"});
  RunResult lister = RunBinary("vfsdump", {"../ARC.VFS"});
  RunResult fresh = RunBinary("vfsmake", {"../arc", "--new"});
  fs::current_path("..");
  kill(pid, SIGCONT);
  EXPECT_EQ(WaitBinary(pid), 0);
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.out, kMakeBanner + "init vfs...archive in use\r\n");
  EXPECT_EQ(fresh.code, 1);
  EXPECT_TRUE(fresh.out.ends_with("archive in use\r\n")) << fresh.out;
  EXPECT_EQ(lister.code, 1);
  EXPECT_TRUE(lister.out.ends_with("archive in use\r\n")) << lister.out;
  std::vector<ArchiveItem> items = CheckedEntries("ARC.VFS");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].data.size(), 64u << 20);
#endif
}

// --new on an executable with an archive behind its image replaces the
// archive and keeps the image; data behind an image that is no archive is
// never dropped.
TEST_F(ArchiveFaultsTest, AFreshArchiveKeepsTheExecutablesImage) {
  std::string image = "MZ" + std::string("\x20\0\x01\0", 4) + std::string(26, 'i');
  std::string a = EntryBytes("old.txt", "old", 3, 0, 0, ReferenceCrc("old"));
  WriteAll("GAME.EXE", image + kVfsHeader + a);
  WriteAll("t/new.txt", "new");
  fs::current_path("t");
  RunResult r = RunBinary("vfsmake", {"../game.exe", "--new"});
  fs::current_path("..");
  EXPECT_EQ(r.code, 0) << r.out;
  std::string made = ReadAll("GAME.EXE");
  EXPECT_EQ(made.substr(0, image.size()), image);
  EXPECT_EQ(made.substr(image.size(), 8), kVfsHeader);
  RunResult listed = RunBinary("kmt", {"ls", "GAME.EXE"});
  EXPECT_EQ(listed.out, "new.txt\n");
  WriteAll("PLAIN.EXE", image + "overlay data");
  fs::current_path("t");
  r = RunBinary("vfsmake", {"../plain.exe", "--new"});
  fs::current_path("..");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(ReadAll("PLAIN.EXE"), image + "overlay data");
}

TEST_F(ArchiveFaultsTest, TheOpenedFileSizeCounts) {
  KIT_POSIX_ONLY("the run is held still (SIGSTOP) while the file changes");
#if KIT_POSIX_HOST
  // b.txt passes 2 GiB while a.bin is being copied, after the walk saw it small.
  WriteAll("t/a.bin", "");
  fs::resize_file("t/a.bin", 64u << 20);
  WriteAll("t/b.txt", "small");
  fs::current_path("t");
  pid_t pid = StartHeldMidCopy();
  fs::resize_file("b.txt", (1ull << 31) + 5);
  kill(pid, SIGCONT);
  fs::current_path("..");
  EXPECT_EQ(WaitBinary(pid), 1);
  EXPECT_TRUE(ReadAll("out.txt").ends_with("adding b.txt...file too large: b.txt\r\n"));
  std::vector<ArchiveItem> items = CheckedEntries("ARC.VFS");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "a.bin");
#endif
}

TEST_F(ArchiveFaultsTest, AnUnreadableDirectoryStopsTheRun) {
  KIT_POSIX_ONLY("an unreadable directory needs POSIX permissions and an unprivileged user");
#if KIT_POSIX_HOST
  WriteAll("t/a.txt", "a");
  WriteAll("t/locked/secret.txt", "s");
  fs::permissions("t/locked", fs::perms::all, fs::perm_options::remove);
  // Root reads every directory: the run is made as an unprivileged user.
  int uid = geteuid() == 0 ? 65534 : -1;
  if (uid >= 0) {
    fs::permissions(dir_, fs::perms::all, fs::perm_options::add);
    fs::permissions("t", fs::perms::all, fs::perm_options::add);
  }
  fs::current_path("t");
  int code = WaitBinary(StartBinary("vfsmake", {"../arc"}, "../out.txt", uid));
  fs::current_path("..");
  ASSERT_NE(code, 126) << "could not become an unprivileged user";
  if (code == 127)
    GTEST_SKIP() << "the unprivileged user cannot enter the system's temporary directory";
  EXPECT_EQ(code, 1);
  EXPECT_EQ(ReadAll("out.txt"), kMakeBanner + "init vfs...cannot read directory locked\\\r\n");
  EXPECT_FALSE(fs::exists("ARC.VFS"));
#endif
}

TEST_F(ArchiveFaultsTest, TheWalkStaysBelowTheWorkingDirectory) {
  KIT_POSIX_ONLY("directory symbolic links out of the tree");
#if KIT_POSIX_HOST
  WriteAll("outside.txt", "never");
  WriteAll("t/a.txt", "a");
  WriteAll("t/sub/b.txt", "b");
  fs::create_directory_symlink("../..", "t/sub/parent");  // the directory above the tree
  fs::create_directory_symlink("/", "t/root");
  fs::current_path("t");
  RunResult r = RunBinary("vfsmake", {"../arc"});
  fs::current_path("..");
  EXPECT_EQ(r.code, 0) << r.out;
  std::vector<std::string> names;
  for (const ArchiveItem& item : CheckedEntries("ARC.VFS")) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub\\b.txt"}));
#endif
}

TEST_F(ArchiveFaultsTest, AnOutputNeverReplacesAnInput) {
  const std::string messages = "Hi,Hello\r\n";
  WriteAll("msgs.txt", messages);
  RunResult r = RunBinary("PHRAC", {"msgs.txt", "msgs.txt", "unit"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.out.ends_with("cannot write msgs.txt: same file as msgs.txt\r\n")) << r.out;
  EXPECT_EQ(ReadAll("msgs.txt"), messages);
  r = RunBinary("PHRAC", {"msgs.txt", "out", "MSGS.TXT"});  // another spelling of the source
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(ReadAll("msgs.txt"), messages);
  EXPECT_FALSE(fs::exists("out.LAN"));

  const std::string help = CrLf({".TOPIC Main", "Hello", ".END"});
  WriteAll("help.hlp", help);
  r = RunBinary("QUILL", {"help.hlp"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(
      r.out.ends_with("Compiling...\aCannot write output help.HLP: same file as help.hlp\r\n"))
      << r.out;
  EXPECT_EQ(ReadAll("help.hlp"), help);
  WriteAll("h.pas", help);  // the unit would be the source
  r = RunBinary("QUILL", {"h.pas"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.out.ends_with("\aCannot create symbol file h.PAS: same file as h.pas\r\n"))
      << r.out;
  EXPECT_EQ(ReadAll("h.pas"), help);

  const std::string bitmap = bmp::Bitmap(
      2, 2, 4, [](int x, int) { return x; }, false, 16);
  // The VIF's name matched without regard to case, and the VIF's own name as
  // a second link to its bitmap.
  struct SameFile {
    std::string bitmapName, vifName;
    bool link;
  };
  for (const SameFile& c :
       {SameFile{"logo.vif", "logo.VIF", false}, {"pic.bmp", "pic.VIF", true}}) {
    if (c.link && !KIT_POSIX_HOST) continue;
    WriteAll(c.bitmapName, bitmap);
    if (c.link) fs::create_hard_link(c.bitmapName, c.vifName);
    r = RunBinary("PICVERT", {c.bitmapName, "2"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.ends_with("Unable to write file\r\n" + c.vifName +
                                ": same file as the bitmap " + c.bitmapName + "\r\n"))
        << r.out;
    EXPECT_EQ(ReadAll(c.bitmapName), bitmap);
  }
}

TEST_F(ArchiveFaultsTest, HostileNamesStayOnOneLine) {
  uint16_t time = (14 << 11) | (30 << 5), date = (17 << 9) | (3 << 5) | 5;
  WriteAll("H.VFS", kVfsHeader + EntryBytes("a\x1b[2J.t\nx", "z", 1, time, date, 0x12345678));
  RunResult r = RunBinary("vfsdump", {"H.VFS"});
  EXPECT_EQ(r.code, 0) << r.out;
  std::string row = "A?[2J.T?X";
  row.resize(30, ' ');
  row += "       1  05/03/97 14:30  12345678\r\n";
  EXPECT_TRUE(r.out.ends_with(row)) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST_F(ArchiveFaultsTest, SignatureToolReadsALongLineInBoundedMemory) {
  KIT_POSIX_ONLY("the child's peak memory comes from wait4");
#if KIT_POSIX_HOST
  WriteAll("line", "VFS*");
  fs::resize_file("line", 100u << 20);  // "VFS*" and 100 MB of NUL, no line end
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("line", O_RDONLY);
    int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    execl(KitBinary("sighex").c_str(), "sighex", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadAll("out.txt"), "Enter chars (* for EOF) : 1A534656\r\n");
  EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "kilobytes";  // far below the line's 100 MB
#endif
}
