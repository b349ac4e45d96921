// Outputs replaced safely where other users and other runs share the
// directory: the staged file cannot be swapped for a link while a tool
// writes it, a replaced output keeps its mode, owner and links, two runs on
// one pair never mix it, killed runs' temporary files go, and archives of
// millions of entries cost what the directory keeps.
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "tests/e2e_util.h"
#include "tests/support/bmp_writer.h"
#include "tests/vfs_fixture.h"

#if KIT_POSIX_HOST
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KIT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIT_SANITIZED 1
#endif
#endif
#ifndef KIT_SANITIZED
#define KIT_SANITIZED 0
#endif

class SafeOutputsTest : public TempDirTest {};

#if KIT_POSIX_HOST

namespace {

struct Step {
  std::string program;
  std::vector<std::string> args;
};

int RunQuietly(const Step& step, long memoryLimit = -1, std::string* err = nullptr) {
  fs::path io = MakeScratchDirectory("kitio_");
  ChildProcess child;
  child.argv = KitCommand(step.program, step.args);
  child.errors = (io / "err").string();
  child.memoryLimit = memoryLimit;
  int code = RunProcess(child);
  if (err) *err = ReadAll(io / "err");
  fs::remove_all(io);
  return code;
}

// The two files of a pair as they stand.
struct Pair {
  std::string first, second;
  bool operator==(const Pair&) const = default;
};
Pair ReadPair(const std::string& first, const std::string& second) {
  return {ReadAll(first), ReadAll(second)};
}

// Rounds of two runs at once on one pair of outputs: how many left a pair
// that is neither the one run's (a) nor the other's (b).
int MixedRounds(const Step& one, const Step& other, const std::string& first,
                const std::string& second, const Pair& a, const Pair& b) {
  int mixed = 0;
  for (int round = 0; round < 40; ++round) {
    pid_t p = StartBinary(one.program, one.args, "out-one.txt");
    pid_t q = StartBinary(other.program, other.args, "out-other.txt");
    WaitBinary(p);
    WaitBinary(q);
    Pair now = ReadPair(first, second);
    if (!(now == a) && !(now == b)) ++mixed;
  }
  return mixed;
}

// A process id that names no process.
// Another program in dir that swaps each temporary file it sees (a hidden
// name ending in ".tmp"), over and over, until stopped: swap says whether a
// swap took.
class TemporaryRacer {
 public:
  TemporaryRacer(fs::path dir, std::function<bool(const fs::path&)> swap)
      : thread_([this, dir = std::move(dir), swap = std::move(swap)] {
          while (!stop_) {
            std::error_code ec;
            for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::end(it);
                 it.increment(ec)) {
              std::string name = it->path().filename().string();
              if (name[0] == '.' && name.ends_with(".tmp") && swap(it->path())) ++swaps_;
            }
          }
        }) {}
  ~TemporaryRacer() { Stop(); }
  // Stops it; the swaps that took.
  int Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return swaps_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> swaps_{0};
  std::thread thread_;
};

pid_t DeadProcess() {
  for (pid_t pid = 4000000; pid > 1000; --pid)
    if (kill(pid, 0) != 0 && errno == ESRCH) return pid;
  return -1;
}

}  // namespace

// Another writer in the directory swaps every temporary file it sees for a
// link to a file outside; the tools write through the file they made, so
// the file outside never changes.
TEST_F(SafeOutputsTest, ATemporaryFileSwappedForALinkWritesNothingOutside) {
  fs::create_directories("work");
  WriteAll("victim", "untouched");
  WriteAll("work/h.txt", CrLf({".TOPIC A", std::string(2000, 'x'), ".END"}));
  WriteAll("work/m.txt", std::string("A,") + std::string(200, 'y') + "\r\n");
  WriteAll("work/p.bmp", bmp::Bitmap(64, 64, 4, [](int x, int) { return x % 16; }));
  // Absolute names: the test moves into the directory while the racer runs.
  const fs::path work = fs::absolute("work"), victim = fs::absolute("victim");
  TemporaryRacer racer(work, [&](const fs::path& temp) {
    std::error_code ec;
    fs::create_symlink(victim, work / "link", ec);
    bool swapped = !ec && ::rename((work / "link").c_str(), temp.c_str()) == 0;
    fs::remove(work / "link", ec);
    return swapped;
  });
  const Step steps[] = {{"QUILL", {"h"}}, {"PHRAC", {"m.txt", "m", "u"}}, {"PICVERT", {"p", "2"}}};
  fs::current_path("work");
  for (int round = 0; round < 150; ++round)
    for (const Step& step : steps) RunQuietly(step);
  fs::current_path("..");
  int swaps = racer.Stop();
  EXPECT_GT(swaps, 0);
  EXPECT_EQ(ReadAll("victim"), "untouched") << swaps << " temporary files swapped";
}

