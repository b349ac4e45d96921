/*
 * Pins the exact text the hex, date, time and mask formatters give, including zero padding, blank
 * dates and the twelve-hour clock at midnight and noon.
 */
#include "common/fmt_util.h"

#include <gtest/gtest.h>

#include "common/dos_time.h"

TEST(FmtUtilTest, Hex) {
  EXPECT_EQ(HexByte(0).view(), "00");
  EXPECT_EQ(HexByte(171).view(), "AB");
  EXPECT_EQ(HexWord(4660).view(), "1234");
  EXPECT_EQ(HexLong(0xFFFFFFFF).view(), "FFFFFFFF");
  EXPECT_EQ(HexLong(255).view(), "000000FF");
}

TEST(FmtUtilTest, Dates) {
  uint16_t march5 = PackDosDate(1997, 3, 5);
  EXPECT_EQ(DateText(march5, false).view(), "05/03/97");
  EXPECT_EQ(DateText(march5, true).view(), "05/03/1997");
  EXPECT_EQ(DateText(0, false).view(), "  /  /");
  EXPECT_EQ(DateText(0xFFFF, true).view(), "  /  /");
  // A zero month alone does not blank the date: it prints as 00, unlike the words 0 and 0xFFFF
  // above.
  EXPECT_EQ(DateText(PackDosDate(2107, 0, 9), false).view(), "09/00/07");
  EXPECT_EQ(DateText(PackDosDate(2107, 1, 9), true).view(), "09/01/2107");
}

TEST(FmtUtilTest, Times) {
  // DOS times hold seconds in steps of two, so an even 8 survives packing.
  uint16_t t = PackDosTime(13, 5, 8);
  EXPECT_EQ(TimeText(t, false, true).view(), "13:05");
  EXPECT_EQ(TimeText(t, true, false).view(), "01:05:08pm");
  EXPECT_EQ(TimeText(t, true, true).view(), "13:05:08");
  EXPECT_EQ(TimeText(PackDosTime(0, 30, 0), false, false).view(), "12:30am");
  EXPECT_EQ(TimeText(PackDosTime(12, 0, 0), false, false).view(), "12:00pm");
  EXPECT_EQ(TimeText(0, false, true).view(), "00:00");
}

TEST(FmtUtilTest, ApplyMask) {
  String255 s = "abc";
  ApplyMask(s, "x-", 0x20);
  EXPECT_EQ(s.view(), "x-abc");
  s = "abc";
  ApplyMask(s, "x-", 0x30);
  EXPECT_EQ(s.view(), "abcx-");
  s = "1";
  ApplyMask(s, "  /  /", 1);
  EXPECT_EQ(s.view(), "1 /  /");
  // The digits fill the mask's blanks in order around the slashes; 97 is left over and follows the
  // six-character mask.
  s = "050397";
  ApplyMask(s, "  /  /", 1);
  EXPECT_EQ(s.view(), "05/03/97");
}
