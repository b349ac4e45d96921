// kmt, the kit's inspector: what a file of the kit is, what an archive or a
// resource container holds, whether an archive's data matches its checks, and
// the entries of an archive as files. Every format is read through the kit's
// own readers (the archive library, the resource container, the format
// constants); kmt adds no second parser of an archive or a container.
//
// Each command writes its report to out and its diagnostics ("kmt: ...") to
// err, and returns the exit code: 0 ok, 1 when something is wrong.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace kmt {

// With json, each file's report is one JSON object a line ("file", "kind",
// its counts, "damage" when it is damaged); likewise each entry of List.
int Info(const std::vector<std::string>& files, std::ostream& out, std::ostream& err,
         bool json = false);
int List(const std::string& file, bool longForm, std::ostream& out, std::ostream& err,
         bool json = false);
int Test(const std::string& file, std::ostream& out, std::ostream& err);

struct ExtractOptions {
  std::vector<std::string> names;  // entries to extract, without regard to case; empty: all
  std::string directory = ".";
  bool force = false;  // replace files that exist
};
int Extract(const std::string& file, const ExtractOptions& options, std::ostream& out,
            std::ostream& err);

// A message source that PHRAC compiles back to the same language file (and,
// given the unit it wrote, to the same unit): names from the unit, or made up
// ("Msg" and the number) without it; every byte of the texts kept, with
// quotes and "^" escapes where the source would lose it.
int DecompileLanguage(const std::string& lanFile, const std::string& unitFile, std::ostream& out,
                      std::ostream& err);

// A help source that QUILL compiles back to the same help file (and, given
// the unit it wrote, to the same unit): every topic and note with its
// identifier given, names from the unit (made up without it), links written
// as {text:NAME}. Links to images, sounds and fonts need the unit's names and
// compile with the resource container the help file was made with (/a:).
int DecompileHelp(const std::string& helpFile, const std::string& unitFile, std::ostream& out,
                  std::ostream& err);

// A help file (known by its signature) as DecompileHelp gives it, any other
// file as DecompileLanguage does.
int Decompile(const std::string& file, const std::string& unitFile, std::ostream& out,
              std::ostream& err);

// Decompile to the file outPath names ("" or "-": out): written only when
// whole, and never over the files read.
// With codepage (a DOS code page's number), the source is written in UTF-8.
int DecompileTo(const std::string& file, const std::string& unitFile, const std::string& outPath,
                std::ostream& out, std::ostream& err, int codepage = 0);

// Two archives by their entries, or two help or two language files by their
// decompiled sources: '-', '+' and '~' lines for what differs; exit code
// 0 the same, 1 different, 2 trouble (as diff's).
int Diff(const std::string& a, const std::string& b, std::ostream& out, std::ostream& err);

// The text of a file for a line diff of its versions (git's textconv): a
// help or language file's source, an archive's or container's long listing,
// a picture's description and pixel check, any other file's description;
// LF line ends, no line naming the file. Always exit code 0.
int Textconv(const std::string& file, std::ostream& out);

// The message sources of several languages against the first: each must
// define the same names with the same numbers, and the same numbered
// messages; every one missing, extra or numbered otherwise is named on err
// ("file:line: error: ..."), exit code 1.
// With stats, a line (with json, a JSON object) a file instead: its
// messages, how many of the reference's it translates, lacks and adds, the
// fuzzy ones (a PO file), and its words. A translation may be a PO file.
struct CheckOptions {
  bool stats = false;
  bool json = false;
};
int CheckMessages(const std::vector<std::string>& files, std::ostream& out, std::ostream& err,
                  const CheckOptions& options = {});

// The picture of a VIF file as an indexed PNG (4 bits a pixel for 16
// colours or fewer, 8 for more): VIF 2.0 with the standard 16-colour
// palette, VIF 1.0 with the standard 256-colour palette, or either with the
// colours of the palette file paletteFile names (any format ReadPalette
// reads: JASC, GIMP, .act, a 768-byte table, a BMP's or a PNG's table).
int Png(const std::string& vifFile, const std::string& pngFile, const std::string& paletteFile,
        std::ostream& err);

// Translators' files. PoExport writes a PO file of the original's messages
// (msgctxt the name or number, msgid its text, msgstr the translation's, an
// empty msgstr for a message the translation lacks, "# kmt: empty" above one
// translated as empty on purpose); PoImport writes the message source of a
// PO file, in its order, which the compiler compiles to the language file
// and unit the translation would: an untranslated entry is an error (with
// fallback, the original's text and a warning), a fuzzy one a warning
// (strict: both errors).
int PoExport(const std::string& referenceFile, const std::string& translationFile,
             const std::string& outPath, std::ostream& out, std::ostream& err);
