// kmt: GNU-style options over the inspector's commands; exit 0 ok, 1 when
// something is wrong, 2 for a usage error.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/kit_version.h"
#include "common/stream_util.h"
#include "host/host.h"
#include "kmt/kmt.h"
#include "kmt/kmt_util.h"

namespace {

int Main(int argc, char** argv) {
  std::vector<std::string> args = host::NativeArguments(argc, argv);
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argc = static_cast<int>(argp.size());
  argp.push_back(nullptr);
  argv = argp.data();
  CLI::App app{"kmt - read back every file the KMT build kit makes", "kmt"};
  app.set_version_flag("--version", kKitVersionLine);
  // An argument beginning with '/' is a path on every host, never an option.
  app.allow_windows_style_options(false);
  app.require_subcommand(1);

  std::vector<std::string> infoFiles;
  bool infoJson = false;
  auto* info = app.add_subcommand("info", "what each file is, its counts and any damage");
  info->add_option("FILE", infoFiles, "files to describe")->required();
  info->add_flag("--json", infoJson, "one JSON object a file");

  std::string listFile;
  bool longForm = false, listJson = false;
  auto* ls = app.add_subcommand("ls", "the entries of an archive or a resource container");
  ls->add_option("FILE", listFile, "archive or container")->required();
  ls->add_flag("-l,--long", longForm, "sizes, dates, times and check values");
  ls->add_flag("--json", listJson, "one JSON object an entry");

  std::string diffA, diffB;
  auto* diff = app.add_subcommand(
      "diff", "two archives by their entries, or two help or language files by their sources");
  diff->add_option("A", diffA, "first file")->required();
  diff->add_option("B", diffB, "second file")->required();

  std::vector<std::string> messageFiles;
  auto* checkMessages = app.add_subcommand(
      "check-messages", "message sources of several languages: the same names and numbers");
  checkMessages->add_option("SOURCE", messageFiles, "message sources, the first the reference")
      ->required();

  std::string textconvFile;
  auto* textconv = app.add_subcommand(
      "textconv", "the text of a file for a line diff (git's textconv): always exit 0");
  textconv->add_option("FILE", textconvFile, "file")->required();

  std::string testFile;
  auto* test = app.add_subcommand("test", "read every entry and compare its check value");
  test->add_option("ARCHIVE", testFile, "archive")->required();

  std::string decompileFile, decompileUnit, decompileOut;
  auto* decompile = app.add_subcommand(
      "decompile",
      "a help file back to a help source, or a language file back to a message source, "
      "that compiles to the same files");
  decompile->add_option("FILE", decompileFile, "help file or language file")->required();
  decompile->add_option("UNIT", decompileUnit,
                        "the unit written with it, for its names (a help file's links to "
                        "images, sounds and fonts need it)");
  decompile->add_option("-o,--output", decompileOut,
                        "write the source there (- for standard output)");

  std::string pngFile, pngOut, pngPalette;
  auto* png = app.add_subcommand("png", "the picture of a VIF file as a PNG");
  png->add_option("VIF", pngFile, "VIF picture")->required();
  png->add_option("-o,--output", pngOut,
                  "the PNG file (the VIF's name with .png by default; - for standard output)");
  png->add_option("--palette", pngPalette, "a bitmap whose colour table to use");

  std::string extractFile;
  kmt::ExtractOptions options;
  auto* extract = app.add_subcommand("extract", "write the entries as files below a directory");
  extract->add_option("ARCHIVE", extractFile, "archive")->required();
  extract->add_option("NAME", options.names, "entries to write (all when none is named)");
  extract->add_option("-C,--directory", options.directory,
                      "where to write them (made when it does not exist)");
  extract->add_flag("-f,--force", options.force, "replace files that exist");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  // '/' counts as the host's separator in every path typed here.
  for (std::string* path :
       {&listFile, &diffA, &diffB, &testFile, &textconvFile, &decompileFile, &decompileUnit,
        &decompileOut, &pngFile, &pngOut, &pngPalette, &extractFile, &options.directory})
    *path = host::NativePath(*path);
  for (std::vector<std::string>* list : {&infoFiles, &messageFiles})
    for (std::string& path : *list) path = host::NativePath(path);
  if (*info) return kmt::Info(infoFiles, std::cout, std::cerr, infoJson);
  if (*ls) return kmt::List(listFile, longForm, std::cout, std::cerr, listJson);
  if (*diff) return kmt::Diff(diffA, diffB, std::cout, std::cerr);
  if (*checkMessages) return kmt::CheckMessages(messageFiles, std::cout, std::cerr);
  if (*test) return kmt::Test(testFile, std::cout, std::cerr);
  if (*textconv) return kmt::Textconv(textconvFile, std::cout);
  if (*png) {
    if (pngOut.empty()) pngOut = kmt::PngNameFor(pngFile);
    return kmt::Png(pngFile, pngOut, pngPalette, std::cerr);
  }
  if (*decompile) {
    if (!kmt::OpenableInput(decompileFile, std::cerr)) return 1;
    auto run = [&](std::ostream& out) {
      return kmt::Decompile(decompileFile, decompileUnit, out, std::cerr);
    };
    if (decompileOut.empty() || decompileOut == "-") return run(std::cout);
    // The source is written only when it is whole, and never over what it
    // was read from; a failure leaves the file that was there.
    std::ostringstream source;
    int code = run(source);
    if (code != 0) return code;
    return kmt::WriteOutput(decompileOut, source.str(), {decompileFile, decompileUnit}, std::cerr)
               ? 0
               : 1;
  }
  return kmt::Extract(extractFile, options, std::cout, std::cerr);
}

}  // namespace

// A result that cannot be written (standard output on a full disk) is a
// failure, with the system's reason.
int main(int argc, char** argv) {
  int code = 0;
  try {
    code = Main(argc, argv);
  } catch (const std::exception& e) {  // no room, or a stream the library could not give
    std::cerr << "kmt: error: " << e.what() << "\n";
    return 1;
  } catch (...) {
    std::cerr << "kmt: error: an unknown failure\n";
    return 1;
  }
  errno = 0;
  std::cout.flush();
  if (!std::cout) {
    int error = errno ? errno : EIO;
    std::cerr << "kmt: error: cannot write standard output: " << std::strerror(error) << "\n";
    if (code == 0) code = 1;
  }
  return code;
}
