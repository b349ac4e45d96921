/*
 * Checks that strings of fixed capacity cut what is assigned, appended or inserted at their limit,
 * rather than grow.
 */
#include "common/short_string.h"

#include <gtest/gtest.h>

#include <string>

TEST(ShortStringTest, AssignmentCutsToTheLimit) {
  ShortString<4> ext = ".TEXT";
  EXPECT_EQ(ext.view(), ".TEX");
  FileNameStr name = std::string(100, 'a');
  EXPECT_EQ(name.size(), 79u);
  NameStr part = name;  // assigning to a smaller field cuts as well
  EXPECT_EQ(part.view(), "aaaaaaaa");
}

TEST(ShortStringTest, AppendAndInsertStopAtTheLimit) {
  ShortString<5> s = "abc";
  s += "defg";
  EXPECT_EQ(s.view(), "abcde");
  // The string is already full, so inserting two characters at index 1 pushes d and e off the end.
  s.Insert(1, "XY");
  EXPECT_EQ(s.view(), "aXYbc");
  s.Erase(0, 2);
  EXPECT_EQ(s.view(), "Ybc");
  String255 joined = ShortString<3>("ab") + std::string(300, 'x');
  EXPECT_EQ(joined.size(), 255u);
}
