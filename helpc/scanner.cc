// The scan: reads the help source line by line, checks the block structure
// of the dot commands and builds the object table with every object's name
// and identifier. It writes nothing.
#include <cstdlib>
#include <new>
#include <string>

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

bool SourceEnded(const HelpCompiler& run) {
  return run.source->status != kStOk || run.source->GetPos() >= run.sourceSize;
}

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

}  // namespace

void ScanObjects(HelpCompiler& run) {
  TextFileStream& source = *run.source;
  source.Seek(0);
  bool blockOpen = false;
  bool utf8Noted = source.Ahead().starts_with(kUtf8Mark);  // the mark says it already
  FirstById firstById;
  uint32_t lineNo = 0;
  String255 spill;  // a line that crosses the buffer's end
  if (source.Ahead().starts_with(kUtf8Mark))
    ReportWarning(run.sourcePath, 1,
                  "UTF-8 byte-order mark: its three bytes are read as text of the first line");
  while (!SourceEnded(run)) {
    lineNo += static_cast<uint32_t>(SkipOtherLines(source, '.', !utf8Noted));
    bool high = false;
    std::string_view line =
        ReadLineView(source, spill, {}, nullptr, &high);  // holds until the next read
    ++lineNo;
    if (!utf8Noted && high && HoldsUtf8(line)) {
      utf8Noted = true;
      ReportWarning(run.sourcePath, lineNo, kUtf8Warning);
    }
    if (line.empty() || line[0] != '.') continue;
    String255 word = CommandWord(line);
    if (word == "END") {
      if (!blockOpen) LineError(run, "Unexpected \".END\"", lineNo);
      blockOpen = false;
      run.objects.At(run.objects.Count() - 1).endPos = source.GetPos();  // the open block's
      continue;
    }
    if (word == "TITLE") {
      if (!blockOpen) LineError(run, "Illegal use of dot command", lineNo);
      continue;
    }
    auto object = std::make_unique<HelpObject>();
    if (word == "IMAGE" || word == "SOUND" || word == "FONT") {
      if (blockOpen) LineError(run, "Cannot define a variable in a block", lineNo);
      object->kind = word == "IMAGE" ? kImage : word == "SOUND" ? kSound : kFont;
    } else if (word == "NOTE" || word == "TOPIC") {
      if (blockOpen) LineError(run, "\".END\" expected", lineNo);
      object->kind = word == "NOTE" ? kNote : kTopic;
      blockOpen = true;
      object->bodyPos = source.GetPos();
    } else {
      LineError(run, "Unknown dot command", lineNo);
    }
    String255 name;
    bool named = ParseObjectName(line, name);
    bool resource = object->kind >= kImage;
    object->id =
        resource ? LookupResourceId(run, named ? &name : nullptr) : AssignId(run, *object, line);
    if (object->id == -1) LineError(run, "Failed to identify the object", lineNo);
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
    if (size_t sameId = firstById.Add(IdKey(*object), count); sameId != count)
      WarnIdAgain(run, run.objects.At(sameId), *object);
    run.linkTargets.push_back({object->kind, object->id});
    run.objects.Append(std::move(object));
  }
  source.Reset();
}
