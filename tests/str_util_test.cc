#include "common/str_util.h"

#include <gtest/gtest.h>

TEST(StrUtilTest, StrToInt) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {{"  42", 42},
               {"42 ", 0},
               {"", 0},
               {"-", 0},
               {"$1f", 31},
               {"-$10", -16},
               {"2147483647", INT32_MAX},
               {"2147483648", 0},
               {"-2147483648", INT32_MIN},
               {"$FFFFFFFF", -1},
               {"$123456789", 0},
               {"+7", 7},
               {"1a", 0},
               {"$", 0}};
  for (const auto& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
}

TEST(StrUtilTest, IntToStrAndPadding) {
  EXPECT_EQ(IntToStr(INT32_MIN).view(), "-2147483648");
  EXPECT_EQ(IntToStr(0).view(), "0");
  EXPECT_EQ(PadLeft("abc", 2).view(), "abc");
  EXPECT_EQ(PadLeft("abc", 5).view(), "  abc");
  EXPECT_EQ(PadRight("abcdef", 3).view(), "abc");
  EXPECT_EQ(PadRight("ab", 4).view(), "ab  ");
  EXPECT_EQ(PadRight("ab", 0).view(), "");
  EXPECT_EQ(PadLeft(std::string(250, 'x'), 255).size(), 255u);
}

TEST(StrUtilTest, CaseTrimRepeatReplace) {
  EXPECT_EQ(UpperCase("abc-xyz{").view(), "ABC-XYZ{");
  EXPECT_EQ(UpperCase("\xe4\x81").view(), "\xe4\x81");  // 128 and up never change
  EXPECT_EQ(LowerChar('Q'), 'q');
  EXPECT_EQ(LowerChar('['), '[');
  String255 s = std::string(" \0 \0", 4);
  s = Trimmed(s);
  EXPECT_EQ(s.view(), "");
  s = " a b ";
  s = Trimmed(s);
  EXPECT_EQ(s.view(), "a b");
  s = "\ta ";
  s = Trimmed(s);
  EXPECT_EQ(s.view(), "\ta");
  EXPECT_EQ(RepeatChar('-', 255).size(), 255u);
  s = "*.*";
  ReplaceFirst(s, "*", "???");
  EXPECT_EQ(s.view(), "???.*");
  ReplaceFirst(s, "", "x");
  EXPECT_EQ(s.view(), "???.*");
}

// UTF-8 is a whole sequence of two to four bytes that is neither overlong nor a
// surrogate; code-page text (a lone high byte) is not. Sequences stand at and
// across the eight-byte steps of the ASCII scan.
TEST(StrUtilTest, HoldsUtf8FindsWholeSequencesAnywhere) {
  struct Case {
    std::string_view text;
    bool utf8;
  } cases[] = {
      {"", false},
      {"plain ASCII text, longer than eight bytes", false},
      {"12345678\xC3\xA9", true},             // after one step
      {"1234567\xC3\xA9", true},              // across the step
      {"abcdefghijklmno\xE2\x82\xAC", true},  // three bytes at the end
      {"\xF0\x9F\x98\x80 smile", true},       // four bytes at the front
      {"caf\x82 au lait, in code page 437", false},
      {"abcdefgh\xC3", false},  // a lead byte with nothing behind
      {"overlong \xC0\xAF and \xE0\x80\xAF", false},
      {"surrogate \xED\xA0\x80", false},
      {"past U+10FFFF \xF4\x90\x80\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HoldsUtf8(c.text), c.utf8) << c.text;
}

// Strings of 31, 32, 33, 64 and 65 bytes (the 32-byte blocks the scan takes
// first), a sequence or a lone code-page byte in the first block, the
// second, and across each boundary.
TEST(StrUtilTest, HoldsUtf8AtEveryBlockBoundary) {
  for (size_t length : {31u, 32u, 33u, 64u, 65u}) {
    for (size_t at : {0u, 15u, 30u, 31u, 32u, 47u, 62u, 63u}) {
      SCOPED_TRACE(testing::Message() << length << " bytes, at " << at);
      if (at + 2 > length) continue;
      std::string text(length, 'a');
      text.replace(at, 2, "\xC3\xA9");  // e acute in UTF-8
      EXPECT_TRUE(HoldsUtf8(text));
      text.replace(at, 2,
                   "\x82"
                   "b");  // e acute in code page 437, alone
      EXPECT_FALSE(HoldsUtf8(text));
      if (at + 3 <= length) {
        text.replace(at, 3, "\xE2\x82\xAC");  // the euro sign, three bytes
        EXPECT_TRUE(HoldsUtf8(text));
      }
    }
  }
}
