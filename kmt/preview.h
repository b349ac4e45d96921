// The preview server of kmt serve, in a program of its own (kmt-serve):
// kmt runs it, so that kmt itself links no HTTP server.
#pragma once

#include <ostream>
#include <string>

#include "kmt/kmt.h"

namespace kmt {

// Serves the preview until Ctrl-C (see Serve in kmt.h).
int RunPreview(const std::string& source, const ServeOptions& options, std::ostream& out,
               std::ostream& err);

}  // namespace kmt
