// PHRAC on a source of 100,000 messages beside msgfmt on the same messages
// as a .po catalogue, and beside its floor: the source read and as many
// bytes as its outputs hold written to two staged files (staged_copy).
// Growth: 6,250, 25,000 and 100,000 messages. A catalogue of 100,000 short
// messages (10 to 40 characters, names of 4 to 12) beside its floor too.
#include "bench/bench_util.h"

namespace {

const fs::path& Sources() {
  static fs::path dir = [] {
    fs::path d = ScratchDir("phrac");
    fs::create_directories(d);
    std::string lan = "; generated messages\r\n", fr = "; traduits\r\n";
    std::string po = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
    for (int i = 0; i < 100000; ++i) {
      std::string name = "Message";
      name += std::to_string(i);
      std::string text = "The text of message number ";
      text += std::to_string(i);
      text += ", with a few more words";
      lan += name + "," + text + "\r\n";
      fr += name + ",Le texte du message " + std::to_string(i) + ", avec quelques mots\r\n";
      po += "msgid \"" + name + "\"\nmsgstr \"" + text + "\"\n\n";
    }
    WriteFile(d / "msgs.txt", lan);
    std::string shortLan = "; short messages\r\n";
    const char* words[] = {"fuel", "ship", "laser", "shield", "warp", "star", "quit", "save"};
    uint32_t r = 12345;
    auto next = [&r] { return r = r * 1103515245u + 12345u, r >> 8; };
    for (int i = 0; i < 100000; ++i) {
      // 0 to 8 letters, then 4 that spell i: 4 to 12 characters, each name
      // its own.
      std::string name;
      for (uint32_t n = next() % 9; n > 0; --n) name += static_cast<char>('A' + next() % 26);
      for (int k = 0, v = i; k < 4; ++k, v /= 26) name += static_cast<char>('A' + v % 26);
      std::string text;
      for (uint32_t want = 10 + next() % 31; text.size() < want;)
        text += std::string(text.empty() ? "" : " ") + words[next() % 8];
      shortLan += name + "," + text.substr(0, 40) + "\r\n";
    }
    WriteFile(d / "short.txt", shortLan);
    WriteFile(d / "fr.txt", fr);
    WriteFile(d / "msgs.po", po);
    // The first 25,000 and 6,250 messages, for the growth runs.
    for (auto [n, name] : {std::pair{25000, "quarter.txt"}, std::pair{6250, "small.txt"}}) {
      size_t cut = 0;
      for (int i = 0; i <= n; ++i) cut = lan.find('\n', cut) + 1;
      WriteFile(d / name, lan.substr(0, cut));
    }
    return d;
  }();
  return dir;
}

const std::string kPhrac = KitBin("PHRAC") + " msgs.txt msgs.lan msgs.pas";
const std::string kMsgfmt = "msgfmt -o msgs.mo msgs.po";
const std::string kCat = "cat msgs.txt > copy.txt";
// The translators' round trip of the same catalogue: a PO file of the
// original alone and of the original with a translation, and the source
// made back of the latter.
const std::string kPoTemplate = KitBin("kmt") + " po msgs.txt -o msgs.pot";
const std::string kPoExport = KitBin("kmt") + " po msgs.txt fr.txt -o fr.po";
const std::string kPoImport = KitBin("kmt") + " messages fr.po -o fr-back.txt";

// The floor of PHRAC's own file work: the source read, and as many bytes
// as the language file and the unit hold written to two staged files.
std::string StagedCopy(const std::string& source = "msgs") {
  const fs::path& dir = Sources();
  std::string phrac = KitBin("PHRAC") + " " + source + ".txt " + source + ".lan " + source + ".pas";
  if (!fs::exists(dir / (source + ".lan")))
    std::system(("cd '" + dir.string() + "' && " + phrac + " >/dev/null").c_str());
  return std::string(KIT_BENCH_BIN_DIR) + "/staged_copy " + source +
         ".txt copy.lan=" + std::to_string(fs::file_size(dir / (source + ".lan"))) +
         " copy.pas=" + std::to_string(fs::file_size(dir / (source + ".pas")));
}

void BM_Phrac(benchmark::State& state) {
  for (auto _ : state) Run(state, Sources(), kPhrac);
}

void BM_Msgfmt(benchmark::State& state) {
  if (!Have("msgfmt")) return state.SkipWithError("msgfmt not installed (Debian package gettext)");
  for (auto _ : state) Run(state, Sources(), kMsgfmt);
}

// The floor: the source copied once.
void BM_Cat(benchmark::State& state) {
  for (auto _ : state) Run(state, Sources(), kCat);
}

void BM_StagedCopy(benchmark::State& state) {
  std::string command = StagedCopy();
  for (auto _ : state) Run(state, Sources(), command);
}

BENCHMARK(BM_Phrac)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Msgfmt)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_StagedCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void Interleaved() {
  const fs::path& d = Sources();
  std::vector<Contender> commands = {{"PHRAC", d, kPhrac},
                                     {"staged copy (the floor)", d, StagedCopy()},
                                     {"cat of the source", d, kCat}};
  if (Have("msgfmt")) commands.push_back({"msgfmt", d, kMsgfmt});
  Compare("PHRAC, 100,000 messages", commands);
  Compare("PHRAC, 100,000 short messages (target: within 1.5x of the floor)",
          {{"PHRAC", d, KitBin("PHRAC") + " short.txt short.lan short.pas"},
           {"staged copy (the floor)", d, StagedCopy("short")}});
  std::system(("cd '" + d.string() + "' && " + kPoExport).c_str());
  Compare("PO export and import beside PHRAC, 100,000 messages",
          {{"PHRAC", d, kPhrac},
           {"kmt po (the original alone)", d, kPoTemplate},
           {"kmt po (with a translation)", d, kPoExport},
           {"kmt messages (the way back)", d, kPoImport}});
  // Each size has outputs of its own: none pays for removing another's.
  auto phrac = [](const char* src, const char* out) {
    return KitBin("PHRAC") + " " + src + " " + out + ".lan " + out + ".pas";
  };
  Growth("PHRAC growth", {{"6,250 messages", d, phrac("small.txt", "n1")},
                          {"25,000", d, phrac("quarter.txt", "n4")},
                          {"100,000", d, phrac("msgs.txt", "n16")}});
}

}  // namespace

KIT_BENCHMARK_MAIN(Interleaved())
