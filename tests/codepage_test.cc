// The DOS code pages against the C library's iconv, and the conversions'
// faults: the first character a page lacks, or bytes that are no UTF-8, at
// its line and column.
#include "common/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/test_util.h"

namespace {

std::string Utf32ToUtf8(char32_t c) {
  std::string out;
  CodePageTable ascii{0, {}};
  // A table whose upper half is c alone: byte 80 hex gives it.
  ascii.upper[0] = c;
  return CodePageToUtf8("\x80", ascii);
}

}  // namespace

// Every byte of every page that iconv maps: the same character.
TEST(CodePageTest, EveryPageIsIconvs) {
  if (!KIT_POSIX_HOST || std::system("command -v iconv >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "iconv is needed";
  for (const CodePageTable& page : kCodePageTables) {
    SCOPED_TRACE(page.number);
    std::string bytes;
    for (int i = 0; i < 128; ++i)
      if (page.upper[i] != 0) bytes += static_cast<char>(0x80 + i);
    std::ofstream("cp.in", std::ios::binary) << bytes;
    std::string command = "iconv -f CP" + std::to_string(page.number) + " -t UTF-8 cp.in > cp.out";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in("cp.out", std::ios::binary);
    std::string iconv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(CodePageToUtf8(bytes, page), iconv);
  }
  std::filesystem::remove("cp.in");
  std::filesystem::remove("cp.out");
}

// Every byte a page has comes back as itself through UTF-8; below 80 hex
// the bytes are ASCII's.
TEST(CodePageTest, EveryByteRoundTrips) {
  for (const CodePageTable& page : kCodePageTables) {
    SCOPED_TRACE(page.number);
    std::string bytes;
    for (int b = 1; b < 256; ++b)
      if (b < 0x80 || page.upper[b - 0x80] != 0) bytes += static_cast<char>(b);
    std::string back;
    CodePageFault fault;
    ASSERT_TRUE(Utf8ToCodePage(CodePageToUtf8(bytes, page), page, back, fault))
        << fault.line << ":" << fault.column;
    EXPECT_EQ(back, bytes);
  }
}

TEST(CodePageTest, FaultsAtTheirLineAndColumn) {
  const CodePageTable& cp850 = *FindCodePage(850);
  struct Case {
    std::string utf8;
    uint32_t line, column;
    char32_t character;
  } cases[] = {
      {"abc\n\xc3\xa9\xe2\x86\x92", 2, 2, U'\x2192'},  // é is in 850, → is not
      {"\r\nx\xe2\x82\xac", 2, 2, U'\x20ac'},          // no euro sign in 850
      {"ab\xc0\xaf", 1, 3, 0},                         // an overlong "/"
      {"\xed\xa0\x80", 1, 1, 0},                       // a surrogate
      {"x\xe2\x86", 1, 2, 0},                          // cut short
      {"\xff", 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::string out;
    CodePageFault fault;
    EXPECT_FALSE(Utf8ToCodePage(c.utf8, cp850, out, fault));
    EXPECT_EQ(fault.line, c.line);
    EXPECT_EQ(fault.column, c.column);
    EXPECT_EQ(fault.character, c.character);
  }
  EXPECT_EQ(DescribeCharacter(U'\x2192'), "U+2192 '" + Utf32ToUtf8(U'\x2192') + "'");
  EXPECT_EQ(DescribeCharacter(U'\x1b'), "U+001B");
  EXPECT_EQ(FindCodePage(1252), nullptr);
}

// UTF-8 is told from other bytes wherever a character falls among the
// ASCII bytes looked at eight at a time: a stray continuation, an overlong
// form, a surrogate, a character cut short or past U+10FFFF is not UTF-8;
// two-, three- and four-byte characters are.
TEST(CodePageTest, Utf8IsToldWhereverItFalls) {
  const std::pair<const char*, bool> cases[] = {
      {"\x80", false},        {"\xC0\xAF", false},         {"\xED\xA0\x80", false},
      {"\xE9", false},        {"\xF4\x90\x80\x80", false}, {"\xC3\xA9", true},
      {"\xE2\x82\xAC", true}, {"\xF0\x9D\x84\x9E", true},
  };
  for (const auto& [bytes, valid] : cases)
    for (size_t before = 0; before <= 17; ++before)
      for (size_t after : {0, 1, 7, 8, 9}) {
        std::string text = std::string(before, 'a') + bytes + std::string(after, 'b');
        EXPECT_EQ(IsUtf8(text), valid) << before << " " << after << " " << valid;
      }
  EXPECT_TRUE(IsUtf8(std::string(64, 'x')));
  EXPECT_TRUE(IsUtf8(""));
}
