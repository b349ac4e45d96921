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

// What the command line asked for: the values of every subcommand, and
// which subcommand was given.
struct Request {
  // Each pointer is filled by DescribeCommands with a subcommand that the CLI::App owns. An App
  // tests true once the command line named it, which is how Run picks the command, so every
  // pointer must be set, and the app still alive, when Run begins.
  CLI::App* info = nullptr;
  CLI::App* ls = nullptr;
  CLI::App* diff = nullptr;
  CLI::App* checkMessages = nullptr;
  CLI::App* textconv = nullptr;
  CLI::App* test = nullptr;
  CLI::App* decompile = nullptr;
  CLI::App* png = nullptr;
  CLI::App* extract = nullptr;
  CLI::App* rif = nullptr;
  CLI::App* palette = nullptr;
  CLI::App* po = nullptr;
  CLI::App* html = nullptr;
  CLI::App* serve = nullptr;
  CLI::App* xliff = nullptr;
  CLI::App* messages = nullptr;
  // These two hang below rif, not below the app itself; Run looks at them only after rif has
  // matched.
  CLI::App* rifCreate = nullptr;
  CLI::App* rifAdd = nullptr;
  // From here on the fields are bound by reference to arguments and options: the parser writes
  // straight into them, so the Request must stay where it is until parsing is over. What a field
  // holds before parsing is what Run sees when the option is not given.
  std::vector<std::string> infoFiles, messageFiles;
  bool infoJson = false, longForm = false, listJson = false;
  std::string listFile, diffA, diffB, textconvFile, testFile;
  std::string decompileFile, decompileUnit, decompileOut;
  int decompileCodePage = 0;
  std::string pngFile, pngOut, pngPalette;
  std::string extractFile;
  kmt::ExtractOptions options;
  std::string rifFile, rifManifest;
  std::string paletteFile, paletteOut;
  // The first three are shared by po and xliff, both described by TranslatorsFile. That works
  // because one command line can give only one of the two.
  std::string poReference, poTranslation, poOut, poFile, messagesOut;
  kmt::PoImportOptions poOptions;
  kmt::CheckOptions checkOptions;
  std::string htmlFile, htmlUnit;
  kmt::HtmlOptions htmlOptions;
  std::string serveSource;
  kmt::ServeOptions serveOptions;
  // Shared by rif create and rif add, as are rifFile and rifManifest.
  kmt::RifOptions rifOptions;
};

// A subcommand that writes a translator's file (format) of an original and
// a translation of it, whose texts become the file's (texts).
CLI::App* TranslatorsFile(CLI::App& app, Request& r, const char* name, const char* description,
                          const std::string& format, const std::string& texts) {
  // The app keeps ownership of the subcommand; the caller only stores the pointer, to ask later
  // whether it was given.
  CLI::App* command = app.add_subcommand(name, description);
  command->add_option("REFERENCE", r.poReference, "the original message source")->required();
  // Not required: when it is left out, poTranslation stays empty and the export is handed an empty
  // name.
  command->add_option("TRANSLATION", r.poTranslation, "a translation of it, for the " + texts);
  command->add_option("-o,--output", r.poOut,
                      "write the " + format + " file there (- for standard output)");
  return command;
}

