// QUILL on a source of 16,380 topics and notes (20 lines and 5 links each),
// and on one thread (--jobs=1), beside its floor: the compiler reads its source twice and writes a
// help file and a unit, so the floor is the source read twice and as many bytes written to two
// staged files (staged_copy); cat copying the source twice is shown too. Growth: 1,023, 4,092 and
// 16,380 objects. kmt's way back (decompile) and its site of the help file (html) beside QUILL's
// compile of the same source, with their growth; and how long kmt serve takes to show a saved
// change of a source of 1,000 topics.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <thread>

#include "bench/bench_util.h"

namespace {

// A source of n topics and notes in d/name.
void MakeSource(const fs::path& d, const std::string& name, int kObjects) {
  std::string src;
  for (int i = 0; i < kObjects; ++i) {
    bool note = i % 4 == 3;
    src += note ? ".NOTE N" : ".TOPIC T";
    src += std::to_string(i) + "\r\n";
    for (int line = 0; line < 20; ++line) {
      if (line % 4 == 0) {
        int target = (i * 7 + line * 13) % kObjects;
        std::string name = target % 4 == 3 ? "N" : "T";
        name += std::to_string(target);
        src += "See {the topic:" + name + "} for more about line " + std::to_string(line) + ".\r\n";
      } else if (line == 19) {
        src += "  an indented line with {T0} in it\r\n";
      } else {
        src += "Some ordinary help text that flows into a paragraph of words.\r\n";
      }
    }
    src += ".END\r\n";
  }
  WriteFile(d / name, src);
}

const fs::path& Source() {
  static fs::path dir = [] {
    fs::path d = ScratchDir("quill");
    fs::create_directories(d);
    if (fs::exists(d / "done3")) return d;
    MakeSource(d, "big.txt", 16380);
    MakeSource(d, "quarter.txt", 4092);
    MakeSource(d, "small.txt", 1023);
    WriteFile(d / "done3", "");
    return d;
  }();
  return dir;
}

const std::string kQuill = KitBin("QUILL") + " big.txt";
// The help files and units of the three sizes, for kmt.
void Compiled() {
  const fs::path& d = Source();
  for (const char* name : {"big", "quarter", "small"})
    if (!fs::exists(d / (std::string(name) + ".HLP")))
      std::system(("cd '" + d.string() + "' && " + KitBin("QUILL") + " " + name + ".txt >/dev/null")
                      .c_str());
}
std::string KmtHtml(const std::string& name) {
  return KitBin("kmt") + " html " + name + ".HLP " + name + ".PAS -o site-" + name + " 2>/dev/null";
}
std::string KmtDecompile(const std::string& name) {
  return KitBin("kmt") + " decompile " + name + ".HLP " + name + ".PAS -o back-" + name + ".txt";
}
const std::string kCatTwice = "cat big.txt big.txt > copy.txt";

// The staged-copy floor, sized by the outputs of a run of QUILL.
std::string StagedCopy() {
  const fs::path& dir = Source();
  if (!fs::exists(dir / "big.HLP"))
    std::system(("cd '" + dir.string() + "' && " + kQuill + " >/dev/null").c_str());
  return std::string(KIT_BENCH_BIN_DIR) + "/staged_copy --reads=2 big.txt copy.hlp=" +
         std::to_string(fs::file_size(dir / "big.HLP")) +
         " copy.pas=" + std::to_string(fs::file_size(dir / "big.PAS"));
}

void BM_Quill(benchmark::State& state) {
  for (auto _ : state) Run(state, Source(), kQuill);
}

void BM_StagedCopy(benchmark::State& state) {
  std::string command = StagedCopy();
  for (auto _ : state) Run(state, Source(), command);
}

void BM_CatTwice(benchmark::State& state) {
  for (auto _ : state) Run(state, Source(), kCatTwice);
}

BENCHMARK(BM_Quill)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_StagedCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CatTwice)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// kmt serve of a source of 1,000 topics (and 333 notes): the time from the
// moment a save of the source is closed to the moment the page, fetched on
// the server's reload event, holds the change. The server looks for a save
// every 150 ms, so the figures spread over that much.
int Connect(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

std::string Get(int port, const std::string& path) {
  int s = Connect(port);
  if (s < 0) return {};
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  (void)::send(s, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[65536];
  for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;)
    reply.append(buf, static_cast<size_t>(n));
  ::close(s);
  return reply;
}

void ServeLatency() {
  fs::path d = ScratchDir("serve");
  fs::create_directories(d);
  MakeSource(d, "serve.txt", 1334);
  std::string source = [&] {
    std::ifstream in(d / "serve.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  fs::remove(d / "serve.out");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(d.c_str()) != 0) _exit(127);
    if (!freopen("serve.out", "w", stdout)) _exit(127);
    execl(KitBin("kmt").c_str(), "kmt", "serve", "serve.txt", "--port", "0", (char*)nullptr);
    _exit(127);
  }
  int port = 0;
  for (int i = 0; i < 100 && !port; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(d / "serve.out");
    std::string said((std::istreambuf_iterator<char>(in)), {});
    size_t at = said.find("127.0.0.1:");
    if (at != std::string::npos) port = std::atoi(said.c_str() + at + 10);
  }
  if (!port) {
    std::printf("kmt serve did not start\n");
    kill(pid, SIGINT);
    waitpid(pid, nullptr, 0);
    return;
  }
  int events = Connect(port);
  std::string request = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";
  (void)::send(events, request.data(), request.size(), MSG_NOSIGNAL);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<double> shown;
  bool allShown = true;
  for (int round = 0; round < 15; ++round) {
    std::string word = "Saved" + std::to_string(round) + "x";
    std::string changed = source;
    changed.insert(changed.find("\r\n") + 2, word + "\r\n");
    auto t0 = std::chrono::steady_clock::now();
    WriteFile(d / "serve.txt", changed);
    std::string got;
    char buf[4096];
    while (got.find("data: reload") == std::string::npos) {
      ssize_t n = ::recv(events, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    bool has = Get(port, "/topics-0.html").find(word) != std::string::npos;
    auto t1 = std::chrono::steady_clock::now();
    allShown = allShown && has;
    shown.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    std::this_thread::sleep_for(
        std::chrono::milliseconds(37 * (round % 4)));  // saves fall anywhere
  }
  ::close(events);
  kill(pid, SIGINT);
  waitpid(pid, nullptr, 0);
  std::sort(shown.begin(), shown.end());
  std::printf(
      "kmt serve, a save of a 1,000-topic source shown (15 saves): median %.1f ms, "
      "maximum %.1f ms (target: under 300 ms)%s\n",
      shown[shown.size() / 2], shown.back(), allShown ? "" : "; a change was NOT shown");
  std::fflush(stdout);
}

void Interleaved() {
  const fs::path& d = Source();
  Compare("QUILL, 16,380 topics and notes", {{"QUILL", d, kQuill},
                                             {"QUILL --jobs=1", d, kQuill + " --jobs=1"},
                                             {"staged copy (the floor)", d, StagedCopy()},
                                             {"cat of the source twice", d, kCatTwice}});
  Growth("QUILL growth", {{"1,023 objects", d, KitBin("QUILL") + " small.txt"},
                          {"4,092", d, KitBin("QUILL") + " quarter.txt"},
                          {"16,380", d, kQuill}});
  Compiled();
  Compare("kmt html and kmt decompile of the 16,380 objects' help file beside QUILL's compile",
          {{"QUILL", d, kQuill},
           {"kmt html (target: within 2x)", d, KmtHtml("big")},
           {"kmt decompile (target: within 2x)", d, KmtDecompile("big")}});
  Growth("kmt html growth", {{"1,023 objects", d, KmtHtml("small")},
                             {"4,092", d, KmtHtml("quarter")},
                             {"16,380", d, KmtHtml("big")}});
  Growth("kmt decompile growth", {{"1,023 objects", d, KmtDecompile("small")},
                                  {"4,092", d, KmtDecompile("quarter")},
                                  {"16,380", d, KmtDecompile("big")}});
  ServeLatency();
}

}  // namespace

KIT_BENCHMARK_MAIN(Interleaved())
