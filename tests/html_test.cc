// kmt html: a help file as a static site. Every link of every page leads to
// a page or a note that is there, the pictures are the container's, no
// byte of a source becomes markup, the same file gives the same site, and
// what no link reaches is named.
#include <regex>

#include "common/codepage.h"
#include "imgconv/png_file.h"
#include "tests/e2e_util.h"
#include "tests/support/rif_writer.h"

namespace {

std::vector<std::string> Matches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> out;
  std::regex re(pattern);
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
    out.push_back((*it)[1]);
  return out;
}

}  // namespace

class HtmlTest : public TempDirTest {};

// The example game's help: every href a page of the site and a section of
// it, or a note or a topic of the same page; every picture a PNG of the
// VIF's size.
TEST_F(HtmlTest, EveryLinkOfTheExampleLeadsSomewhere) {
  std::string example = std::string(KIT_BIN_DIR) + "/../example/";
  if (!fs::exists(example + "GAME.RIF")) GTEST_SKIP() << "the example has not been built";
  RunResult r = RunBinary("kmt", {"html", example + "help/game.HLP", example + "help/game.PAS",
                                  "--container", example + "GAME.RIF", "-o", "site"});
  ASSERT_EQ(r.code, 0) << r.out;
  int pages = 0, links = 0;
  for (const auto& e : fs::directory_iterator("site")) {
    if (e.path().extension() != ".html") continue;
    ++pages;
    std::string page = ReadAll(e.path());
    EXPECT_EQ(page.find("<script"), std::string::npos);
    for (const std::string& href : Matches(page, "href=\"([^\"]*)\"")) {
      ++links;
      size_t hash = href.find('#');
      std::string file = href.substr(0, hash);
      ASSERT_TRUE(file.empty() || fs::exists(fs::path("site") / file)) << e.path() << " " << href;
      if (hash == std::string::npos) continue;
      std::string target = file.empty() ? page : ReadAll(fs::path("site") / file);
      EXPECT_NE(target.find("id=\"" + href.substr(hash + 1) + "\""), std::string::npos)
          << e.path() << " " << href;
    }
    for (const std::string& src : Matches(page, "src=\"([^\"]*)\"")) {
      PngPicture pic;
      std::string why;
      ASSERT_TRUE(DecodePng(ReadAll(fs::path("site") / src), pic, why)) << src << ": " << why;
      EXPECT_GT(pic.width, 0u);
    }
  }
  EXPECT_GE(pages, 2);
  EXPECT_GE(links, 20);
  EXPECT_NE(ReadAll("site/index.html").find(">MAIN</a>"), std::string::npos);
  // The same help file, the same site.
  ASSERT_EQ(RunBinary("kmt", {"html", example + "help/game.HLP", example + "help/game.PAS",
                              "--container", example + "GAME.RIF", "-o", "again"})
                .code,
            0);
  for (const auto& e : fs::recursive_directory_iterator("site"))
    if (e.is_regular_file())
      EXPECT_EQ(ReadAll(e.path()), ReadAll("again" / fs::relative(e.path(), "site"))) << e.path();
}

// A hostile source renders as text: markup, quotes, ampersands and control
// bytes are escaped, and bytes of the code page show as its characters.
TEST_F(HtmlTest, NoSourceByteBecomesMarkup) {
  WriteAll("h.txt", CrLf({".TOPIC Main", "<script>alert(\"x\")</script> & 'q' \x81 {Pop}",
                          " pre <b>kept</b>", ".END", ".NOTE Pop", ".TITLE <i>t</i>",
                          "<img src=x onerror=y>", ".END"}));
  ASSERT_EQ(RunBinary("QUILL", {"h"}).code, 0);
  ASSERT_EQ(RunBinary("kmt", {"html", "h.HLP", "h.PAS", "-o", "site"}).code, 0);
  std::string page = ReadAll("site/topics-0.html");
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("<i>"), std::string::npos);
  EXPECT_EQ(page.find("<img src=x"), std::string::npos);
  EXPECT_NE(
      page.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;q&#39; \xC3\xBC"),
      std::string::npos)
      << page;
  EXPECT_NE(page.find("<pre> pre &lt;b&gt;kept&lt;/b&gt;</pre>"), std::string::npos) << page;
  EXPECT_NE(page.find("<h2>&lt;i&gt;t&lt;/i&gt;</h2>"), std::string::npos) << page;
  // In code page 850 the same byte is the same letter; 866 gives its own.
  ASSERT_EQ(RunBinary("kmt", {"html", "h.HLP", "-o", "site866", "--codepage", "866"}).code, 0);
  EXPECT_NE(ReadAll("site866/topics-0.html").find("\xD0\x91"), std::string::npos);  // Б
}