// In a directory other users may rename files in, another program exchanges
// every temporary file it sees with a file of its own (an atomic exchange,
// so the look before the rename passes). Each run either replaces its
// outputs or leaves the old ones, and says so truly: no output is ever
// lost. The sources never change, so a replaced output has the old bytes.
TEST_F(SafeOutputsTest, AnExchangedTemporaryFileNeverCostsTheOldOutput) {
#ifdef RENAME_EXCHANGE
  fs::create_directories("work");
  ASSERT_EQ(chmod("work", 0777), 0);  // others may rename here
  WriteAll("work/x", "x");
  WriteAll("work/y", "y");
  if (renameat2(AT_FDCWD, "work/x", AT_FDCWD, "work/y", RENAME_EXCHANGE) != 0)
    GTEST_SKIP() << "this file system exchanges no names (" << std::strerror(errno) << ")";
  fs::remove("work/x");
  fs::remove("work/y");
  WriteAll("work/h.txt", CrLf({".TOPIC A", std::string(2000, 'x'), ".END"}));
  WriteAll("work/m.txt", std::string("A,") + std::string(200, 'y') + "\r\n");
  WriteAll("work/p.bmp", bmp::Bitmap(64, 64, 4, [](int x, int) { return x % 16; }));
  const Step steps[] = {{"QUILL", {"h"}}, {"PHRAC", {"m.txt", "m", "u"}}, {"PICVERT", {"p", "2"}}};
  const char* outputs[] = {"h.HLP", "h.PAS", "m.LAN", "u.PAS", "p.VIF"};
  fs::current_path("work");
  for (const Step& step : steps) ASSERT_EQ(RunQuietly(step), 0);
  std::map<std::string, std::string> before;
  for (const char* out : outputs) before[out] = ReadAll(out);
  WriteAll("decoy", "decoy");
  const fs::path work = fs::current_path();
  TemporaryRacer racer(work, [&](const fs::path& temp) {
    return renameat2(AT_FDCWD, (work / "decoy").c_str(), AT_FDCWD, temp.c_str(), RENAME_EXCHANGE) ==
           0;
  });
  int refused = 0;
  bool intact = true;
  for (int round = 0; round < 100 && intact; ++round) {
    for (const Step& step : steps) {
      std::string err;
      if (RunQuietly(step, -1, &err) != 0) {
        ++refused;
        EXPECT_NE(err.find("another program replaced"), std::string::npos) << err;
      }
      for (const char* out : outputs) {
        bool same = fs::exists(out) && ReadAll(out) == before[out];
        EXPECT_TRUE(same) << out << " lost or changed in round " << round << " of " << step.program
                          << ": " << err;
        intact = intact && same;
      }
    }
  }
  int swaps = racer.Stop();
  fs::current_path("..");
  EXPECT_GT(swaps, 0);
  RecordProperty("refused", refused);
#else
  GTEST_SKIP() << "no atomic exchange of names on this system";
#endif
}

