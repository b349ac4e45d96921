// Help sources made at random from every kind of line the compiler takes
// (text of any spacing and length up to past the 255-character line, long
// words, preformatted lines, links of every form and kind, "{}", lines that
// begin with .TITLE, notes with and without a title, long names alike in
// the 26 characters a unit keeps, resources sharing an identifier), each
// compiled, decompiled and compiled again. A decompile that succeeds must
// give back the same help file (and, with the unit, the same unit); one
// that cannot must say so. Fixed seeds: the same sources on every run.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "helpc/help_compiler.h"
#include "kmt/kmt.h"
#include "langc/phrac.h"
#include "tests/run_tool.h"
#include "tests/support/rif_writer.h"
#include "tests/test_util.h"

namespace {

class SourceMaker {
 public:
  explicit SourceMaker(uint32_t seed) : rng_(seed) {}

  std::string source;
  std::string container = rif::Header();

  // A source of a few objects of every kind; with sizes given, of that many
  // topics and notes (none given an identifier) and resources.
  void Make(int topicCount = 0, int noteCount = 0, int resourceCount = 0) {
    bool large = topicCount > 0;
    noDotWords_ = large;  // one object a source cannot give would fail the whole file
    int resources = large ? resourceCount : Pick(4);
    for (int i = 0; i < resources; ++i) {
      static const char* const kKinds[] = {".IMAGE ", ".SOUND ", ".FONT "};
      std::string name = "R" + std::to_string(i);
      // Resources of two kinds may share an identifier.
      auto id = static_cast<uint16_t>(Pick(3) == 0 && i > 0 ? 100 + i - 1 : 100 + i);
      container += rif::Entry(static_cast<uint8_t>(1 + Pick(3)), id, 0, name, "");
      source += std::string(kKinds[Pick(3)]) + name + "\r\n";
      resourceNames_.push_back(name);
    }
    int topics = large ? topicCount : 1 + Pick(5), notes = large ? noteCount : Pick(3);
    for (int i = 0; i < topics; ++i) {
      // Two names alike in their first 26 characters now and then.
      std::string name =
          Pick(4) == 0 ? std::string(26, 'L') + std::to_string(i) : "T" + std::to_string(i);
      topicNames_.push_back(name);
    }
    for (int i = 0; i < notes; ++i) noteNames_.push_back("N" + std::to_string(i));
    std::vector<std::pair<bool, int>> order;  // topic?, index
    for (int i = 0; i < topics; ++i) order.push_back({true, i});
    for (int i = 0; i < notes; ++i) order.push_back({false, i});
    std::shuffle(order.begin(), order.end(), rng_);
    for (auto [topic, i] : order) {
      const std::string& name = topic ? topicNames_[i] : noteNames_[i];
      source += (topic ? ".TOPIC " : ".NOTE ") + name;
      if (!large && Pick(2)) source += " = " + std::to_string(Id(topic));
      source += "\r\n";
      if (!topic && Pick(2)) source += ".TITLE " + Words(Pick(30)) + "\r\n";
      // (A note of no lines is refused.)
      for (int n = large ? 1 + Pick(9) : Pick(10); n > 0; --n)
        source += (topic ? TopicLine() : NoteLine()) + "\r\n";
      source += ".END\r\n";
    }
  }

 private:
  bool noDotWords_ = false;
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

  int Id(bool topic) {
    switch (Pick(5)) {
      case 0:
        return 13;  // its low byte is the preformatted line's end code
      case 1:
        return 0x0D00;
      case 2:
        return 10;  // the paragraph code
      default:
        return topic ? 200 + Pick(1000) : -(200 + Pick(1000));
    }
  }

  std::string Word(size_t length) {
    static const char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,;!?-'()";
    std::string w;
    for (size_t i = 0; i < length; ++i) w += kChars[Pick(sizeof kChars - 1)];
    return w;
  }

  // Words with runs of one to three blanks between them, up to length; now
  // and then a word that would be a dot command at a line's front.
  std::string Words(size_t length) {
    std::string s;
    while (s.size() < length) {
      if (!s.empty()) s += std::string(Pick(6) == 0 ? 1 + Pick(3) : 1, ' ');
      static const char* const kDotWords[] = {".END", ".end", ".x", ".TITLE", ".5"};
      s += !s.empty() && !noDotWords_ && Pick(15) == 0 ? kDotWords[Pick(5)] : Word(1 + Pick(9));
    }
    return s.substr(0, length);
  }

