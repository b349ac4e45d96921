/*
 * Checks, reads and decodes the files the commands work on, makes their text fit for a terminal or
 * for JSON, and writes the results. Archives and message sources first pass OpenableInput, which
 * says on err why a path cannot be read; only then are they mounted or held in memory. Help
 * records and message definitions keep views of the bytes they were read from, so those bytes must
 * stay in place as long as the results are used. Progress keeps its bar on err from mixing with
 * lines on out, and output goes through WriteOutputParts, which renames a staged file at the end.
 */
#include "kmt/kmt_util.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "common/codepage.h"
#include "common/diagnostic.h"
#include "common/dos_time.h"
#include "common/mem_util.h"
#include "common/staged_output.h"
#include "common/stream_util.h"
#include "helpc/help_format.h"
#include "kmt/kmt.h"
#include "langc/lang_format.h"
#include "langc/message_defs.h"

namespace fs = std::filesystem;

namespace kmt {
namespace {

constexpr uint32_t kChunk = 1 << 20;  // what one read of an entry's data takes

}  // namespace

bool OpenableInput(const std::string& path, std::ostream& err) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  // A missing file may leave ec clear and show only in the type, so both are tested, and the text
  // is supplied here when ec has none.
  if (ec || !fs::exists(st)) {
    err << "kmt: " << Shown(path)
        << ": cannot open: " << (ec ? ec.message() : std::string("No such file or directory"))
        << "\n";
    return false;
  }
  // Tested before the trial open, because opening a named pipe for reading can block until a
  // writer comes.
  if (!fs::is_regular_file(st)) {
    err << "kmt: " << Shown(path) << ": "
        << (fs::is_directory(st) ? "a directory" : "not a regular file") << ", not read\n";
    return false;
  }
  // Opening is the only sure test of permission. The stream is closed again at once, so a caller
  // still has to check its own open.
  if (!std::ifstream(path, std::ios::binary)) {
    err << "kmt: " << Shown(path) << ": cannot open\n";
    return false;
  }
  return true;
}

bool HasHelpSignature(std::string_view head) {
  // Unscrambling works in place, hence the copy. A head shorter than four bytes gives a shorter
  // string, which cannot equal the signature.
  std::string plain(head.substr(0, 4));
  UnscrambleBytes(plain.data(), plain.size());
  return plain == std::string_view(kHelpSignature, 4);
}

// False covers both an unreadable file and one of another kind; a caller that must tell them apart
// checks the path with OpenableInput.
bool IsHelpFile(const std::string& path) {
  bool ok = false;
  std::string head = ReadFileBytes(path, ok, 4);
  return ok && HasHelpSignature(head);
}

