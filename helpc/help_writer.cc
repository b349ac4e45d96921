// The help file (help_format.h) as it is written. Every byte on disk passes through the scrambler
// of ScrambledStream. Records are built in the scrambled writer's memory and handed to the file in
// large writes; a record's length is patched before it leaves memory. The header, zeros at first,
// is written last. The file is a staged output: an error inside a body leaves the old help file as
// it was.
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "helpc/help_compiler.h"
#include "host/host.h"

namespace {

// The help file as it is written: records go to the scrambled writer as they
// are compiled; the header and the record index follow once every record is
// there.
class HelpFileWriter {
 public:
  HelpFileWriter(const HelpCompiler& run, ScrambledWriter& out) : run_(run), out_(out) {
    out_.Pending().assign(kHelpHeaderSize, '\0');  // filled in last
  }

  // The buffer the next record is appended to, its offset noted first.
  std::string& BeginRecord() {
    offsets_.push_back(out_.Offset());
    return out_.Pending();
  }
  void EndRecord() {
    if (!out_.Appended()) HelpWriteError(run_);
  }

  void Finish() {
    uint32_t indexAt = out_.Offset();  // the index follows the last record
    std::string index;
    index.reserve(offsets_.size() * 4);
    for (uint32_t offset : offsets_) AppendLong(index, offset);
    out_.Pending() += index;
    std::string header(kHelpSignature, 4);
    AppendLong(header, indexAt);
    if (!out_.WriteAt(0, header)) HelpWriteError(run_);
  }

 private:
  const HelpCompiler& run_;
  ScrambledWriter& out_;
  std::vector<uint32_t> offsets_;  // of every record, in order
};

}  // namespace

void CompileHelpFile(HelpCompiler& run, ScrambledWriter& out) {
  HelpFileWriter writer(run, out);
  // The help file's pending bytes are written before any error or console
  // line: a write failure among them is what an unbuffered writer would
  // have met first, and is reported instead.
  host::BeforeSpeaking flushFirst([&run, &out] {
    if (!out.Failed() && !out.Flush()) HelpWriteError(run);
  });
  run.source->Reset();
  run.source->Seek(0);
  run.compiling = true;
  for (size_t i = 0; i < run.objects.Count(); ++i) {
    const HelpObject& object = run.objects.At(i);
    if (object.kind != kTopic && object.kind != kNote) continue;
    std::string& body = writer.BeginRecord();
    size_t start = body.size();
    body.append(kRecordHeaderSize, '\0');  // the head, once the length is known
    if (object.kind == kTopic)
      CompileTopic(run, object, body);
    else
      CompileNote(run, object, body);
    RecordHead head{object.kind, object.id,
                    static_cast<uint16_t>(body.size() - start - kRecordHeaderSize)};
    head.Encode(reinterpret_cast<unsigned char*>(&body[start]));
    writer.EndRecord();
  }
  run.compiling = false;
  writer.Finish();
}
