/*
 * Checks the CRC-32 routines, the byte fill and compare helpers and the CRC taken over a stream.
 * The CRC functions return the running register without the final inversion, so a result can be
 * passed back in to continue over the next piece, and each comparison with zlib inverts it first.
 * Random data comes from fixed seeds, so a failure repeats on the next run.
 */
#include "common/mem_util.h"

#include <zlib.h>

#include <random>

#include "common/crc32_clmul.h"
#include "common/stream.h"
#include "tests/test_util.h"

TEST(MemUtilTest, CrcReferenceValues) {
  EXPECT_EQ(Crc32Table[1], 0x77073096u);
  // The usual check value of CRC-32, 0xCBF43926, with every bit inverted, as the register is
  // returned before the final inversion.
  EXPECT_EQ(Crc32Buffer("123456789", 9, kCrc32Start), 0x340BC6D9u);
  EXPECT_EQ(Crc32Buffer("56789", 5, Crc32Buffer("1234", 4, kCrc32Start)), 0x340BC6D9u);
  EXPECT_EQ(Crc32Buffer("abc", 3, kCrc32Start), 0xCADBBE3Du);
  EXPECT_EQ(Crc32Buffer("", 0, 0x1234), 0x1234u);
}

// Against zlib on random buffers split at random points.
TEST(MemUtilTest, CrcMatchesZlibAtAnySplit) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    // Small buffers and ones large enough to be folded in lanes.
    std::vector<unsigned char> data(round % 2 ? rng() % 5000 : rng() % 300000);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    // The split is below the size, so the second part holds at least one byte; an empty buffer
    // takes 0, as a remainder by zero is undefined.
    size_t split = data.empty() ? 0 : rng() % data.size();
    uLong ref = crc32(0L, data.data(), static_cast<uInt>(data.size()));
    for (auto crc : {Crc32Buffer, Crc32BufferTables}) {
      uint32_t ours = crc(data.data(), split, kCrc32Start);
      ours = crc(data.data() + split, data.size() - split, ours);
      ASSERT_EQ(ours ^ 0xFFFFFFFFu, ref) << "size " << data.size();
    }
  }
}

// Each folding form against zlib at every length it takes up to past two of
// its widest steps, at every alignment of a 64-byte line.
TEST(MemUtilTest, EveryCrcFormAtEveryLengthAndAlignment) {
  std::mt19937 rng(3);
  // The farthest read starts at 63 and takes 1200 bytes, which ends at 1263 of these 1264.
  std::vector<unsigned char> data(64 + 1200);
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  struct Form {
    const char* name;
    bool usable;
    size_t least;
    uint32_t (*fold)(const unsigned char*, size_t, uint32_t);
  } forms[] = {{"128-bit", ClmulAvailable(), 64, Crc32Clmul128},
               {"256-bit", Vpclmul256Available(), 128, Crc32Vpclmul256},
               {"512-bit", VpclmulAvailable(), 256, Crc32Vpclmul}};
  for (const Form& f : forms) {
    if (!f.usable) continue;
    SCOPED_TRACE(f.name);
    for (size_t align = 0; align < 64; ++align)
      for (size_t n = f.least; n <= 1200; n += 16) {
        const unsigned char* p = data.data() + align;
        uLong ref = crc32(0L, p, static_cast<uInt>(n));
        ASSERT_EQ(f.fold(p, n, kCrc32Start) ^ 0xFFFFFFFFu, ref)
            << "length " << n << " at " << align;
      }
  }
  // The whole routine at every length, the odd ones included.
  for (size_t n = 0; n <= 1200; ++n)
    ASSERT_EQ(Crc32Buffer(data.data() + 3, n, kCrc32Start) ^ 0xFFFFFFFFu,
              crc32(0L, data.data() + 3, static_cast<uInt>(n)))
        << n;
}

TEST(MemUtilTest, FillAndSameBytes) {
  char buf[4] = {1, 2, 3, 4};
  FillBytes(buf, 0, 9);
  EXPECT_EQ(buf[0], 1);
  // The fourth byte must keep its 4, which shows that the fill stops at its count.
  FillBytes(buf, 3, 9);
  EXPECT_EQ(std::string(buf, 4), std::string("\x09\x09\x09\x04"));
  EXPECT_TRUE(SameBytes("RIF\x1a", "RIF\x1a", 4));
  EXPECT_FALSE(SameBytes("RIF\x1a", "RIFF", 4));
  EXPECT_TRUE(SameBytes("a", "b", 0));
}

class StreamCrcTest : public TempDirTest {};

TEST_F(StreamCrcTest, ChunkedOverAStream) {
  std::string data(200000, '\0');
  // The low byte of i * 31 alone repeats every 256 bytes; adding i >> 9 makes neighbouring
  // 512-byte blocks differ, so that a chunk skipped or read twice shows.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + (i >> 9));
  WriteAll("d.bin", "xx" + data);
  FileStream s("d.bin", host::kOpenRead);
  EXPECT_EQ(StreamCrc32(s, 0), kCrc32Start);
  EXPECT_EQ(s.GetPos(), 0);
  // Past the "xx", which the expected CRC leaves out: the sum must start at the current position.
  s.Seek(2);
  EXPECT_EQ(StreamCrc32(s, static_cast<int32_t>(data.size())),
            Crc32Buffer(data.data(), data.size(), kCrc32Start));
  EXPECT_EQ(s.GetPos(), 200002);
}
