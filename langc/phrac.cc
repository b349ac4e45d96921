#include "langc/phrac.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/build_step.h"
#include "common/byte_forms.h"
#include "common/codepage.h"
#include "common/diagnostic.h"
#include "common/little_endian.h"
#include "common/name_table.h"
#include "common/pascal_unit.h"
#include "common/scrambled_writer.h"
#include "common/staged_output.h"
#include "common/str_util.h"
#include "common/stream.h"
#include "common/stream_util.h"
#include "common/tool_util.h"
#include "host/host.h"
#include "langc/lang_format.h"
#include "langc/message_defs.h"

namespace {

constexpr char kTitle[] = "PHRAC / Text resource compiler";
constexpr char kVersion[] = "1.00";
constexpr char kAuthor[] = "KMT";
constexpr char kUsage[] = "Usage: PHRAC infile outfile pasfile";
constexpr char kClosing[] = "La operacion y escobar KMT compinenta";
constexpr size_t kConstantWidth = 50;
// Large reads and writes: the unit goes to its file in pieces of this size.
constexpr size_t kFlushAt = 60 * 1024;
constexpr uint16_t kSourceBuffer = 60 * 1024;

// Reads the source as a DOS text file: characters past the 255th of a line
// are dropped, and 1A ends the source.
class SourceReader {
 public:
  explicit SourceReader(std::string_view name) : stream_(name, host::kOpenRead, kSourceBuffer) {}
  explicit SourceReader(host::FileHandle converted) : stream_(converted, kSourceBuffer) {}
  bool Failed() const { return stream_.status != kStOk; }
  // A read of the source failed (not its end): what was read is not all.
  bool ReadFailed() const { return stream_.ReadFailed(); }
  bool AtEnd() { return AtEndOfText(stream_); }
  int64_t Size() { return stream_.FullSize(); }
  // The next line; it holds until the next read.
  // high is false when no byte of it is 80 or above.
  std::string_view ReadLine(size_t& length, bool& high) {
    return ReadLineView(stream_, spill_, kMessageSourceRules, &length, &high);
  }
  // The lines that follow as long as they are whole in the buffer, each to
  // take (its text and whether a byte of it may be 80 or above) without the
  // line reader, up to one that may hold the 1A that ends the source.
  template <typename Take>
  void TakeBufferedLines(Take&& take) {
    WalkLines(stream_, SIZE_MAX, [&](const WalkedLine& line) {
      if (line.Sub()) return false;
      take(line.text, line.High());
      return true;
    });
  }

 private:
  BufStream stream_;
  String255 spill_;  // a line that crosses the buffer's end
};

// The outputs: the language file through the scrambled writer, the unit's
// text collected and handed to its stream in large writes. Both are written
// under temporary names and replace the old files together in Finish, once
// both are complete; a run that stops in any other way leaves the old files
// as they were. A write failure is reported where an unbuffered writer
// would have met it: Flush runs before every console line and before any
// other error is reported (host::BeforeSpeaking).
class Outputs {
 public:
  Outputs(const std::string& lanName, const std::string& pasName)
      : pasName_(pasName), lanStage_(lanName), lan_(lanStage_.TakeFile(), lanName) {}

  bool LanFailed() { return !lanStage_.Made() || !lan_.Opened(); }
  bool OpenUnit() {
    pasStage_ = std::make_unique<StagedOutput>(pasName_);
    if (!pasStage_->Made()) return false;
    pas_ = std::make_unique<TextFileStream>(pasStage_->TakeFile());
    return pas_->status == kStOk;
  }

  // Room for a record at the end of the language file's pending bytes, and
  // the record put there.
  unsigned char* RecordRoom() { return lanPending_.get() + lanUsed_; }
  void RecordAdded(size_t n) {
    lanUsed_ += n;
    if (lanUsed_ >= kLanFlushAt) FlushLan();
  }
  // "  ", "ms" and the name padded or cut to the constant's field, "= ",
  // the number, ";".
  void UnitConstant(std::string_view name, int32_t id) {
    unitPending_ +=
        FormatPascalConstant(unit_.get() + unitPending_, "ms", name, 2 + kConstantWidth, id);
    if (unitPending_ >= kFlushAt) FlushUnit();
  }
  void UnitText(std::string_view text) {
    for (size_t n; !text.empty(); text.remove_prefix(n)) {
      n = std::min(text.size(), kFlushAt - unitPending_);
      std::memcpy(unit_.get() + unitPending_, text.data(), n);
      unitPending_ += n;
      if (unitPending_ >= kFlushAt) FlushUnit();
    }
  }

