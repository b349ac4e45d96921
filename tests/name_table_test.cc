#include "common/name_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Many names through every growth of the table, with and without room made
// first: each keeps the number of its first occurrence, and a name not
// added is not found, however much it shares with those that are.
TEST(NameTableTest, EachNameKeepsItsFirstNumberThroughGrowth) {
  for (size_t reserved : {size_t{0}, size_t{10}, size_t{50000}}) {
    SCOPED_TRACE(reserved);
    NameTable table;
    if (reserved) table.Reserve(reserved, 8);
    const int kNames = 20000;
    for (int i = 0; i < kNames; ++i)
      ASSERT_EQ(table.Add("NAME" + std::to_string(i), static_cast<uint32_t>(i)),
                static_cast<uint32_t>(i));
    for (int i = 0; i < kNames; ++i) {
      std::string name = "NAME" + std::to_string(i);
      EXPECT_EQ(table.Add(name, 999999), static_cast<uint32_t>(i)) << name;  // the first's number
      EXPECT_EQ(table.Find(name), static_cast<uint32_t>(i)) << name;
    }
    for (const char* absent : {"", "NAME", "NAME20000", "name1", "NAME1 ", "AME1"})
      EXPECT_EQ(table.Find(absent), NameTable::kNone) << absent;
  }
}

// Names of every length the table keeps, bytes of every value among them; a
// longer name counts by its first 255 bytes.
TEST(NameTableTest, NamesOfAnyByteAndLength) {
  NameTable table;
  std::vector<std::string> names = {"", std::string(1, '\0'), std::string(2, '\0'), "\xFF", "a"};
  for (size_t n : {1, 4, 79, 254, 255}) names.push_back(std::string(n, 'x') + "\x80");
  for (size_t i = 0; i < names.size(); ++i) table.Add(names[i], static_cast<uint32_t>(i));
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(table.Find(names[i]), i) << i;
  std::string full(255, 'y');
  table.Add(full, 77);
  EXPECT_EQ(table.Find(full + "z"), 77u);
  EXPECT_EQ(table.Find(full.substr(1)), NameTable::kNone);
}
