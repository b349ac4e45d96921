// Message sources through PO files and back: the language file and unit
// the compiler makes of the way back are the original translation's, byte
// for byte; gettext's own tools accept the files and keep every key; an
// untranslated, an empty and a fuzzy message each stay what they are.
#include <cstdio>
#include <sstream>

#include "tests/e2e_util.h"

namespace {

// Compiles a source and gives its language file and its unit (without the
// unit's name line).
std::pair<std::string, std::string> Compiled(const std::string& source) {
  RunResult r = RunBinary("PHRAC", {source, "out", "out"});
  EXPECT_EQ(r.code, 0) << source << "\n" << r.out;
  std::string unit = ReadAll("out.PAS");
  return {ReadAll("out.LAN"), unit};
}

// A catalogue of n messages: names and numbers, texts with blanks at the
// ends, quotes, "^" codes, high bytes, and an empty one.
std::string Catalogue(int n, bool translated) {
  std::string s = "; a generated catalogue\r\n";
  for (int i = 0; i < n; ++i) {
    if (i % 10 == 0) s += "; message " + std::to_string(i) + "\r\n";
    std::string key = i % 7 == 3 ? std::to_string(1000 + i) : "Msg" + std::to_string(i);
    std::string text = (translated ? "Le " : "The ") + std::to_string(i);
    switch (i % 6) {
      case 1:
        text = "'  " + text + " '";
        break;
      case 2:
        text += "^M^Jline two^[x";
        break;
      case 3:
        text += " \"quoted\" \\ back";
        break;
      case 4:
        text += " \xe9t\xe9";
        break;  // bytes of a DOS code page, not UTF-8
      case 5:
        if (i % 5 == 0) text = "";
        break;
    }
    s += key + "," + text + "\r\n";
  }
  return s;
}

// The sources the round trips take: the example's English and German, and
// a catalogue of 10,000 messages with its translation.
void WriteRoundTripSources() {
  std::string lang = std::string(KIT_SOURCE_DIR) + "/examples/lang/";
  WriteAll("english.txt", ReadAll(lang + "english.txt"));
  WriteAll("deutsch.txt", ReadAll(lang + "deutsch.txt"));
  WriteAll("big.txt", Catalogue(10000, false));
  WriteAll("big.fr.txt", Catalogue(10000, true));
}

}  // namespace

class PoTest : public TempDirTest {};

