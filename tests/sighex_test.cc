/*
 * Runs sighex on typed input and compares its whole output, then tests the character translation
 * directly.
 */
#include "sigtool/sig_value.h"
#include "tests/e2e_util.h"

TEST(SighexTest, PrintsTheValueOfTheTypedCharacters) {
  // The first character is the lowest byte: RIF* prints 1A464952. Unused bytes stay zero; a fifth
  // character is ignored.
  struct Case {
    std::string input, digits;
  } cases[] = {
      {"RIF*\n", "1A464952"},   {"VFS*\n", "1A534656"}, {"aa1*\n", "1A316161"},
      {"AB\n", "00004241"},     {"\n", "00000000"},     {"", "00000000"},
      {"ABCDEF\n", "44434241"}, {"****\n", "1A1A1A1A"}, {"abcd\n", "64636261"},
      {"A*B\n", "00421A41"},    {"AB\r\n", "00004241"},
  };
  for (const auto& c : cases) {
    RunResult r = RunBinary("sighex", {"ignored"}, c.input);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Enter chars (* for EOF) : " + c.digits + "\r\n") << c.input;
  }
}

TEST(SighexTest, TranslateCharsTakesTheFirstOccurrence) {
  String255 s = "a*b*";
  // The second * in the list never matches, so Y goes unused.
  TranslateChars(s, "**b", "XYZ");
  EXPECT_EQ(s.view(), "aXZX");
}
