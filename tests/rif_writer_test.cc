// kmt rif: resource containers from a manifest, checked against the format
// as the tests' own writer lays it out, read back by the help compiler, and
// refused line by line when the manifest is wrong.
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/file.h>
#endif
#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "kmt/kmt.h"
#include "tests/e2e_util.h"
#include "tests/support/rif_writer.h"
#include "tests/vfs_fixture.h"

namespace {

constexpr uint8_t kBinary = 0, kImage = 1, kSound = 2, kFont = 3, kPalette = 5, kHidden = 0x10;

struct Written {
  int code;
  std::string err;
};

Written Create(const std::string& out, const std::string& manifest, kmt::RifOptions options = {}) {
  std::ostringstream err;
  int code = kmt::RifCreate(out, manifest, options, err);
  return {code, err.str()};
}

Written Add(const std::string& file, const std::string& manifest, kmt::RifOptions options = {}) {
  std::ostringstream err;
  int code = kmt::RifAdd(file, manifest, options, err);
  return {code, err.str()};
}

const std::string kLogo = "VIF2.0 logo pixels", kTitle = "VIF1.0 title", kMap = "VIF2.0 map";

}  // namespace

class RifWriterTest : public TempDirTest {};

// Every field form of a manifest line, identifiers given and made (the
// lowest free in each kind from 1 on, past those given later), files found
// from the manifest's folder wherever the run starts.
TEST_F(RifWriterTest, CreateWritesTheManifestsEntriesInOrder) {
  WriteAll("src/art/logo.vif", kLogo);
  WriteAll("src/art/title.vif", kTitle);
  WriteAll("src/art/map.vif", kMap);
  WriteAll("src/boom.snd", "boom");
  WriteAll("src/f.fnt", "font");
  WriteAll("src/pal.bin", std::string(768, '\x3f'));
  WriteAll("src/empty.bin", "");
  WriteAll("src/m.txt",
           "# the game's resources\r\n"
           "\r\n"
           "image Logo art/logo.vif\r\n"
           "IMAGE Title art/title.vif 1\r\n"
           "  sound \"Big \"\"Boom\"\"\" boom.snd\n"
           "font\tTitleFont\tf.fnt\t3 hidden\r\n"
           "palette Pal pal.bin\r\n"
           "image Map art/map.vif\r\n"
           "binary ABCDEFGHIJKLMNOP empty.bin 0\r\n");
  fs::create_directories("out");
  Written w = Create("out/game.rif", "src/m.txt");
  ASSERT_EQ(w.code, 0) << w.err;
  EXPECT_EQ(w.err, "");
  EXPECT_EQ(ReadAll("out/game.rif"),
            rif::Header() + rif::Entry(kImage, 2, 0, "Logo", kLogo) +
                rif::Entry(kImage, 1, 0, "Title", kTitle) +
                rif::Entry(kSound, 1, 0, "Big \"Boom\"", "boom") +
                rif::Entry(kFont, 3, kHidden, "TitleFont", "font") +
                rif::Entry(kPalette, 1, 0, "Pal", std::string(768, '\x3f')) +
                rif::Entry(kImage, 3, 0, "Map", kMap) +
                rif::Entry(kBinary, 0, 0, "ABCDEFGHIJKLMNOP", ""));
  // The help compiler looks its images up in it, without regard to case.
  WriteAll("h.txt",
           CrLf({".IMAGE LOGO", ".IMAGE map", ".IMAGE Title", ".TOPIC Main", "Hi", ".END"}));
  ASSERT_EQ(RunBinary("QUILL", {"h", "/a:out/game.rif"}).code, 0);
  std::string unit = ReadAll("h.PAS");
  for (const char* constant :
       {"Rid_LOGO                    = 2;", "Rid_MAP                     = 3;",
        "Rid_TITLE                   = 1;"})
    EXPECT_NE(unit.find(constant), std::string::npos) << constant << " in\n" << unit;
  // A run again gives the same bytes.
  std::string first = ReadAll("out/game.rif");
  ASSERT_EQ(Create("out/game.rif", "src/m.txt").code, 0);
  EXPECT_EQ(ReadAll("out/game.rif"), first);
}