  std::string Link() {
    std::vector<std::string> targets = topicNames_;
    targets.insert(targets.end(), noteNames_.begin(), noteNames_.end());
    targets.insert(targets.end(), resourceNames_.begin(), resourceNames_.end());
    const std::string& target =
        targets[static_cast<size_t>(Pick(static_cast<int>(targets.size())))];
    switch (Pick(4)) {
      case 0:
        return "{" + target + "}";
      case 1:
        return "{}";
      case 2:
        return "{" + Word(13) + ":" + target + "}";  // 13: the end code as a length
      default:
        return "{" + Words(1 + Pick(12)) + ":" + target + "}";
    }
  }

  std::string TopicLine() {
    switch (Pick(12)) {
      case 0:
        return "";
      case 1:
        return " " + Words(Pick(60));  // preformatted
      case 2:
        return std::string(1 + Pick(3), ' ') + Words(Pick(40)) + std::string(Pick(3), ' ') + "{}";
      case 3:
        return Words(250 + Pick(8));  // around the line's limit
      case 4:
        return Word(240 + Pick(30));  // a word longer than a line holds
      case 5:
        return noDotWords_ ? Words(Pick(20)) : ".TITLE " + Words(Pick(20));
      case 6:
        return Words(Pick(20)) + " {}";
      case 7:
        return " " + Words(200 + Pick(60));  // a preformatted line that loses its end code
      default: {
        std::string line = Words(Pick(40));
        for (int n = Pick(3); n >= 0; --n) line += (Pick(2) ? " " : "") + Link() + Words(Pick(10));
        return line;
      }
    }
  }

  std::string NoteLine() {
    switch (Pick(8)) {
      case 0:
        return "";
      case 1:
        return noDotWords_ ? Words(Pick(20)) : ".title " + Words(Pick(20));
      case 2:
        return Words(250 + Pick(8));
      case 3:
        return Word(240 + Pick(30));
      case 4:
        return "  " + Words(Pick(30)) + "  ";  // trimmed
      default:
        return Words(Pick(80));
    }
  }

  std::mt19937 rng_;
  std::vector<std::string> topicNames_, noteNames_, resourceNames_;
};

// Compiles src.txt with the container; the help file and the unit, or
// false when the compiler refused the source.
bool Compile(std::string& help, std::string& unit) {
  RunResult r = RunTool(QuillMain, {"QUILL", "src", "/a:res.rif"});
  if (r.code != 0) return false;
  help = ReadAll("src.HLP");
  unit = ReadAll("src.PAS");
  return true;
}

}  // namespace

class HelpRoundTripTest : public TempDirTest {};

TEST_F(HelpRoundTripTest, RandomSourcesComeBackAsTheSameFiles) {
  int compiled = 0, withUnit = 0, withoutUnit = 0;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    SourceMaker maker(seed);
    maker.Make();
    WriteAll("res.rif", maker.container);
    WriteAll("src.txt", maker.source);
    std::string help, unit;
    if (!Compile(help, unit)) continue;
    ++compiled;
    WriteAll("orig.HLP", help);
    WriteAll("orig.PAS", unit);
    for (bool useUnit : {true, false}) {
      std::ostringstream out, err;
      int code = kmt::DecompileHelp("orig.HLP", useUnit ? "orig.PAS" : "", out, err);
      if (code != 0) {
        // Without the unit, only the names of images, sounds and fonts are
        // missing, and the message says the unit gives them.
        if (!useUnit) EXPECT_NE(err.str().find("need the unit"), std::string::npos) << err.str();
        continue;
      }
      (useUnit ? withUnit : withoutUnit)++;
      WriteAll("src.txt", out.str());
      std::string back, backUnit;
      ASSERT_TRUE(Compile(back, backUnit)) << "the decompiled source does not compile:\n"
                                           << out.str() << "\nfrom:\n"
                                           << maker.source;
      ASSERT_EQ(back, help) << "the help file differs; decompiled:\n"
                            << out.str() << "\nfrom:\n"
                            << maker.source;
      if (useUnit) ASSERT_EQ(backUnit, unit) << out.str();
    }
  }
  // Most sources compile, and every one comes back with its unit.
  EXPECT_GT(compiled, 300);
  EXPECT_EQ(withUnit, compiled);
  // Without the unit only sources with no link to a resource come back.
  EXPECT_GT(withoutUnit, 0);
}