// ok tells whether the file opened, not how much was read. At most limit bytes are returned, and
// gcount cuts the string to what really arrived, for instance when the file shrank after its size
// was taken.
std::string ReadFileBytes(const std::string& path, bool& ok, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  if (!ok) return {};
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  std::string bytes(ec ? 0 : static_cast<size_t>(std::min<uintmax_t>(size, limit)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

VfsArchive* MountForReading(const std::string& path, std::ostream& err) {
  // Checked first so that a missing file or a directory is reported as such and not as "not a VFS
  // archive".
  if (!OpenableInput(path, err)) return nullptr;
  bool inUse = false;
  if (MountArchive(host::HostPath{path}, true, &inUse, false)) return CurrentArchive;
  err << "kmt: " << Shown(path) << ": " << (inUse ? "archive in use" : "not a VFS archive") << "\n";
  return nullptr;
}

// Hands an entry's data to sink in order while check runs over the same bytes. False means either
// a failed read or a sink that stopped, and check then does not cover the whole entry. With held,
// which must point to all item.head.size bytes, the archive is not read and sink gets one call. An
// empty entry returns true without calling sink and leaves check at its start value.
bool ForEachChunk(VfsArchive& archive, const DirItem& item, uint32_t& check,
                  const std::function<bool(const char*, size_t)>& sink, const char* held) {
  check = kCrc32Start;
  if (held) {
    check = Crc32Buffer(held, item.head.size, check);
    return item.head.size == 0 || sink(held, item.head.size);
  }
  // One buffer a thread, reused by every call: sink must use or copy the bytes before it returns,
  // and must not start another unheld ForEachChunk on the same thread.
  static thread_local std::vector<char> buffer(kChunk);
  for (uint32_t done = 0; done < item.head.size;) {
    // An entry of 2,621,440 bytes comes as two pieces of 1,048,576 and a last one of 524,288.
    uint32_t n = std::min<uint32_t>(kChunk, item.head.size - done);
    if (!archive.ReadData(item, done, buffer.data(), n)) return false;
    check = Crc32Buffer(buffer.data(), n, check);
    if (!sink(buffer.data(), n)) return false;
    done += n;
  }
  return true;
}

std::string DateTime(uint16_t date, uint16_t time) {
  char text[32];
  DosDate d = UnpackDosDate(date);
  DosTime t = UnpackDosTime(time);
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, t.hour,
                t.minute, t.second);
  return text;
}

// Only exactly 1 takes the singular, so 0 reads "0 entries" when many is "entries".
std::string Count(size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

namespace {

// The length of the valid UTF-8 sequence at text[i] (shortest form, no
// surrogate, at most U+10FFFF) and its code point; 0 when none begins there.
size_t Utf8At(std::string_view text, size_t i, uint32_t& cp) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  unsigned char b = at(0);
  // Lead bytes C0 and C1 could only begin overlong forms and F5 upwards would pass U+10FFFF, so
  // they count as no lead at all.
  size_t n = b >= 0xC2 && b <= 0xDF   ? 2
             : b >= 0xE0 && b <= 0xEF ? 3
             : b >= 0xF0 && b <= 0xF4 ? 4
                                      : 0;
  if (n == 0 || i + n > text.size()) return 0;
  // The mask keeps the lead byte's payload: 1F, 0F or 07 for 2, 3 or 4 bytes. E2 82 AC gives 2,
  // then 82, then 20AC in hexadecimal.
  cp = b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((at(k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (at(k) & 0x3F);
  }
  // Two-byte forms need no test here, since a lead from C2 upwards already means at least U+0080.
  bool shortest = (n == 3 && cp >= 0x800) || (n == 4 && cp >= 0x10000) || n == 2;
  if (!shortest || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  return n;
}

// A code point that moves a terminal or reorders a line: C1 controls, and
// the marks and embeddings that turn the direction of text.
bool IsHiddenControl(uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

// Makes text from a file or a path fit to print on one line: tabs, line ends and escape characters
// become '?', so "a", tab, "b" shows as "a?b". The result is for reading only; different inputs
// can look the same, so it must not be used as a path or a key.
std::string Shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0;
    if (b < 0x80) {
      out += b < 0x20 || b == 0x7F ? '?' : static_cast<char>(b);
    } else if (size_t n = Utf8At(text, i, cp); n != 0) {
      // A valid sequence as written, unless it is a control.
      if (IsHiddenControl(cp))
        out += '?';
      else
        out.append(text.substr(i, n));
      // The loop adds the last step itself, so only n - 1 is skipped here.
      i += n - 1;
    } else {
      // A byte of no sequence (a DOS code page's letter): as it is, but for
      // the C1 range, which a terminal reads as a control.
      out += b <= 0x9F ? '?' : static_cast<char>(b);
    }
  }
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    // The longest escape is six characters and the closing null, seven in all.
    char escape[8];
    if (b == '"' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b < 0x20 || b == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\u%04x", b);
      out += escape;
    } else if (b < 0x80) {
      out += static_cast<char>(b);
    } else if (uint32_t cp = 0; size_t n = Utf8At(text, i, cp)) {
      out.append(text.substr(i, n));
      i += n - 1;
    } else {
      std::snprintf(escape, sizeof escape, "\\u%04x", b);
      out += escape;
    }
  }
  return out + "\"";
}

// The limit of 200 also keeps total_ from being zero where Step divides by it.
Progress::Progress(std::ostream& err, size_t total)
    : err_(err), total_(total), shown_(total >= 200 && host::DiagnosticsAreTerminal()) {}

void Progress::Done() {
  // Sixty blanks cover the bar: 43 characters for the brackets, the 40 cells and the space, which
  // leaves 17 for the numbers, enough for eight digits on each side of the slash.
  if (shown_) err_ << "\r" << std::string(60, ' ') << "\r" << std::flush;
  shown_ = false;
}

// out and err may be the same terminal, so the bar is wiped and flushed before the text is
// written.
void Progress::Line(std::ostream& out, const std::string& text) {
  if (!shown_) {
    out << text << "\n";
    return;
  }
  err_ << "\r" << std::string(60, ' ') << "\r" << std::flush;
  out << text << "\n" << std::flush;  // before the bar comes back
  // No real cell count equals this, so the next Step draws the bar again even if it has not moved.
  last_ = SIZE_MAX;
}

void Progress::Step(size_t done) {
  // Redraws only when another of the 40 cells fills: of 1000 entries, 24 give no cell and 25 give
  // the first. The last step is drawn in any case, so the count ends full.
  if (!shown_ || (done * 40 / total_ == last_ && done != total_)) return;
  last_ = done * 40 / total_;
  err_ << "\r[" << std::string(last_, '#') << std::string(40 - last_, ' ') << "] " << done << "/"
       << total_ << std::flush;
}

// Takes bytes by value because it unscrambles them in place. The messages must fill the file
// exactly: a length past the end or a few bytes left over give false, and the messages read until
// then stay in the vector.
bool ReadMessages(std::string bytes, std::vector<Message>& messages) {
  UnscrambleBytes(bytes.data(), bytes.size());
  size_t pos = 0;
  while (pos + kMessageHeadSize <= bytes.size()) {
    MessageHead head;
    head.Decode(reinterpret_cast<const unsigned char*>(&bytes[pos]));
    if (pos + kMessageHeadSize + head.length > bytes.size()) return false;
    messages.push_back({head.id, bytes.substr(pos + kMessageHeadSize, head.length)});
    pos += kMessageHeadSize + head.length;
  }
  return pos == bytes.size();
}

// False means the bytes are no help file. True with an empty damage means a whole one, and true
// with damage set means one broken at the place named, with the records before it kept in records.
// The bytes are unscrambled in place, and each record's body is a view into them, so the caller
// must neither change nor free them while records is in use.
bool ReadHelpRecords(std::string& bytes, std::vector<HelpRecord>& records, std::string& damage) {
  damage.clear();
  if (bytes.size() < kHelpHeaderSize) return false;
  UnscrambleBytes(bytes.data(), bytes.size());
  if (bytes.compare(0, 4, kHelpSignature, 4) != 0) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  uint32_t index = GetLong(b + 4);
  // The index runs from this offset to the end of the file, so the rest must divide evenly into
  // entries.
  if (index < kHelpHeaderSize || index > bytes.size() ||
      (bytes.size() - index) % kHelpIndexEntrySize) {
    damage =
        "at offset 4: the record index offset " + std::to_string(index) + " is outside the file";
    return true;
  }
  uint64_t next = kHelpHeaderSize;  // where the next record must begin
  size_t count = (bytes.size() - index) / kHelpIndexEntrySize;
  for (size_t i = 0; i < count; ++i) {
    size_t at = index + i * kHelpIndexEntrySize;
    uint32_t r = GetLong(b + at);
    auto which = [i] { return "record " + std::to_string(i); };
    // Records must lie packed and in index order from the header to the index. A smaller offset
    // overlaps the record before, a larger one leaves a gap.
    if (r != next) {
      damage = "at offset " + std::to_string(at) + ": the index gives " + which() + " at " +
               std::to_string(r) + ", where " +
               (r < next ? "an earlier record lies" : "it leaves bytes unindexed before it") +
               " (expected " + std::to_string(next) + ")";
      return true;
    }
    RecordHead head;
    if (r + kRecordHeaderSize > index) {
      damage = "at offset " + std::to_string(r) + ": " + which() + " runs into the index";
      return true;
    }
    head.Decode(b + r);
    // Summed in 64 bits so that a huge length cannot wrap round and pass the test below.
    next = uint64_t{r} + kRecordHeaderSize + head.length;
    if (next > index) {
      damage =
          "at offset " + std::to_string(r) + ": the body of " + which() + " runs into the index";
      return true;
    }
    if (head.kind != kTopic && head.kind != kNote) {
      damage = "at offset " + std::to_string(r) + ": " + which() + " is of unknown kind " +
               std::to_string(head.kind);
      return true;
    }
    records.push_back({head.kind,
                       head.id,
                       std::string_view(bytes).substr(r + kRecordHeaderSize, head.length),
                       {}});
  }
  // Reached with every entry in order; this finds bytes between the last record and the index. An
  // empty index with data before it ends here too.
  if (next != index)
    damage = "at offset " + std::to_string(next) + ": " + std::to_string(index - next) +
             " bytes no index entry reaches";
  return true;
}

// Picks the constants out of a unit's text line by line, without parsing the rest. With the prefix
// "msg", the line "  msgHello = 12;" gives the name "Hello" and the number 12. Lines of another
// shape are passed over silently.
std::vector<UnitConstant> ReadUnitConstants(const std::string& unit,
                                            std::initializer_list<std::string_view> prefixes) {
  std::vector<UnitConstant> constants;
  for (size_t at = 0; at < unit.size();) {
    size_t end = unit.find('\n', at);
    if (end == std::string::npos) end = unit.size();
    std::string_view line(unit.data() + at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t equals = line.rfind("= ");
    if (equals == std::string_view::npos || line.back() != ';') continue;
    // The first prefix that fits takes the line, so where one prefix begins another, the longer
    // must be given first.
    for (std::string_view prefix : prefixes) {
      size_t start = 2 + prefix.size();
      if (!line.starts_with("  ") || line.substr(2, prefix.size()) != prefix || equals < start)
        continue;
      int32_t id = 0;
      const char* last = line.data() + line.size() - 1;  // the ';'
      auto [stop, error] = std::from_chars(line.data() + equals + 2, last, id);
      // The number must run right up to the ';' and fit 32 bits; otherwise the line is dropped
      // without trying other prefixes.
      if (error != std::errc() || stop != last) break;
      std::string_view name = line.substr(start, equals - start);
      while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
      constants.push_back({std::string(prefix), std::string(name), id});
      break;
    }
  }
  return constants;
}

namespace {

// The whole file's bytes, held for a reader that touches no file.
bool HoldSource(const std::string& path, BufStream& held, std::ostream& err) {
  if (!OpenableInput(path, err)) return false;
  FileStream file(host::HostPath{path}, host::kOpenRead);
  if (file.status != kStOk) return false;
  HoldPart(file, 0, file.GetSize(), held);
  if (held.ReadFailed()) err << "kmt: " << Shown(WithReason("cannot read " + path)) << "\n";
  return !held.ReadFailed();
}

}  // namespace

// Read whole, the definitions keep views of the file's bytes.
bool ReadMessageSource(const std::string& path, MessageDefinitions& defs, std::ostream& err) {
  // The bytes are held inside defs itself, so the views live as long as the definitions do.
  if (!HoldSource(path, defs.Held(), err)) return false;
  ReadMessageDefinitions(defs.Held(), defs);
  return true;
}

bool ReadTranslationPair(const std::string& referenceFile, const std::string& translationFile,
                         MessageDefinitions& reference, MessageDefinitions& translation, bool& utf8,
                         std::ostream& err) {
  // The two are read side by side, the translation's definitions made on
  // a thread of their own while the original's file is read.
  bool translated = !translationFile.empty();
  bool utf8Reference = true, utf8Translation = true;
  // Each call works on its own definitions and its own flag, so the two threads share nothing they
  // write.
  auto read = [](MessageDefinitions& defs, bool& allUtf8) {
    ReadMessageDefinitions(defs.Held(), defs);
    for (const MessageDefinition& d : defs.All()) allUtf8 = allUtf8 && IsUtf8(d.text);
  };
  {
    host::Workers workers(translated ? 1 : 0);
    std::future<void> done;
    // The original is named first when either cannot be opened.
    if (!OpenableInput(referenceFile, err)) return false;
    if (translated) {
      if (!HoldSource(translationFile, translation.Held(), err)) return false;
      done = workers.Run([&] { read(translation, utf8Translation); });
    }
    if (!HoldSource(referenceFile, reference.Held(), err)) return false;
    read(reference, utf8Reference);
    // Waits for the translation's thread, and passes on an exception thrown there; its flag may be
    // read only after this. Without a translation there is no future to wait for, and its flag
    // stays true.
    if (done.valid()) done.get();
  }
  utf8 = utf8Reference && utf8Translation;
  return true;
}

void WarnLeftOut(const std::string& referenceFile, const std::string& translationFile,
                 const MessageDefinitions& reference, const MessageDefinitions& translation,
                 std::ostream& err) {
  // Counts every definition, found or not, so it stays the position in the translation.
  size_t at = 0;
  for (const MessageDefinition& t : translation.All())
    if (!reference.Find(t.key, at++))
      err << Shown(translationFile) << ":" << t.line
          << ": warning: " << Shown(t.name.empty() ? std::to_string(t.number) : std::string(t.name))
          << " is not in " << Shown(referenceFile) << "; it is left out\n";
}

// A file kmt makes is never written over one of the files it read
// (whatever the names), and only whole: the bytes go to a temporary file
// beside it that replaces it once written, so a failure keeps the old file
// and a hard link is replaced, not written through.
bool WriteOutput(const std::string& path, const std::string& bytes,
                 const std::vector<std::string>& inputs, std::ostream& err,
                 const std::function<bool()>& beforeCommit) {
  // The return type is spelled out because a lambda would otherwise return a copy, and the
  // reference handed on would outlive it.
  return WriteOutputParts(
      path, 1, [&bytes](size_t) -> const std::string& { return bytes; }, inputs, err, beforeCommit);
}

bool WriteOutputParts(const std::string& path, size_t count,
                      const std::function<const std::string&(size_t)>& part,
                      const std::vector<std::string>& inputs, std::ostream& err,
                      const std::function<bool()>& beforeCommit) {
  std::error_code ec;
  for (const std::string& input : inputs) {
    // Compares the files themselves, so another spelling of the path or a link is caught. When
    // path does not exist yet the call fails and gives false, which lets a new file through.
    if (!input.empty() && fs::equivalent(path, input, ec)) {
      err << "kmt: " << Shown(path) << ": refused, the same file as the input " << Shown(input)
          << "\n";
      return false;
    }
  }
  StagedOutput out(host::HostPath{path});
  bool ok = out.Made();
  if (ok) {
    FileStream file(out.TakeFile());
    int64_t at = 0;  // each part in one call
    // Stops at the first failed write, so later parts are not asked for. The string a part returns
    // must stay valid until its turn of the loop ends.
    for (size_t i = 0; i < count && file.status == kStOk; ++i) {
      const std::string& bytes = part(i);
      file.WriteAt(at, bytes.data(), bytes.size());
      at += static_cast<int64_t>(bytes.size());
    }
    // Closed before the status is read, since a write error can show up only at the close, and
    // before the rename in Commit.
    file.Close();
    ok = file.status == kStOk;
    if (ok && beforeCommit && !beforeCommit()) return false;  // said by beforeCommit
    ok = ok && out.Commit();
  }
  if (!ok) err << "kmt: " << Shown(WithReason("cannot write " + path)) << "\n";
  return ok;
}

}  // namespace kmt
