#include "common/stream_util.h"

#include <algorithm>
#include <set>

#include "tests/test_util.h"

class StreamUtilTest : public TempDirTest {
 protected:
  // Both readers, over buffers of several sizes, so that line ends fall
  // inside the buffer, at its last byte and past it.
  struct Reading {
    bool view;
    uint16_t bufferSize;
  };
  static std::string Describe(const Reading& r) {
    return std::string(r.view ? "ReadLineView" : "ReadLine") + ", buffer " +
           std::to_string(r.bufferSize);
  }
  static std::string Read(TextFileStream& s, const Reading& r, const LineRules& rules) {
    String255 line = "left from before";
    if (!r.view) {
      ReadLine(s, line, rules);
      return line.str();
    }
    return std::string(ReadLineView(s, line, rules));
  }
  // The help compiler's reading: each line with the status after it, until
  // the status turns.
  std::vector<std::pair<std::string, bool>> CutLines(const std::string& bytes, const Reading& r) {
    WriteAll("in.txt", bytes);
    TextFileStream s("in.txt", host::kOpenRead, r.bufferSize);
    std::vector<std::pair<std::string, bool>> out;
    while (s.status == kStOk) {
      std::string line = Read(s, r, {});
      out.emplace_back(line, s.status == kStOk);
    }
    return out;
  }
  // The language compiler's reading: lines until the end of the text.
  std::vector<std::string> TextLines(const std::string& bytes, const Reading& r) {
    WriteAll("in.txt", bytes);
    TextFileStream s("in.txt", host::kOpenRead, r.bufferSize);
    std::vector<std::string> out;
    for (int guard = 0; !AtEndOfText(s) && guard < 100; ++guard)
      out.push_back(Read(s, r, LineRules{true, true}));
    return out;
  }
};

// One table for both rules: the line ends are the same; a line past 255
// characters and the byte 1A are where they differ.
TEST_F(StreamUtilTest, ReadLineSplitsAtEveryLineEnd) {
  using L = std::vector<std::pair<std::string, bool>>;
  using T = std::vector<std::string>;
  std::string s254(254, 'w'), s255(255, 'x'), s300(300, 'y');
  struct Case {
    std::string bytes;
    L cut;
    T text;
  } cases[] = {
      {"ab\r\nc", {{"ab", true}, {"c", false}}, {"ab", "c"}},
      {"ab\r\n", {{"ab", true}, {"", false}}, {"ab"}},
      {"a\nb\r\n", {{"a", true}, {"b", true}, {"", false}}, {"a", "b"}},  // a lone LF ends a line
      {"a\rb", {{"a", true}, {"b", false}}, {"a", "b"}},  // a lone CR keeps the next byte
      {"a\r", {{"a", false}}, {"a"}},
      {"", {{"", false}}, {}},
      {s254 + "\r\nz", {{s254, true}, {"z", false}}, {s254, "z"}},
      {s255 + "\r\nz", {{s255, true}, {"z", false}}, {s255, "z"}},  // the line end is the line's
      {s255 + "\nz", {{s255, true}, {"z", false}}, {s255, "z"}},
      {s255 + "\r", {{s255, true}, {"", false}}, {s255}},
      {s255 + "\rz", {{s255, true}, {"z", false}}, {s255, "z"}},
      // Cut: no byte lost; dropped: the rest of the line goes.
      {s300 + "\r\nz",
       {{s300.substr(0, 255), true}, {s300.substr(255), true}, {"z", false}},
       {s300.substr(0, 255), "z"}},
      // 1A: a character, or the end of the text wherever it stands.
      {"a\x1a"
       "b\r\nc",
       {{"a\x1a"
         "b",
         true},
        {"c", false}},
       {"a"}},
      {"abcdefghij\x1a"
       "klm\r\nz",
       {{"abcdefghij\x1a"
         "klm",
         true},
        {"z", false}},
       {"abcdefghij"}},
      {"a\r\n\x1a"
       "b",
       {{"a", true},
        {"\x1a"
         "b",
         false}},
       {"a"}},
      {s300 + "\x1a"
              "b",
       {{s300.substr(0, 255), true},
        {s300.substr(255) + "\x1a"
                            "b",
         false}},
       {s300.substr(0, 255)}},
  };
  for (bool view : {false, true}) {
    for (uint16_t size : {1, 2, 3, 254, 256, 2048}) {
      Reading r{view, size};
      for (const auto& c : cases) {
        EXPECT_EQ(CutLines(c.bytes, r), c.cut) << Describe(r) << ": " << c.bytes;
        EXPECT_EQ(TextLines(c.bytes, r), c.text) << Describe(r) << ": " << c.bytes;
      }
    }
  }
}