// The example's languages and a catalogue of 10,000 messages, each way
// round: PO out, message source back, compiled to the same bytes.
TEST_F(PoTest, RoundTripsCompileToTheSameBytes) {
  WriteRoundTripSources();
  const std::pair<const char*, const char*> pairs[] = {
      {"english.txt", "deutsch.txt"}, {"english.txt", "english.txt"}, {"big.txt", "big.fr.txt"}};
  for (const auto& [reference, translation] : pairs) {
    SCOPED_TRACE(translation);
    RunResult r = RunBinary("kmt", {"po", reference, translation, "-o", "t.po"});
    ASSERT_EQ(r.code, 0) << r.out;
    if (HaveTool("msgfmt")) EXPECT_EQ(std::system("msgfmt -c -o /dev/null t.po 2>/dev/null"), 0);
    r = RunBinary("kmt", {"messages", "t.po", "-o", "back.txt"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Compiled("back.txt"), Compiled(translation));
  }
  // Texts that are not UTF-8 are named as a DOS code page's.
  EXPECT_NE(ReadAll("t.po").find("charset=CP850"), std::string::npos);
  ASSERT_EQ(RunBinary("kmt", {"po", "english.txt", "deutsch.txt", "-o", "de.po"}).code, 0);
  EXPECT_NE(ReadAll("de.po").find("charset=UTF-8"), std::string::npos);
}

// Every byte a message may hold is written as C writes it in a string,
// wherever it falls among the bytes kmt copies eight at a time: a text of
// every byte from 1 to 255 behind 0 to 8 plain letters.
TEST_F(PoTest, EveryByteIsEscapedAsCWritesIt) {
  auto c = [](unsigned char b) {
    switch (b) {
      case '"':
        return std::string("\\\"");
      case '\\':
        return std::string("\\\\");
      case '\n':
        return std::string("\\n");
      case '\r':
        return std::string("\\r");
      case '\t':
        return std::string("\\t");
      default:
        if (b >= 0x20 && b != 0x7F) return std::string(1, static_cast<char>(b));
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", b);
        return std::string(octal);
    }
  };
  std::string source;
  for (int lead = 0; lead <= 8; ++lead) {
    std::string text(static_cast<size_t>(lead), 'x'), line;
    for (int b = 1; b < 256; ++b) {
      auto u = static_cast<unsigned char>(b);
      // In the source a control byte or '^' is "^" and the byte plus 64.
      line += u < 0x20 || u == '^' ? std::string{'^', static_cast<char>(u + 64)}
                                   : std::string(1, static_cast<char>(u));
    }
    // Texts of 255 bytes at most: the message is split in two.
    source += "m" + std::to_string(lead) + "a," + text + line.substr(0, line.size() / 2) + "\r\n";
    source += "m" + std::to_string(lead) + "b," + line.substr(line.size() / 2) + "\r\n";
  }
  WriteAll("bytes.txt", source);
  RunResult r = RunBinary("kmt", {"po", "bytes.txt", "-o", "b.po"});
  ASSERT_EQ(r.code, 0) << r.out;
  std::string po = ReadAll("b.po");
  // Each message's text back from the source as PHRAC reads it, escaped by
  // the rule above, is the msgid kmt wrote.
  std::istringstream lines(source);
  std::string line;
  int messages = 0;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string text = line.substr(line.find(',') + 1), bytes;
    for (size_t i = 0; i < text.size(); ++i)
      bytes += text[i] == '^' && i + 1 < text.size() ? static_cast<char>(text[++i] - 64) : text[i];
    std::string msgid = "\nmsgid \"";
    for (char b : bytes) msgid += c(static_cast<unsigned char>(b));
    EXPECT_NE(po.find(msgid + "\"\n"), std::string::npos) << line.substr(0, line.find(','));
    ++messages;
  }
  EXPECT_EQ(messages, 18);
  // And back: the source that comes of it compiles to the same bytes.
  ASSERT_EQ(RunBinary("kmt", {"messages", "b.po", "-o", "back.txt", "--fallback"}).code, 0);
  EXPECT_EQ(Compiled("back.txt"), Compiled("bytes.txt"));
}