// The subcommands, their arguments and options, each into its place in r.
void DescribeCommands(CLI::App& app, Request& r) {
  r.info = app.add_subcommand("info", "what each file is, its counts and any damage");
  r.info->add_option("FILE", r.infoFiles, "files to describe")->required();
  r.info->add_flag("--json", r.infoJson, "one JSON object a file");

  r.ls = app.add_subcommand("ls", "the entries of an archive or a resource container");
  r.ls->add_option("FILE", r.listFile, "archive or container")->required();
  r.ls->add_flag("-l,--long", r.longForm, "sizes, dates, times and check values");
  r.ls->add_flag("--json", r.listJson, "one JSON object an entry");

  r.diff = app.add_subcommand(
      "diff", "two archives by their entries, or two help or language files by their sources");
  r.diff->add_option("A", r.diffA, "first file")->required();
  r.diff->add_option("B", r.diffB, "second file")->required();

  r.checkMessages = app.add_subcommand(
      "check-messages", "message sources of several languages: the same names and numbers");
  r.checkMessages->add_flag("--stats", r.checkOptions.stats,
                            "per language: messages, translated, missing, extra, fuzzy, words");
  r.checkMessages->add_flag("--json", r.checkOptions.json, "with --stats: one JSON object a file");
  // The vector keeps the files in the order typed, and that order carries meaning: the first one
  // is what the others are compared with.
  r.checkMessages
      ->add_option("SOURCE", r.messageFiles,
                   "message sources (or PO files), the first the reference")
      ->required();

  r.textconv = app.add_subcommand(
      "textconv", "the text of a file for a line diff (git's textconv): always exit 0");
  r.textconv->add_option("FILE", r.textconvFile, "file")->required();

  r.test = app.add_subcommand("test", "read every entry and compare its check value");
  r.test->add_option("ARCHIVE", r.testFile, "archive")->required();

  r.decompile = app.add_subcommand(
      "decompile",
      "a help file back to a help source, or a language file back to a message source, "
      "that compiles to the same files");
  r.decompile->add_option("FILE", r.decompileFile, "help file or language file")->required();
  // Optional, and placed after the required FILE, so a single argument is always taken as the file
  // and never as the unit.
  r.decompile->add_option("UNIT", r.decompileUnit,
                          "the unit written with it, for its names (a help file's links to "
                          "images, sounds and fonts need it)");
  r.decompile->add_option("--codepage", r.decompileCodePage,
                          "the texts are in this DOS code page: write the source in UTF-8");
  r.decompile->add_option("-o,--output", r.decompileOut,
                          "write the source there (- for standard output)");

  r.png = app.add_subcommand("png", "the picture of a VIF file as a PNG");
  r.png->add_option("VIF", r.pngFile, "VIF picture")->required();
  // The default name is not set here, since it depends on the VIF's name, which is known only
  // after parsing; Run fills it in.
  r.png->add_option("-o,--output", r.pngOut,
                    "the PNG file (the VIF's name with .png by default; - for standard output)");
  r.png->add_option("--palette", r.pngPalette,
                    "a palette file whose colours to use (JASC, GIMP, .act, a 768-byte table, "
                    "a BMP or PNG)");

  r.palette = app.add_subcommand("palette", "a palette file's colours, or it converted");
  r.palette->add_option("FILE", r.paletteFile, "JASC, GIMP, .act, a 768-byte table, a BMP or PNG")
      ->required();
  r.palette->add_option("-o,--output", r.paletteOut,
                        "write it in the format OUT's extension asks for (.pal, .gpl, .act, "
                        "any other: a 768-byte table)");

  r.extract = app.add_subcommand("extract", "write the entries as files below a directory");
  r.extract->add_option("ARCHIVE", r.extractFile, "archive")->required();
  // Takes whatever follows the archive: "extract a.dat x y" gives extractFile "a.dat" and the
  // names x and y. With no name the list stays empty, which stands for all entries.
  r.extract->add_option("NAME", r.options.names, "entries to write (all when none is named)");
  r.extract->add_option("-C,--directory", r.options.directory,
                        "where to write them (made when it does not exist)");
  r.extract->add_flag("-f,--force", r.options.force, "replace files that exist");

  r.po = TranslatorsFile(app, r, "po", "a PO file of a message source's messages, for translators",
                         "PO", "msgstr texts");
  r.html = app.add_subcommand("html", "a help file as pages for a browser (a static site)");
  r.html->add_option("HELP", r.htmlFile, "help file")->required();
  r.html->add_option("UNIT", r.htmlUnit, "the unit written with it, for the topics' names");
  r.html->add_option("--container", r.htmlOptions.container,
                     "the resource container it was made with, for its pictures");
  r.html->add_option("--codepage", r.htmlOptions.codepage,
                     "the DOS code page of its texts (437 by default)");
  // Required here, unlike the -o of the other commands: the result is a folder of pages, so there
  // is no standard output to fall back on.
  r.html->add_option("-o,--output", r.htmlOptions.outDir, "the site's folder")->required();
  r.html->add_flag("--strict", r.htmlOptions.strict,
                   "an unreached topic or note or a missing image is an error");
  r.serve = app.add_subcommand("serve", "a live preview of a help source in the browser");
  r.serve->add_option("SOURCE", r.serveSource, "help source")->required();
  r.serve->add_option("--container", r.serveOptions.container, "the resource container (/a:)");
  r.serve->add_option("--codepage", r.serveOptions.codepage, "the DOS code page of its texts");
  r.serve->add_option("--port", r.serveOptions.port, "the port (8000; 0 for any free one)");
  r.serve->add_option("--bind", r.serveOptions.bind, "the address (127.0.0.1 alone by default)");
  r.xliff = TranslatorsFile(app, r, "xliff", "an XLIFF 1.2 file of a message source's messages",
                            "XLIFF", "targets");
  r.messages = app.add_subcommand("messages", "the message source of a PO or XLIFF file");
  r.messages->add_option("FILE", r.poFile, "PO or XLIFF file")->required();
  r.messages->add_option("-o,--output", r.messagesOut,
                         "write the message source there (- for standard output)");
  r.messages->add_flag("--fallback", r.poOptions.fallback,
                       "an untranslated message takes the original's text, with a warning");
  r.messages->add_flag("--strict", r.poOptions.strict, "every warning is an error");

  r.rif = app.add_subcommand("rif", "write resource containers from a manifest");
  // Exactly one of create and add must follow. Run relies on it when it takes "not create" to mean
  // add.
  r.rif->require_subcommand(1);
  // Describes create and add alike, so that both fill the same fields and cannot drift apart in
  // their options. Only the name and the texts about the container differ.
  auto manifestCommand = [&](const char* name, const char* what, const char* file,
                             const char* fileWhat) {
    CLI::App* c = r.rif->add_subcommand(name, what);
    c->add_option(file, r.rifFile, fileWhat)->required();
    c->add_option("MANIFEST", r.rifManifest,
                  "a line an entry: KIND NAME FILE [ID] [hidden] (- for standard input)")
        ->required();
    c->add_option("--depfile", r.rifOptions.depfile,
                  "write a dependency file naming the container, the manifest and the data");
    c->add_flag("--strict", r.rifOptions.strict, "every warning is an error");
    // An option bound to a vector would otherwise swallow the plain arguments after it. With extra
    // arguments off, each --search takes one DIR: in "rif create --search lib OUT MANIFEST" only
    // lib goes to the search list, and the other two remain for the positionals.
    c->add_option("--search", r.rifOptions.search,
                  "look for a file the manifest's folder does not hold in DIR too (repeatable)")
        ->type_name("DIR")
        ->allow_extra_args(false);
    return c;
  };
  r.rifCreate = manifestCommand("create", "write a new container", "OUT", "the container");
  r.rifAdd =
      manifestCommand("add", "append to a container, or put a new one behind an executable's image",
                      "FILE", "a container or an executable");
}

