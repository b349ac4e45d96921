// The scan: reads the help source line by line, checks the block structure
// of the dot commands and builds the object table with every object's name
// and identifier. It writes nothing.
#include <algorithm>
#include <cstdlib>
#include <future>
#include <new>
#include <string>
#include <vector>

#include "common/str_util.h"
#include "common/tool_util.h"
#include "helpc/help_compiler.h"

namespace {

void MarkIdInUse(HelpCompiler& run, int16_t id) { run.idsInUse.set(static_cast<uint16_t>(id)); }

bool IdInUse(const HelpCompiler& run, int16_t id) {
  return run.idsInUse.test(static_cast<uint16_t>(id));
}

int16_t AutomaticId(HelpCompiler& run, ObjectKind kind) {
  if (kind == kTopic) {
    while (IdInUse(run, static_cast<int16_t>(run.nextTopicId))) ++run.nextTopicId;
    return static_cast<int16_t>(run.nextTopicId);
  }
  while (IdInUse(run, static_cast<int16_t>(run.nextNoteId))) --run.nextNoteId;
  return static_cast<int16_t>(run.nextNoteId);
}

}  // namespace

std::string_view WithoutBlanks(std::string_view s) {
  size_t end = s.size();
  while (end > 0 && s[end - 1] == ' ') --end;
  size_t start = 0;
  while (start < end && s[start] == ' ') ++start;
  return s.substr(start, end - start);
}

void TrimBlanks(String255& s) { s = WithoutBlanks(s); }

String255 CommandWord(std::string_view line) {
  if (line.empty() || line[0] != '.') return {};
  return UpperCase(line.substr(1, line.find(' ') - 1));
}

namespace {

bool ParseObjectName(std::string_view line, String255& name) {
  size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return false;
  size_t equals = std::min(line.find('='), line.size());
  if (equals < blank + 1) return false;
  name = line.substr(blank + 1, equals - blank - 1);
  TrimBlanks(name);
  if (name.empty()) return false;
  UpperCaseInPlace(name);
  return true;
}

int16_t AssignId(HelpCompiler& run, const HelpObject& object, std::string_view line) {
  size_t equals = line.find('=');
  if (equals != std::string_view::npos) {
    String255 value = line.substr(equals + 1);
    TrimBlanks(value);
    return static_cast<int16_t>(StrToInt(value));
  }
  return AutomaticId(run, object.kind);
}

int16_t LookupResourceId(const HelpCompiler& run, const String255* name) {
  if (!run.resourceIndex || !name) return -1;
  ResourceEntry key;
  key.name = *name;
  const ResourceEntry* entry = run.resourceIndex->FindResource(key, kByName);
  return entry ? entry->id : -1;
}

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

const char* KindName(ObjectKind kind);

// Why an object has no identifier, for standard error.
std::string WhyUnidentified(const HelpCompiler& run, const HelpObject& object, bool named,
                            const String255& name) {
  std::string what = KindName(object.kind);
  if (!named) return what + " without a name: nothing to look up";
  what += " \"" + std::string(name.view()) + "\"";
  if (object.kind < kImage) return what + ": its identifier is -1, which names no object";
  if (!run.resourceIndex)
    return what + ": no resource container gives its identifier (/a:CONTAINER)";
  return what + " is not in the container " + run.resourceIndexName;
}

const char* KindName(ObjectKind kind) {
  switch (kind) {
    case kTopic:
      return "topic";
    case kNote:
      return "note";
    case kImage:
      return "image";
    case kSound:
      return "sound";
    default:
      return "font";
  }
}

// One name for two kinds of object: links find the first.
void WarnTwoKinds(const HelpCompiler& run, const HelpObject& first, const HelpObject& again) {
  if (first.kind == again.kind) return;
  std::string text = "\"";
  text.append(again.name).append("\" is also a ").append(KindName(first.kind));
  text.append(" (line ").append(std::to_string(first.line)).append("); links take the ");
  text.append(KindName(first.kind));
  ReportWarning(run.sourcePath, again.line, text);
}

// A name given to two objects of one kind, or an identifier given to two
// records or two resources of one kind: links and the help reader find the
// first, and the unit would hold a constant twice.
void WarnDefinedAgain(const HelpCompiler& run, const HelpObject& first, const HelpObject& again) {
  ReportWarning(run.sourcePath, again.line,
                std::string(KindName(again.kind)) + " \"" + again.name +
                    "\" defined again (first on line " + std::to_string(first.line) +
                    "); links take the first");
}

void WarnIdAgain(const HelpCompiler& run, const HelpObject& first, const HelpObject& again) {
  ReportWarning(run.sourcePath, again.line,
                "identifier " + std::to_string(again.id) + " of " + KindName(again.kind) + " \"" +
                    again.name + "\" given twice (first on line " + std::to_string(first.line) +
                    ", " + KindName(first.kind) + " \"" + first.name + "\")");
}

// Topics and notes share the help file's records; each kind of resource
// has identifiers of its own.
uint32_t IdKey(const HelpObject& object) {
  uint32_t space = object.kind <= kNote ? 0 : object.kind;
  return space << 16 | static_cast<uint16_t>(object.id);
}

// The object that gave each identifier first: a flat table over every
// IdKey, zero where none did yet. It is taken zeroed from the allocator, so
// only the pages of the identifiers in use are ever touched.
class FirstById {
 public:
  static constexpr size_t kKeys = size_t{kFont + 1} << 16;
  FirstById() : first_(static_cast<uint32_t*>(std::calloc(kKeys, sizeof(uint32_t)))) {
    if (!first_) throw std::bad_alloc();
  }
  ~FirstById() { std::free(first_); }
  FirstById(const FirstById&) = delete;
  FirstById& operator=(const FirstById&) = delete;
  // The index of the first object with key; index itself when it is new.
  size_t Add(uint32_t key, size_t index) {
    uint32_t& slot = first_[key];
    if (slot == 0) slot = static_cast<uint32_t>(index) + 1;
    return slot - 1;
  }