// Each wrong line is named with its number and the reason, every wrong line
// of the manifest is said, and the old container stays as it was.
TEST_F(RifWriterTest, AWrongLineIsRefusedAndNothingIsWritten) {
  WriteAll("a.bin", "data");
  fs::create_directories("dir");
  struct Case {
    std::string manifest;
    std::string said;
  } cases[] = {
      {"wav A a.bin\n",
       "m.txt:1: error: unknown kind wav (binary, image, sound, font, mouse or "
       "palette)\n"},
      {"image A\n", "m.txt:1: error: expected KIND NAME FILE [ID] [hidden]\n"},
      {"binary ABCDEFGHIJKLMNOPQ a.bin\n",
       "m.txt:1: error: the name ABCDEFGHIJKLMNOPQ has 17 characters; a container's names hold "
       "16\n"},
      {"binary \"\" a.bin\n", "m.txt:1: error: an empty name\n"},
      {"binary A\x1b[2J a.bin\n", "m.txt:1: error: the name A?[2J holds a control character\n"},
      {"binary Logo a.bin\nsound LOGO a.bin\n",
       "m.txt:2: error: the name LOGO is taken (first on line 1)\n"},
      {"binary A a.bin 5\nsound B a.bin 5\nbinary C a.bin 5\n",
       "m.txt:3: error: the identifier 5 of the kind binary is taken (first on line 1)\n"},
      {"binary A a.bin 65535\n", "m.txt:1: error: the identifier 65535 is not from 0 to 65534\n"},
      {"binary A a.bin 7 8\n", "m.txt:1: error: a second identifier 8\n"},
      {"binary A a.bin big\n", "m.txt:1: error: unknown word big (an identifier or hidden)\n"},
      {"binary A a.bin -1\n", "m.txt:1: error: unknown word -1 (an identifier or hidden)\n"},
      {"binary \"A a.bin\n", "m.txt:1: error: a quote that is not closed\n"},
      {"binary \"A\"b a.bin\n", "m.txt:1: error: a quoted field runs into the next\n"},
      {"binary A missing.bin\n",
       "m.txt:1: error: cannot open missing.bin: No such file or directory\n"},
      {"binary A dir\n", "m.txt:1: error: dir is not a regular file\n"},
      {"wav A a.bin\nbinary B a.bin 1\nbinary C a.bin 1\n",
       "m.txt:1: error: unknown kind wav (binary, image, sound, font, mouse or palette)\n"
       "m.txt:3: error: the identifier 1 of the kind binary is taken (first on line 2)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    WriteAll("m.txt", c.manifest);
    WriteAll("out.rif", "old");
    Written w = Create("out.rif", "m.txt");
    EXPECT_EQ(w.code, 1);
    EXPECT_EQ(w.err, c.said);
    EXPECT_EQ(ReadAll("out.rif"), "old");
  }
  // The container is never written over a file it reads.
  WriteAll("m.txt", "binary A a.bin\n");
  Written w = Create("a.bin", "m.txt");
  EXPECT_EQ(w.code, 1);
  EXPECT_EQ(w.err, "kmt: a.bin: refused, the same file as the input a.bin\n");
  EXPECT_EQ(ReadAll("a.bin"), "data");
  EXPECT_EQ(Create("out.rif", "nosuch.txt").err,
            "kmt: nosuch.txt: cannot open: No such file or directory\n");
}

// A picture whose data is no VIF is a warning, and under --strict an error
// that writes nothing.
TEST_F(RifWriterTest, AnImageThatIsNoPictureIsAWarning) {
  WriteAll("logo.bmp", "BM not a VIF");
  WriteAll("m.txt", "image Logo logo.bmp\n");
  Written w = Create("a.rif", "m.txt");
  EXPECT_EQ(w.code, 0);
  EXPECT_EQ(w.err, "m.txt:1: warning: logo.bmp is no VIF picture, yet its kind is image\n");
  EXPECT_EQ(ReadAll("a.rif"), rif::Header() + rif::Entry(kImage, 1, 0, "Logo", "BM not a VIF"));
  w = Create("b.rif", "m.txt", {.depfile = "", .strict = true});
  EXPECT_EQ(w.code, 1);
  EXPECT_EQ(w.err, "m.txt:1: error: logo.bmp is no VIF picture, yet its kind is image\n");
  EXPECT_FALSE(fs::exists("b.rif"));
}

// add appends behind the last entry, and checks the new names and
// identifiers against the container's, hidden entries included.
TEST_F(RifWriterTest, AddAppendsToAContainer) {
  std::string old = rif::Header() + rif::Entry(kImage, 1, 0, "LOGO", kLogo) +
                    rif::Entry(kSound, 4, kHidden, "Secret", "s");
  WriteAll("game.rif", old);
  WriteAll("map.vif", kMap);
  WriteAll("b.snd", "beep");
  WriteAll("taken.txt", "image logo map.vif\nsound Beep b.snd 4\n");
  Written w = Add("game.rif", "taken.txt");
  EXPECT_EQ(w.code, 1);
  EXPECT_EQ(w.err,
            "taken.txt:1: error: the name logo is taken (by an entry of the container)\n"
            "taken.txt:2: error: the identifier 4 of the kind sound is taken (by an entry of the "
            "container)\n");
  EXPECT_EQ(ReadAll("game.rif"), old);
  WriteAll("m.txt", "image Map map.vif\nsound Beep b.snd\n");
  w = Add("game.rif", "m.txt");
  ASSERT_EQ(w.code, 0) << w.err;
  EXPECT_EQ(ReadAll("game.rif"),
            old + rif::Entry(kImage, 2, 0, "Map", kMap) + rif::Entry(kSound, 1, 0, "Beep", "beep"));
}

// Behind an executable's image (and its overlay blocks) add puts a new
// container; data there that is no container, a container whose entries do
// not run to its end, and a file of neither kind are refused unchanged.
TEST_F(RifWriterTest, AddPutsAContainerBehindAnImageAndRefusesWhatItWouldLose) {
  std::string image = "MZ" + Bytes({0x20, 0, 1, 0}) + std::string(26, '\0');  // 32 bytes
  std::string overlay = "FB" + Bytes({0, 0, 3, 0, 0, 0}) + "ovl";
  WriteAll("game.exe", image + overlay);
  WriteAll("map.vif", kMap);
  WriteAll("m.txt", "image Map map.vif 9\n");
  Written w = Add("game.exe", "m.txt");
  ASSERT_EQ(w.code, 0) << w.err;
  EXPECT_EQ(ReadAll("game.exe"),
            image + overlay + rif::Header() + rif::Entry(kImage, 9, 0, "Map", kMap));
  RunResult info = RunBinary("kmt", {"info", "game.exe"});
  EXPECT_EQ(info.out, "game.exe: resource container behind an executable image, 1 entry\n");
  // Again: the container behind the image grows.
  WriteAll("m2.txt", "image Map2 map.vif\n");
  ASSERT_EQ(Add("game.exe", "m2.txt").code, 0);
  EXPECT_EQ(ReadAll("game.exe"), image + overlay + rif::Header() +
                                     rif::Entry(kImage, 9, 0, "Map", kMap) +
                                     rif::Entry(kImage, 1, 0, "Map2", kMap));
  struct Refusal {
    const char* file;
    std::string bytes;
    std::string said;
  } refusals[] = {
      {"arc.exe", image + "VFS\x1a\x01\0\0\0",
       "kmt: arc.exe: data that is no resource container follows the executable's image; "
       "nothing is added\n"},
      {"cut.rif", rif::Header() + rif::Entry(kImage, 1, 0, "A", "aaaa").substr(0, 38),
       "kmt: cut.rif: the container's entries do not run to its end (at 56 of 54 bytes); "
       "nothing is added\n"},
      {"junk.rif", rif::Header() + rif::Entry(kImage, 1, 0, "A", "a") + "junk",
       "kmt: junk.rif: the container's entries do not run to its end (at 53 of 57 bytes); "
       "nothing is added\n"},
      {"notes.txt", "plain text",
       "kmt: notes.txt: neither a resource container nor an executable\n"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.file);
    WriteAll(r.file, r.bytes);
    w = Add(r.file, "m.txt");
    EXPECT_EQ(w.code, 1);
    EXPECT_EQ(w.err, r.said);
    EXPECT_EQ(ReadAll(r.file), r.bytes);
  }
}

#if KIT_POSIX_HOST
// A container another run is adding to is not read for a second add, whose
// entries or the other's would be lost.
TEST_F(RifWriterTest, AddRefusesAContainerAnotherRunHolds) {
  WriteAll("game.rif", rif::Header());
  WriteAll("a.bin", "a");
  WriteAll("m.txt", "binary A a.bin\n");
  int fd = ::open("game.rif", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  Written w = Add("game.rif", "m.txt");
  ::close(fd);
  EXPECT_EQ(w.code, 1);
  EXPECT_EQ(w.err, "kmt: game.rif: in use (another run or program changes it)\n");
  EXPECT_EQ(ReadAll("game.rif"), rif::Header());
  EXPECT_EQ(Add("game.rif", "m.txt").code, 0);
}
#endif

#if KIT_POSIX_HOST
// Another run renames its container over the file between this run's open
// and its lock: the lock is taken again on the file the name now stands
// for (a lock of the file gone keeps no third run out), and the entries go
// behind the other run's.
TEST_F(RifWriterTest, AddLocksTheContainerItsNameStandsFor) {
  WriteAll("game.rif", rif::Header());
  WriteAll("a.bin", "a");
  WriteAll("b.bin", "b");
  WriteAll("ma.txt", "binary A a.bin\n");
  WriteAll("mb.txt", "binary B b.bin\n");
  ASSERT_EQ(Create("other.rif", "mb.txt").code, 0);
  std::string theirs = ReadAll("other.rif");
  kmt::RifOptions options;
  bool replaced = false, keptOut = false;
  options.afterOpen = [&] {
    if (!replaced) ASSERT_EQ(::rename("other.rif", "game.rif"), 0);  // the other run's commit
    replaced = true;
  };
  options.afterLock = [&] {
    int fd = ::open("game.rif", O_RDONLY);
    keptOut = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0) ::close(fd);
  };
  Written w = Add("game.rif", "ma.txt", options);
  ASSERT_EQ(w.code, 0) << w.err;
  EXPECT_TRUE(keptOut) << "the lock is not the file's the name stands for";
  std::string after = ReadAll("game.rif");
  EXPECT_EQ(after.substr(0, theirs.size()), theirs);
  EXPECT_NE(after.find("a", theirs.size()), std::string::npos);
}
#endif

// The dependency file names the container, the manifest and every data
// file, as make reads them back; one that names a file of the run is
// refused before anything is written.
TEST_F(RifWriterTest, TheDependencyFileNamesTheManifestAndTheData) {
  WriteAll("src/a.bin", "a");
  WriteAll("src/b c.bin", "b");
  WriteAll("src/m.txt", "binary A a.bin\nbinary B \"b c.bin\"\n");
  Written w = Create("out.rif", "src/m.txt", {.depfile = "out.d"});
  ASSERT_EQ(w.code, 0) << w.err;
  EXPECT_EQ(ReadAll("out.d"),
            "out.rif: \\\n  src/m.txt \\\n  src/a.bin \\\n  src/b\\ c.bin\n\nsrc/m.txt:\n\n"
            "src/a.bin:\n\nsrc/b\\ c.bin:\n");
  WriteAll("out.rif", "old");
  w = Create("out.rif", "src/m.txt", {.depfile = "src/a.bin"});
  EXPECT_EQ(w.code, 1);
  const std::string input = "src" + kDirSep + "a.bin";  // as the host spells it
  EXPECT_EQ(w.err, "kmt: cannot write the dependency file " + input +
                       ": it is an input of the run (" + input + ")\n");
  EXPECT_EQ(ReadAll("out.rif"), "old");
  EXPECT_EQ(ReadAll("src/a.bin"), "a");
}

// The command line: a manifest on standard input (files found from the
// working directory), and a usage error.
TEST_F(RifWriterTest, TheCommandLine) {
  WriteAll("a.bin", "a");
  RunResult r = RunBinary("kmt", {"rif", "create", "x.rif", "-"}, "binary A a.bin 4\n");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(ReadAll("x.rif"), rif::Header() + rif::Entry(kBinary, 4, 0, "A", "a"));
  r = RunBinary("kmt", {"rif", "create", "y.rif", "-"}, "wav A a.bin\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(fs::exists("y.rif"));
  EXPECT_EQ(RunBinary("kmt", {"rif", "create", "x.rif"}).code, 2);
  EXPECT_EQ(RunBinary("kmt", {"rif"}).code, 2);
}

// A file the manifest's folder lacks is looked for in each --search folder
// in turn (a built picture beside sources); the manifest's folder comes
// first, and a file found nowhere is named below it.
TEST_F(RifWriterTest, FilesAreFoundInTheSearchedFoldersInTurn) {
  WriteAll("src/m.txt", "image Logo pictures/logo.vif\nsound Beep beep.snd\n");
  WriteAll("src/beep.snd", "source beep");
  WriteAll("build/beep.snd", "built beep");
  WriteAll("other/pictures/logo.vif", "VIF other");
  WriteAll("build/pictures/logo.vif", "VIF built");
  kmt::RifOptions options;
  options.search = {"build", "other"};
  Written w = Create("out.rif", "src/m.txt", options);
  ASSERT_EQ(w.code, 0) << w.err;
  EXPECT_EQ(ReadAll("out.rif"), rif::Header() + rif::Entry(kImage, 1, 0, "Logo", "VIF built") +
                                    rif::Entry(kSound, 1, 0, "Beep", "source beep"));
  fs::remove_all("build");
  fs::remove_all("other");
  w = Create("out.rif", "src/m.txt", options);
  EXPECT_EQ(w.code, 1);
  EXPECT_EQ(w.err, "src/m.txt:1: error: cannot open src" + kDirSep + "pictures" + kDirSep +
                       "logo.vif: No such file or directory\n");
}
