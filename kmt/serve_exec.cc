// kmt serve runs kmt-serve, the program beside kmt that holds the HTTP
// server, with the same arguments: kmt itself links none.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/exit_code.h"
#include "kmt/kmt.h"

namespace kmt {

int Serve(const std::string& source, const ServeOptions& options, std::ostream& out,
          std::ostream& err) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string program =
      (ec ? std::filesystem::path("kmt-serve") : self.parent_path() / "kmt-serve").string();
  std::vector<std::string> args = {program,  source,      "--port", std::to_string(options.port),
                                   "--bind", options.bind};
  if (!options.container.empty()) args.insert(args.end(), {"--container", options.container});
  if (options.codepage) args.insert(args.end(), {"--codepage", std::to_string(options.codepage)});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  out.flush();
  ::execv(program.c_str(), argv.data());
  err << "kmt: serve: cannot run " << program << ": " << std::strerror(errno) << "\n";
  return kExitFailure;
}

}  // namespace kmt