 private:
  uint32_t* first_;
};

// The scan's state from line to line.
struct ScanState {
  bool blockOpen = false;
  FirstById firstById;
};

// A line that begins with a dot: a definition, a block's end or a title;
// next is where the line after it begins.
void ScanDotLine(HelpCompiler& run, ScanState& state, std::string_view line, uint32_t lineNo,
                 int32_t next) {
  String255 word = CommandWord(line);
  if (word == "END") {
    if (!state.blockOpen) LineError(run, "Unexpected \".END\"", lineNo);
    state.blockOpen = false;
    run.objects.At(run.objects.Count() - 1).endPos = next;  // the open block's
    return;
  }
  if (word == "TITLE") {
    if (!state.blockOpen) LineError(run, "Illegal use of dot command", lineNo);
    return;
  }
  auto object = std::make_unique<HelpObject>();
  if (word == "IMAGE" || word == "SOUND" || word == "FONT") {
    if (state.blockOpen) LineError(run, "Cannot define a variable in a block", lineNo);
    object->kind = word == "IMAGE" ? kImage : word == "SOUND" ? kSound : kFont;
  } else if (word == "NOTE" || word == "TOPIC") {
    if (state.blockOpen) LineError(run, "\".END\" expected", lineNo);
    object->kind = word == "NOTE" ? kNote : kTopic;
    state.blockOpen = true;
    object->bodyPos = next;
  } else {
    LineError(run, "Unknown dot command", lineNo,
              "unknown dot command \"." + std::string(word.view()) + "\"");
  }
  String255 name;
  bool named = ParseObjectName(line, name);
  bool resource = object->kind >= kImage;
  object->id =
      resource ? LookupResourceId(run, named ? &name : nullptr) : AssignId(run, *object, line);
  if (object->id == -1)
    LineError(run, "Failed to identify the object", lineNo,
              WhyUnidentified(run, *object, named, name));
  if (!named) LineError(run, "Variable name missing", lineNo);
  if (run.objects.Full()) LineError(run, "Too many objects", lineNo);
  object->name = name.str();
  object->line = lineNo;
  MarkIdInUse(run, object->id);
  auto count = static_cast<uint32_t>(run.objects.Count());
  uint32_t first = run.firstByName.Add(name.view(), count);
  if (first != count) {
    const HelpObject& earlier = run.objects.At(first);
    if (earlier.kind == object->kind)
      WarnDefinedAgain(run, earlier, *object);
    else
      WarnTwoKinds(run, earlier, *object);
  }
  if (size_t sameId = state.firstById.Add(IdKey(*object), count); sameId != count)
    WarnIdAgain(run, run.objects.At(sameId), *object);
  run.linkTargets.push_back({object->kind, object->id});
  run.objects.Append(std::move(object));
}

// The lines of source from where it stands, a line's beginning, to end:
// each that begins with a dot to dot (the line, its number counted from
// there, where the line after it begins), and the first that holds UTF-8
// to utf8, when lookForUtf8; how many lines there were.
template <typename Dot, typename Utf8>
uint32_t ScanLines(BufStream& source, int32_t end, bool lookForUtf8, Dot&& dot, Utf8&& utf8) {
  uint32_t lineNo = 0;
  String255 spill;  // a line that crosses the buffer's end
  while (source.status == kStOk && source.GetPos() < end) {
    lineNo += static_cast<uint32_t>(SkipOtherLines(source, '.', lookForUtf8));
    if (source.GetPos() >= end) break;  // those were the last lines
    bool high = false;
    std::string_view line =
        ReadLineView(source, spill, {}, nullptr, &high);  // holds until the next read
    ++lineNo;
    if (lookForUtf8 && high && HoldsUtf8(line)) {
      lookForUtf8 = false;
      utf8(lineNo);
    }
    // A last line without a line end leaves the stream at the end of its
    // data (its status set, as at every end of input): the line after it
    // begins at end.
    if (!line.empty() && line[0] == '.')
      dot(line, lineNo, source.status == kStOk ? source.GetPos() : end);
  }
  return lineNo;
}

// The source in parts of about kScanPart bytes, each beginning a line,
// scanned side by side where the run has threads; their dot lines are then
// taken in order, as a scan from end to end takes them.
constexpr int32_t kScanPart = 512 * 1024;

struct ScanPart {
  struct DotLine {
    uint32_t line;  // counted from the part's beginning
    int32_t next;
    std::string text;
  };
  int32_t from = 0, to = 0;
  BufStream held{BufStream::HeldBytes{}};
  uint32_t lines = 0;
  uint32_t utf8Line = 0;  // the first line holding UTF-8; 0: none
  bool cut = false;       // the file held fewer bytes than the part
  std::vector<DotLine> dots;
  std::future<void> scanned;