// '/' counts as the host's separator in every path typed here.
void TakeTypedPaths(Request& r) {
  // The list holds pointers, so the loop rewrites the fields of r themselves. The manifest of rif
  // is not among them: it may be "-" for standard input, and Run converts it after checking for
  // that.
  for (std::string* path :
       {&r.listFile, &r.diffA, &r.diffB, &r.testFile, &r.textconvFile, &r.decompileFile,
        &r.decompileUnit, &r.decompileOut, &r.pngFile, &r.pngOut, &r.pngPalette, &r.extractFile,
        &r.options.directory, &r.rifFile, &r.rifOptions.depfile})
    *path = host::NativePath(*path);
  for (std::vector<std::string>* list : {&r.infoFiles, &r.messageFiles, &r.rifOptions.search})
    for (std::string& path : *list) path = host::NativePath(path);
}

// Calls the one command that was given and returns its exit code. The parser lets exactly one
// through, so the order of the tests does not matter. Some fields of r are still completed here,
// which is why it is not const.
int Run(Request& r) {
  if (*r.info) return kmt::Info(r.infoFiles, std::cout, std::cerr, r.infoJson);
  if (*r.ls) return kmt::List(r.listFile, r.longForm, std::cout, std::cerr, r.listJson);
  if (*r.diff) return kmt::Diff(r.diffA, r.diffB, std::cout, std::cerr);
  if (*r.checkMessages)
    return kmt::CheckMessages(r.messageFiles, std::cout, std::cerr, r.checkOptions);
  if (*r.test) return kmt::Test(r.testFile, std::cout, std::cerr);
  if (*r.serve) return kmt::Serve(r.serveSource, r.serveOptions, std::cout, std::cerr);
  if (*r.html) return kmt::Html(r.htmlFile, r.htmlUnit, r.htmlOptions, std::cerr);
  if (*r.xliff)
    return kmt::XliffExport(r.poReference, r.poTranslation, r.poOut, std::cout, std::cerr);
  if (*r.po) return kmt::PoExport(r.poReference, r.poTranslation, r.poOut, std::cout, std::cerr);
  if (*r.messages) return kmt::PoImport(r.poFile, r.messagesOut, r.poOptions, std::cout, std::cerr);
  if (*r.palette) return kmt::PaletteOf(r.paletteFile, r.paletteOut, std::cout, std::cerr);
  if (*r.rif) {
    // "-" means standard input, not a file, so it is kept out of the path conversion.
    if (r.rifManifest != "-") r.rifManifest = host::NativePath(r.rifManifest);
    return *r.rifCreate ? kmt::RifCreate(r.rifFile, r.rifManifest, r.rifOptions, std::cerr)
                        : kmt::RifAdd(r.rifFile, r.rifManifest, r.rifOptions, std::cerr);
  }
  // Textconv gets no error stream, unlike the other commands.
  if (*r.textconv) return kmt::Textconv(r.textconvFile, std::cout);
  if (*r.png) {
    // Only an omitted -o takes the default: "logo.vif" becomes "logo.png", while "-" is not empty
    // and still means standard output.
    if (r.pngOut.empty()) r.pngOut = kmt::PngNameFor(r.pngFile);
    return kmt::Png(r.pngFile, r.pngOut, r.pngPalette, std::cerr);
  }
  if (*r.decompile)
    return kmt::DecompileTo(r.decompileFile, r.decompileUnit, r.decompileOut, std::cout, std::cerr,
                            r.decompileCodePage);
  // Extract is what remains when no test above matched. A new subcommand needs its own test before
  // this line, or giving it would end up here with an empty archive name.
  return kmt::Extract(r.extractFile, r.options, std::cout, std::cerr);
}