  // Hands everything over; a failed write ends the run naming its file.
  // Once the outputs are finished there is nothing left to hand over.
  void Flush() {
    if (finished_ || failed_) return;
    FlushLan();
    FlushUnit();
  }

  // Writes what is pending and replaces both outputs, the dependency file
  // just before them.
  void Finish(Depfile& depfile) {
    Flush();
    finished_ = true;
    if (!lan_.Close()) Fail(lan_.Name());
    pas_->Close();
    if (pas_->status != kStOk) Fail(pasName_);
    std::string failure;
    if (!depfile.Commit(failure)) FatalError("cannot write " + depfile.Name(), failure);
    bool unitFailed = false;
    if (!lanStage_.CommitWith(*pasStage_, unitFailed)) Fail(unitFailed ? pasName_ : lan_.Name());
  }

 private:
  // The records scrambled where they are and written.
  void FlushLan() {
    ScrambleBytes(lanPending_.get(), lanUsed_);
    std::string_view scrambled(reinterpret_cast<const char*>(lanPending_.get()), lanUsed_);
    lanUsed_ = 0;
    if (!lan_.AppendScrambled(scrambled)) Fail(lan_.Name());
  }
  void FlushUnit() {
    if (!pas_) return;
    WriteBytes(*pas_, unit_.get(), unitPending_);
    unitPending_ = 0;
    pas_->Flush();
    if (pas_->status != kStOk) Fail(pasName_);
  }
  // Nothing more is handed over once a write failed: the report of it is
  // the run's last word.
  [[noreturn]] void Fail(const std::string& name) {
    failed_ = true;
    FatalError("cannot write " + name, WithReason("cannot write " + host::HostSpelling(name)));
  }

  std::string pasName_;
  StagedOutput lanStage_;
  std::unique_ptr<StagedOutput> pasStage_;
  ScrambledWriter lan_;
  // The records not yet written, as the scrambled writer would hold them:
  // written once they pass kLanFlushAt bytes, with room for one more.
  static constexpr size_t kLanFlushAt = 1 << 16;
  std::unique_ptr<unsigned char[]> lanPending_{
      new unsigned char[kLanFlushAt + kMessageHeadSize + kMaxMessageText]};
  size_t lanUsed_ = 0;
  std::unique_ptr<TextFileStream> pas_;
  // The unit's text not yet handed over: less than kFlushAt bytes, with
  // room behind them for a constant's line to be formatted in place.
  std::unique_ptr<char[]> unit_{new char[kFlushAt + kPascalConstantRoom]};
  size_t unitPending_ = 0;
  bool finished_ = false;
  bool failed_ = false;
};

// A message of the reference the translation lacks (--fallback), compiled
// from the reference's text.
struct FallbackMessage {
  std::string name;  // empty for a numbered message
  int32_t number = 0;
  int line = 0;
  std::string text;
};

// What the compiler knows of the source while it reads it: its name for
// diagnostics, and where each name and number was first given.
struct SourceState {
  std::string path;
  // --fallback: the messages of the reference the translation lacks, in the
  // reference's order, each compiled where the reference has it.
  std::vector<FallbackMessage> fallback;
  size_t nextFallback = 0;
  bool utf8Noted = false;  // the UTF-8 warning is given once a file
  int32_t nextId = 0;
  NameTable nameLines;  // upper-cased name to its first line
  // A number to its first line: the small non-negative numbers (the ones
  // names get, in order) in a plain array, the others by their four bytes.
  std::vector<int32_t> denseIdLines;
  NameTable sparseIdLines;

