// PHRAC on a source of 100,000 messages beside msgfmt on the same messages
// as a .po catalogue.
#include "bench/bench_util.h"

namespace {

const fs::path& Sources() {
  static fs::path dir = [] {
    fs::path d = ScratchDir("phrac");
    fs::create_directories(d);
    std::string lan = "; generated messages\r\n";
    std::string po = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
    for (int i = 0; i < 100000; ++i) {
      std::string name = "Message";
      name += std::to_string(i);
      std::string text = "The text of message number ";
      text += std::to_string(i);
      text += ", with a few more words";
      lan += name + "," + text + "\r\n";
      po += "msgid \"" + name + "\"\nmsgstr \"" + text + "\"\n\n";
    }
    WriteFile(d / "msgs.txt", lan);
    WriteFile(d / "msgs.po", po);
    // The first quarter of the messages, for the run at N.
    size_t cut = 0;
    for (int i = 0; i <= 25000; ++i) cut = lan.find('\n', cut) + 1;
    WriteFile(d / "quarter.txt", lan.substr(0, cut));
    return d;
  }();
  return dir;
}

void BM_Phrac(benchmark::State& state) {
  for (auto _ : state) Run(state, Sources(), KitBin("PHRAC") + " msgs.txt msgs.lan msgs.pas");
}

void BM_Msgfmt(benchmark::State& state) {
  if (!Have("msgfmt")) return state.SkipWithError("msgfmt not installed (Debian package gettext)");
  for (auto _ : state) Run(state, Sources(), "msgfmt -o msgs.mo msgs.po");
}

// The floor: the source copied once.
void BM_Cat(benchmark::State& state) {
  for (auto _ : state) Run(state, Sources(), "cat msgs.txt > copy.txt");
}

// The floor of PHRAC's own file work: the source read, and as many bytes
// as the language file and the unit hold written to two staged files.
void BM_StagedCopy(benchmark::State& state) {
  const fs::path& dir = Sources();
  if (!fs::exists(dir / "msgs.lan"))
    Run(state, dir, KitBin("PHRAC") + " msgs.txt msgs.lan msgs.pas");
  std::string command = std::string(KIT_BENCH_BIN_DIR) + "/staged_copy msgs.txt copy.lan=" +
                        std::to_string(fs::file_size(dir / "msgs.lan")) +
                        " copy.pas=" + std::to_string(fs::file_size(dir / "msgs.pas"));
  for (auto _ : state) Run(state, dir, command);
}

// N = 25,000 and 4N = 100,000 messages.
void BM_PhracScaled(benchmark::State& state) {
  std::string src = state.range(0) == 4 ? "msgs.txt" : "quarter.txt";
  RunTimed(state, Sources(), KitBin("PHRAC") + " " + src + " s.lan s.pas", src);
}

BENCHMARK(BM_Phrac)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Msgfmt)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_StagedCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_PhracScaled)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

}  // namespace

KIT_BENCHMARK_MAIN(PrintScaling("PHRAC", "quarter.txt", "msgs.txt"))
