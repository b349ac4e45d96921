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
#include "common/little_endian.h"
#include "helpc/help_compiler.h"

namespace {

constexpr size_t kFlushAt = 1 << 16;

void WriteRecordIndex() {
  HelpCompiler& run = Run();
  std::string index;
  index.reserve(run.recordOffsets.size() * 4);
  for (uint32_t offset : run.recordOffsets) AppendLong(index, offset);
  WriteHelpBytes(run.pendingStart, index);
}

}  // namespace

void WriteHelpBytes(uint32_t at, std::string_view bytes) {
  ScrambledStream& out = *Run().helpOut;
  out.Seek(static_cast<int32_t>(at));
  WriteBytes(out, bytes.data(), bytes.size());
  if (out.status != kStOk) CompileError("Cannot write output");
}

void FlushHelpOut() {
  HelpCompiler& run = Run();
  std::string bytes;
  bytes.swap(run.pending);
  uint32_t at = run.pendingStart;
  run.pendingStart += static_cast<uint32_t>(bytes.size());
  if (!bytes.empty()) WriteHelpBytes(at, bytes);
}

void CompileHelpFile() {
  HelpCompiler& run = Run();
  run.source->Reset();
  run.source->Seek(0);
  run.pendingStart = kHelpHeaderSize;
  run.compiling = true;
  for (size_t i = 0; i < run.objects.Count(); ++i) {
    const HelpObject& object = run.objects.At(i);
    if (object.kind != kTopic && object.kind != kNote) continue;
    std::string& out = run.pending;
    size_t start = out.size();
    run.recordOffsets.push_back(run.pendingStart + static_cast<uint32_t>(start));
    out += static_cast<char>(object.kind);
    AppendWord(out, static_cast<uint16_t>(object.id));
    AppendWord(out, 0);  // the body length, patched below
    if (object.kind == kTopic)
      CompileTopic(object, out);
    else
      CompileNote(object, out);
    PutWord(reinterpret_cast<unsigned char*>(&out[start + 3]),
            static_cast<uint16_t>(out.size() - start - kRecordHeaderSize));
    if (out.size() >= kFlushAt) FlushHelpOut();
  }
  FlushHelpOut();
  run.compiling = false;
  std::string header(kHelpSignature, 4);
  AppendLong(header, run.pendingStart);  // the index follows the last record
  WriteHelpBytes(0, header);
  WriteRecordIndex();
}
