// kmt serve, run as a user runs it: the preview on 127.0.0.1, a change of
// the source shown within a second or two, a build that fails shown above
// the last good pages, server-sent events on each build, no path out of
// the pages, clients that go away leaving it serving, and Ctrl-C stopping
// it cleanly.
#include "tests/e2e_util.h"

#if KIT_POSIX_HOST
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

std::string Fetch(const std::string& url, const std::string& options = "") {
  std::string command =
      "curl -s --max-time 5 " + options + " '" + url + "' > fetched.txt 2>/dev/null";
  if (std::system(command.c_str()) != 0) return "(failed)";
  return ReadAll("fetched.txt");
}

// Waits up to seconds for the page at url to hold text.
bool Shows(const std::string& url, const std::string& text, double seconds = 5) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
       std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(100)))
    if (Fetch(url).find(text) != std::string::npos) return true;
  return false;
}

}  // namespace

class ServeTest : public TempDirTest {};

TEST_F(ServeTest, ThePreviewFollowsTheSource) {
  if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is needed";
  WriteAll("h.txt",
           CrLf({".TOPIC Main", "First words {Pop}", ".END", ".NOTE Pop", "A note", ".END"}));
  pid_t pid = StartBinary("kmt", {"serve", "h.txt", "--port", "0"}, "serve.out");
  ASSERT_GT(pid, 0);
  std::string url;
  for (int i = 0; i < 50 && url.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string said = ReadAll("serve.out");
    size_t at = said.find("serving http://");
    if (at != std::string::npos) url = said.substr(at + 8, said.find(' ', at + 8) - at - 8);
  }
  ASSERT_FALSE(url.empty()) << ReadAll("serve.out");
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  EXPECT_NE(Fetch(url).find("topics-0.html#topic-0"), std::string::npos);
  std::string page = Fetch(url + "topics-0.html");
  EXPECT_NE(page.find("First words"), std::string::npos) << page;
  EXPECT_NE(page.find("EventSource('/events')"), std::string::npos);

  // A build's event reaches a listener.
  std::thread listener([&] { Fetch(url + "events", "-N --max-time 4 -o events.txt"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  WriteAll("h.txt",
           CrLf({".TOPIC Main", "Second words {Pop}", ".END", ".NOTE Pop", "A note", ".END"}));
  EXPECT_TRUE(Shows(url + "topics-0.html", "Second words"));
  listener.join();
  EXPECT_NE(ReadAll("events.txt").find("data: reload"), std::string::npos) << ReadAll("events.txt");

  // A build that fails: its diagnostic above the last good pages.
  WriteAll("h.txt", CrLf({".TOPIC Main", "Broken {Nowhere}", ".END"}));
  EXPECT_TRUE(Shows(url + "topics-0.html", "Single hyperlink not found"));
  page = Fetch(url + "topics-0.html");
  EXPECT_NE(page.find("Second words"), std::string::npos) << page;
  EXPECT_NE(page.find("h.txt:2: error:"), std::string::npos) << page;

  // No path leaves the pages.
  for (const char* path : {"../../etc/passwd", "%2e%2e/%2e%2e/etc/passwd", "..%2fserve.out",
                           "pictures/../../h.txt", "/etc/passwd"}) {
    std::string code = Fetch(url + path, "--path-as-is -o /dev/null -w '%{http_code}'");
    EXPECT_NE(ReadAll("fetched.txt"), "200") << path;
    (void)code;
  }
  // Clients that connect and go away, some halfway through a request.
  int port = std::stoi(url.substr(url.rfind(':') + 1));
  for (int i = 0; i < 100; ++i) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && i % 2)
      (void)::send(s, "GET /topics-0.html HTTP/1.1\r\nHo", 31, MSG_NOSIGNAL);
    ::close(s);
  }
  EXPECT_NE(Fetch(url + "topics-0.html").find("Second words"), std::string::npos);

  // Ctrl-C: it stops, exit code 0, its working folder gone.
  ::kill(pid, SIGINT);
  EXPECT_EQ(WaitBinary(pid), 0);
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / ("kmt-serve-" + std::to_string(pid))));
}
#endif