// The search for a line's end also tells whether a byte of the line is 80
// or above: for every place of the first such byte in lines of every length
// to 80 (each step of the search, and its tail), and never for a high byte
// just past the line's end.
TEST_F(StreamUtilTest, ReadLineViewTellsALineWithHighBytes) {
  for (size_t length = 1; length <= 80; ++length) {
    for (size_t at = 0; at <= length; ++at) {
      std::string line(length, 'a');
      if (at < length) line[at] = '\xC3';
      WriteAll("in.txt", "b\r\n" + line + "\r\n\xC3\xA9\r\n");
      TextFileStream s("in.txt", host::kOpenRead, 4096);
      String255 spill;
      bool high = true;
      ReadLineView(s, spill, {}, nullptr, &high);
      ASSERT_FALSE(high);
      EXPECT_EQ(std::string(ReadLineView(s, spill, {}, nullptr, &high)), line);
      EXPECT_EQ(high, at < length) << "length " << length << ", high byte at " << at;
    }
  }
}

TEST_F(StreamUtilTest, ReadLineOnAFailedStreamReadsNothing) {
  WriteAll("in.txt", "abc\r\n");
  TextFileStream s("in.txt", host::kOpenRead);
  s.Error(kStReadError, 0);
  String255 line = "old";
  ReadLine(s, line);
  EXPECT_EQ(line.view(), "");
  s.Reset();
  EXPECT_EQ(s.GetPos(), 0);
}

// Bytes of a file held in memory read as the file gives them from where
// they stood in it, and their end reads as the file's end: a line of 255
// characters and its CR LF, a lone CR, a last line without a line end.
TEST_F(StreamUtilTest, HeldBytesReadAsTheirFile) {
  std::string text = "first\r\n" + std::string(255, 'x') + "\r\nlone cr\rnext\n\r\nlast";
  WriteAll("f.txt", "head\r\n" + text);
  BufStream file("f.txt", host::kOpenRead, 7);
  file.Seek(6);
  BufStream held(BufStream::HeldBytes{});
  std::memcpy(held.Hold(6, text.size()), text.data(), text.size());
  EXPECT_EQ(held.GetSize(), file.GetSize());
  String255 fileSpill, heldSpill;
  int lines = 0;
  while (file.GetPos() < file.GetSize()) {
    ASSERT_EQ(held.GetPos(), file.GetPos());
    std::string fromFile(ReadLineView(file, fileSpill));
    EXPECT_EQ(std::string(ReadLineView(held, heldSpill)), fromFile);
    ASSERT_LT(++lines, 10);
  }
  EXPECT_EQ(lines, 6);
  EXPECT_EQ(held.GetPos(), file.GetPos());
  EXPECT_EQ(held.status, file.status);
  held.Reset();
  EXPECT_TRUE(held.Ahead().empty());
}

TEST_F(StreamUtilTest, WriteLineCutsAt255) {
  {
    TextFileStream s("out.txt", host::kCreate);
    s.WriteLine("");
    s.WriteLine(std::string(254, 'a'));
    s.WriteLine(std::string(255, 'b'));
    // No close needed: every line is flushed.
    EXPECT_EQ(ReadAll("out.txt"), "\r\n" + std::string(254, 'a') + "\r" + std::string(255, 'b'));
  }
}

TEST_F(StreamUtilTest, ScrambledStreamRoundTrip) {
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<char>(i);
  std::string copy = all;
  {
    ScrambledStream w("s.bin", host::kCreate);
    w.Write(copy.data(), 256);
    EXPECT_EQ(copy, all);  // the caller's buffer is unchanged
  }
  std::string buf(256, '\0');
  ScrambledStream r("s.bin", host::kOpenRead);
  r.Read(buf.data(), 256);
  EXPECT_EQ(buf, all);
  std::string raw = ReadAll("s.bin");
  EXPECT_EQ(std::set<char>(raw.begin(), raw.end()).size(), 256u);
  EXPECT_NE(raw, all);
  UnscrambleBytes(raw.data(), raw.size());
  EXPECT_EQ(raw, all);
}

