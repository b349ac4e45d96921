// kmt-serve, the program behind kmt serve (which runs it, so that kmt itself
// links no HTTP server): a live preview of a help source. The source is compiled with
// the help compiler's library (in-process) and rendered as kmt html renders
// a help file, at the start and whenever the source or its container
// changes; the pages are served on 127.0.0.1 alone unless --bind names
// another address. Each page served carries a script that listens for the
// next build (server-sent events) and reloads; a build that fails shows its
// diagnostics above the last good pages. Only the files of the current
// site are served: a path with "..", a backslash or anything but plain name
// characters is refused.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/exit_code.h"
#include "helpc/help_compiler.h"
#include "host/host.h"
#include "kmt/kmt.h"
#include "kmt/kmt_util.h"
#include "kmt/preview.h"

namespace fs = std::filesystem;

namespace kmt {
namespace {

std::atomic<bool> gStop{false};

extern "C" void StopServing(int) { gStop = true; }

const char kReload[] =
    "<script>new EventSource('/events').onmessage = function () { location.reload(); };</script>";

std::string HtmlText(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return out;
}

// A path of the request as a file of the site, or "" when it names none:
// relative, no empty part, none beginning with a dot, plain name characters
// only.
std::string SiteFile(const std::string& path) {
  if (path == "/" || path.empty()) return "index.html";
  if (path[0] != '/') return {};
  std::string rel = path.substr(1);
  // No part may be empty (a "/" first would name the root), "." or "..".
  if (rel.empty() || rel[0] == '/' || rel.back() == '/' || rel.find("..") != std::string::npos ||
      rel.find("//") != std::string::npos || rel[0] == '.' || rel.find("/.") != std::string::npos)
    return {};
  for (char c : rel)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
          c == '/'))
      return {};
  return rel;
}

class Preview {
 public:
  Preview(const std::string& source, const ServeOptions& options)
      : source_(fs::absolute(source).string()), options_(options) {
    work_ = fs::temp_directory_path() / ("kmt-serve-" + std::to_string(host::ProcessId()));
    fs::create_directories(work_);
  }
  ~Preview() {
    std::error_code ec;
    fs::remove_all(work_, ec);
  }
  Preview(const Preview&) = delete;
  Preview& operator=(const Preview&) = delete;

  // Compiles and renders; the pages of a good build replace the last ones.
  void Build() {
    ++builds_;
    fs::path out = work_ / ("build-" + std::to_string(builds_));
    fs::create_directories(out);
    std::string console, diagnostics;
    host::CaptureConsole(&console);
    host::CaptureDiagnostics(&diagnostics);
    std::vector<std::string> args = {"QUILL", source_, "/o:" + out.string() + "/"};
    if (!options_.container.empty())
      args.push_back("/a:" + fs::absolute(options_.container).string());
    int code = host::RunProgram(args, QuillMain);
    host::CaptureConsole(nullptr);
    host::CaptureDiagnostics(nullptr);
    std::ostringstream htmlErr;
    if (code == 0) {
      fs::path help, unit;
      for (const auto& e : fs::directory_iterator(out)) {  // the compiler's own spelling
        if (e.path().extension() == ".HLP") help = e.path();
        if (e.path().extension() == ".PAS") unit = e.path();
      }
      HtmlOptions html{options_.container, options_.codepage, (out / "site").string(), false};
      code = Html(help.string(), unit.string(), html, htmlErr);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (code == 0) {
      site_ = out / "site";
      error_.clear();
    } else {
      error_ = diagnostics.empty() ? console + htmlErr.str() : diagnostics;
    }
    ++generation_;
    changed_.notify_all();
  }

  fs::file_time_type Stamp() const {
    std::error_code ec;
    auto t = fs::last_write_time(source_, ec);
    if (!options_.container.empty()) t = std::max(t, fs::last_write_time(options_.container, ec));
    return t;
  }

  // The page or picture at path, as served; false for none.
  bool Get(const std::string& path, std::string& body, std::string& type) {
    std::string rel = SiteFile(path);
    if (rel.empty()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    std::string bytes;
    if (!site_.empty()) {
      std::ifstream in(site_ / rel, std::ios::binary);
      if (!in && rel != "index.html") return false;
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (rel != "index.html") {
      return false;
    }
    bool html = rel.ends_with(".html");
    type = html ? "text/html; charset=utf-8" : "image/png";
    if (html) {
      std::string banner = error_.empty() ? std::string()
                                          : "<pre style=\"background:#aa0000;color:#ffffff;"
                                            "padding:1em\">" +
                                                HtmlText(error_) + "</pre>";
      size_t bodyAt = bytes.find("<body>");
      if (bodyAt == std::string::npos)
        bytes = "<!DOCTYPE html><html><body>" + banner + "</body></html>";
      else
        bytes.insert(bodyAt + 6, banner);
      bytes.insert(bytes.rfind("</body>"), kReload);
    }
    body = std::move(bytes);
    return true;
  }

  // Waits a second at most for a build after seen; the generation then.
  uint64_t WaitPast(uint64_t seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(1), [&] { return generation_ > seen || gStop; });
    return generation_;
  }
  uint64_t Generation() {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
  }

 private:
  std::string source_;
  ServeOptions options_;
  fs::path work_;
  int builds_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  fs::path site_;
  std::string error_;
  uint64_t generation_ = 0;
};

}  // namespace

int RunPreview(const std::string& source, const ServeOptions& options, std::ostream& out,
               std::ostream& err) {
  if (!OpenableInput(source, err)) return kExitFailure;
  Preview preview(source, options);
  preview.Build();
  httplib::Server server;
  server.Get("/events", [&](const httplib::Request&, httplib::Response& res) {
    uint64_t seen = preview.Generation();
    res.set_chunked_content_provider("text/event-stream",
                                     [&preview, seen](size_t, httplib::DataSink& sink) mutable {
                                       while (!gStop) {
                                         uint64_t now = preview.WaitPast(seen);
                                         if (now > seen) {
                                           seen = now;
                                           std::string event = "data: reload\n\n";
                                           if (!sink.write(event.data(), event.size()))
                                             return false;  // the client went
                                         } else if (!sink.is_writable()) {
                                           return false;
                                         }
                                       }
                                       sink.done();
                                       return true;
                                     });
  });
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::string body, type;
    if (!preview.Get(req.path, body, type)) {
      res.status = 404;
      res.set_content("not a page of the preview\n", "text/plain");
      return;
    }
    res.set_content(body, type);
  });
  int port = options.port;
  if (port == 0)
    port = server.bind_to_any_port(options.bind);
  else if (!server.bind_to_port(options.bind, port))
    port = -1;
  if (port < 0) {
    err << "kmt: cannot listen on " << options.bind << ":" << options.port << "\n";
    return kExitFailure;
  }
  out << "serving http://" << options.bind << ":" << port << "/ (Ctrl-C stops)" << std::endl;
  std::signal(SIGINT, StopServing);
  std::signal(SIGTERM, StopServing);
  std::thread watcher([&] {
    auto stamp = preview.Stamp();
    while (!gStop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      auto now = preview.Stamp();
      if (now != stamp) {
        stamp = now;
        preview.Build();
      }
    }
    server.stop();
  });
  server.listen_after_bind();
  gStop = true;
  watcher.join();
  return kExitSuccess;
}

}  // namespace kmt