  // The first line of id, which is line when id is new.
  int32_t FirstLineOf(int32_t id, int32_t line) {
    if (id >= 0 && id < kDenseIds) {
      auto i = static_cast<size_t>(id);
      if (i >= denseIdLines.size())  // a page's worth at a time
        denseIdLines.resize(std::min<size_t>(i + 1024, kDenseIds), 0);
      if (denseIdLines[i] == 0) denseIdLines[i] = line;
      return denseIdLines[i];
    }
    unsigned char key[4];
    PutLong(key, static_cast<uint32_t>(id));
    return static_cast<int32_t>(sparseIdLines.Add(
        std::string_view(reinterpret_cast<const char*>(key), 4), static_cast<uint32_t>(line)));
  }
  static constexpr int32_t kDenseIds = 1 << 20;
};

[[noreturn]] void ErrorOnLine(const SourceState& src, std::string_view message, int32_t line) {
  ReportError(src.path, static_cast<uint32_t>(line), message);
  StopRun(" ERROR: " + String255(message) + " on line " + IntToStr(line));
}

std::string ShownName(std::string_view name) { return ControlsShown(name); }

// A translation must define the names and numbers its original does, no
// more and no fewer: a message left out would give every later name the
// number of the one after it, and the application would show the wrong
// texts. Each difference is named, and the run stops before an output is
// made. With fallback, a message the translation lacks is a warning, and
// it is compiled from the original where the original has it (returned, in
// the original's order); the names the translation has must then come in
// the original's order.
std::vector<FallbackMessage> CheckAgainstReference(const std::string& referenceTyped,
                                                   const std::string& sourceTyped, bool fallback) {
  std::string referencePath = host::HostSpelling(referenceTyped);
  std::string sourcePath = host::HostSpelling(sourceTyped);
  BufStream reference(referenceTyped, host::kOpenRead, 60 * 1024);
  if (reference.status != kStOk)
    FatalError("reference file not found", WithReason("cannot open " + referencePath));
  BufStream source(sourceTyped, host::kOpenRead, 60 * 1024);
  MessageDefinitions wanted, given;
  ReadMessageDefinitions(reference, wanted);
  ReadMessageDefinitions(source, given);
  if (reference.ReadFailed() || source.ReadFailed())
    FatalError("input read error",
               WithReason("cannot read " + (reference.ReadFailed() ? referencePath : sourcePath)));
  size_t errors = 0;
  std::vector<FallbackMessage> missing;
  auto report = [&](int line, Severity severity, const std::string& text) {
    ReportDiagnostic(line ? SourceLocation(sourcePath, static_cast<uint32_t>(line)) : sourcePath,
                     severity, text);
    if (severity == Severity::kError) ++errors;
  };
  for (const MessageDifference& d : CompareMessageDefinitions(wanted, given)) {
    if (fallback && d.kind == MessageDifference::kRenumbered) continue;  // judged below
    if (fallback && d.kind == MessageDifference::kMissing) {
      report(0, Severity::kWarning,
             DescribeDifference(d, referencePath, ShownName) + ": its text is used");
      missing.push_back({std::string(d.reference->name), d.reference->number, d.reference->line,
                         std::string(d.reference->text)});
      continue;
    }
    report(DifferenceLine(d), Severity::kError, DescribeDifference(d, referencePath, ShownName));
  }
  if (fallback) {
    // With the missing ones in their places, each name has the original's
    // number when the names come in the original's order.
    int32_t last = -1;
    size_t at = 0;
    for (const MessageDefinition& g : given.All()) {
      const MessageDefinition* w = wanted.Find(g.key, at++);
      if (g.name.empty() || !w) continue;
      if (w->number <= last)
        report(g.line, Severity::kError,
               "\"" + ShownName(g.name) + "\" comes after a message " + referencePath +
                   " puts behind it (" + referencePath + ":" + std::to_string(w->line) +
                   " gives it number " + std::to_string(w->number) + ")");
      last = std::max(last, w->number);
    }
  }
  if (errors)
    FatalError("messages differ from " + referenceTyped,
               std::to_string(errors) + " difference" + (errors == 1 ? "" : "s") + " from " +
                   referencePath + ": no output is replaced");
  return missing;
}

void WarnAgain(const SourceState& src, int32_t line, const std::string& what, int32_t first) {
  ReportWarning(src.path, static_cast<uint32_t>(line),
                what + " given twice (first on line " + std::to_string(first) + ")");
}

// The scans of an entry line below read it 16 bytes at a time: the line
// lies in a buffer with this many bytes of room behind it.
constexpr size_t kScanRoom = 16;

// The text's bytes (with kScanRoom bytes of room behind them) with "^" and
// the character after it as that character's code minus 64 (a "^" at the
// end stands for nothing), at most the 255 a message holds, written to out;
// their count.
size_t ExpandInto(std::string_view text, char* out) {
  constexpr size_t kLimit = kMaxMessageText;
  size_t n = 0;
  for (size_t i = 0; i < text.size() && n < kLimit;) {
    size_t caret = FindByteWithRoom(text.data() + i, text.size() - i, '^');
    size_t plain = caret == std::string_view::npos ? text.size() - i : caret;
    plain = std::min(plain, kLimit - n);
    std::memcpy(out + n, text.data() + i, plain);
    n += plain;
    i += plain;
    if (caret == std::string_view::npos || n == kLimit) break;
    if (i + 1 < text.size())
      out[n++] = static_cast<char>(static_cast<unsigned char>(text[i + 1]) - 64);
    i += 2;
  }
  return n;
}

// Whether a name that begins with c may be a number (StrToInt is 0 for any
// other): blanks, a sign, "$" or a digit come first.
constexpr bool MayBeNumber(char c) {
  return c == ' ' || c == '+' || c == '-' || c == '$' || (c >= '0' && c <= '9');
}

// An entry line, already trimmed: "name,text" or "number,text". It is read
// and its name looked at a few entries ahead of its compiling, so that the
// name's slot in the table is fetched from memory while the entries before
// it compile.
struct Entry {
  int32_t lineNo = 0;
  std::string_view line;  // in the reader's buffer or in copy
  size_t comma = 0;       // npos when missing
  std::string_view name;
  int32_t id = 0;  // 0 for a name
  bool identifier = true;
  NameTable::Prepared key{};
  char upper[kMessageNameLimit + kScanRoom];
  char copy[255 + kScanRoom];

