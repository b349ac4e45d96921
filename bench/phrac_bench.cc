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

BENCHMARK(BM_Phrac)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Msgfmt)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