TEST_F(SafeOutputsTest, AReplacedOutputKeepsItsModeOwnerAndLink) {
  WriteAll("m.txt", "Hi,Hello\r\n");
  WriteAll("m.LAN", "old");
  fs::permissions("m.LAN", fs::perms::owner_read | fs::perms::owner_write);
  bool root = geteuid() == 0;
  if (root) ASSERT_EQ(chown("m.LAN", 1234, 1234), 0);
  WriteAll("real/u.PAS", "old unit");
  fs::create_symlink("real/u.PAS", "u.PAS");
  // The same for outputs named from search results (a picture's VIF file).
  auto pixels = [](int x, int) { return x % 16; };
  WriteAll("p.bmp", bmp::Bitmap(16, 16, 4, pixels));
  WriteAll("q.bmp", bmp::Bitmap(16, 16, 4, pixels));
  WriteAll("p.VIF", "old");
  fs::permissions("p.VIF", fs::perms::owner_read | fs::perms::owner_write);
  if (root) ASSERT_EQ(chown("p.VIF", 1234, 1234), 0);
  WriteAll("real/q.VIF", "old picture");
  fs::create_symlink("real/q.VIF", "q.VIF");
  mode_t old = umask(027);
  int code = RunQuietly({"PHRAC", {"m.txt", "m", "u"}});
  int pictures = RunQuietly({"PICVERT", {"*", "2"}});
  ASSERT_EQ(RunQuietly({"PHRAC", {"m.txt", "fresh", "fresh"}}), 0);
  umask(old);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(pictures, 0);
  struct stat st {};
  for (const char* replaced : {"m.LAN", "p.VIF"}) {
    SCOPED_TRACE(replaced);
    ASSERT_EQ(stat(replaced, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root) {
      EXPECT_EQ(st.st_uid, 1234u);
      EXPECT_EQ(st.st_gid, 1234u);
    }
  }
  EXPECT_TRUE(ReadAll("p.VIF").starts_with("VIF2.0"));
  EXPECT_TRUE(fs::is_symlink("q.VIF"));
  EXPECT_TRUE(ReadAll("real/q.VIF").starts_with("VIF2.0"));
  EXPECT_NE(ReadAll("m.LAN"), "old");
  EXPECT_TRUE(fs::is_symlink("u.PAS"));
  EXPECT_TRUE(ReadAll("real/u.PAS").starts_with("{ Generated by PHRAC. Do not edit. }"));
  // A new output gets what the umask gives.
  ASSERT_EQ(stat("fresh.LAN", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// An output in a directory the tool may not write, though the file itself
// may be written: the run says so, and the file stays as it was.
// A replaced output keeps its access list (with its mask: group read stays
// read) and extended attributes; a set-user-ID or set-group-ID bit is never
// carried to the new file.
TEST_F(SafeOutputsTest, AReplacedOutputKeepsItsAccessListButNoSetIdBits) {
  WriteAll("m.txt", "Hi,Hello\r\n");
  WriteAll("m.LAN", "old");
  ASSERT_EQ(chmod("m.LAN", 0640), 0);
  // An access list: the owner rw, user 12345 r, the group r, mask r, others none.
  auto entry = [](uint16_t tag, uint16_t perm, uint32_t id) {
    std::string e(8, '\0');
    std::memcpy(&e[0], &tag, 2);
    std::memcpy(&e[2], &perm, 2);
    std::memcpy(&e[4], &id, 4);
    return e;
  };
  uint32_t version = 2;
  std::string acl(reinterpret_cast<char*>(&version), 4);
  acl += entry(0x01, 6, 0xFFFFFFFF) + entry(0x02, 4, 12345) + entry(0x04, 4, 0xFFFFFFFF) +
         entry(0x10, 4, 0xFFFFFFFF) + entry(0x20, 0, 0xFFFFFFFF);
  bool acls = setxattr("m.LAN", "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  bool user = setxattr("m.LAN", "user.kit.note", "kept", 4, 0) == 0;
  WriteAll("u.PAS", "old unit");
  ASSERT_EQ(chmod("u.PAS", 06755), 0);
  ASSERT_EQ(RunQuietly({"PHRAC", {"m.txt", "m", "u"}}), 0);
  struct stat st {};
  ASSERT_EQ(stat("u.PAS", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat("m.LAN", &st), 0);
  EXPECT_NE(ReadAll("m.LAN"), "old");
  if (acls) {
    char back[256];
    ssize_t n = getxattr("m.LAN", "system.posix_acl_access", back, sizeof back);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(back, static_cast<size_t>(n)), acl);
    EXPECT_EQ(st.st_mode & 0070, 0040u);  // the mask's read, not the group's rw
  }
  if (user) {
    char back[16];
    ssize_t n = getxattr("m.LAN", "user.kit.note", back, sizeof back);
    EXPECT_EQ(std::string(back, static_cast<size_t>(std::max<ssize_t>(n, 0))), "kept");
  }
  if (!acls && !user) GTEST_SKIP() << "this file system keeps no extended attributes";
}

TEST_F(SafeOutputsTest, ADirectoryThatCannotBeWrittenIsSaidSo) {
  WriteAll("m.txt", "Hi,Hello\r\n");
  WriteAll("locked/m.LAN", "old");
  int uid = -1;
  if (geteuid() == 0) {
    uid = 65534;  // root writes every directory: the run is made as another user
    ASSERT_EQ(chown("locked/m.LAN", 65534, 65534), 0);
    fs::permissions(dir_, fs::perms::all, fs::perm_options::add);
  }
  fs::permissions("locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
  fs::permissions("m.txt", fs::perms::all, fs::perm_options::add);
  ChildProcess child;
  child.argv = KitCommand("PHRAC", {"m.txt", "locked/m", "u"});
  child.errors = "err.txt";
  child.uid = uid;
  int code = RunProcess(child);
  if (code == 127) GTEST_SKIP() << "the unprivileged user cannot reach the temporary directory";
  EXPECT_EQ(code, 1);
  EXPECT_NE(ReadAll("err.txt").find("cannot create locked/m.LAN: the directory cannot be written"),
            std::string::npos)
      << ReadAll("err.txt");
  EXPECT_EQ(ReadAll("locked/m.LAN"), "old");
}

// Two runs of the same pair at once: afterwards the language file and the
// unit are both the one run's or both the other's.
TEST_F(SafeOutputsTest, TwoRunsOnOnePairNeverMixIt) {
  std::string a, b;
  for (int i = 0; i < 3000; ++i) {
    a += "NameA" + std::to_string(i) + ",alpha\r\n";
    b += "NameB" + std::to_string(i) + ",beta\r\n";
  }
  WriteAll("a.txt", a);
  WriteAll("b.txt", b);
  ASSERT_EQ(RunQuietly({"PHRAC", {"a.txt", "ra", "ua"}}), 0);
  ASSERT_EQ(RunQuietly({"PHRAC", {"b.txt", "rb", "ub"}}), 0);
  std::string lanA = ReadAll("ra.LAN"), lanB = ReadAll("rb.LAN");
  std::string pasA = ReadAll("ua.PAS"), pasB = ReadAll("ub.PAS");
  // The units name themselves: the same unit name for both runs.
  auto unitOf = [](std::string pas, const std::string& from) {
    size_t at = pas.find("unit " + from + ";");
    return pas.replace(at, 5 + from.size(), "unit u");
  };
  pasA = unitOf(pasA, "ua");
  pasB = unitOf(pasB, "ub");
  EXPECT_EQ(MixedRounds({"PHRAC", {"a.txt", "m", "u"}}, {"PHRAC", {"b.txt", "m", "u"}}, "m.LAN",
                        "u.PAS", {lanA, pasA}, {lanB, pasB}),
            0);
  // The help compiler's pair too: two sources of one name into one folder.
  std::string ha, hb;
  for (int i = 0; i < 2000; ++i) {
    ha += ".TOPIC A" + std::to_string(i) + "\r\nalpha\r\n.END\r\n";
    hb += ".TOPIC B" + std::to_string(i) + "\r\nbeta\r\n.END\r\n";
  }
  WriteAll("a/h.txt", ha);
  WriteAll("b/h.txt", hb);
  fs::create_directories("out");
  ASSERT_EQ(RunQuietly({"QUILL", {"a/h", "/o:out"}}), 0);
  Pair helpA = ReadPair("out/h.HLP", "out/h.PAS");
  ASSERT_EQ(RunQuietly({"QUILL", {"b/h", "/o:out"}}), 0);
  Pair helpB = ReadPair("out/h.HLP", "out/h.PAS");
  EXPECT_EQ(MixedRounds({"QUILL", {"a/h", "/o:out"}}, {"QUILL", {"b/h", "/o:out"}}, "out/h.HLP",
                        "out/h.PAS", helpA, helpB),
            0);
}

// A killed run's temporary file goes with the next run of the same output,
// and nothing else does: not a look-alike name, not one made for another
// output, not another user's, not one a live run holds (whatever its
// process id says: a run in another process namespace shows an id that
// names no process here). Names taken in advance never stop a run.
TEST_F(SafeOutputsTest, OnlyKilledRunsTemporaryFilesOfTheSameOutputGo) {
  pid_t dead = DeadProcess();
  ASSERT_GT(dead, 0);
  std::string d = std::to_string(dead);
  WriteAll("m.txt", "Hi,Hello\r\n");
  std::string stale = ".m.LAN." + d + "-0.tmp";
  WriteAll(stale, std::string(100000, 's'));
  const std::vector<std::string> kept = {
      ".report.2024-12.tmp",     // a user's own file of that form
      ".notes." + d + "-1.tmp",  // made for another output
      ".m.PAS.tmp",              // not of the form
      ".m.LAN." + d + "-5.tmp",  // held by a live run (below)
  };
  for (const std::string& name : kept) WriteAll(name, "keep");
  int held = open((".m.LAN." + d + "-5.tmp").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // Another user's file of the same form stays too (as root, who may remove it).
  std::string foreign = ".m.LAN." + d + "-7.tmp";
  bool root = geteuid() == 0;
  if (root) {
    WriteAll(foreign, "theirs");
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  }
  // The names the next run would take first, made in advance.
  for (int pid = getpid() + 1; pid < getpid() + 9; ++pid)
    for (int n = 0; n < 100; ++n)
      WriteAll(".u.PAS." + std::to_string(pid) + "-" + std::to_string(n) + ".tmp", "taken");
  std::string err;
  ASSERT_EQ(RunQuietly({"PHRAC", {"m.txt", "m", "u"}}, -1, &err), 0) << err;
  close(held);
  EXPECT_FALSE(fs::exists(stale));
  for (const std::string& name : kept) EXPECT_EQ(ReadAll(name), "keep") << name;
  if (root) EXPECT_EQ(ReadAll(foreign), "theirs");
  // An archive takes every file of the tree, hidden ones of that form too.
  WriteAll("t/a.txt", "a");
  WriteAll("t/.b.txt." + d + "-3.tmp", "half a file");
  fs::current_path("t");
  ASSERT_EQ(RunQuietly({"vfsmake", {"../arc"}}), 0);
  fs::current_path("..");
  std::vector<std::string> names;
  for (const ArchiveItem& item : CheckedEntries("ARC.VFS")) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{".b.txt." + d + "-3.tmp", "a.txt"}));
}

// A run in another process namespace (a container sharing the folder) sees
// no process of this one: a live run's temporary file stays all the same.
TEST_F(SafeOutputsTest, ARunInAnotherProcessNamespaceLeavesALiveRunsFilesAlone) {
  if (std::system("unshare -p -f -r true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no process namespace can be made here (unshare -p -f -r)";
  WriteAll("m.txt", "Hi,Hello\r\n");
  // A live run here: a PHRAC stopped while it writes, its temporary file
  // held; its id names no process in the new namespace.
  std::string live = ".m.LAN." + std::to_string(DeadProcess()) + "-0.tmp";
  WriteAll(live, "a live run's bytes");
  int held = open(live.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::string phrac = KitCommand("PHRAC", {})[0];
  std::string command = "unshare -p -f -r '" + phrac + "' m.txt m u >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  close(held);
  EXPECT_EQ(ReadAll(live), "a live run's bytes");
}

// A name holding control characters reaches standard error as the listings
// show it: '?' for each, so a diagnostic stays one line and moves no
// terminal.
TEST_F(SafeOutputsTest, DiagnosticsShowControlCharactersAsQuestionMarks) {
  WriteAll("t/a\x1b[2Jb.txt", "x");
  fs::current_path("t");
  std::string err;
  EXPECT_EQ(RunQuietly({"vfsmake", {"../arc"}}, -1, &err), 1);
  fs::current_path("..");
  EXPECT_EQ(err, "vfsmake: error: bad name: a?[2jb.txt\n");
}

// An archive of many empty entries: the directory keeps 16,380 names, and
// what the tools keep does not grow past that. The duplicate check still
// covers every entry.
TEST_F(SafeOutputsTest, ManyEntriesCostWhatTheDirectoryKeeps) {
  if (KIT_SANITIZED) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
  const int count = 300000;
  std::string archive = kVfsHeader;
  archive.reserve(static_cast<size_t>(count) * 32);
  uint32_t empty = ReferenceCrc("");
  char name[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "e%07d.txt", i);
    archive += EntryBytes(name, "", 0, 0, 0x5A21, empty);
  }
  WriteAll("MANY.VFS", archive);
  const long limit = 32L << 20;  // keeping every entry would take about 60 MB
  std::string err;
  EXPECT_EQ(RunQuietly({"vfsdump", {"MANY.VFS"}}, limit, &err), 0) << err;
  EXPECT_EQ(RunQuietly({"kmt", {"test", "MANY.VFS"}}, limit, &err), 0) << err;
  // A name past the 16,380 the directory keeps is still a name the archive
  // holds.
  std::snprintf(name, sizeof name, "e%07d.txt", count - 1);
  WriteAll(std::string("t/") + name, "again");
  fs::current_path("t");
  EXPECT_EQ(RunQuietly({"vfsmake", {"../many"}}, limit, &err), 1);
  fs::current_path("..");
  EXPECT_NE(err.find(std::string("duplicate name: ") + name), std::string::npos) << err;
  fs::remove(std::string("t/") + name);
  WriteAll("t/new.txt", "new");
  fs::current_path("t");
  EXPECT_EQ(RunQuietly({"vfsmake", {"../many"}}, limit, &err), 0) << err;
  fs::current_path("..");
}

#endif