  // Reads the line and its name. A line in the reader's buffer (which has
  // the scans' room behind it) is read there and holds until the reader
  // moves on; any other is copied.
  void Read(std::string_view text, bool inBuffer, int32_t number, NameTable& names) {
    static_assert(BufStream::kReadRoom >= kScanRoom);
    lineNo = number;
    name = {};
    id = 0;
    line = text;
    if (!inBuffer) {
      std::memcpy(copy, text.data(), text.size());
      std::memset(copy + text.size(), 0, kScanRoom);  // the scans' room, read as no comma
      line = std::string_view(copy, text.size());
    }
    comma = FindByteWithRoom(line.data(), line.size(), ',');
    if (comma == std::string_view::npos) return;
    name = line.substr(0, std::min<size_t>(comma, kMessageNameLimit));
    id = !name.empty() && MayBeNumber(name[0]) ? StrToInt(name) : 0;
    if (id != 0) return;
    identifier = UpperNameWithRoom(name.data(), name.size(), upper);
    key = names.Prepare(std::string_view(upper, name.size()), true);  // upper has room
  }
};

// A record of bytes already expanded.
void AddRecord(Outputs& out, int32_t id, std::string_view text) {
  unsigned char* record = out.RecordRoom();
  std::memcpy(record + kMessageHeadSize, text.data(), text.size());
  MessageHead{id, static_cast<uint8_t>(text.size())}.Encode(record);
  out.RecordAdded(kMessageHeadSize + text.size());
}

// The reference's named messages the translation lacks whose numbers come
// next, each with its constant; with all, the rest too (the numbered ones
// where the translation ends).
void FillFallbacks(Outputs& out, SourceState& src, bool all) {
  while (src.nextFallback < src.fallback.size()) {
    const FallbackMessage& d = src.fallback[src.nextFallback];
    bool named = !d.name.empty();
    if (!all && (!named || d.number != src.nextId)) {
      if (!named) {  // a numbered one waits for the end
        ++src.nextFallback;
        continue;
      }
      return;
    }
    ++src.nextFallback;
    if (named) {
      out.UnitConstant(d.name, src.nextId);
      AddRecord(out, src.nextId++, d.text);
    }
  }
  if (!all) return;
  for (const FallbackMessage& d : src.fallback)
    if (d.name.empty()) AddRecord(out, d.number, d.text);
}

// The record goes to the language file; a name also gets its constant. What
// the line reports comes in the order of the line's parts.
void CompileEntry(Outputs& out, SourceState& src, const Entry& e) {
  int32_t lineNo = e.lineNo;
  if (e.comma == std::string_view::npos) ErrorOnLine(src, "\",\" missing", lineNo);
  int32_t id = e.id;
  if (id == 0) {
    if (!src.fallback.empty()) FillFallbacks(out, src, false);
    id = src.nextId++;
    // "ms" and the name: a Pascal identifier when the name's characters are.
    if (!e.identifier)
      ReportWarning(src.path, static_cast<uint32_t>(lineNo),
                    "constant \"ms" + std::string(e.name) + "\" is not a Pascal identifier");
    auto first = static_cast<int32_t>(src.nameLines.Add(e.key, static_cast<uint32_t>(lineNo)));
    if (first != lineNo) WarnAgain(src, lineNo, "name \"" + std::string(e.name) + "\"", first);
    out.UnitConstant(e.name, id);
  }
  int32_t first = src.FirstLineOf(id, lineNo);
  if (first != lineNo) WarnAgain(src, lineNo, "number " + std::to_string(id), first);
  std::string_view text = Trimmed(e.line.substr(e.comma + 1));
  if (!text.empty() && text[0] == '\'') {
    text.remove_prefix(1);
    if (text.empty() || text.back() != '\'') ErrorOnLine(src, "open marks", lineNo);
    text.remove_suffix(1);
  }
  // The record: its head, then the text expanded in place behind it, where
  // the language file's pending bytes end.
  unsigned char* record = out.RecordRoom();
  size_t length = ExpandInto(text, reinterpret_cast<char*>(record) + kMessageHeadSize);
  MessageHead{id, static_cast<uint8_t>(length)}.Encode(record);
  out.RecordAdded(kMessageHeadSize + length);
}

// An output that is the source would be emptied before it is read.
void RefuseTheSourceAsOutput(const std::string& lanName, const std::string& pasName) {
  for (const std::string& output : {lanName, pasName})
    if (std::string same = SameFileAs(output, {host::ParamStr(1)}); !same.empty())
      FatalError("cannot write " + output + ": same file as " + same,
                 "cannot write " + host::HostSpelling(output) + ": same file as " +
                     host::HostSpelling(same));
}

// Every line of the source, each entry into the outputs, the warnings of
// the lines in their order.
void CompileLines(SourceReader& source, Outputs& out, SourceState& src) {
  int32_t lineNo = 0;
  // Entries read and not yet compiled, oldest first, in a ring: the oldest
  // is compiled once the ring is full, and all of them before anything about
  // a later line is said, so that reports keep the order of the lines.
  constexpr size_t kAhead = 16;
  Entry entries[kAhead];
  size_t readCount = 0, compiledCount = 0;
  auto compileAll = [&] {
    while (compiledCount < readCount) CompileEntry(out, src, entries[compiledCount++ % kAhead]);
  };
  // Each line: its text, how many characters it had before those past the
  // 255th were passed over, and whether a byte of it may be 80 or above.
  auto take = [&](std::string_view line, size_t length, bool high, bool inBuffer) {
    ++lineNo;
    if (lineNo == 1 && line.starts_with("\xEF\xBB\xBF")) {
      ReportWarning(src.path, 1, "UTF-8 byte-order mark: its three bytes are read as text");
      src.utf8Noted = true;  // the mark says what the UTF-8 warning would
    }
    if (length > 255) {
      compileAll();
      ReportWarning(src.path, static_cast<uint32_t>(lineNo),
                    "line of " + std::to_string(length) +
                        " characters: those past the 255th are passed over");
    }
    if (!src.utf8Noted && high && HoldsUtf8(line)) {
      compileAll();
      src.utf8Noted = true;
      ReportWarning(src.path, static_cast<uint32_t>(lineNo), kUtf8Warning);
    }
    line = Trimmed(line);
    if (line.empty() || line[0] == ';') return;
    entries[readCount++ % kAhead].Read(line, inBuffer, lineNo, src.nameLines);
    if (readCount - compiledCount == kAhead)
      CompileEntry(out, src, entries[compiledCount++ % kAhead]);
  };
  // The entries read where the reader's buffer holds them are compiled
  // before it moves on.
  for (compileAll(); !source.AtEnd(); compileAll()) {
    size_t length = 0;
    bool high = false;
    std::string_view line = source.ReadLine(length, high);
    take(line, length, high, false);
    source.TakeBufferedLines([&](std::string_view buffered, bool mayBeHigh) {
      take(buffered, buffered.size(), mayBeHigh, true);
    });
  }
}

}  // namespace