// Describes the commands, parses, converts the paths and runs, in that order. Only parse errors
// are caught here; other exceptions pass up to main, which reports them.
int Main(int argc, char** argv) {
  // These strings own the characters that argp points into, so args must neither change nor go
  // away while argp is in use.
  std::vector<std::string> args = host::NativeArguments(argc, argv);
  std::vector<char*> argp;
  // The reference matters: a copy would die at the end of each turn and leave its pointer
  // dangling.
  for (std::string& a : args) argp.push_back(a.data());
  // An argument vector ends in a null pointer that is not counted, hence the "- 1" at the parse
  // call. For "kmt ls a.dat", argp holds four pointers and the count passed is 3.
  argp.push_back(nullptr);
  CLI::App app{"kmt - read back every file the KMT build kit makes", "kmt"};
  app.set_version_flag("--version", kKitVersionLine);
  // An argument beginning with '/' is a path on every host, never an option.
  app.allow_windows_style_options(false);
  // Exactly one command: none at all, like two of them, is a usage error.
  app.require_subcommand(1);
  Request request;
  DescribeCommands(app, request);
  try {
    app.parse(static_cast<int>(argp.size()) - 1, argp.data());
  } catch (const CLI::ParseError& e) {
    // CLI11 throws for --help and --version too, with code 0; exit prints the text or the error
    // and returns the code. Its own error codes, such as 106 for a missing required argument, are
    // all folded into 2.
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  // After parsing, when the fields hold what was typed, and before Run hands them to the commands.
  TakeTypedPaths(request);
  return Run(request);
}

}  // namespace

// A result that cannot be written (standard output on a full disk) is a
// failure, with the system's reason.
int main(int argc, char** argv) {
  int code = 0;
  try {
    // The result is kept rather than returned at once, because output still in the buffer may yet
    // fail to be written.
    code = Main(argc, argv);
  } catch (const std::exception& e) {  // no room, or a stream the library could not give
    std::cerr << "kmt: error: " << e.what() << "\n";
    return 1;
  } catch (...) {
    std::cerr << "kmt: error: an unknown failure\n";
    return 1;
  }
  // Cleared so that a value left by some earlier call is not reported as the reason of a failed
  // flush.
  errno = 0;
  std::cout.flush();
  if (!std::cout) {
    // When the stream had failed before, flush attempts nothing and errno stays 0; EIO then stands
    // in as a general reason.
    int error = errno ? errno : EIO;
    std::cerr << "kmt: error: cannot write standard output: " << std::strerror(error) << "\n";
    // Only a success is turned into 1. A command that already failed keeps its code, so a 2 stays
    // a 2.
    if (code == 0) code = 1;
  }
  return code;
}
