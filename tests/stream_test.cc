#include "common/stream.h"

#include <cstring>

#include "tests/test_util.h"

class StreamTest : public TempDirTest {};

TEST_F(StreamTest, StatusIsStickyAndZeroFillsReads) {
  WriteAll("f.bin", "abc");
  FileStream s("f.bin", host::kOpenRead);
  ASSERT_EQ(s.status, kStOk);
  char buf[5];
  std::memset(buf, 'x', sizeof buf);
  s.Read(buf, 5);  // short read: status set, whole buffer zeroed
  EXPECT_EQ(s.status, kStReadError);
  EXPECT_EQ(std::string(buf, 5), std::string(5, '\0'));
  EXPECT_EQ(s.GetPos(), -1);
  EXPECT_EQ(s.GetSize(), -1);
  // Filled with x again, so the zero found below shows that a read on a failed stream still clears
  // its buffer.
  std::memset(buf, 'x', sizeof buf);
  s.Seek(0);
  s.Read(buf, 1);  // nothing happens while the status is set
  EXPECT_EQ(buf[0], '\0');
  s.Reset();
  s.Seek(1);
  s.Read(buf, 2);
  EXPECT_EQ(std::string(buf, 2), "bc");
  EXPECT_EQ(s.GetPos(), 3);
}

TEST_F(StreamTest, OpenModes) {
  EXPECT_EQ(FileStream("missing", host::kOpenRead).status, kStInitError);
  {
    FileStream c("new.bin", host::kCreate);
    c.Write("hello", 5);
  }
  EXPECT_EQ(ReadAll("new.bin"), "hello");
  {
    // Opening for writing keeps the old bytes: one J over the h leaves the other four.
    FileStream w("new.bin", host::kOpenWrite);
    w.Write("J", 1);
  }
  EXPECT_EQ(ReadAll("new.bin"), "Jello");
  { FileStream c("new.bin", host::kCreate); }  // create empties
  EXPECT_EQ(ReadAll("new.bin"), "");
  fs::permissions("new.bin", fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_EQ(FileStream("new.bin", host::kOpenReadWrite).status, kStInitError);
  EXPECT_EQ(FileStream("new.bin", host::kOpenRead).status, kStOk);
}

TEST_F(StreamTest, BufferedStreamMixesReadsWritesAndSeeks) {
  std::string data(5000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  WriteAll("b.bin", data);
  {
    BufStream s("b.bin", host::kOpenReadWrite, 2048);
    char buf[3000];
    // 3000 bytes need more than one filling of the 2048-byte buffer.
    s.Read(buf, 3000);
    EXPECT_EQ(std::string(buf, 3000), data.substr(0, 3000));
    s.Seek(10);
    s.Write("XYZ", 3);
    data.replace(10, 3, "XYZ");
    s.Seek(4998);
    s.Write("tail", 4);
    // The write starts two bytes before the end at 5000, so it replaces two bytes and adds two.
    data.replace(4998, 2, "tail");
    EXPECT_EQ(s.GetSize(), 5002);
    // Bytes 8 to 13 take in the XYZ at 10 and unchanged bytes on both sides.
    s.Seek(8);
    s.Read(buf, 6);
    EXPECT_EQ(std::string(buf, 6), data.substr(8, 6));
  }
  EXPECT_EQ(ReadAll("b.bin"), data);
}

// An open file knows whether its name still stands for it: not once another
// file was renamed over the name, nor once the name is gone; by the host's
// own name and by the DOS name alike.
TEST_F(StreamTest, AnOpenFileKnowsWhetherItsNameStillStandsForIt) {
  KIT_POSIX_ONLY("a file renamed over an open one");
  WriteAll("arc.vfs", "old");
  WriteAll("new.vfs", "new");
  FileStream kept("arc.vfs", host::kOpenRead);
  ASSERT_EQ(kept.status, kStOk);
  EXPECT_TRUE(kept.StillNamed("ARC.VFS"));
  EXPECT_TRUE(kept.StillNamed(host::HostPath{"arc.vfs"}));
  fs::rename("new.vfs", "arc.vfs");  // another run's new archive
  EXPECT_FALSE(kept.StillNamed("ARC.VFS"));
  EXPECT_FALSE(kept.StillNamed(host::HostPath{"arc.vfs"}));
  FileStream fresh("arc.vfs", host::kOpenRead);
  EXPECT_TRUE(fresh.StillNamed(host::HostPath{"arc.vfs"}));
  fresh.Close();
  fs::remove("arc.vfs");
  EXPECT_FALSE(kept.StillNamed(host::HostPath{"arc.vfs"}));
}