void PhracMain() {
  StepOptions step = TakeStepOptions(kDepfileOption | kQuietOption | kStrictOption |
                                     kReferenceOption | kCodePageOption);
  ShowBanner(kTitle, kVersion, kAuthor, 0, "");
  // Ctrl-C or a request to terminate is taken before the outputs are
  // replaced; the temporary files go with the run.
  host::InterruptWatch watch;
  if (AskedFor("--help")) {
    host::ConsoleWriteLine(kUsage);
    ShowStepOptionHelp();
    host::Exit(kExitSuccess);
  }
  WarnAboutLongOptions();
  if (host::ParamCount() != 3) StopRun(kUsage);
  SourceReader source(host::ParamStr(1));
  if (source.Failed())
    FatalError("input file not found",
               WithReason("cannot open " + host::HostSpelling(host::ParamStr(1))));
  std::vector<FallbackMessage> fallback;
  if (!step.reference.empty())
    fallback = CheckAgainstReference(step.reference, host::ParamStr(1), step.fallback);
  std::string lanName = DefaultExtension(host::ParamStr(2), ".LAN");
  std::string pasName = DefaultExtension(host::ParamStr(3), ".PAS");
  RefuseTheSourceAsOutput(lanName, pasName);
  // --codepage: the UTF-8 source is compiled in the page's bytes, read from a
  // converted copy; what the run says still names the source.
  std::unique_ptr<StagedOutput> convertedCopy;
  std::optional<SourceReader> converted;
  const CodePageTable* page = step.codepage ? FindCodePage(step.codepage) : nullptr;
  if (page) {
    converted.emplace(ConvertedSource(host::ParamStr(1), host::HostSpelling(host::ParamStr(1)),
                                      lanName, *page, convertedCopy));
    for (FallbackMessage& d : fallback) {
      std::string bytes;
      CodePageFault fault;
      if (!Utf8ToCodePage(d.text, *page, bytes, fault))
        FatalError(
            "cannot convert " + step.reference + " to code page " + std::to_string(page->number),
            host::HostSpelling(step.reference) + ":" + std::to_string(d.line) + ": " +
                (fault.character ? DescribeCharacter(fault.character) + " is not in the page"
                                 : std::string("bytes that are not UTF-8")));
      d.text = bytes;
    }
  }
  SourceReader& input = converted ? *converted : source;
  Outputs out(lanName, pasName);
  if (out.LanFailed())
    FatalError("cannot create output file",
               WithReason("cannot create " + host::HostSpelling(lanName)));
  if (!out.OpenUnit())
    FatalError("cannot create " + pasName,
               WithReason("cannot create " + host::HostSpelling(pasName)));
  PathParts unitParts = SplitPath(pasName);
  if (std::string warning = NameCutWarning("unit", NamePart(pasName)); !warning.empty())
    ReportProgramWarning(warning);
  out.UnitText(PascalUnitHead(PascalUnitComment("PHRAC"), unitParts.name));
  // The unit's head goes out before "compiling...": a file that cannot be
  // written fails before the console goes on.
  host::BeforeSpeaking flushFirst([&out] { out.Flush(); });
  host::ConsoleWrite("compiling...");
  host::ConsoleFlush();

  SourceState src;
  src.path = host::HostSpelling(host::ParamStr(1));
  src.fallback = std::move(fallback);
  src.utf8Noted = page != nullptr;  // converted from UTF-8: the warning would mislead
  // Room at the start for about one name of 16 bytes per 32 bytes of source
  // (a catalogue of short messages): a table grown while the source is read
  // costs more than one a little too large.
  auto expected = static_cast<size_t>(std::max<int64_t>(input.Size(), 0) / 32);
  src.nameLines.Reserve(expected, 16);
  src.denseIdLines.reserve(std::min<size_t>(expected, SourceState::kDenseIds));
  CompileLines(input, out, src);
  FillFallbacks(out, src, true);
  if (input.ReadFailed())
    FatalError("input read error", "cannot read " + src.path + ": a read of the file failed");
  out.UnitText(PascalUnitTail());
  if (host::Interrupted()) FatalError("interrupted");
  if (StrictStop(step)) FatalError("warnings are errors", StrictMessage());
  Depfile depfile(step);
  std::string failure;
  std::vector<std::string> inputs = {src.path};
  if (!step.reference.empty()) inputs.push_back(host::HostSpelling(step.reference));
  if (!depfile.Prepare({host::HostSpelling(lanName), host::HostSpelling(pasName)}, inputs, failure))
    FatalError("cannot write " + step.depfile, failure);
  out.Finish(depfile);  // before "done"
  host::ConsoleWriteLine("done");
  host::ConsoleWriteLine("");
  host::ConsoleWriteLine(kClosing);
}
