// kmt, run as users run it: info on every kind of file, the listing, the
// test of check values, and extraction, also of hostile archives that try to
// write outside the target directory.
#include "kmt/kmt.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/file.h>
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <atomic>
#include <thread>

#include "common/stream_util.h"
#include "helpc/resource_file.h"
#include "kmt/kmt_util.h"
#include "tests/e2e_util.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/png_reader.h"
#include "tests/support/rif_writer.h"
#include "tests/vfs_fixture.h"

namespace {

std::string Entry(const std::string& name, const std::string& data) {
  return EntryBytes(name, data, static_cast<uint32_t>(data.size()), (12 << 11) | (30 << 5),
                    (46 << 9) | (12 << 5) | 22, ReferenceCrc(data));
}

}  // namespace

class KmtTest : public TempDirTest {};

TEST_F(KmtTest, InfoNamesEveryKindOfFile) {
  WriteAll("a.vfs", kVfsHeader + Entry("x.txt", "abc") + Entry("sub\\y", "yy"));
  std::string exe = "MZ" + Bytes({0x20, 0, 1, 0}) + std::string(26, '\0');  // a 32-byte image
  WriteAll("game.exe", exe + kVfsHeader + Entry("x.txt", "abc"));
  WriteAll("cut.vfs", kVfsHeader + Entry("x.txt", "abc") + Entry("y.txt", "yyyy").substr(0, 20));
  WriteAll("r.rif", rif::Header() + rif::Entry(1, 7, 0, "LOGO", "pixels"));
  WriteAll("p.bmp", bmp::Bitmap(4, 2, 4, [](int x, int) { return x; }));
  WriteAll("top.bmp", bmp::Bitmap(
                          17, 9, 8, [](int x, int) { return x; }, true));
  WriteAll("help.txt", CrLf({".TOPIC Main", "Hello", ".END"}));
  WriteAll("m.txt", "Hi,Hello\r\nBye,Bye\r\n");
  ASSERT_EQ(RunBinary("QUILL", {"help"}).code, 0);
  ASSERT_EQ(RunBinary("PHRAC", {"m.txt", "m", "u"}).code, 0);
  ASSERT_EQ(RunBinary("PICVERT", {"p", "2"}).code, 0);
  RunResult r = RunBinary("kmt", {"info", "a.vfs", "game.exe", "cut.vfs", "r.rif", "p.bmp",
                                  "top.bmp", "help.HLP", "help.PAS", "m.LAN", "u.PAS", "p.VIF"});
  EXPECT_EQ(r.code, 1);  // the damaged archive fails the run, after every line
  EXPECT_EQ(r.out,
            "a.vfs: VFS archive, version 1, 2 entries, 5 bytes of data\n"
            "game.exe: VFS archive behind an executable image, version 1, 1 entry, 3 bytes of "
            "data\n"
            // The entry cut short counts with the size its head gives.
            "cut.vfs: VFS archive, version 1, 2 entries, 7 bytes of data; damaged at offset 30: "
            "expected an entry head or the end\n"
            "r.rif: resource container, 1 entry\n"
            "p.bmp: BMP bitmap, 4 x 2, 4 bits per pixel\n"
            "top.bmp: BMP bitmap, 17 x 9 (stored top row first), 8 bits per pixel\n"
            "help.HLP: help file, 23 bytes, 1 record\n"
            "help.PAS: Pascal unit HELP written by QUILL, 1 constant\n"
            "m.LAN: language file, 2 messages\n"
            "u.PAS: Pascal unit u written by PHRAC, 2 constants\n"
            "p.VIF: VIF 2.0 picture, 4 x 2, kind 2, 26 bytes\n");
  EXPECT_EQ(RunBinary("kmt", {"info", "a.vfs", "help.HLP", "u.PAS", "p.VIF"}).code, 0);
  WriteAll("notes.txt", "plain text\n");
  r = RunBinary("kmt", {"info", "notes.txt"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(RunBinary("kmt", {}).code, 2);
  EXPECT_EQ(RunBinary("kmt", {"info"}).code, 2);
}

// Every file a build writes is a file of the kit, dependency files too.
TEST_F(KmtTest, InfoKnowsEveryOutputOfABuild) {
  WriteAll("src/help.txt", CrLf({".TOPIC Main", "Hello", ".END"}));
  WriteAll("src/m.txt", "Hi,Hello\r\n");
  WriteAll("src/p.bmp", bmp::Bitmap(4, 2, 4, [](int x, int) { return x; }));
  WriteAll("data/a.txt", "a");
  fs::create_directory("out");
  fs::current_path("out");
  ASSERT_EQ(RunBinary("QUILL", {"../src/help", "--depfile=help.d"}).code, 0);
  ASSERT_EQ(RunBinary("PHRAC", {"../src/m.txt", "m", "u", "--depfile=m.d"}).code, 0);
  ASSERT_EQ(RunBinary("PICVERT", {"../src/p", "2", "--depfile=p.d"}).code, 0);
  ASSERT_EQ(RunBinary("vfsmake", {"game", "--directory=../data", "--depfile=g.d"}).code, 0);
  std::vector<std::string> args{"info"};
  for (const auto& e : fs::directory_iterator(".")) args.push_back(e.path().filename().string());
  RunResult r = RunBinary("kmt", args);
  fs::current_path("..");
  EXPECT_EQ(args.size(), 11u);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("help.d: dependency file, 1 prerequisite\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("g.d: dependency file, 2 prerequisites\n"), std::string::npos) << r.out;
}

TEST_F(KmtTest, ListAndTestEveryEntry) {
  WriteAll("t/a.txt", "abc");
  WriteAll("t/sub/deep/b.txt", "b");
  WriteAll("t/noext", "n");
  fs::current_path("t");
  ASSERT_EQ(RunBinary("vfsmake", {"../arc"}).code, 0);
  fs::current_path("..");
  // Every entry with its whole path, not only the lister's top level.
  RunResult r = RunBinary("kmt", {"ls", "ARC.VFS"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "a.txt\nnoext\nsub\\deep\\b.txt\n");
  r = RunBinary("kmt", {"ls", "--long", "ARC.VFS"});
  EXPECT_NE(r.out.find("         3  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  CADBBE3D  a.txt\n"), std::string::npos) << r.out;
  r = RunBinary("kmt", {"test", "ARC.VFS"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "3 entries, all checks match\n");
  // One byte of data changed: the entry is named.
  std::string bytes = ReadAll("ARC.VFS");
  size_t at = bytes.find("abc");
  bytes[at] = 'X';
  WriteAll("BAD.VFS", bytes);
  r = RunBinary("kmt", {"test", "BAD.VFS"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("a.txt: check "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", the head says CADBBE3D\n"), std::string::npos) << r.out;
  // Nor is it written out: extract fails and leaves no file of it.
  r = RunBinary("kmt", {"extract", "BAD.VFS", "-C", "bad"});
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(fs::exists("bad/a.txt"));
  EXPECT_EQ(ReadAll("bad/noext"), "n");
  // One difference alone is a difference: an entry only in the second.
  WriteAll("one.vfs", kVfsHeader + Entry("a.txt", "a"));
  WriteAll("two.vfs", kVfsHeader + Entry("a.txt", "a") + Entry("b.txt", "b"));
  r = RunBinary("kmt", {"diff", "one.vfs", "two.vfs"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "+ b.txt\n");
  // A container lists its entries.
  WriteAll("r.rif", rif::Header() + rif::Entry(2, 20, kResourceHiddenFlag, "BEEP", "bb"));
  r = RunBinary("kmt", {"ls", "-l", "r.rif"});
  EXPECT_EQ(r.out, "  2     20 hidden          2  BEEP\n");
}

TEST_F(KmtTest, TheExampleArchiveExtractsToATreeThatPacksTheSame) {
  fs::copy(std::string(KIT_SOURCE_DIR) + "/examples/data", "data", fs::copy_options::recursive);
  fs::current_path("data");
  ASSERT_EQ(RunBinary("vfsmake", {"../game"}).code, 0);
  fs::current_path("..");
  ASSERT_EQ(RunBinary("kmt", {"extract", "GAME.VFS", "-C", "unpacked"}).code, 0);
  fs::current_path("unpacked");
  ASSERT_EQ(RunBinary("vfsmake", {"../again"}).code, 0);
  fs::current_path("..");
  std::vector<ArchiveItem> first = CheckedEntries("GAME.VFS");
  EXPECT_GE(first.size(), 5u);
  EXPECT_EQ(CheckedEntries("AGAIN.VFS"), first);
}

TEST_F(KmtTest, ExtractThenPackGivesTheSameEntries) {
  WriteAll("t/a.txt", "abc");
  WriteAll("t/sub/b.bin", std::string(70000, 'b'));  // more than one chunk
  WriteAll("t/sub/empty", "");
  fs::current_path("t");
  ASSERT_EQ(RunBinary("vfsmake", {"../arc"}).code, 0);
  fs::current_path("..");
  fs::create_directory("out");
  RunResult r = RunBinary("kmt", {"extract", "ARC.VFS", "-C", "out"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(ReadAll("out/sub/b.bin"), std::string(70000, 'b'));
  fs::current_path("out");
  ASSERT_EQ(RunBinary("vfsmake", {"../again"}).code, 0);
  fs::current_path("..");
  auto strip = [](std::vector<ArchiveItem> items) { return items; };
  EXPECT_EQ(strip(CheckedEntries("AGAIN.VFS")), strip(CheckedEntries("ARC.VFS")));
  // The entry's time becomes the file's.
  WriteAll("one.vfs", kVfsHeader + Entry("when.txt", "w"));
  fs::create_directory("o2");
  ASSERT_EQ(RunBinary("kmt", {"extract", "one.vfs", "-C", "o2"}).code, 0);
  struct stat st {};
  ASSERT_EQ(stat("o2/when.txt", &st), 0);
  time_t mtime = st.st_mtime;
  std::tm tm = *std::localtime(&mtime);
  EXPECT_EQ(tm.tm_year + 1900, 2026);
  EXPECT_EQ(tm.tm_mon + 1, 12);
  EXPECT_EQ(tm.tm_mday, 22);
  EXPECT_EQ(tm.tm_hour, 12);
  EXPECT_EQ(tm.tm_min, 30);
  // A file that exists is replaced only with --force; named entries alone.
  WriteAll("o2/when.txt", "mine");
  r = RunBinary("kmt", {"extract", "one.vfs", "-C", "o2"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(ReadAll("o2/when.txt"), "mine");
  r = RunBinary("kmt", {"extract", "one.vfs", "WHEN.TXT", "-C", "o2", "--force"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(ReadAll("o2/when.txt"), "w");
  // A path may be typed with '/'; a name no entry has fails the run, named.
  WriteAll("two.vfs", kVfsHeader + Entry("sub\\deep.txt", "d") + Entry("top.txt", "t"));
  fs::create_directory("o3");
  ChildProcess child;
  child.argv = KitCommand("kmt", {"extract", "two.vfs", "sub/DEEP.txt", "nosuch.txt", "-C", "o3"});
  child.errors = "err.txt";
  EXPECT_EQ(RunProcess(child), 1);
  EXPECT_EQ(ReadAll("o3/sub/deep.txt"), "d");
  EXPECT_FALSE(fs::exists("o3/top.txt"));
  EXPECT_EQ(ReadAll("err.txt"), "kmt: nosuch.txt: no such entry in two.vfs\n");
}

TEST_F(KmtTest, HostileNamesWriteNothingOutsideTheDirectory) {
  KIT_POSIX_ONLY("links need a privilege on Windows");
  fs::create_directories("box/in");
  fs::create_directory("outside");
  fs::create_directory_symlink("../../outside", "box/in/link");
  WriteAll("h.vfs", kVfsHeader + Entry("..\\..\\up.txt", "u") + Entry("C:\\drive.txt", "c") +
                        Entry("\\root.txt", "r") + Entry("/slash.txt", "s") +
                        Entry("a\\..\\b.txt", "d") + Entry("link\\through.txt", "l") +
                        Entry("d", "file") + Entry("d\\x", "under a file") +
                        Entry("fine\\ok.txt", "ok"));
  RunResult r = RunBinary("kmt", {"extract", "h.vfs", "-C", "box/in"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(ReadAll("box/in/fine/ok.txt"), "ok");
  EXPECT_EQ(ReadAll("box/in/d"), "file");
  // Nothing anywhere else: the only files are the two allowed ones.
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(dir_); it != fs::end(it); ++it)
    if (it->is_regular_file() && !it->is_symlink()) files.push_back(it->path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"d", "h.vfs", "ok.txt"}));
  EXPECT_TRUE(fs::is_empty("outside"));
}

#if KIT_POSIX_HOST
// Another program swaps a directory being written for a link to a place
// outside, again and again: each directory is opened below its parent with
// no link followed and kept open, so no file ever lands outside.
TEST_F(KmtTest, ADirectorySwappedForALinkTakesNoFileOutside) {
  std::string archive = kVfsHeader;
  for (int i = 0; i < 400; ++i) archive += Entry("d\\sub\\f" + std::to_string(i), "x");
  WriteAll("race.vfs", archive);
  fs::create_directory("outside");
  fs::create_directory("outside/sub");
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all("out");
    fs::create_directory("out");
    std::atomic<bool> stop{false};
    std::thread racer([&stop] {
      while (!stop) {
        if (::rename("out/d", "out/d.real") == 0) {
          ::symlink("../outside", "out/d");
          std::this_thread::yield();
          ::unlink("out/d");
          ::rename("out/d.real", "out/d");
        }
        std::this_thread::yield();
      }
    });
    RunBinary("kmt", {"extract", "race.vfs", "-C", "out"});
    stop = true;
    racer.join();
    EXPECT_TRUE(fs::is_empty("outside/sub")) << "files were written outside";
  }
}
#endif

// Names no file system of either host keeps as written are refused too: the
// devices of Windows and parts ending in a dot or a blank.
TEST_F(KmtTest, NamesNoHostKeepsAreRefused) {
  WriteAll("n.vfs", kVfsHeader + Entry("CON", "c") + Entry("sub\\nul.txt", "n") +
                        Entry("com1.log", "1") + Entry("dot.", "d") + Entry("blank ", "b") +
                        Entry("console.txt", "fine") + Entry("com10", "fine too") +
                        Entry("st*r.txt", "s") + Entry("q?.txt", "q") +
                        Entry("c1\x9b"
                              "2J.txt",
                              "csi") +
                        Entry("del\x7f", "d") + Entry("\x82t\x82.txt", "cp437 letters, C1 bytes"));
  RunResult r = RunBinary("kmt", {"extract", "n.vfs", "-C", "out"});
  EXPECT_EQ(r.code, 1);
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator("out"); it != fs::end(it); ++it)
    if (it->is_regular_file()) files.push_back(it->path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"com10", "console.txt"}));
}

#if KIT_POSIX_HOST
// A killed extract's temporary file goes with the next extract of the same
// entry; another's (a look-alike, another entry's) stays.
TEST_F(KmtTest, AKilledExtractsTemporaryFilesGo) {
  WriteAll("e.vfs", kVfsHeader + Entry("sub\\x.txt", "x"));
  WriteAll("out/sub/.x.txt.999999999-0.tmp", "a killed run's");
  WriteAll("out/sub/.y.txt.999999999-0.tmp", "another entry's");
  ASSERT_EQ(RunBinary("kmt", {"extract", "e.vfs", "-C", "out"}).code, 0);
  EXPECT_EQ(ReadAll("out/sub/x.txt"), "x");
  EXPECT_FALSE(fs::exists("out/sub/.x.txt.999999999-0.tmp"));
  EXPECT_TRUE(fs::exists("out/sub/.y.txt.999999999-0.tmp"));
}
#endif

#if KIT_POSIX_HOST
// Each extracted file takes its entry's local time as the time zone's rules
// give it, on either side of a change of the clock, in the time the change
// skips and in the hour it falls in (at half past: an hour of two offsets),
// with fields a damaged head carries past the hour.
TEST_F(KmtTest, ExtractedFilesTakeTheirEntrysLocalTime) {
  // The clock goes from 2:30 to 3:30 on 2026-03-29.
  const char* zone = "CET-1CEST,M3.5.0/2:30,M10.5.0/3";
  struct When {
    const char* name;
    int year, month, day, hour, minute, second;
  };
  const When times[] = {
      {"winter.txt", 2026, 3, 28, 23, 59, 58}, {"before.txt", 2026, 3, 29, 1, 30, 0},
      {"early.txt", 2026, 3, 29, 2, 10, 0},    {"skipped.txt", 2026, 3, 29, 2, 45, 10},
      {"after.txt", 2026, 3, 29, 3, 40, 2},    {"summer.txt", 2026, 7, 1, 12, 0, 0},
      {"past.txt", 2026, 3, 29, 1, 61, 0}};  // minute 61: a damaged head's
  std::string archive = kVfsHeader;
  for (const When& w : times)
    archive += EntryBytes(
        w.name, "x", 1, static_cast<uint16_t>(w.hour << 11 | w.minute << 5 | w.second / 2),
        static_cast<uint16_t>((w.year - 1980) << 9 | w.month << 5 | w.day), ReferenceCrc("x"));
  WriteAll("t.vfs", archive);
  ChildProcess child;
  child.argv = KitCommand("kmt", {"extract", "t.vfs", "-C", "out"});
  child.env["TZ"] = zone;
  ASSERT_EQ(RunProcess(child), 0);
  // What the C library's own conversion makes of each, in the same zone.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", zone, 1);
  tzset();
  for (const When& w : times) {
    std::tm tm{};
    tm.tm_year = w.year - 1900;
    tm.tm_mon = w.month - 1;
    tm.tm_mday = w.day;
    tm.tm_hour = w.hour;
    tm.tm_min = w.minute;
    tm.tm_sec = w.second;
    tm.tm_isdst = -1;
    time_t expected = mktime(&tm);
    struct stat st {};
    ASSERT_EQ(stat(("out/" + std::string(w.name)).c_str(), &st), 0) << w.name;
    EXPECT_EQ(st.st_mtime, expected) << w.name;
  }
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  // Hand-checked: 01:30 CET is 00:30 UTC, 03:40:02 CEST is 01:40:02 UTC.
  struct stat st {};
  ASSERT_EQ(stat("out/before.txt", &st), 0);
  EXPECT_EQ(st.st_mtime, 1774744200);  // 2026-03-29 00:30:00 UTC
  ASSERT_EQ(stat("out/after.txt", &st), 0);
  EXPECT_EQ(st.st_mtime, 1774748402);  // 01:40:02 UTC
}

// A file appears under its name only whole: an extract killed at any moment
// leaves each file it named complete and no file of its own under another
// name; one whose writes fail (a full disk) names none, says why, and fails.
TEST_F(KmtTest, AnExtractNamesOnlyWholeFiles) {
  std::string archive = kVfsHeader;
  std::vector<std::string> datas;
  for (int i = 0; i < 300; ++i) {
    std::string data(64 * 1024 + i, static_cast<char>('a' + i % 26));
    archive += Entry("d" + std::to_string(i % 3) + "\\f" + std::to_string(i), data);
    datas.push_back(std::move(data));
  }
  WriteAll("k.vfs", archive);
  for (int delay : {5, 20, 60}) {
    SCOPED_TRACE(delay);
    fs::remove_all("out");
    ChildProcess child;
    child.argv = KitCommand("kmt", {"extract", "k.vfs", "-C", "out"});
    pid_t pid = StartProcess(child);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (!fs::exists("out")) continue;
    for (const auto& e : fs::recursive_directory_iterator("out")) {
      if (!e.is_regular_file()) continue;
      std::string name = e.path().filename().string();
      ASSERT_EQ(name[0], 'f') << "a file of the run under another name: " << e.path();
      EXPECT_EQ(ReadAll(e.path()), datas[std::stoul(name.substr(1))]) << e.path();
    }
  }
  fs::remove_all("out");
  ChildProcess full;
  full.argv = KitCommand("kmt", {"extract", "k.vfs", "-C", "out"});
  full.errors = "err.txt";
  full.fileSizeLimit = 32 * 1024;
  EXPECT_EQ(RunProcess(full), 1);
  EXPECT_NE(ReadAll("err.txt").find("cannot write out/d0/f0"), std::string::npos)
      << ReadAll("err.txt");
  for (const auto& e : fs::recursive_directory_iterator("out"))
    EXPECT_FALSE(e.is_regular_file()) << e.path();
}
#endif

// A help file whose records and index disagree is damaged, and kmt says
// where: info fails, and decompile writes no source (no source compiles to
// it). Each case is the bytes as the compiler would see them unscrambled.
TEST_F(KmtTest, HelpFileDamageIsFoundAndNamed) {
  auto record = [](int kind, int id, const std::string& body) {
    std::string r(1, static_cast<char>(kind));
    r += static_cast<char>(id & 0xFF);
    r += static_cast<char>(id >> 8);
    r += static_cast<char>(body.size() & 0xFF);
    r += static_cast<char>(body.size() >> 8);
    return r + body;
  };
  auto offsets = [](std::initializer_list<uint32_t> list) {
    std::string s;
    for (uint32_t v : list)
      for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
  };
  auto file = [&](const std::string& records, uint32_t index, const std::string& idx) {
    std::string f = "aa1\x1a" + offsets({index}) + records + idx;
    ScrambleBytes(f.data(), f.size());
    return f;
  };
  std::string a = record(1, 0, "Hi "), b = record(2, -2, std::string("\x01T", 2) + "x ");
  uint32_t bAt = 8 + static_cast<uint32_t>(a.size()), end = bAt + static_cast<uint32_t>(b.size());
  struct Case {
    const char* what;
    std::string bytes;
    std::string damage;  // empty: sound
  } cases[] = {
      {"sound", file(a + b, end, offsets({8, bAt})), ""},
      {"index outside", file(a + b, end + 100, offsets({8, bAt})),
       "at offset 4: the record index offset " + std::to_string(end + 100) +
           " is outside the file"},
      {"an offset given twice", file(a + b, end, offsets({8, 8})),
       "at offset " + std::to_string(end + 4) +
           ": the index gives record 1 at 8, where an "
           "earlier record lies (expected " +
           std::to_string(bAt) + ")"},
      {"bytes no entry reaches", file(a + "junk" + b, end + 4, offsets({8, bAt + 4})),
       "at offset " + std::to_string(end + 4 + 4) + ": the index gives record 1 at " +
           std::to_string(bAt + 4) + ", where it leaves bytes unindexed before it (expected " +
           std::to_string(bAt) + ")"},
      {"a body into the index",
       file(a + record(1, 1, "x").substr(0, 3) + std::string("\x09\x00x", 3), bAt + 6,
            offsets({8, bAt})),
       "at offset " + std::to_string(bAt) + ": the body of record 1 runs into the index"},
      {"unknown kind", file(a + record(7, 1, "x "), bAt + 7, offsets({8, bAt})),
       "at offset " + std::to_string(bAt) + ": record 1 is of unknown kind 7"},
      {"unindexed tail", file(a + b, end, offsets({8})),
       "at offset " + std::to_string(bAt) + ": " + std::to_string(b.size()) +
           " bytes no index entry reaches"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll("d.HLP", c.bytes);
    RunResult r = RunBinary("kmt", {"info", "d.HLP"});
    if (c.damage.empty()) {
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.out,
                "d.HLP: help file, " + std::to_string(c.bytes.size()) + " bytes, 2 records\n");
      EXPECT_EQ(RunBinary("kmt", {"decompile", "d.HLP"}).code, 0);
      continue;
    }
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "d.HLP: help file, " + std::to_string(c.bytes.size()) + " bytes; damaged " +
                         c.damage + "\n");
    r = RunBinary("kmt", {"decompile", "d.HLP", "-o", "d.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(fs::exists("d.txt"));
  }
}

// A picture whose size is not what its head gives is damaged.
TEST_F(KmtTest, PictureSizeIsCheckedAgainstItsHead) {
  std::string head2 = std::string("VIF2.0\x1a\0\0", 9) + Bytes({8, 0, 2, 0, 2, 0, 0, 0, 0});
  WriteAll("ok.VIF", head2 + std::string(4 * 2, '\0'));  // four planes of one byte a row, 2 rows
  WriteAll("short.VIF", head2 + std::string(7, '\0'));
  RunResult r = RunBinary("kmt", {"info", "ok.VIF", "short.VIF"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "ok.VIF: VIF 2.0 picture, 8 x 2, kind 2, 26 bytes\n"
            "short.VIF: VIF 2.0 picture, 8 x 2, kind 2, 25 bytes; damaged: the head gives 26 "
            "bytes\n");
  // What info calls damaged, in either direction, png refuses; a raster
  // picture's size counts its trailer.
  std::string head1 = std::string("VIF1.0\x1a\0\0", 9) + Bytes({2, 0, 2, 0, 1});
  WriteAll("long.VIF", head2 + std::string(9, '\0'));
  WriteAll("raster.VIF", head1 + std::string(4, '\1') + std::string(4, '\0'));
  WriteAll("untrailed.VIF", head1 + std::string(4, '\1'));
  for (auto [file, code] : {std::pair{"ok.VIF", 0},
                            {"short.VIF", 1},
                            {"long.VIF", 1},
                            {"raster.VIF", 0},
                            {"untrailed.VIF", 1}}) {
    EXPECT_EQ(RunBinary("kmt", {"info", file}).code, code) << file;
    EXPECT_EQ(RunBinary("kmt", {"png", file, "-o", "p.png"}).code, code) << file;
  }
}

// A container entry whose data runs past the end of the file is damage.
TEST_F(KmtTest, AContainerEntryPastTheEndIsDamage) {
  std::string whole = rif::Header() + rif::Entry(1, 7, 0, "LOGO", "pix");
  std::string cut = rif::Entry(1, 8, 0, "BIG", std::string(1000, 'x'));
  WriteAll("c.rif", whole + cut.substr(0, 40));
  RunResult r = RunBinary("kmt", {"info", "c.rif"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "c.rif: resource container, 2 entries; damaged at offset " +
                       std::to_string(whole.size()) + ": the entry BIG runs past the end of the " +
                       "file (to " + std::to_string(whole.size() + 36 + 1000) + " of " +
                       std::to_string(whole.size() + 40) + " bytes)\n");
}

// diff: archives by entry (the first of a name), help and language files by
// their sources; the exit code is diff's.
TEST_F(KmtTest, DiffComparesWhatUsersRead) {
  WriteAll("a.vfs", kVfsHeader + Entry("same.txt", "s") + Entry("gone.txt", "g") +
                        Entry("grown.txt", "12") + Entry("dup.txt", "first"));
  WriteAll("b.vfs", kVfsHeader + Entry("SAME.TXT", "s") + Entry("grown.txt", "123") +
                        Entry("dup.txt", "first") + Entry("dup.txt", "later") +
                        Entry("new.txt", "n"));
  RunResult r = RunBinary("kmt", {"diff", "a.vfs", "b.vfs"});
  EXPECT_EQ(r.code, 1);
  char grown[128];
  std::snprintf(grown, sizeof grown, "~ grown.txt: size 2 -> 3, check %08X -> %08X\n",
                ReferenceCrc("12"), ReferenceCrc("123"));
  EXPECT_EQ(r.out, std::string("- gone.txt\n") + grown + "+ new.txt\n");
  EXPECT_EQ(RunBinary("kmt", {"diff", "a.vfs", "a.vfs"}).code, 0);

  WriteAll("one.txt", "Hi,Hello\r\nBye,Bye\r\n");
  WriteAll("two.txt", "Hi,Hello\r\nBye,Farewell\r\n");
  ASSERT_EQ(RunBinary("PHRAC", {"one.txt", "one", "u1"}).code, 0);
  ASSERT_EQ(RunBinary("PHRAC", {"two.txt", "two", "u2"}).code, 0);
  r = RunBinary("kmt", {"diff", "one.LAN", "two.LAN"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "@@ -2 +2 @@\n-Msg1,Bye\n+Msg1,Farewell\n");
  WriteAll("h1.txt", CrLf({".TOPIC Main", "Hello", ".END"}));
  ASSERT_EQ(RunBinary("QUILL", {"h1"}).code, 0);
  r = RunBinary("kmt", {"diff", "h1.HLP", "one.LAN"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(RunBinary("kmt", {"diff", "h1.HLP", "h1.HLP"}).code, 0);
}

// Damage is trouble, with the reason, as ls, test and info say it; two
// changed messages of many are two small hunks, not blocks.
TEST_F(KmtTest, DiffOfDamagedFilesIsTroubleAndOfManyLinesIsSmall) {
  WriteAll("d1.vfs", kVfsHeader + Entry("a.txt", "a") + std::string(20, '\0'));
  WriteAll("d2.vfs", kVfsHeader + Entry("b.txt", "b") + std::string(20, '\0'));
  fs::path io = MakeScratchDirectory("kitio_");
  ChildProcess child;
  child.argv = KitCommand("kmt", {"diff", "d1.vfs", "d2.vfs"});
  child.errors = (io / "err").string();
  EXPECT_EQ(RunProcess(child), 2);
  EXPECT_NE(ReadAll(io / "err")
                .find("d1.vfs: VFS archive, version 1, 1 entry, 1 byte of data; "
                      "damaged at offset 28"),
            std::string::npos)
      << ReadAll(io / "err");
  fs::remove_all(io);
  std::string one, two;
  for (int i = 0; i < 10000; ++i) {
    std::string text = "Text" + std::to_string(i) + "\r\n";
    one += "M" + std::to_string(i) + "," + text;
    two += "M" + std::to_string(i) + "," + (i == 17 || i == 9000 ? "Changed\r\n" : text);
  }
  WriteAll("one.txt", one);
  WriteAll("two.txt", two);
  ASSERT_EQ(RunBinary("PHRAC", {"one.txt", "one", "u1"}).code, 0);
  ASSERT_EQ(RunBinary("PHRAC", {"two.txt", "two", "u2"}).code, 0);
  RunResult r = RunBinary("kmt", {"diff", "one.LAN", "two.LAN"});
  EXPECT_EQ(r.code, 1);
  // Decompiled, message i is line i + 1 of the source after its first line.
  EXPECT_EQ(r.out,
            "@@ -18 +18 @@\n-Msg17,Text17\n+Msg17,Changed\n"
            "@@ -9001 +9001 @@\n-Msg9000,Text9000\n+Msg9000,Changed\n");
}

#if KIT_POSIX_HOST
// git diff through the textconv recipe: help files that link to an image
// (which a decompile without the unit cannot name), language files,
// pictures and archives diff as text, and no line names git's temporary file.
TEST_F(KmtTest, GitDiffsTheKitsFilesAsText) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git is needed";
  fs::create_directories("repo");
  fs::current_path("repo");
  WriteAll("game.rif", rif::Header() + rif::Entry(1, 10, 0, "LOGO", "pix"));
  WriteAll("help.txt", CrLf({".IMAGE LOGO", ".TOPIC Main", "Hello {picture:LOGO}", ".END"}));
  WriteAll("m.txt", "Hi,Hello\r\nBye,Bye\r\n");
  WriteAll("p.bmp", bmp::Bitmap(8, 2, 4, [](int x, int) { return x; }));
  WriteAll("t/a.txt", "a");
  auto build = [] {
    ASSERT_EQ(RunBinary("QUILL", {"help", "/a:game.rif"}).code, 0);
    ASSERT_EQ(RunBinary("PHRAC", {"m.txt", "m", "u"}).code, 0);
    ASSERT_EQ(RunBinary("PICVERT", {"p", "2"}).code, 0);
    ASSERT_EQ(RunBinary("vfsmake", {"game", "--directory=t", "--new"}).code, 0);
  };
  build();
  WriteAll(".gitattributes", "*.HLP diff=kmt\n*.LAN diff=kmt\n*.VIF diff=kmt\n*.VFS diff=kmt\n");
  WriteAll(".gitignore", "*.txt\n*.bmp\n*.rif\n*.PAS\nt/\n");  // the built files alone
  std::string kmt = KitBinary("kmt");
  std::string setup =
      "git init -q . && git config user.email t@example.com && git config "
      "user.name t && git config diff.kmt.textconv '\"" +
      kmt +  // git runs the command through the shell: the path is quoted there
      "\" textconv' && "
      "git add -A && git commit -qm one";
  ASSERT_EQ(std::system(setup.c_str()), 0);
  WriteAll("help.txt", CrLf({".IMAGE LOGO", ".TOPIC Main", "Hello again {picture:LOGO}", ".END"}));
  WriteAll("m.txt", "Hi,Hello\r\nBye,Farewell\r\n");
  WriteAll("p.bmp", bmp::Bitmap(8, 2, 4, [](int x, int) { return 15 - x; }));
  WriteAll("t/b.txt", "b");
  build();
  int code = std::system("git diff > ../diff.txt 2> ../err.txt");
  fs::current_path("..");
  std::string diff = ReadAll("diff.txt");
  EXPECT_EQ(code, 0) << ReadAll("err.txt");
  EXPECT_EQ(ReadAll("err.txt"), "");
  for (const char* changed : {"-Hello {picture:", "+Hello again {picture:", "-Msg1,Bye",
                              "+Msg1,Farewell", "pixels: ", "b.txt"})
    EXPECT_NE(diff.find(changed), std::string::npos) << changed << " in\n" << diff;
  EXPECT_EQ(diff.find("help.HLP:"), std::string::npos) << diff;  // no file named in the text
  EXPECT_EQ(diff.find('\r'), std::string::npos);
}
#endif

#if KIT_POSIX_HOST && !defined(__SANITIZE_ADDRESS__)
// info reads an archive through its heads even when its first entry's name
// holds a ':' (the dependency file's mark): 300 MB of data in 64 MB of room.
TEST_F(KmtTest, InfoReadsAnArchiveByItsHeads) {
  WriteAll("c.vfs", kVfsHeader + EntryBytes("a:b.txt", "", 300u << 20, 0x6000, 0x5A21, 1));
  fs::resize_file("c.vfs", kVfsHeader.size() + kEntryHeadSize + 7 + (300u << 20));
  fs::path io = MakeScratchDirectory("kitio_");
  ChildProcess child;
  child.argv = KitCommand("kmt", {"info", "c.vfs"});
  child.output = (io / "out").string();
  child.memoryLimit = 64L << 20;
  EXPECT_EQ(RunProcess(child), 0);
  EXPECT_EQ(ReadAll(io / "out"),
            "c.vfs: VFS archive, version 1, 1 entry, 314572800 bytes of data\n");
  fs::remove_all(io);
}
#endif

// A language file whose first bytes unscramble to three of the help file's
// four signature bytes is still a language file: the whole signature counts.
TEST_F(KmtTest, OnlyTheWholeSignatureMakesAHelpFile) {
  WriteAll("m.txt", "3236193,Hello\r\nBye,Bye\r\n");
  ASSERT_EQ(RunBinary("PHRAC", {"m.txt", "m", "u"}).code, 0);
  RunResult r = RunBinary("kmt", {"decompile", "m.LAN", "u.PAS"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("3236193,Hello"), std::string::npos) << r.out;
  EXPECT_EQ(RunBinary("kmt", {"diff", "m.LAN", "m.LAN"}).code, 0);
}

// Paths as users type them on either host: an output below a directory
// named with '/', an argument that begins with '/' (a path, never an
// option); and what is true of an archive another run holds or one that may
// not be written.
TEST_F(KmtTest, PathsAndStatesAreTakenAsTheyAre) {
  WriteAll("help.txt", CrLf({".TOPIC Main", "Hello", ".END"}));
  ASSERT_EQ(RunBinary("QUILL", {"help"}).code, 0);
  fs::create_directories("back");
  RunResult r = RunBinary("kmt", {"decompile", "help.HLP", "help.PAS", "-o", "back/help.txt"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(ReadAll("back/help.txt").find(".TOPIC") != std::string::npos);
  fs::path full = fs::absolute("help.HLP");
  std::string rooted = "/" + full.relative_path().generic_string();  // on this drive
  r = RunBinary("kmt", {"info", rooted});
  EXPECT_EQ(r.code, 0) << rooted;
  EXPECT_NE(r.out.find("help file"), std::string::npos) << r.out;
#if KIT_POSIX_HOST
  WriteAll("t/a.txt", "a");
  ASSERT_EQ(RunBinary("vfsmake", {"game", "--directory=t"}).code, 0);
  int held = open("GAME.VFS", O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  fs::path io = MakeScratchDirectory("kitio_");
  ChildProcess child;
  child.argv = KitCommand("kmt", {"ls", "GAME.VFS"});
  child.errors = (io / "err").string();
  EXPECT_EQ(RunProcess(child), 1);
  EXPECT_EQ(ReadAll(io / "err"),
            "kmt: GAME.VFS: archive in use (another run or program holds it)\n");
  close(held);
  chmod("GAME.VFS", 0444);
  WriteAll("t/b.txt", "b");
  child.argv = KitCommand("vfsmake", {"game", "--directory=t"});
  EXPECT_EQ(RunProcess(child), 1);
  EXPECT_EQ(ReadAll(io / "err"), "vfsmake: error: cannot open GAME.VFS: read-only file\n");
  fs::remove_all(io);
#endif
}

// What reaches a terminal: valid UTF-8 as written, controls (C0, C1, the
// marks that turn the direction of text) as '?', judged by code point.
TEST(KmtShownTest, ControlsByCodePointNotByByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"Gr\xC3\xB6\xC3\x9F"
       "e \xC3\x9C \xC3\x89",
       "Gr\xC3\xB6\xC3\x9F"
       "e \xC3\x9C \xC3\x89"},
      {"a\x1b[2Jb\x7f", "a?[2Jb?"},
      {"c1 \xC2\x9B"
       "x",
       "c1 ?x"},                                       // U+009B, CSI
      {"bidi \xE2\x80\xAE!", "bidi ?!"},               // U+202E
      {"iso \xE2\x81\xA6!", "iso ?!"},                 // U+2066
      {"raw \x9B\x82 \xE9", "raw ?? \xE9"},            // bytes of no sequence
      {"sur \xED\xA0\x80", "sur \xED\xA0?"},           // a surrogate is no sequence
      {"\xF0\x9F\x98\x80 ok", "\xF0\x9F\x98\x80 ok"},  // four bytes
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(kmt::Shown(text), shown) << text;
}

// check-messages: the names and numbers of the first source in every other.
TEST_F(KmtTest, CheckMessagesNamesWhatALanguageLacks) {
  WriteAll("en.txt", "; English\r\nHello,Hello\r\nBye,Bye\r\n7,Seven\r\nQuit,Quit\r\n");
  WriteAll("de.txt", "HELLO,Hallo\r\nBye,Tschuess\r\n7,Sieben\r\nQuit,Ende\r\n");
  WriteAll("fr.txt", "Hello,Bonjour\r\nQuit,Quitter\r\nBye,Au revoir\r\n8,Huit\r\n");
  RunResult r = RunBinary("kmt", {"check-messages", "en.txt", "de.txt"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "2 sources define the same 4 names and numbers\n");
  ChildProcess child;
  child.argv = KitCommand("kmt", {"check-messages", "en.txt", "de.txt", "fr.txt"});
  child.errors = (dir_ / "err.txt").string();
  EXPECT_EQ(RunProcess(child), 1);
  // French numbers Quit 1 and Bye 2 (English: Bye 1, Quit 2), lacks 7, adds 8.
  EXPECT_EQ(ReadAll("err.txt"),
            "fr.txt:3: error: \"Bye\" is number 2, en.txt:3 gives it 1\n"
            "fr.txt: error: lacks message 7, line 4 of en.txt\n"
            "fr.txt:2: error: \"Quit\" is number 1, en.txt:5 gives it 2\n"
            "fr.txt:4: error: message 8 is not in en.txt\n");
  // One name more, and nothing else, is a difference.
  WriteAll("es.txt", "Hello,Hola\r\nBye,Adios\r\n7,Siete\r\nQuit,Salir\r\nMore,Mas\r\n");
  child.argv = KitCommand("kmt", {"check-messages", "en.txt", "es.txt"});
  EXPECT_EQ(RunProcess(child), 1);
  EXPECT_NE(ReadAll("err.txt").find("es.txt:5: error:"), std::string::npos) << ReadAll("err.txt");
}

// JSON a line, and standard output for -o -.
TEST_F(KmtTest, JsonAndStandardOutput) {
  WriteAll("j.vfs", kVfsHeader + Entry("a\"b.txt", "abc"));
  RunResult r = RunBinary("kmt", {"ls", "--json", "j.vfs"});
  EXPECT_EQ(r.code, 0);
  char line[160];
  std::snprintf(line, sizeof line,
                "{\"name\":\"a\\\"b.txt\",\"size\":3,\"date\":\"2026-12-22 12:30:00\","
                "\"check\":\"%08X\"}\n",
                ReferenceCrc("abc"));
  EXPECT_EQ(r.out, line);
  WriteAll("cut.vfs", kVfsHeader + Entry("x", "abc").substr(0, 16));  // one byte of three
  r = RunBinary("kmt", {"info", "--json", "j.vfs", "cut.vfs"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "{\"file\":\"j.vfs\",\"kind\":\"VFS archive\",\"behind_image\":\"no\",\"version\":1,"
            "\"entries\":1,\"bytes\":3,\"shadowed\":0}\n"
            "{\"file\":\"cut.vfs\",\"kind\":\"VFS archive\",\"behind_image\":\"no\",\"version\":"
            "1,\"entries\":1,\"bytes\":3,\"shadowed\":0,\"damage\":\"at offset 8: expected an "
            "entry head or the end\"}\n");
  WriteAll("m.txt", "Hi,Hello\r\n");
  ASSERT_EQ(RunBinary("PHRAC", {"m.txt", "m", "u"}).code, 0);
  r = RunBinary("kmt", {"decompile", "m.LAN", "-o", "-"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "; m.LAN, decompiled by kmt\r\nMsg0,Hello\r\n");
  EXPECT_FALSE(fs::exists("-"));
}

// Readers find the first entry of a name; a later one of the same name (by
// the readers' rule: case and the 8.3 columns) is shadowed. A last entry cut
// short is listed with the size its head gives, and the damage fails ls,
// test and extract after what comes before it.
TEST_F(KmtTest, ShadowedAndCutShortEntries) {
  std::string cut = Entry("last.bin", "0123456789");
  WriteAll("s.vfs", kVfsHeader + Entry("a.txt", "first") + Entry("A.TXT", "second") +
                        Entry("b.txt", "b") + cut.substr(0, cut.size() - 4));
  RunResult r = RunBinary("kmt", {"ls", "s.vfs"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "a.txt\nA.TXT\nb.txt\nlast.bin\n");
  // Whole lines: the size right-aligned in 10 columns, date and time, the
  // check as 8 hexadecimal digits, the name; a cut entry with its head's size.
  auto line = [](uint32_t size, const std::string& data, const std::string& name) {
    char text[64];
    std::snprintf(text, sizeof text, "%10u  2026-12-22 12:30:00  %08X  ", size, ReferenceCrc(data));
    return text + name + "\n";
  };
  r = RunBinary("kmt", {"ls", "-l", "s.vfs"});
  EXPECT_EQ(r.out, line(5, "first", "a.txt") + line(6, "second", "A.TXT") + line(1, "b", "b.txt") +
                       line(10, "0123456789", "last.bin"));
  r = RunBinary("kmt", {"test", "s.vfs"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out,
            "A.TXT: shadowed by the entry of the same name at offset 8\n"
            "last.bin: cut short, 6 of 10 bytes in the file\n"
            "damaged at offset " +
                std::to_string(8 + 3 * 14 + 5 + 5 + 5 + 6 + 5 + 1) +
                " after b.txt\n"
                "4 entries, errors found\n");
  r = RunBinary("kmt", {"extract", "s.vfs", "-C", "x"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(ReadAll("x/a.txt"), "first");
  EXPECT_EQ(ReadAll("x/b.txt"), "b");
  EXPECT_FALSE(fs::exists("x/last.bin"));
  // Asked for by name, the first of the name comes out, with --force too.
  r = RunBinary("kmt", {"extract", "s.vfs", "A.txt", "-C", "y", "--force"});
  EXPECT_EQ(ReadAll("y/a.txt"), "first");
  EXPECT_FALSE(fs::exists("y/A.TXT") && ReadAll("y/A.TXT") == "second");
}

// Entries are told apart by their whole names, as the archive's readers
// open them: names alike in their first 8 and 4 characters are two entries,
// neither shadowed.
TEST_F(KmtTest, EntriesAreToldApartByTheirWholeNames) {
  WriteAll("g.vfs", kVfsHeader + Entry("texture_01.bmp", "one") + Entry("texture_02.bmp", "two") +
                        Entry("readme.mark", "m") + Entry("readme.markdown", "md"));
  RunResult r = RunBinary("kmt", {"test", "g.vfs"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.find("shadowed"), std::string::npos) << r.out;
  r = RunBinary("kmt", {"info", "g.vfs"});
  EXPECT_EQ(r.out, "g.vfs: VFS archive, version 1, 4 entries, 9 bytes of data\n");
  ASSERT_EQ(RunBinary("kmt", {"extract", "g.vfs", "texture_02.bmp", "-C", "one"}).code, 0);
  EXPECT_FALSE(fs::exists("one/texture_01.bmp"));
  EXPECT_EQ(ReadAll("one/texture_02.bmp"), "two");
  ASSERT_EQ(RunBinary("kmt", {"extract", "g.vfs", "-C", "all"}).code, 0);
  for (auto [name, data] : {std::pair{"texture_01.bmp", "one"},
                            {"texture_02.bmp", "two"},
                            {"readme.mark", "m"},
                            {"readme.markdown", "md"}})
    EXPECT_EQ(ReadAll(std::string("all/") + name), data) << name;
}

// After a killed append the archive ends in an unfinished entry (size and
// check 0, its data to the end of the file); ls, test and extract stop at
// it as info does, and take nothing of its data for an entry.
TEST_F(KmtTest, AnUnfinishedEntryEndsTheWalk) {
  std::string inner = Entry("x.txt", "xyz");  // data that reads as an entry
  WriteAll("k.vfs",
           kVfsHeader + Entry("a.txt", "abc") + EntryBytes("b.txt", inner, 0, 0x6000, 0x5A21, 0));
  for (std::vector<std::string> args : {std::vector<std::string>{"ls", "k.vfs"},
                                        {"test", "k.vfs"},
                                        {"extract", "k.vfs", "-C", "x"}}) {
    RunResult r = RunBinary("kmt", args);
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.out.find("x.txt"), std::string::npos) << args[0] << ": " << r.out;
  }
  EXPECT_EQ(ReadAll("x/a.txt"), "abc");
  EXPECT_FALSE(fs::exists("x/x.txt"));
}

#if KIT_POSIX_HOST
// A FIFO or a device is refused before it is read: it would be read forever.
TEST_F(KmtTest, OnlyRegularFilesAreRead) {
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"info", "pipe"},
                                               {"info", "/dev/zero"},
                                               {"ls", "pipe"},
                                               {"test", "/dev/zero"},
                                               {"decompile", "pipe"},
                                               {"png", "/dev/zero", "-o", "z.png"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    RunResult r = RunBinary("kmt", args);
    EXPECT_EQ(r.code, 1);
  }
  EXPECT_FALSE(fs::exists("z.png"));
}
#endif

// What kmt prints never holds a byte that moves a terminal or turns text
// around: C0, DEL, C1 (raw or in UTF-8) and the direction marks become '?'.
TEST_F(KmtTest, NamesReachTheTerminalSafely) {
  WriteAll("t.vfs", kVfsHeader + Entry("a\x1b[2Jb", "1") +
                        Entry("c\x9b"
                              "31md",
                              "2") +
                        Entry("e\xc2\x9b"
                              "f",
                              "3") +
                        Entry("g\xe2\x80\xaeh", "4") + Entry("\xc3\xa9t\xc3\xa9", "5"));
  RunResult r = RunBinary("kmt", {"ls", "t.vfs"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "a?[2Jb\nc?31md\ne?f\ng?h\n\xc3\xa9t\xc3\xa9\n");
}

// The round trip: every message source compiled, decompiled and compiled
// again gives the same language file, and with the unit the same unit.
TEST_F(KmtTest, LanguageFilesDecompileToSourcesThatCompileTheSame) {
  std::vector<std::pair<std::string, std::string>> sources = {
      {"tricky",
       "Hello,Hi\r\n12 ,number-like name\r\n7,seven\r\nQuote,''quoted''\r\n"
       "Blanks,'  both ends  '\r\nCaret,a^^b and ^M^J and ^[ and ^@\r\n"
       "Empty,\r\n-5,minus\r\nHigh,\xE9\xFF\x80\r\nLast,x^Zy\r\n"},
      {"cut", std::string(60, 'n') + ",a name longer than the constant field\r\nShort,s\r\n"},
  };
  for (const char* name : {"english", "deutsch"})
    sources.emplace_back(name,
                         ReadAll(std::string(KIT_SOURCE_DIR) + "/examples/lang/" + name + ".txt"));
  for (const auto& [name, text] : sources) {
    SCOPED_TRACE(name);
    WriteAll("src.txt", text);
    ASSERT_EQ(RunBinary("PHRAC", {"src.txt", "a.lan", "a.pas"}).code, 0);
    RunResult r = RunBinary("kmt", {"decompile", "a.lan", "a.pas", "-o", "back.txt"});
    ASSERT_EQ(r.code, 0) << r.out;
    ASSERT_EQ(RunBinary("PHRAC", {"back.txt", "b.lan", "a.pas.again"}).code, 0);
    EXPECT_EQ(ReadAll("b.lan"), ReadAll("a.lan"));
    // The unit's name comes from its file name: compiled again under the same one.
    fs::rename("a.pas", "first.pas");
    ASSERT_EQ(RunBinary("PHRAC", {"back.txt", "b.lan", "a.pas"}).code, 0);
    EXPECT_EQ(ReadAll("a.pas"), ReadAll("first.pas"));
    // Without the unit the names are made up; the language file is the same.
    r = RunBinary("kmt", {"decompile", "a.lan"});
    ASSERT_EQ(r.code, 0);
    WriteAll("made.txt", r.out);
    ASSERT_EQ(RunBinary("PHRAC", {"made.txt", "c.lan", "c.pas"}).code, 0);
    EXPECT_EQ(ReadAll("c.lan"), ReadAll("a.lan"));
    for (const char* f : {"a.lan", "b.lan", "c.lan", "a.pas", "first.pas", "c.pas"}) fs::remove(f);
  }
}

// A unit line that does not read as a constant (no number, a number out of
// range, no ';') is passed over: the help file's topic gets a made-up name,
// and the language file's message 0, which only a name can give, makes the
// decompile fail while the rest is written.
TEST_F(KmtTest, MalformedUnitConstantsArePassedOver) {
  WriteAll("m.txt", "Hi,Hello\r\n7,seven\r\n");
  ASSERT_EQ(RunBinary("PHRAC", {"m.txt", "m", "u"}).code, 0);
  WriteAll("help.txt", CrLf({".TOPIC Main", "Hello", ".END"}));
  ASSERT_EQ(RunBinary("QUILL", {"help"}).code, 0);
  WriteAll("bad.pas", "  msHi = abc;\r\n  hcMAIN = 99999999999;\r\n  msX = 1\r\n\r\n");
  RunResult r = RunBinary("kmt", {"decompile", "m.LAN", "bad.pas"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "; m.LAN, decompiled by kmt\r\n7,seven\r\n");
  r = RunBinary("kmt", {"decompile", "help.HLP", "bad.pas"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "; help.HLP, decompiled by kmt\r\n.TOPIC TOPIC_0 = 0\r\nHello\r\n.END\r\n");
}

// Help sources compiled, decompiled and compiled again give the same help
// file (and, with the unit, the same unit): the example project's with its
// container, every seed of the help-source fuzz corpus that compiles as a
// source, and one with every kind of line.
TEST_F(KmtTest, HelpFilesDecompileToSourcesThatCompileTheSame) {
  // The example's container: its names, kinds and identifiers.
  WriteAll("input/game.rif",
           rif::Header() + rif::Entry(1, 10, 0, "Logo", "VIF logo") +
               rif::Entry(1, 11, 0, "MapPic", "VIF map") + rif::Entry(2, 20, 0, "Beep", "beep") +
               rif::Entry(2, 21, 0, "Theme", "theme") + rif::Entry(3, 30, 0, "TitleFont", "font"));
  struct Source {
    std::string name, text;
    bool container;
  };
  std::vector<Source> sources = {
      {"game", ReadAll(std::string(KIT_SOURCE_DIR) + "/examples/help/game.txt"), true},
      {"kinds",
       CrLf({".TOPIC Main",
             "",
             "   ",
             "  indented  ",
             "trailing   ",
             "{Main}",
             "{see:MAIN}",
             "{:MAIN}",
             "a {} b",
             "x } y",
             "two  spaces  inside",
             ".TITLE inside",
             "{Pop}",
             std::string(240, 'w') + " " + std::string(10, 'v'),
             ".END",
             ".NOTE Pop",
             ".TITLE A title",
             "one",
             "",
             "two  words",
             ".END",
             ".NOTE Bare",
             "text",
             ".END",
             ".TOPIC Other = 300",
             "Back to {the start:main}.",
             ".END"}),
       false},
  };
  for (const auto& e :
       fs::directory_iterator(std::string(KIT_SOURCE_DIR) + "/tests/fuzz/help_source"))
    sources.push_back({"corpus " + e.path().filename().string(), ReadAll(e.path()), false});
  int tried = 0;
  for (const Source& src : sources) {
    SCOPED_TRACE(src.name);
    WriteAll("w/h.txt", src.text);
    fs::current_path("w");
    std::vector<std::string> args = {"h.txt"};
    if (src.container) args.push_back("/a:../input/game.rif");
    RunResult first = RunBinary("QUILL", args);
    if (first.code != 0) {  // not every seed is a source that compiles
      fs::current_path("..");
      fs::remove_all("w");
      continue;
    }
    ++tried;
    RunResult r = RunBinary("kmt", {"decompile", "h.HLP", "h.PAS", "-o", "back.txt"});
    EXPECT_EQ(r.code, 0) << r.out;
    fs::create_directory("again");
    fs::copy_file("back.txt", "again/h.txt");
    fs::current_path("again");
    if (src.container) args.back() = "/a:../../input/game.rif";
    EXPECT_EQ(RunBinary("QUILL", args).code, 0);
    fs::current_path("..");
    EXPECT_EQ(ReadAll("again/h.HLP"), ReadAll("h.HLP"));
    EXPECT_EQ(ReadAll("again/h.PAS"), ReadAll("h.PAS"));
    if (!src.container) {  // without the unit, names are made up: the help file is the same
      r = RunBinary("kmt", {"decompile", "h.HLP", "-o", "made.txt"});
      EXPECT_EQ(r.code, 0);
      fs::create_directory("made");
      fs::copy_file("made.txt", "made/h.txt");
      fs::current_path("made");
      EXPECT_EQ(RunBinary("QUILL", {"h.txt"}).code, 0);
      fs::current_path("..");
      EXPECT_EQ(ReadAll("made/h.HLP"), ReadAll("h.HLP"));
    }
    fs::current_path("..");
    fs::remove_all("w");
  }
  EXPECT_GE(tried, 2);  // the example and the source above at least
}

// The standard palettes, a few colours worked out by hand: the text-mode 16
// (brown at 6), and of the 256 the greys and the first run of hues.
TEST(KmtPaletteTest, StandardColours) {
  auto rgb = [](const std::vector<uint8_t>& p, int i) {
    return (p[3 * i] << 16) | (p[3 * i + 1] << 8) | p[3 * i + 2];
  };
  std::vector<uint8_t> p16 = kmt::StandardPalette(16), p256 = kmt::StandardPalette(256);
  ASSERT_EQ(p16.size(), 48u);
  ASSERT_EQ(p256.size(), 768u);
  const std::pair<int, int> sixteen[] = {
      {0, 0x000000}, {1, 0x0000AA}, {2, 0x00AA00}, {4, 0xAA0000},  {6, 0xAA5500},
      {7, 0xAAAAAA}, {8, 0x555555}, {9, 0x5555FF}, {14, 0xFFFF55}, {15, 0xFFFFFF}};
  for (auto [i, colour] : sixteen) {
    EXPECT_EQ(rgb(p16, i), colour) << i;
    EXPECT_EQ(rgb(p256, i), colour) << i;
  }
  const std::pair<int, int> more[] = {
      {16, 0x000000}, {31, 0xFFFFFF}, {32, 0x0000FF}, {36, 0xFF00FF},  {40, 0xFF0000},
      {44, 0xFFFF00}, {48, 0x00FF00}, {52, 0x00FFFF}, {248, 0x000000}, {255, 0x000000}};
  for (auto [i, colour] : more) EXPECT_EQ(rgb(p256, i), colour) << i;
}

// A VIF as a PNG, read back with libpng and compared pixel by pixel with
// the bitmap the VIF was made from.
TEST_F(KmtTest, PicturesAsPng) {
  if (!pngtest::Available()) GTEST_SKIP() << "the tests are built without libpng, their oracle";
  auto nibbles = [](int x, int y) { return (x * 3 + y) & 15; };
  auto bytes = [](int x, int y) { return (x * 7 + y * 13) & 0xFF; };
  WriteAll("four.bmp", bmp::Bitmap(21, 9, 4, nibbles));
  WriteAll("eight.bmp", bmp::Bitmap(17, 6, 8, bytes, false, 256));
  ASSERT_EQ(RunBinary("PICVERT", {"four", "2"}).code, 0);
  ASSERT_EQ(RunBinary("PICVERT", {"eight", "1"}).code, 0);
  struct Case {
    std::vector<std::string> args;
    std::string png;
    int width, height;
    std::function<int(int, int)> colour;
    std::vector<uint8_t> palette;
  };
  // The bitmap's own colour table, as the writer makes it (blue, green, red, 0).
  std::string eight = ReadAll("eight.bmp");
  std::vector<uint8_t> table;
  for (int i = 0; i < 256; ++i)
    for (int c : {2, 1, 0}) table.push_back(static_cast<uint8_t>(eight[54 + 4 * i + c]));
  const Case cases[] = {
      {{"png", "four.VIF"}, "four.png", 21, 9, nibbles, kmt::StandardPalette(16)},
      {{"png", "eight.VIF", "-o", "e.png"}, "e.png", 17, 6, bytes, kmt::StandardPalette(256)},
      {{"png", "eight.VIF", "-o", "t.png", "--palette", "eight.bmp"}, "t.png", 17, 6, bytes, table},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.png);
    RunResult r = RunBinary("kmt", c.args);
    ASSERT_EQ(r.code, 0) << r.out;
    pngtest::PngImage image;
    ASSERT_TRUE(pngtest::ReadIndexedPng(c.png, image));
    ASSERT_EQ(image.width, static_cast<uint32_t>(c.width));
    ASSERT_EQ(image.height, static_cast<uint32_t>(c.height));
    EXPECT_EQ(image.paletteRgb, c.palette);
    // Sixteen colours take 4 bits a pixel; 21 pixels leave half a byte a row.
    EXPECT_EQ(image.bitDepth, c.palette.size() <= 48 ? 4 : 8);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        ASSERT_EQ(image.pixels[static_cast<size_t>(y * c.width + x)], c.colour(x, y))
            << x << "," << y;
  }
  WriteAll("not.VIF", "VIF3.0\x1a junk");
  EXPECT_EQ(RunBinary("kmt", {"png", "not.VIF"}).code, 1);
}

// kmt never destroys what it reads: an output named as one of its inputs is
// refused, a failed run leaves the file that was there, and a file replaced
// under --force is replaced whole (a hard link to it keeps the old bytes).
TEST_F(KmtTest, OutputsNeverDestroyTheInputs) {
  WriteAll("help.txt", CrLf({".TOPIC Main", "Hello", ".END"}));
  WriteAll("p.bmp", bmp::Bitmap(4, 2, 4, [](int x, int) { return x; }));
  ASSERT_EQ(RunBinary("QUILL", {"help"}).code, 0);
  ASSERT_EQ(RunBinary("PICVERT", {"p", "2"}).code, 0);
  const std::string help = ReadAll("help.HLP"), vif = ReadAll("p.VIF");
  EXPECT_EQ(RunBinary("kmt", {"decompile", "help.HLP", "-o", "help.HLP"}).code, 1);
  EXPECT_EQ(ReadAll("help.HLP"), help);
  EXPECT_EQ(RunBinary("kmt", {"png", "p.VIF", "-o", "./p.VIF"}).code, 1);
  EXPECT_EQ(ReadAll("p.VIF"), vif);
  // A decompile that fails leaves the -o file as it was.
  WriteAll("source.txt", "mine");
  WriteAll("junk.LAN", "not a language file at all");
  EXPECT_EQ(RunBinary("kmt", {"decompile", "junk.LAN", "-o", "source.txt"}).code, 1);
  EXPECT_EQ(ReadAll("source.txt"), "mine");
  EXPECT_EQ(RunBinary("kmt", {"decompile", "help.HLP", "-o", "source.txt"}).code, 0);
  EXPECT_TRUE(ReadAll("source.txt").find(".TOPIC") != std::string::npos);
  // An entry named as the archive is refused; the other entries are written.
  WriteAll("X.VFS", kVfsHeader + Entry("X.VFS", "entry bytes") + Entry("a.txt", "new a"));
  const std::string archive = ReadAll("X.VFS");
  WriteAll("keep.txt", "old a");
  fs::create_hard_link("keep.txt", "a.txt");
  EXPECT_EQ(RunBinary("kmt", {"extract", "X.VFS", "-C", ".", "--force"}).code, 1);
  EXPECT_EQ(ReadAll("X.VFS"), archive);
  EXPECT_EQ(ReadAll("a.txt"), "new a");
  EXPECT_EQ(ReadAll("keep.txt"), "old a");
}