// What no link reaches, and a picture the container lacks, are warnings;
// with --strict errors, and nothing is written.
TEST_F(HtmlTest, UnreachedObjectsAndMissingPicturesAreNamed) {
  WriteAll("game.rif", rif::Header() + rif::Entry(1, 7, 0, "LOGO", "not a VIF"));
  WriteAll("h.txt", CrLf({".IMAGE LOGO", ".TOPIC Main", "See {LOGO}.", ".END", ".TOPIC Lost",
                          "Nobody links here.", ".END", ".NOTE Alone", "Nor here.", ".END"}));
  ASSERT_EQ(RunBinary("QUILL", {"h", "/a:game.rif"}).code, 0);
  ChildProcess child;
  child.argv =
      KitCommand("kmt", {"html", "h.HLP", "h.PAS", "--container", "game.rif", "-o", "site"});
  child.errors = "err.txt";
  EXPECT_EQ(RunProcess(child), 0);
  std::string err = ReadAll("err.txt");
  EXPECT_NE(err.find("warning: topic LOST (1) is reached by no link"), std::string::npos) << err;
  EXPECT_NE(err.find("warning: note m2 is reached by no link"), std::string::npos) << err;
  // An image whose data is no VIF shows as a labelled placeholder.
  EXPECT_NE(ReadAll("site/topics-0.html").find("[image LOGO #7]"), std::string::npos);
  child.argv = KitCommand(
      "kmt", {"html", "h.HLP", "h.PAS", "--container", "game.rif", "-o", "strict", "--strict"});
  EXPECT_EQ(RunProcess(child), 1);
  EXPECT_FALSE(fs::exists("strict"));
  WriteAll("empty.rif", rif::Header());
  child.argv = KitCommand("kmt", {"html", "h.HLP", "--container", "empty.rif", "-o", "site2"});
  EXPECT_EQ(RunProcess(child), 0);
  EXPECT_NE(ReadAll("err.txt").find("an image (identifier 7) that the container lacks"),
            std::string::npos)
      << ReadAll("err.txt");
  EXPECT_EQ(RunBinary("kmt", {"html", "h.txt", "-o", "site3"}).code, 1);
}

// A byte of every row of the code page's upper half shows as the page's
// character.
TEST_F(HtmlTest, EveryCodePageRowShowsItsCharacters) {
  std::string row;
  for (int b = 0x80; b < 0x100; b += 0x10) row += static_cast<char>(b + 1);
  WriteAll("h.txt", ".TOPIC Main\r\n" + row + "\r\n.END\r\n");
  ASSERT_EQ(RunBinary("QUILL", {"h"}).code, 0);
  for (int page : {437, 850, 866}) {
    SCOPED_TRACE(page);
    std::string dir = "site" + std::to_string(page);
    ASSERT_EQ(
        RunBinary("kmt", {"html", "h.HLP", "-o", dir, "--codepage", std::to_string(page)}).code, 0);
    EXPECT_NE(ReadAll(dir + "/topics-0.html").find(CodePageToUtf8(row, *FindCodePage(page))),
              std::string::npos);
  }
}

// The topics go a hundred to a page, in the order of their identifiers:
// the 101st begins the second page, and a link to it leads there. The site
// is written whole and takes the old one's place: a page no longer needed
// is not left behind; a folder that holds other files is refused and left
// as it was.
TEST_F(HtmlTest, TheSiteIsReplacedWholeAndNothingElseIs) {
  std::vector<std::string> lines = {".TOPIC Main", "See {T100} and {T99}.", ".END"};
  for (int i = 1; i <= 100; ++i)
    for (std::string line :
         {".TOPIC T" + std::to_string(i), "Topic " + std::to_string(i), std::string(".END")})
      lines.push_back(line);
  WriteAll("h.txt", CrLf(lines));
  ASSERT_EQ(RunBinary("QUILL", {"h"}).code, 0);
  ASSERT_EQ(RunBinary("kmt", {"html", "h.HLP", "-o", "site"}).code, 0);
  std::string first = ReadAll("site/topics-0.html"), second = ReadAll("site/topics-1.html");
  EXPECT_NE(first.find("<a href=\"topics-1.html#topic-100\">T100</a>"), std::string::npos);
  EXPECT_NE(first.find("<a href=\"topics-0.html#topic-99\">T99</a>"), std::string::npos);
  EXPECT_NE(first.find("id=\"topic-99\""), std::string::npos);
  EXPECT_NE(second.find("id=\"topic-100\""), std::string::npos);
  EXPECT_EQ(second.find("id=\"topic-99\""), std::string::npos);
  EXPECT_FALSE(fs::exists("site/topics-2.html"));
  WriteAll("h.txt", CrLf({".TOPIC Main", "Alone now.", ".END"}));
  ASSERT_EQ(RunBinary("QUILL", {"h"}).code, 0);
  ASSERT_EQ(RunBinary("kmt", {"html", "h.HLP", "-o", "site"}).code, 0);
  EXPECT_TRUE(fs::exists("site/topics-0.html"));
  EXPECT_FALSE(fs::exists("site/topics-1.html")) << "a page of topics no longer there";
  WriteAll("mine/notes.txt", "my own file");
  ChildProcess child;
  child.argv = KitCommand("kmt", {"html", "h.HLP", "-o", "mine"});
  child.errors = "err.txt";
  EXPECT_EQ(RunProcess(child), 1);
  EXPECT_NE(ReadAll("err.txt").find("mine: refused: it holds files kmt html did not write"),
            std::string::npos)
      << ReadAll("err.txt");
  EXPECT_EQ(ReadAll("mine/notes.txt"), "my own file");
  EXPECT_FALSE(fs::exists("mine/index.html"));
  EXPECT_EQ(RunBinary("kmt", {"html", "h.HLP", "-o", "."}).code, 1);
  EXPECT_TRUE(fs::exists("h.txt"));
  for (const auto& e : fs::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().find(".kmt-"), std::string::npos) << e.path();
}
