#include "common/tool_util.h"

#include <cstdint>
#include <limits>
#include <string>

#include "common/build_step.h"
#include "common/pascal_unit.h"
#include "tests/test_util.h"

namespace {

void BannerWithOneParam() { ShowBanner("Tool", "1.0", "KMT", 1, "file"); }

}  // namespace

TEST(ToolUtilTest, BannerAndUsage) {
  RunResult r = RunTool(BannerWithOneParam, {"/usr/bin/vfsmake"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Tool Version 1.0 (c) 1997 KMT\r\n\r\nUsage : VFSMAKE file\r\n");
  r = RunTool(BannerWithOneParam, {"/usr/bin/vfsmake", "x"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Tool Version 1.0 (c) 1997 KMT\r\n\r\n");
  r = RunTool(+[] { ShowBanner(std::string(250, 't'), "1", "KMT", 0, ""); }, {"x"});
  EXPECT_EQ(r.out, std::string(250, 't') + " Vers\r\n\r\n");
  r = RunTool(+[] { FatalError(std::string(100, 'e')); }, {"x"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, std::string(79, 'e') + "\r\n");
}

// The constants' numbers at each count of digit pairs, the signs and the
// ends of the range; the line's field padded, filled and cut.
TEST(ToolUtilTest, PascalConstants) {
  for (int64_t v :
       {int64_t{0}, int64_t{7}, int64_t{10}, int64_t{99}, int64_t{100}, int64_t{-1}, int64_t{-10},
        int64_t{-999}, int64_t{65535}, int64_t{2147483647}, int64_t{-2147483648LL},
        std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
    std::string text;
    AppendPascalConstant(text, "ms", "X", 8, v);
    EXPECT_EQ(text, "  msX   = " + std::to_string(v) + ";\r\n");
  }
  std::string text;
  AppendPascalConstant(text, "hc", "ABCD", 8, 5);                   // the field filled
  AppendPascalConstant(text, "hc", "ABCDEF", 8, 6);                 // cut
  AppendPascalConstant(text, "ms", std::string(300, 'n'), 300, 1);  // a field past 255 kept to it
  EXPECT_EQ(text, "  hcABCD= 5;\r\n  hcABCD= 6;\r\n  ms" + std::string(253, 'n') + "= 1;\r\n");
}

TEST(ToolUtilTest, Options) {
  host::SetCommandLine({"prog", "-T", "/t:x", "o:path", "/a:", "/a", "/o:c:\\out", "/:x"});
  EXPECT_EQ(FindOption("t"), 2);
  EXPECT_EQ(FindOption("T"), 2);
  EXPECT_EQ(FindOption("o"), 6);
  EXPECT_EQ(FindOption("n"), 0);
  EXPECT_EQ(FindOption(""), 7);
  EXPECT_EQ(OptionValue(4), "");
  EXPECT_EQ(OptionValue(5), "/a");
  EXPECT_EQ(OptionValue(6), "c:\\out");
  EXPECT_EQ(OptionValue(0), "");
  host::SetCommandLine({"prog", "/ns"});
  EXPECT_EQ(FindOption("n"), 0);
}

TEST(ToolUtilTest, Extensions) {
  EXPECT_EQ(DefaultExtension("README", ".TXT"), "README.TXT");
  // Only a dot in the file name counts, after the last '\' or '/'.
  EXPECT_EQ(DefaultExtension("..\\README", ".TXT"), "..\\README.TXT");
  EXPECT_EQ(DefaultExtension("C:\\MY.DIR\\FILE", ".TXT"), "C:\\MY.DIR\\FILE.TXT");
  EXPECT_EQ(DefaultExtension("a.b/c.d\\help", ".TXT"), "a.b/c.d\\help.TXT");
  EXPECT_EQ(DefaultExtension("../doc/help.src", ".TXT"), "../doc/help.src");
  EXPECT_EQ(DefaultExtension("sub.d/.hidden", ".TXT"), "sub.d/.hidden");
  EXPECT_EQ(ForceExtension("C:\\SRC\\HELP.TXT", ".HLP"), "C:\\SRC\\HELP.HLP");
  EXPECT_EQ(ForceExtension("LONGFILENAME", ".HLP"), "LONGFILE.HLP");
  EXPECT_EQ(ForceExtension("sub/help.txt", ".PAS"), "sub/help.PAS");
  // Paths are never cut: a long directory stays whole.
  std::string dir = std::string(150, 'd') + "/";
  EXPECT_EQ(DefaultExtension(dir + "help", ".TXT"), dir + "help.TXT");
  EXPECT_EQ(ForceExtension(dir + "startradar.txt", ".HLP"), dir + "startrad.HLP");
}

TEST(ToolUtilTest, SplitPath) {
  PathParts p = SplitPath("C:\\DIR.X\\A.B.C");
  EXPECT_EQ(p.dir, "C:\\DIR.X\\");
  EXPECT_EQ(p.name.view(), "A");
  EXPECT_EQ(p.ext.view(), ".B.C");
  p = SplitPath("/tmp/verylongname.text");
  EXPECT_EQ(p.dir, "/tmp/");
  EXPECT_EQ(p.name.view(), "verylong");
  EXPECT_EQ(p.ext.view(), ".tex");
}

TEST(ToolUtilTest, Progress) {
  RunResult r = RunTool(+[] { ShowProgress(50, 0); }, {"x"});
  EXPECT_EQ(r.out, std::string("5000%  ") + std::string(7, '\b'));
  r = RunTool(+[] { ShowProgress(1, 3); }, {"x"});
  EXPECT_EQ(r.out, std::string("33%  ") + std::string(5, '\b'));
  r = RunTool(+[] { ShowProgress(65000, 130001); }, {"x"});
  EXPECT_EQ(r.out, std::string("49%  ") + std::string(5, '\b'));
  r = RunTool(+[] { ShowOk(); }, {"x"});
  EXPECT_EQ(r.out, "ok  \r\n");
}

class ToolUtilFileTest : public TempDirTest {};

TEST_F(ToolUtilFileTest, FileExistsAndPathParts) {
  WriteAll("Data.txt", "x");
  fs::create_directory("sub");
  EXPECT_TRUE(FileExists("data.TXT"));
  EXPECT_FALSE(FileExists("sub"));
  EXPECT_FALSE(FileExists("nothing"));
  std::string cwd = fs::current_path().string();
  for (char& c : cwd) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(PathDirectory("sub/x.txt"), cwd + kDirSep + "SUB" + kDirSep);
  // Whole at any length; only the name part and extension are cut.
  std::string deep = std::string(150, 'd') + "/";
  EXPECT_EQ(PathDirectory(deep + "x"), cwd + kDirSep + std::string(150, 'D') + kDirSep);
  EXPECT_EQ(PathFileName(deep + "verylongname.text"), "VERYLONG.TEX");
  EXPECT_EQ(PathFileName("sub\\helpctx.inc"), "HELPCTX.INC");
}

// Names in a dependency file as GNU make and ninja read them back. On
// Windows a '\' is a separator and is written as '/'; on POSIX it is a
// character of the name. (DepfileTest runs both programs on such files.)
TEST(BuildStepTest, DependencyFileNames) {
  struct Case {
    std::string name, posix, windows;
  };
  const Case cases[] = {
      {"plain/name.txt", "plain/name.txt", "plain/name.txt"},
      {"a b", "a\\ b", "a\\ b"},
      {"c$d", "c$$d", "c$$d"},
      {"e#f", "e\\#f", "e\\#f"},
      {"e:f.bmp", "e\\:f.bmp", "e\\:f.bmp"},
      {"dir\\file", "dir\\file", "dir/file"},  // before any other character it stays
      {"g\\ h", "g\\\\\\ h", "g/\\ h"},        // before a blank: doubled, then the escape
      {"x~]!,@+{}[(", "x~]!,@+{}[(", "x~]!,@+{}[("},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_TRUE(DepfileEscape(c.name, out)) << c.name;
    EXPECT_EQ(out, KIT_POSIX_HOST ? c.posix : c.windows) << c.name;
  }
  // What make or ninja would read as something else is refused, with the
  // reason.
  const std::pair<std::string, std::string> refused[] = {
      {";touch${IFS}PWNED=", "';'"},
      {"a=b", "'='"},
      {"a|b", "'|'"},
      {"a%b", "'%'"},
      {"a*b", "'*'"},
      {"a?b", "'?'"},
      {"a'b", "'''"},
      {"a\"b", "'\"'"},
      {"a&b", "'&'"},
      {"a<b", "'<'"},
      {"a>b", "'>'"},
      {"a`b", "'`'"},
      {"a^b", "'^'"},
      {"a\nb", "control"},
      {"a\tb", "control"},
      {"a\x7f", "control"},
      {"x[1]", "[...]"},
      {"~home", "'~'"},
      {"lib(m.o)", "(...)"},
      {"ab:", "':' at"},
      {"", "empty"},
  };
  for (const auto& [name, why] : refused) {
    std::string out, reason;
    EXPECT_FALSE(DepfileEscape(name, out, &reason)) << name;
    EXPECT_NE(reason.find(why), std::string::npos) << name << ": " << reason;
  }
  // A backslash that make and ninja read each in its own way (on Windows it
  // is a separator, written as '/').
  for (std::string name : {"a\\#b", "a\\:b", "a\\$b", "end\\"}) {
    std::string out;
    EXPECT_EQ(DepfileEscape(name, out), !KIT_POSIX_HOST) << name;
  }
  EXPECT_EQ(DepfileText({"a", "b c"}, {"d"}), "a b\\ c: \\\n  d\n\nd:\n");
}
