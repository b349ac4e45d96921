// What kmt's commands share: one rule for opening an argument, the archive
// mounted for reading, entries streamed through a fixed buffer, the words
// of the reports, the progress bar, and text made safe for a terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/stream.h"
#include "vfs/vfs_archive.h"

struct MessageDefinitions;

namespace kmt {

// Every argument is a path as the host spells it, opened as it stands; only
// a regular file is read (a FIFO or a device would be read forever). False,
// said on err, when the file is no regular file or cannot be opened.
bool OpenableInput(const std::string& path, std::ostream& err);
// The whole file, or its first limit bytes; ok false when it cannot be
// read. Callers check OpenableInput first.
std::string ReadFileBytes(const std::string& path, bool& ok, size_t limit = SIZE_MAX);

// The archive mounted for reading, or nullptr with a message on err.
VfsArchive* MountForReading(const std::string& path, std::ostream& err);

// Hands an entry's data to sink in pieces of at most 1 MiB, the check value
// folded on the way; false when a read failed or sink said stop. held: the
// data where the archive's walk holds it already (read no more).
bool ForEachChunk(VfsArchive& archive, const DirItem& item, uint32_t& check,
                  const std::function<bool(const char*, size_t)>& sink, const char* held = nullptr);

// A packed DOS date and time as "YYYY-MM-DD HH:MM:SS".
std::string DateTime(uint16_t date, uint16_t time);
// "1 entry", "2 entries".
std::string Count(size_t n, std::string_view one, std::string_view many);

// True when the bytes (a file's first, as stored) begin with the help file's
// signature, all four of them unscrambled; IsHelpFile reads them.
bool HasHelpSignature(std::string_view head);
bool IsHelpFile(const std::string& path);

// What a message source defines (langc/message_defs.h); false, said on err,
// when it cannot be read.
bool ReadMessageSource(const std::string& path, MessageDefinitions& defs, std::ostream& err);

// The original and (when its name is not empty) a translation of it, for a
// translator's file, and whether every text of both is UTF-8; false, said on
// err, when one cannot be read.
bool ReadTranslationPair(const std::string& referenceFile, const std::string& translationFile,
                         MessageDefinitions& reference, MessageDefinitions& translation, bool& utf8,
                         std::ostream& err);
// A warning on err for each message of the translation that the original
// lacks: a translator's file made of the pair leaves it out.
void WarnLeftOut(const std::string& referenceFile, const std::string& translationFile,
                 const MessageDefinitions& reference, const MessageDefinitions& translation,
                 std::ostream& err);

// An entry of a translator's file (PO or XLIFF) as read: its key (the
// message's name or number), the original's text, the translation's, and
// what it is marked, with the line it begins on.
struct TranslationEntry {
  int line = 0;
  std::string context, id, str;
  bool hasContext = false, fuzzy = false, emptyOnPurpose = false, obsolete = false;
};

// What a PO file defines, as a message source would: each translated
// entry's key and text, numbered as the compiler numbers the source the
// file comes back as (an untranslated entry counts as missing); fuzzy, the
// translated entries marked fuzzy. False, said on err, for a file that
// cannot be read or breaks the format.
bool ReadPoAsDefinitions(const std::string& path, MessageDefinitions& defs, size_t& fuzzy,
                         std::ostream& err);

// A VIF file's picture: its size, whether it is VIF 2.0 (16 colours, four
// planes), and a colour index a pixel, top row first; false, with why, for
// bytes that are no whole VIF.
bool VifPicture(const std::string& vif, uint32_t& width, uint32_t& height, bool& planes,
                std::vector<uint8_t>& pixels, std::string& why);

// Text as it may reach a terminal: control characters (C0, DEL, the C1 range
// 80-9F, whether raw or in UTF-8) and the Unicode marks that turn the
// direction of text are shown as '?', so that no name moves the cursor,
// sends an escape or reorders what a line shows. A valid UTF-8 sequence is
// judged by its code point ("Größe" stays as written), a byte of none by
// itself.
std::string Shown(std::string_view text);

// A JSON string literal of text: quotes, backslashes and control characters
// escaped; bytes that are no UTF-8 are taken as Latin-1 characters.
std::string JsonString(std::string_view text);

// A progress bar on standard error for long work, when it is a terminal.
class Progress {
 public:
  Progress(std::ostream& err, size_t total);
  ~Progress() { Done(); }
  // Clears the bar, so that the report goes on a line of its own.
  void Done();
  // A line of the report, written where the bar stood; the bar comes back
  // with the next step.
  void Line(std::ostream& out, const std::string& text);
  void Step(size_t done);

 private:
  std::ostream& err_;
  size_t total_;
  bool shown_;
  size_t last_ = SIZE_MAX;
};

struct Message {
  int32_t id;
  std::string text;
};
// The records of a language file, or false when they do not run to its end.
bool ReadMessages(std::string bytes, std::vector<Message>& messages);

// The constants of a unit in order, "  <prefix>NAME ... = N;" for each of the
// prefixes; a line that does not read so (a number out of range too) is
// passed over.
struct UnitConstant {
  std::string prefix, name;
  int32_t id;
};
std::vector<UnitConstant> ReadUnitConstants(const std::string& unit,
                                            std::initializer_list<std::string_view> prefixes);

// A help file's record as its index finds it (its body in the bytes
// ReadHelpRecords was given); name is given by the decompiler.
struct HelpRecord {
  uint8_t kind;
  int16_t id;
  std::string_view body;
  std::string name;
};
// The records of a help file (bytes as stored, scrambled, and unscrambled
// in place: the records' bodies are views of them) through its index,
// which must list them as the compiler lays them out: back to back from the
// header to the index, each once, in order, each a topic or a note. False
// when the file has no help file's signature; otherwise damage is empty, or
// says what is wrong and where ("at offset 4: ..."), the records before the
// damage kept. Each record is read once, so the cost is linear in the file.
bool ReadHelpRecords(std::string& bytes, std::vector<HelpRecord>& records, std::string& damage);

}  // namespace kmt