  void Scan(const HelpCompiler& run, bool lookForUtf8) {
    HoldPart(*run.source, from, to, held);
    cut = held.GetSize() < to;
    dots.clear();
    utf8Line = 0;
    lines = ScanLines(
        held, held.GetSize(), lookForUtf8,
        [this](std::string_view line, uint32_t lineNo, int32_t next) {
          dots.push_back({lineNo, next, std::string(line)});
        },
        [this](uint32_t lineNo) { utf8Line = lineNo; });
  }
};

// Where the part that begins at from ends: at a line's beginning past
// kScanPart, -1 when no line ends within kScanPart * 4.
int32_t PartEnd(HelpCompiler& run, int32_t from) {
  int32_t past = std::min(from + kScanPart, run.sourceSize);
  return static_cast<int32_t>(
      LineStartFrom(*run.source, run.sourceSize, past, int64_t{past} + 4 * kScanPart));
}

}  // namespace

void ScanObjects(HelpCompiler& run) {
  TextFileStream& source = *run.source;
  source.Seek(0);
  // Looked at where it stands, so that a scan in parts reads no buffer of
  // the stream's; the mark says what the UTF-8 warning would.
  char head[3];
  size_t got = 0;
  source.ReadAt(0, head, sizeof head, &got);
  bool marked = std::string_view(head, got) == kUtf8Mark;
  if (marked)
    ReportWarning(run.sourcePath, 1,
                  "UTF-8 byte-order mark: its three bytes are read as text of the first line");
  ScanState state;
  auto utf8 = [&run](uint32_t lineNo) { ReportWarning(run.sourcePath, lineNo, kUtf8Warning); };
  int32_t handed = 0;                                    // where the scan in parts stopped
  bool lookForUtf8 = !marked && run.step.codepage == 0;  // a converted source was UTF-8
  uint32_t lineBase = 0;                                 // the lines of the parts before
  if (run.jobs > 1 && run.sourceSize >= 2 * kScanPart) {
    std::vector<ScanPart> parts(2 * run.jobs + 2);  // part k is scanned in parts[k % size]
    host::Workers workers(run.jobs);                // after the parts: its threads end first
    bool partsEnd = false;  // no part follows: a line runs on past kScanPart * 4
    size_t next = 0;
    for (size_t done = 0; done < next || (handed < run.sourceSize && !partsEnd); ++done) {
      for (; handed < run.sourceSize && !partsEnd && next - done < parts.size(); ++next) {
        int32_t to = PartEnd(run, handed);
        if (to < 0) {
          partsEnd = true;
          break;
        }
        ScanPart& part = parts[next % parts.size()];
        part.from = handed;
        part.to = handed = to;
        part.scanned = workers.Run([&run, &part, marked] { part.Scan(run, !marked); });
      }
      if (done == next) break;
      ScanPart& part = parts[done % parts.size()];
      part.scanned.get();
      if (part.held.ReadFailed()) SourceReadError(run);
      uint32_t utf8Line =
          lookForUtf8 ? part.utf8Line : 0;  // the file's first, when none came before
      for (const ScanPart::DotLine& dot : part.dots) {
        if (utf8Line && utf8Line <= dot.line) {
          utf8(lineBase + utf8Line);
          utf8Line = 0;
        }
        ScanDotLine(run, state, dot.text, lineBase + dot.line, dot.next);
      }
      if (utf8Line) utf8(lineBase + utf8Line);
      if (part.utf8Line) lookForUtf8 = false;
      lineBase += part.lines;
      if (part.cut) {  // the file came up short: the source ends there
        handed = run.sourceSize;
        break;
      }
    }
  }
  // The source, or the rest of it from a line that runs on past the parts,
  // read as the run's stream reads it.
  if (handed < run.sourceSize) {
    source.Seek(handed);
    ScanLines(
        source, run.sourceSize, lookForUtf8,
        [&](std::string_view line, uint32_t lineNo, int32_t next) {
          ScanDotLine(run, state, line, lineBase + lineNo, next);
        },
        [&](uint32_t lineNo) { utf8(lineBase + lineNo); });
  }
  source.Reset();
}