// Pairs worked out by hand from rotl3(rotl3(b) ^ A5): one byte per bit, so
// that either rotation or the mask being off changes some of them.
TEST(ScramblerTest, HandComputedPairs) {
  const std::pair<uint8_t, uint8_t> pairs[] = {
      {0x00, 0x2D}, {0x01, 0x6D}, {0x02, 0xAD}, {0x04, 0x2C}, {0x08, 0x2F},
      {0x10, 0x29}, {0x20, 0x25}, {0x40, 0x3D}, {0x80, 0x0D}, {0x61, 0x75},
      {0xFF, 0xD2}, {0x31, 0x61}, {0x1A, 0xAB}, {0x13, 0xE9}, {0x06, 0xAC},
      {0x48, 0x3F}, {0x65, 0x74}, {0x6C, 0x36}, {0x6F, 0xF6}, {0x05, 0x6C},
  };
  for (auto [plain, stored] : pairs) {
    EXPECT_EQ(ScrambleByte(plain), stored) << std::hex << int(plain);
    EXPECT_EQ(UnscrambleByte(stored), plain) << std::hex << int(stored);
    uint8_t buffer = plain;
    ScrambleBytes(&buffer, 1);
    EXPECT_EQ(buffer, stored);
  }
  for (int b = 0; b < 256; ++b) EXPECT_EQ(UnscrambleByte(ScrambleByte(static_cast<uint8_t>(b))), b);
}

// The buffer scrambler and unscrambler, a register or a word at a time
// with a tail, give each byte what ScrambleByte and UnscrambleByte give
// it: every byte value at every place of buffers of every length to 40 and
// every start within a word.
TEST(ScramblerTest, BuffersScrambleByteByByte) {
  for (bool back : {false, true}) {
    for (size_t length = 0; length <= 40; ++length) {
      for (size_t start = 0; start < 8; ++start) {
        for (int first = 0; first < 256; first += 7) {
          std::vector<uint8_t> buffer(start + length + 1, 0x5A);
          for (size_t i = 0; i < length; ++i)
            buffer[start + i] = static_cast<uint8_t>(first + 37 * i);
          std::vector<uint8_t> expected = buffer;
          for (size_t i = 0; i < length; ++i)
            expected[start + i] =
                back ? UnscrambleByte(expected[start + i]) : ScrambleByte(expected[start + i]);
          (back ? UnscrambleBytes : ScrambleBytes)(buffer.data() + start, length);
          ASSERT_EQ(buffer, expected)
              << (back ? "back, " : "") << "length " << length << ", start " << start;
        }
      }
    }
  }
}

// About 3,000 bytes of lines of every length to 70 and some of 250 to 261,
// with every kind of line end, some beginning with a dot and some holding
// a byte of 80 or above, a 7B or a 1A; the same for the same seed.
std::string MixedText(uint32_t seed) {
  const char* ends[] = {"\r\n", "\n", "\r", "\r\r\n", "\n\r"};
  uint32_t random = 12345 + seed * 7919;
  auto next = [&random](uint32_t n) {
    random = random * 1103515245u + 12345u;
    return (random >> 8) % n;
  };
  std::string bytes;
  while (bytes.size() < 3000) {
    size_t length = next(4) == 0 ? 250 + next(12) : next(70);
    std::string line(length, 'a');
    auto somewhere = [&] { return next(static_cast<uint32_t>(length)); };
    if (length > 0 && next(3) == 0) line[0] = '.';
    if (length > 0 && next(8) == 0) line[somewhere()] = '\xE9';
    if (length > 0 && next(6) == 0) line[somewhere()] = '{';
    if (length > 0 && next(10) == 0) line[somewhere()] = '\x1A';
    bytes += line + ends[next(5)];
  }
  return bytes;
}

constexpr ByteSearch kEveryByteSearch[] = {ByteSearch::kEachByte, ByteSearch::kSse2,
                                           ByteSearch::kAvx2, ByteSearch::kAvx512};