// The same as an XLIFF 1.2 file: a trans-unit a message, resname its name
// or number; PoImport reads XLIFF files too (known by their root element).
int XliffExport(const std::string& referenceFile, const std::string& translationFile,
                const std::string& outPath, std::ostream& out, std::ostream& err);
struct PoImportOptions {
  bool fallback = false;
  bool strict = false;
};
int PoImport(const std::string& poFile, const std::string& outPath, const PoImportOptions& options,
             std::ostream& out, std::ostream& err);

// A help file as a static site in outDir: index.html, a page a topic
// (topic-ID.html) with the notes its links open as popups, the container's
// pictures (pictures/resource-ID.png). Names come from the unit where it is
// given. A topic or note no link reaches, a link to an object the file
// lacks and an image the container lacks are warnings (strict: errors, and
// nothing is written). The site is written whole and takes the old one's
// place; a folder holding files it did not write is refused. The same
// inputs give the same bytes.
struct HtmlOptions {
  std::string container;  // the resource container the help file was made with
  int codepage = 0;       // the DOS code page of the texts (437 without it)
  std::string outDir;
  bool strict = false;
};
int Html(const std::string& helpFile, const std::string& unitFile, const HtmlOptions& options,
         std::ostream& err);

// A live preview of a help source on bind:port (port 0: any free one, said
// on out): compiled with the help compiler's library and rendered as Html
// renders, again on every change of the source or the container; pages
// reload when a build ends, and a failed build shows its diagnostics above
// the last good pages. Runs until Ctrl-C or a request to terminate.
struct ServeOptions {
  std::string container;
  int codepage = 0;
  int port = 8000;
  std::string bind = "127.0.0.1";
};
int Serve(const std::string& source, const ServeOptions& options, std::ostream& out,
          std::ostream& err);

// A palette file's colours, a line each ("3: 0 170 170 #00AAAA") on out, or
// with outFile converted to the format its extension asks for (.pal, .gpl,
// .act, any other a raw table).
int PaletteOf(const std::string& file, const std::string& outFile, std::ostream& out,
              std::ostream& err);

// The PNG a picture becomes by default: its name with ".png" in place of the
// extension of its file name (a dot in a directory does not count).
std::string PngNameFor(const std::string& vifFile);

// The standard palettes as 8-bit red, green and blue: the 16 colours of the
// text modes, and the 256 of the 256-colour mode (those 16, 16 greys, 9 runs
// of 24 hues at three values and three saturations, 8 black).
std::vector<uint8_t> StandardPalette(int colours);

// Writes a file kmt makes, whole (staged and renamed over the old one) and
// never over one of inputs; false, said on err, when it could not.
// beforeCommit, when given, runs once the bytes are written, just before the
// rename; when it returns false (it says why) nothing is renamed.
bool WriteOutput(const std::string& path, const std::string& bytes,
                 const std::vector<std::string>& inputs, std::ostream& err,
                 const std::function<bool()>& beforeCommit = {});
// The same, of bytes made in parts: the file holds them one after another,
// each of the count asked of part in order as it is written (a part may be
// made while the ones before it are written).
bool WriteOutputParts(const std::string& path, size_t count,
                      const std::function<const std::string&(size_t)>& part,
                      const std::vector<std::string>& inputs, std::ostream& err,
                      const std::function<bool()>& beforeCommit = {});

// Resource containers from a manifest (a line an entry: KIND NAME FILE [ID]
// [hidden]; "-" for standard input): RifCreate writes a new one, RifAdd
// appends the entries to a container or puts a new container behind an
// executable's image. Every line is checked (kind, name within 16
// characters and not taken without regard to case, identifier from 0 to
// 65534 and not taken within its kind, data readable) before anything is
// written; errors are "manifest:line: error: text" on err, exit code 1.
struct RifOptions {
  std::string depfile;  // --depfile: the container's dependency file
  bool strict = false;  // --strict: warnings are errors
  // --search: folders a relative FILE is looked for in, in order, when the
  // manifest's folder does not hold it.
  std::vector<std::string> search;
  // For tests: called once RifAdd opened the file to lock, and once it
  // holds the lock.
  std::function<void()> afterOpen, afterLock;
};
int RifCreate(const std::string& outPath, const std::string& manifest, const RifOptions& options,
              std::ostream& err);
int RifAdd(const std::string& file, const std::string& manifest, const RifOptions& options,
           std::ostream& err);

}  // namespace kmt
