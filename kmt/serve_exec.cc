// kmt serve runs kmt-serve, the program beside kmt that holds the HTTP
// server, with the same arguments: kmt itself links none.
#include "common/exit_code.h"
#include "host/host.h"
#include "kmt/kmt.h"

namespace kmt {

int Serve(const std::string& source, const ServeOptions& options, std::ostream& out,
          std::ostream& err) {
  std::string program = host::ProgramBeside("kmt-serve");
  std::vector<std::string> args = {program,  source,      "--port", std::to_string(options.port),
                                   "--bind", options.bind};
  if (!options.container.empty()) args.insert(args.end(), {"--container", options.container});
  if (options.codepage) args.insert(args.end(), {"--codepage", std::to_string(options.codepage)});
  out.flush();
  if (!host::RunInPlace(program, args))
    err << "kmt: serve: cannot run " << program << ": " << host::LastErrorText() << "\n";
  return kExitFailure;
}

}  // namespace kmt
