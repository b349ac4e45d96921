// The help file (help_format.h) as it is written. Every byte on disk passes through the scrambler,
// which takes each byte alone, so records are scrambled where they are compiled. The file is a
// staged output: an error inside a body leaves the old help file as it was.
//
// Bodies compile in units of whole topics and notes, each from a copy of its part of the source
// held in memory, so that they can compile on threads of their own (--jobs): each unit's thread
// reads its part and compiles it, and the run's own thread writes the compiled units in order.
// With one job the units compile on the run's thread, one after the other, to the same bytes. The
// header, zeros at first, is written last, and the record index follows the records.
#include <algorithm>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "helpc/help_compiler.h"
#include "host/host.h"

namespace {

// A unit takes objects until its part of the source is this large; an
// object whose body spans more than kMostHeld is a unit of its own and is
// compiled from the run's source stream, not held.
constexpr int32_t kUnitBytes = 256 * 1024;
constexpr int32_t kMostHeld = 1024 * 1024;

struct Unit {
  size_t first = 0, last = 0;  // its objects, [first, last)
  int32_t from = 0, to = 0;    // its part of the source
  bool streamed = false;       // compiled from the run's source, on the run's thread
};

// What a unit compiles with and into; kept from one unit to the next, so
// that its memory is used again.
struct Slot {
  const Unit* unit = nullptr;
  BufStream held{BufStream::HeldBytes{}};
  std::string records;             // scrambled, back to back
  std::vector<uint32_t> starts;    // where each record begins in records
  std::optional<BodyFault> fault;  // what stopped the compile; records holds all before it
  std::future<void> compiled;      // none for a streamed unit
};

bool HasBody(const HelpObject& object) { return object.kind == kTopic || object.kind == kNote; }

std::vector<Unit> PlanUnits(const HelpCompiler& run) {
  std::vector<Unit> units;
  for (size_t i = 0; i < run.objects.Count(); ++i) {
    const HelpObject& object = run.objects.At(i);
    if (!HasBody(object)) continue;
    int32_t to = object.endPos ? object.endPos : run.sourceSize;  // no ".END": to the end
    bool joins = !units.empty() && !units.back().streamed &&
                 units.back().to - units.back().from < kUnitBytes &&
                 to - units.back().from <= kMostHeld;
    if (!joins) {
      Unit unit;
      unit.first = i;
      unit.from = object.bodyPos;
      unit.streamed = to - object.bodyPos > kMostHeld;
      units.push_back(unit);
    }
    units.back().last = i + 1;
    units.back().to = std::max(units.back().to, to);
  }
  return units;
}

// The records of the slot's unit's topics and notes, each its head and
// body, compiled from source up to end; then scrambled.
void CompileUnit(const HelpCompiler& run, Slot& slot, BufStream& source, int32_t end) {
  const Unit& unit = *slot.unit;
  BodySource from{run, source, end};
  slot.records.clear();
  slot.starts.clear();
  slot.fault.reset();
  try {
    for (size_t i = unit.first; i < unit.last; ++i) {
      const HelpObject& object = run.objects.At(i);
      if (!HasBody(object)) continue;
      size_t start = slot.records.size();
      slot.starts.push_back(static_cast<uint32_t>(start));
      slot.records.append(kRecordHeaderSize, '\0');  // the head, once the length is known
      if (object.kind == kTopic)
        CompileTopic(from, object, slot.records);
      else
        CompileNote(from, object, slot.records);
      RecordHead head{object.kind, object.id,
                      static_cast<uint16_t>(slot.records.size() - start - kRecordHeaderSize)};
      head.Encode(reinterpret_cast<unsigned char*>(&slot.records[start]));
    }
  } catch (const BodyFault& fault) {
    slot.fault = fault;
  }
  ScrambleBytes(slot.records.data(), slot.records.size());
}

// The help file as it is written: the units' records in order, then the
// record index and the header.
class HelpFileWriter {
 public:
  HelpFileWriter(const HelpCompiler& run, ScrambledWriter& out) : run_(run), out_(out) {
    out_.Pending().assign(kHelpHeaderSize, '\0');  // filled in last
  }

  // A compiled unit's records; its error, if it had one, once the bytes
  // before it are written.
  void Add(const Slot& slot) {
    uint32_t at = out_.Offset();
    for (uint32_t start : slot.starts) offsets_.push_back(at + start);
    if (!out_.AppendScrambled(slot.records)) HelpWriteError(run_);
    if (slot.fault) BodyError(run_, *slot.fault);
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
  std::vector<Unit> units = PlanUnits(run);
  unsigned threads = run.jobs > 1 && units.size() > 1
                         ? static_cast<unsigned>(std::min<size_t>(run.jobs, units.size()))
                         : 0;
  // Units go round the slots in order: unit k compiles in slot k % slots.
  std::vector<Slot> slots(threads ? 2 * threads + 2 : 1);
  host::Workers workers(threads);  // after the slots: its threads end before they go
  size_t next = 0;                 // the next unit to hand over
  for (size_t done = 0; done < units.size(); ++done) {
    for (; next < units.size() && next - done < slots.size(); ++next) {
      // A streamed unit reads the run's source stream, compiled here in its
      // turn: none is read beside it.
      bool streamedNear = units[next].streamed || (next > 0 && units[next - 1].streamed);
      if (streamedNear && next != done) break;
      Slot& slot = slots[next % slots.size()];
      slot.unit = &units[next];
      if (slot.unit->streamed) continue;
      // The held bytes end the source for it (sooner when the file came up short).
      slot.compiled = workers.Run([&run, &slot] {
        HoldPart(*run.source, slot.unit->from, slot.unit->to, slot.held);
        CompileUnit(run, slot, slot.held, slot.held.GetSize());
      });
    }
    Slot& slot = slots[done % slots.size()];
    if (slot.unit->streamed)
      CompileUnit(run, slot, *run.source, run.sourceSize);
    else
      slot.compiled.get();
    if ((slot.unit->streamed ? run.source->ReadFailed() : slot.held.ReadFailed()))
      SourceReadError(run);
    writer.Add(slot);
  }
  writer.Finish();
}