// An untranslated message is an error naming it (with --fallback, the
// original's text and a warning), one translated as empty on purpose stays
// empty, and a fuzzy one is a warning (--strict: an error).
TEST_F(PoTest, UntranslatedEmptyAndFuzzyMessages) {
  WriteAll("en.txt",
           "; greeting\r\nHello,Hello\r\nBlank,Not shown\r\nQuit,Quit\r\n100,Hundred\r\n");
  WriteAll("fr.txt", "Hello,Bonjour\r\nBlank,\r\n100,Cent\r\n");
  ASSERT_EQ(RunBinary("kmt", {"po", "en.txt", "fr.txt", "-o", "fr.po"}).code, 0);
  std::string po = ReadAll("fr.po");
  EXPECT_NE(po.find("#. greeting\n#: en.txt:2\nmsgctxt \"Hello\"\nmsgid \"Hello\"\nmsgstr "
                    "\"Bonjour\"\n"),
            std::string::npos)
      << po;
  EXPECT_NE(po.find("# kmt: empty\nmsgctxt \"Blank\"\nmsgid \"Not shown\"\nmsgstr \"\"\n"),
            std::string::npos)
      << po;
  EXPECT_NE(po.find("msgctxt \"Quit\"\nmsgid \"Quit\"\nmsgstr \"\"\n"), std::string::npos);
  ChildProcess child;
  child.argv = KitCommand("kmt", {"messages", "fr.po", "-o", "back.txt"});
  child.errors = "err.txt";
  EXPECT_EQ(RunProcess(child), 1);
  EXPECT_NE(ReadAll("err.txt").find(": error: \"Quit\" is not translated"), std::string::npos)
      << ReadAll("err.txt");
  EXPECT_FALSE(fs::exists("back.txt"));
  RunResult r = RunBinary("kmt", {"messages", "fr.po", "-o", "back.txt", "--fallback"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(ReadAll("back.txt"),
            "; fr.po, written by kmt\r\nHello,Bonjour\r\nBlank,\r\nQuit,Quit\r\n100,Cent\r\n");
  // A fuzzy entry.
  std::string fuzzy = po;
  fuzzy.replace(fuzzy.find("msgctxt \"Hello\""), 0, "#, fuzzy\n");
  WriteAll("fuzzy.po", fuzzy);
  EXPECT_EQ(RunBinary("kmt", {"messages", "fuzzy.po", "--fallback"}).code, 0);
  EXPECT_EQ(RunBinary("kmt", {"messages", "fuzzy.po", "--fallback", "--strict"}).code, 1);
}

// msgmerge of a changed original marks the changed entry fuzzy and keeps
// every key; the merged file comes back as a source with every message.
TEST_F(PoTest, MsgmergeKeepsEveryKey) {
  if (!HaveTool("msgmerge")) GTEST_SKIP() << "msgmerge (gettext) is not installed";
  WriteAll("en.txt", "Hello,Hello\r\nQuit,Quit the game\r\n100,Hundred\r\n");
  WriteAll("fr.txt", "Hello,Bonjour\r\nQuit,Quitter le jeu\r\n100,Cent\r\n");
  ASSERT_EQ(RunBinary("kmt", {"po", "en.txt", "fr.txt", "-o", "fr.po"}).code, 0);
  WriteAll("en.txt", "Hello,Hello\r\nQuit,Leave the game\r\n100,Hundred\r\nNew,New one\r\n");
  ASSERT_EQ(RunBinary("kmt", {"po", "en.txt", "-o", "en.pot"}).code, 0);
  ASSERT_EQ(std::system("msgmerge -q fr.po en.pot -o merged.po 2>/dev/null"), 0);
  std::string merged = ReadAll("merged.po");
  EXPECT_NE(merged.find("#, fuzzy\n"), std::string::npos) << merged;
  RunResult r = RunBinary("kmt", {"messages", "merged.po", "--fallback"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("Hello,Bonjour\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Quit,Quitter le jeu\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("100,Cent\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("New,New one\r\n"), std::string::npos) << r.out;
}

// A PO file that breaks the format, or holds what a message source cannot,
// is refused with its line.
TEST_F(PoTest, BrokenPoFilesAreRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"msgctxt \"A\"\nmsgid \"a\"\nmsgstr \"b\n", "t.po:3: error: a string in quotes"},
      {"msgctxt \"A\"\nmsgid \"a\"\nmsgstr \"\\q\"\n", "t.po:3: error: a string in quotes"},
      {"msgid \"a\"\nmsgid_plural \"as\"\nmsgstr[0] \"b\"\n", "t.po:2: error: a plural entry"},
      {"msgid \"a\"\nmsgstr \"b\"\n", "t.po:1: error: an entry without msgctxt"},
      {"garbage\n", "t.po:1: error: not a line of a PO file"},
      {"msgctxt \"A\"\nmsgid \"a\"\nmsgstr \"" + std::string(260, 'x') + "\"\n", "more than 255"},
  };
  for (const auto& [text, said] : cases) {
    SCOPED_TRACE(said);
    WriteAll("t.po", text);
    ChildProcess child;
    child.argv = KitCommand("kmt", {"messages", "t.po", "-o", "out.txt"});
    child.errors = "err.txt";
    EXPECT_EQ(RunProcess(child), 1);
    EXPECT_NE(ReadAll("err.txt").find(said), std::string::npos) << ReadAll("err.txt");
    EXPECT_FALSE(fs::exists("out.txt"));
  }
}

// The statistics of each language against the reference, from message
// sources and PO files alike, as lines and as JSON.
TEST_F(PoTest, StatisticsPerLanguage) {
  WriteAll("en.txt", "Hello,Hello world\r\nFuel,Fuel\r\nQuit,Quit\r\n100,Hundred\r\n");
  WriteAll("fr.txt", "Hello,Bonjour le monde\r\nQuit,Quitter\r\n100,Cent\r\n7,Sept\r\n");
  ASSERT_EQ(RunBinary("kmt", {"po", "en.txt", "fr.txt", "-o", "fr.po"}).code, 0);
  std::string po = ReadAll("fr.po");
  po.replace(po.find("msgctxt \"Quit\""), 0, "#, fuzzy\n");
  WriteAll("fr.po", po);
  RunResult r = RunBinary("kmt", {"check-messages", "--stats", "en.txt", "fr.txt", "fr.po"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "en.txt: 4 messages, 5 words (the reference)\n"
            "fr.txt: 4 messages, 3 translated, 1 missing, 1 extra, 0 fuzzy, 6 words\n"
            "fr.po: 3 messages, 3 translated, 1 missing, 0 extra, 1 fuzzy, 5 words\n");
  r = RunBinary("kmt", {"check-messages", "--stats", "--json", "en.txt", "fr.po"});
  EXPECT_EQ(r.out,
            "{\"file\":\"en.txt\",\"reference\":true,\"messages\":4,\"translated\":4,\"missing\":0,"
            "\"extra\":0,\"fuzzy\":0,\"words\":5}\n"
            "{\"file\":\"fr.po\",\"reference\":false,\"messages\":3,\"translated\":3,\"missing\":1,"
            "\"extra\":0,\"fuzzy\":1,\"words\":5}\n");
  // Without --stats a PO file is checked like a source: what it lacks is named.
  r = RunBinary("kmt", {"check-messages", "en.txt", "fr.po"});
  EXPECT_EQ(r.code, 1);
}

// XLIFF 1.2 both ways: the same bytes back for the example's languages and
// a catalogue of 10,000 messages (control bytes as placeholders, bytes of a
// DOS code page kept), well-formed for xmllint, and every key kept by
// translate-toolkit's xliff2po.
TEST_F(PoTest, XliffRoundTripsAndToolsKeepTheKeys) {
  WriteRoundTripSources();
  const std::pair<const char*, const char*> pairs[] = {{"english.txt", "deutsch.txt"},
                                                       {"big.txt", "big.fr.txt"}};
  for (const auto& [reference, translation] : pairs) {
    SCOPED_TRACE(translation);
    RunResult r = RunBinary("kmt", {"xliff", reference, translation, "-o", "t.xlf"});
    ASSERT_EQ(r.code, 0) << r.out;
    if (HaveTool("xmllint")) EXPECT_EQ(std::system("xmllint --noout t.xlf"), 0);
    r = RunBinary("kmt", {"messages", "t.xlf", "-o", "back.txt"});
    if (r.code != 0 && !KIT_POSIX_HOST) GTEST_SKIP() << "this kmt reads no XLIFF (no expat)";
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Compiled("back.txt"), Compiled(translation));
    if (HaveTool("xliff2po")) {
      ASSERT_EQ(std::system("xliff2po t.xlf ttk.po >/dev/null 2>&1"), 0);
      std::string po = ReadAll("ttk.po");
      std::vector<std::string> keys = std::string(reference) == "english.txt"
                                          ? std::vector<std::string>{"Title", "Welcome", "100"}
                                          : std::vector<std::string>{"Msg0", "Msg9998", "1003"};
      for (const std::string& key : keys)
        EXPECT_NE(po.find("#: " + key + "\n"), std::string::npos) << key;
    }
  }
  EXPECT_NE(ReadAll("t.xlf").find("encoding=\"ISO-8859-1\""), std::string::npos);
  EXPECT_NE(ReadAll("t.xlf").find("<ph id=\"1\" ctype=\"x-kmt-control\">^[</ph>"),
            std::string::npos);
}

// An XLIFF file that is not well-formed is refused with its line, and one
// that names an entity outside itself never reads it.
TEST_F(PoTest, HostileXliffFiles) {
  WriteAll("secret.txt", "the secret");
  WriteAll("bad.xlf",
           "<?xml version=\"1.0\"?>\n<xliff version=\"1.2\">\n<file><body>\n"
           "<trans-unit id=\"A\" resname=\"A\"><source>a</source></body>\n");
  ChildProcess child;
  child.argv = KitCommand("kmt", {"messages", "bad.xlf", "-o", "out.txt"});
  child.errors = "err.txt";
  EXPECT_EQ(RunProcess(child), 1);
  if (ReadAll("err.txt").find("without expat") != std::string::npos)
    GTEST_SKIP() << "this kmt reads no XLIFF (no expat)";
  EXPECT_NE(ReadAll("err.txt").find("bad.xlf:4: error: not a well-formed XML file"),
            std::string::npos)
      << ReadAll("err.txt");
  WriteAll("xxe.xlf",
           "<?xml version=\"1.0\"?>\n<!DOCTYPE xliff [<!ENTITY e SYSTEM \"secret.txt\">]>\n"
           "<xliff version=\"1.2\"><file><body><trans-unit id=\"A\" resname=\"A\">"
           "<source>a</source><target>&e;</target></trans-unit></body></file></xliff>\n");
  RunResult r = RunBinary("kmt", {"messages", "xxe.xlf", "--fallback"});
  EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
}

// UTF-8 sources compiled in a DOS code page: the bytes are the page's, a
// character the page lacks is named at its line and column and nothing is
// written, and kmt decompile --codepage gives the UTF-8 back, which
// compiles to the same files again.
TEST_F(PoTest, Utf8SourcesInACodePage) {
  WriteAll("de.txt", "\xEF\xBB\xBFGruss,Gr\xC3\xBC\xC3\x9F\x65\r\nCa,\xC3\x87\x61 va\r\n");
  RunResult r = RunBinary("PHRAC", {"de.txt", "de", "de", "--codepage=850"});
  ASSERT_EQ(r.code, 0) << r.out;
  ASSERT_EQ(
      RunBinary("kmt", {"decompile", "de.LAN", "de.PAS", "--codepage", "850", "-o", "back.txt"})
          .code,
      0);
  EXPECT_EQ(
      ReadAll("back.txt"),
      "; de.LAN, decompiled by kmt\r\nGruss,Gr\xC3\xBC\xC3\x9F\x65\r\nCa,\xC3\x87\x61 va\r\n");
  std::string lan = ReadAll("de.LAN");
  ASSERT_EQ(RunBinary("PHRAC", {"back.txt", "de", "de", "--codepage=850"}).code, 0);
  EXPECT_EQ(ReadAll("de.LAN"), lan);
  // CP850: u-umlaut 81, sharp s E1, C-cedilla 80 (the scrambler hides them
  // in the file; the decompiled source above shows them).
  WriteAll("bad.txt", "Ok,fine\r\nArrow,x \xE2\x86\x92 y\r\n");
  ChildProcess child;
  child.argv = KitCommand("PHRAC", {"bad.txt", "bad", "bad", "--codepage=850"});
  child.errors = "err.txt";
  EXPECT_EQ(RunProcess(child), 1);
  EXPECT_EQ(ReadAll("err.txt"),
            "bad.txt:2:9: error: U+2192 '\xE2\x86\x92' is not in code page 850\n");
  EXPECT_FALSE(fs::exists("bad.LAN"));
  EXPECT_EQ(RunBinary("PHRAC", {"de.txt", "x", "x", "--codepage=1252"}).code, 1);
  // The help compiler the same way, its outputs beside no leftover file.
  WriteAll("h.txt", ".TOPIC Main\r\nGr\xC3\xBC\xC3\x9F\x65, \xC3\x87\x61 va?\r\n.END\r\n");
  ASSERT_EQ(RunBinary("QUILL", {"h", "--codepage=437"}).code, 0);
  ASSERT_EQ(
      RunBinary("kmt", {"decompile", "h.HLP", "h.PAS", "--codepage", "437", "-o", "hback.txt"})
          .code,
      0);
  EXPECT_NE(ReadAll("hback.txt").find("Gr\xC3\xBC\xC3\x9F\x65, \xC3\x87\x61 va?"),
            std::string::npos);
  fs::create_directory("again");
  fs::copy_file("hback.txt", "again/h.txt");
  fs::current_path("again");
  ASSERT_EQ(RunBinary("QUILL", {"h", "--codepage=437"}).code, 0);
  fs::current_path("..");
  EXPECT_EQ(ReadAll("again/h.HLP"), ReadAll("h.HLP"));
  for (const auto& e : fs::directory_iterator("."))
    EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
}
