// A kmt built without cpp-httplib (the Windows build) serves no preview,
// and says so; kmt html works there.
#include "common/exit_code.h"
#include "kmt/kmt.h"

namespace kmt {

int Serve(const std::string&, const ServeOptions&, std::ostream&, std::ostream& err) {
  err << "kmt: serve: this kmt was built without an HTTP server; kmt html writes the pages\n";
  return kExitFailure;
}

}  // namespace kmt