// The lines WalkLines gives are the line reader's, and it says a line may
// hold a byte of 80 or above or a 7B whenever the line does.
TEST_F(StreamUtilTest, WalkLinesGivesTheLineReadersLines) {
  for (uint32_t text = 0; text < 40; ++text) {
    WriteAll("in.txt", MixedText(text));
    for (uint16_t bufferSize : {64, 100, 1000, 4096}) {
      for (ByteSearch form : kEveryByteSearch) {
        if (!ByteSearchAvailable(form)) continue;
        TextFileStream walked("in.txt", host::kOpenRead, bufferSize);
        TextFileStream read("in.txt", host::kOpenRead, 4096);
        String255 spill, spill2;
        size_t taken = 0;
        auto where = [&] {
          return "text " + std::to_string(text) + ", buffer " + std::to_string(bufferSize) +
                 ", form " + std::to_string(static_cast<int>(form)) + ", line " +
                 std::to_string(taken);
        };
        while (walked.status == kStOk) {
          WalkLines(
              walked, SIZE_MAX,
              [&](const WalkedLine& walked) {
                std::string_view line = walked.text;
                ++taken;
                EXPECT_EQ(std::string(line), std::string(ReadLineView(read, spill))) << where();
                if (!walked.High())
                  EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char c) {
                    return static_cast<unsigned char>(c) >= 0x80;
                  })) << where();
                if (!walked.Brace()) EXPECT_EQ(line.find('{'), std::string_view::npos) << where();
                if (!walked.Sub()) EXPECT_EQ(line.find('\x1A'), std::string_view::npos) << where();
                return true;
              },
              form);
          ++taken;
          ASSERT_EQ(std::string(ReadLineView(walked, spill2)),
                    std::string(ReadLineView(read, spill)))
              << where();
        }
        EXPECT_NE(read.status, kStOk) << where();
      }
    }
  }
}

// What the help compiler's scan sees of a text.
struct ScanSeen {
  std::vector<std::pair<size_t, std::string>> dotLines;  // number and text
  std::vector<size_t> highLines;                         // with a byte of 80 or above
  size_t lines = 0;
  bool operator==(const ScanSeen&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const ScanSeen& s) {
    os << s.lines << " lines; dot lines";
    for (const auto& [n, line] : s.dotLines) os << " " << n << " (" << line.size() << ")";
    os << "; high lines";
    for (size_t n : s.highLines) os << " " << n;
    return os;
  }
};

// Passing over lines that do not begin with a dot changes nothing the help
// compiler's scan sees: the dot lines with their numbers, the lines with a
// byte of 80 or above while those are looked for, and the number of lines.
// Random texts of short and long lines with every kind of line end, read
// through buffers of several sizes.
TEST_F(StreamUtilTest, SkipOtherLinesLeavesTheScanAsItWas) {
  auto scan = [&](uint16_t bufferSize, bool skip, bool stopAtHigh, ByteSearch form) {
    TextFileStream s("in.txt", host::kOpenRead, bufferSize);
    ScanSeen seen;
    String255 spill;
    while (s.status == kStOk) {
      if (skip) seen.lines += SkipOtherLines(s, '.', stopAtHigh, form);
      bool high = false;
      std::string line(ReadLineView(s, spill, {}, nullptr, &high));
      ++seen.lines;
      if (!line.empty() && line[0] == '.') seen.dotLines.emplace_back(seen.lines, line);
      // (The flag may be set for a line read in pieces: what counts is a
      // byte of 80 or above seen in the line.)
      bool holdsHigh = std::any_of(line.begin(), line.end(),
                                   [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
      if (stopAtHigh && high && holdsHigh) seen.highLines.push_back(seen.lines);
    }
    return seen;
  };
  for (int text = 0; text < 60; ++text) {
    WriteAll("in.txt", MixedText(text));
    for (uint16_t bufferSize : {64, 100, 1000, 4096}) {
      for (bool stopAtHigh : {false, true}) {
        ScanSeen plain = scan(bufferSize, false, stopAtHigh, {});
        for (ByteSearch form : kEveryByteSearch) {
          if (!ByteSearchAvailable(form)) continue;
          ASSERT_EQ(scan(bufferSize, true, stopAtHigh, form), plain)
              << "text " << text << ", buffer " << bufferSize << ", stopAtHigh " << stopAtHigh
              << ", form " << static_cast<int>(form);
        }
      }
    }
  }
}