namespace {

// The source with its CR LF line ends as LF or CR alone, or kept; with or
// without the last line's end.
std::string WithLineEnds(const std::string& crlf, const std::string& end, bool lastEnded) {
  std::string out;
  for (size_t i = 0; i < crlf.size(); ++i) {
    if (crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n') {
      out += end;
      ++i;
    } else {
      out += crlf[i];
    }
  }
  if (!lastEnded && out.ends_with(end)) out.resize(out.size() - end.size());
  return out;
}

struct Compiled {
  int code;
  std::string console, help, unit;
  bool operator==(const Compiled&) const = default;
};

Compiled CompileWith(const std::string& source, const std::string& jobs) {
  WriteAll("src.txt", source);
  std::error_code ec;
  fs::remove("src.HLP", ec);
  fs::remove("src.PAS", ec);
  RunResult r = RunTool(QuillMain, {"QUILL", "src", "/a:res.rif", "--jobs=" + jobs});
  return {r.code, r.out, fs::exists("src.HLP") ? ReadAll("src.HLP") : "",
          fs::exists("src.PAS") ? ReadAll("src.PAS") : ""};
}

// Message sources made at random: names and numbers, texts of every length
// up to the 255-character line, carets, quotes, comments, blank lines.
std::string MessageSource(uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  std::string s;
  for (int i = 0, n = 1 + pick(40); i < n; ++i) {
    switch (pick(8)) {
      case 0:
        s += "; a comment\r\n";
        break;
      case 1:
        s += "\r\n";
        break;
      case 2:
        s += std::to_string(100 + i) + ",Line^Mtwo\r\n";
        break;
      case 3: {  // a line of 253 to 255 characters, the last a quote
        std::string head = "Msg" + std::to_string(i) + ",'";
        s += head + std::string(253 + pick(3) - head.size() - 1, 'q') + "'\r\n";
        break;
      }
      default:
        s += "Msg" + std::to_string(i) + "," + std::string(1 + pick(60), 'a' + pick(26)) + "\r\n";
    }
  }
  return s;
}

}  // namespace

// A help file of many records is decompiled in parts side by side, the
// resources its links reach named first in the order the links come: the
// source comes back, with the unit, as the same help file.
TEST_F(HelpRoundTripTest, ALargeFileComesBackFromItsParts) {
  for (uint32_t seed : {7u, 8u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    SourceMaker maker(seed);
    maker.Make(900, 300, 8);
    WriteAll("res.rif", maker.container);
    WriteAll("src.txt", maker.source);
    std::string help, unit;
    ASSERT_TRUE(Compile(help, unit));
    WriteAll("orig.HLP", help);
    WriteAll("orig.PAS", unit);
    std::ostringstream out, err;
    ASSERT_EQ(kmt::DecompileHelp("orig.HLP", "orig.PAS", out, err), 0) << err.str();
    WriteAll("src.txt", out.str());
    std::string back, backUnit;
    ASSERT_TRUE(Compile(back, backUnit)) << out.str().substr(0, 2000);
    EXPECT_TRUE(back == help) << "the help file differs";
    EXPECT_TRUE(backUnit == unit) << "the unit differs";
  }
}

// Every text reader gives the same result whatever a source's line ends
// (CR LF, LF, CR) and whether its last line has one: QUILL on every source
// the generator makes, on one thread and on four, PHRAC and kmt
// check-messages on generated message sources.
TEST_F(HelpRoundTripTest, LineEndsAndTheLastLineEndChangeNothing) {
  const std::pair<std::string, bool> kinds[] = {{"\r\n", true}, {"\r\n", false}, {"\n", true},
                                                {"\n", false},  {"\r", true},    {"\r", false}};
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    SourceMaker maker(seed);
    maker.Make();
    WriteAll("res.rif", maker.container);
    Compiled first = CompileWith(maker.source, "1");
    for (const auto& [end, lastEnded] : kinds)
      for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(testing::Message()
                     << (end == "\r\n" ? "CR LF"
                         : end == "\n" ? "LF"
                                       : "CR")
                     << (lastEnded ? "" : ", no last line end") << ", jobs " << jobs);
        ASSERT_EQ(CompileWith(WithLineEnds(maker.source, end, lastEnded), jobs), first);
      }
  }
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    SCOPED_TRACE(testing::Message() << "message seed " << seed);
    std::string source = MessageSource(seed);
    std::string lan, pas, check;
    for (const auto& [end, lastEnded] : kinds) {
      SCOPED_TRACE(testing::Message() << (end == "\r\n" ? "CR LF"
                                          : end == "\n" ? "LF"
                                                        : "CR")
                                      << (lastEnded ? "" : ", no last line end"));
      WriteAll("m.txt", WithLineEnds(source, end, lastEnded));
      WriteAll("ref.txt", WithLineEnds(MessageSource(seed + 1000), end, lastEnded));
      RunResult r = RunTool(PhracMain, {"PHRAC", "m.txt", "m", "u"});
      ASSERT_EQ(r.code, 0) << r.out;
      std::ostringstream out, err;
      kmt::CheckMessages({"ref.txt", "m.txt"}, out, err);
      if (lan.empty()) {
        lan = ReadAll("m.LAN");
        pas = ReadAll("u.PAS");
        check = out.str();
      }
      EXPECT_EQ(ReadAll("m.LAN"), lan);
      EXPECT_EQ(ReadAll("u.PAS"), pas);
      EXPECT_EQ(out.str(), check);
    }
  }
}
