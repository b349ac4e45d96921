// The help file, as its readers see it once unscrambled (little-endian):
//
//   0  "aa1" 1A                signature
//   4  offset of the index     32 bits
//   8  records                 kind (1), identifier (2), body length (2), body
//   ...record index            32-bit offset of every record, in order
//
// Every byte on disk passes through the scrambler of ScrambledStream. Records
// are built in memory and handed to the file in large writes; a record's
// length is patched before it leaves memory. The file is a staged output: an
// error inside a body leaves the old help file as it was.
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "helpc/help_compiler.h"

namespace {

constexpr size_t kFlushAt = 1 << 16;

// The help file as it is written: records are collected in memory and
// handed to the stream in large writes; the header and the record index are
// written once every record is there.
class HelpFileWriter {
 public:
  HelpFileWriter(const HelpCompiler& run, ScrambledStream& out) : run_(run), out_(out) {}

  // The buffer the next record is appended to, its offset noted first.
  std::string& BeginRecord() {
    offsets_.push_back(start_ + static_cast<uint32_t>(pending_.size()));
    return pending_;
  }
  void EndRecord() {
    if (pending_.size() >= kFlushAt) Flush();
  }

  void Finish() {
    Flush();
    std::string header(kHelpSignature, 4);
    AppendLong(header, start_);  // the index follows the last record
    WriteAt(0, header);
    std::string index;
    index.reserve(offsets_.size() * 4);
    for (uint32_t offset : offsets_) AppendLong(index, offset);
    WriteAt(start_, index);
  }

 private:
  void Flush() {
    std::string bytes;
    bytes.swap(pending_);
    uint32_t at = start_;
    start_ += static_cast<uint32_t>(bytes.size());
    if (!bytes.empty()) WriteAt(at, bytes);
  }

  void WriteAt(uint32_t at, std::string_view bytes) {
    out_.Seek(static_cast<int32_t>(at));
    WriteBytes(out_, bytes.data(), bytes.size());
    if (out_.status != kStOk) CompileError(run_, "Cannot write output");
  }

  const HelpCompiler& run_;
  ScrambledStream& out_;
  std::string pending_;              // record bytes not yet handed to the stream
  uint32_t start_ = kHelpHeaderSize;  // where pending_ begins in the file
  std::vector<uint32_t> offsets_;    // of every record, in order
};

}  // namespace

void CompileHelpFile(HelpCompiler& run, ScrambledStream& out) {
  HelpFileWriter writer(run, out);
  run.source->Reset();
  run.source->Seek(0);
  run.compiling = true;
  for (size_t i = 0; i < run.objects.Count(); ++i) {
    const HelpObject& object = run.objects.At(i);
    if (object.kind != kTopic && object.kind != kNote) continue;
    std::string& body = writer.BeginRecord();
    size_t start = body.size();
    body += static_cast<char>(object.kind);
    AppendWord(body, static_cast<uint16_t>(object.id));
    AppendWord(body, 0);  // the body length, patched below
    if (object.kind == kTopic)
      CompileTopic(run, object, body);
    else
      CompileNote(run, object, body);
    PutWord(reinterpret_cast<unsigned char*>(&body[start + 3]),
            static_cast<uint16_t>(body.size() - start - kRecordHeaderSize));
    writer.EndRecord();
  }
  run.compiling = false;
  writer.Finish();
}
