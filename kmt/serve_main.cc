// kmt-serve SOURCE [--container RIF] [--codepage N] [--port N] [--bind ADDRESS]:
// what kmt serve runs.
#include <CLI/CLI.hpp>
#include <iostream>

#include "kmt/preview.h"

namespace {

int Main(int argc, char** argv) {
  CLI::App app{"kmt-serve - the live preview of kmt serve", "kmt-serve"};
  // CLI11 can read "/name" as an option, its default on Windows; off, a source path that begins
  // with a slash stays the SOURCE argument.
  app.allow_windows_style_options(false);
  std::string source;
  kmt::ServeOptions options;
  app.add_option("SOURCE", source, "help source")->required();
  app.add_option("--container", options.container, "the resource container (/a:)");
  app.add_option("--codepage", options.codepage, "the DOS code page of its texts");
  app.add_option("--port", options.port, "the port (8000; 0 for any free one)");
  app.add_option("--bind", options.bind, "the address (127.0.0.1 alone by default)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 throws for --help too: exit() prints the help or the error and returns 0 for help
    // alone, and any other code becomes 2, the status for wrong usage.
    return app.exit(e) == 0 ? 0 : 2;
  }
  return kmt::RunPreview(source, options, std::cout, std::cerr);
}

}  // namespace

// An exception that leaves Main ends as one line on stderr and status 1.
int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "kmt-serve: error: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "kmt-serve: error: an unknown failure\n";
  }
  return 1;
}
