// Compiles the bodies of topics and notes from the source lines between the
// defining line and its ".END".
//
// Topic lines: an empty line is the paragraph byte 0A; a line of blanks or
// one that begins with a blank is preformatted (1B, the characters, 0D);
// any other line is its characters and one blank. Trailing blanks go first.
// A hyperlink {text:target}, {target} or {} is replaced by 00, the target's
// kind, its identifier (low byte first), the shown text's length and the
// shown text. Note lines are trimmed and end with one blank; a note begins
// with its title as a length byte and characters.
#include <algorithm>
#include <string>

#include "common/str_util.h"
#include "helpc/help_compiler.h"

namespace {

[[noreturn]] void Fault(const BodySource& from, std::string_view message) {
  throw BodyFault{std::string(message), from.line};
}

bool SourceEnded(const BodySource& from) {
  return from.source.status != kStOk || from.source.GetPos() >= from.end;
}

// The next source line, a view that holds until the next read; spill keeps
// a line that crosses the buffer's end.
std::string_view ReadSourceLine(BodySource& from, String255& spill) {
  ++from.line;
  return ReadLineView(from.source, spill);
}

// CommandWord (line) == "END", without building the word.
bool IsEnd(std::string_view line) {
  if (line.size() < 4 || line[0] != '.') return false;
  if (line.size() > 4 && line[4] != ' ') return false;
  return UpperChar(line[1]) == 'E' && UpperChar(line[2]) == 'N' && UpperChar(line[3]) == 'D';
}

void AppendShortString(std::string& body, std::string_view s) {
  body += static_cast<char>(s.size());
  body.append(s);
}

void CheckLength(const BodySource& from, const std::string& body, size_t bodyStart,
                 const HelpObject& object) {
  if (body.size() - bodyStart > kMaxBodyLength)
    Fault(from, "Body too long: " + String255(object.name));
}

// The first object of the name, without regard to case. Names are at most
// 255 characters (a source line); the upper-cased copy is made in place.
const HelpCompiler::LinkTarget* FindObject(const HelpCompiler& run, std::string_view name) {
  char upper[255] = {};
  size_t n = std::min(name.size(), sizeof upper);
  for (size_t i = 0; i < n; ++i) upper[i] = UpperChar(name[i]);
  uint32_t first = run.firstByName.Find(std::string_view(upper, n));
  return first == NameTable::kNone ? nullptr : &run.linkTargets[first];
}

// The link's bytes: its head naming the object, then the shown text (a
// part of a source line, so never more than 255 bytes).
std::string LinkBytes(const HelpCompiler::LinkTarget& object, std::string_view shown) {
  LinkHead head{object.kind, object.id, static_cast<uint8_t>(shown.size())};
  std::string link(kLinkHeadSize, '\0');
  head.Encode(reinterpret_cast<unsigned char*>(link.data()));
  return link.append(shown);
}

std::string EncodeLink(const BodySource& from, std::string_view inner) {
  if (inner.empty()) return {};
  size_t colon = inner.find(':');
  if (colon == std::string_view::npos) {
    String255 target = inner;
    const HelpCompiler::LinkTarget* object = FindObject(from.run, target);
    if (!object) Fault(from, "{" + target + "}:Single hyperlink not found");
    bool shown = object->kind == kTopic || object->kind == kNote;
    return LinkBytes(*object, shown ? target.view() : std::string_view());
  }
  std::string_view target = inner.substr(colon + 1);
  const HelpCompiler::LinkTarget* object = FindObject(from.run, target);
  if (!object) Fault(from, "{" + UpperCase(target) + "}:Hyperlink not found in topic");
  return LinkBytes(*object, inner.substr(0, colon));
}

// brace is false only when the line holds no 7B.
void CompileLine(const BodySource& from, std::string_view source, bool brace, std::string& body) {
  if (source.empty()) {
    body += kParagraph;
    return;
  }
  size_t end = source.size();
  while (end > 0 && source[end - 1] == ' ') --end;
  bool onlyBlanks = end == 0;
  source = source.substr(0, end);
  if ((!brace || source.find('{') == std::string_view::npos) && source.size() < 254) {
    // No link and room for both marks: the bytes go out as they stand.
    bool preformatted = onlyBlanks || source[0] == ' ';
    if (preformatted) body += kPreformatStart;
    body.append(source);
    body += preformatted ? kPreformatEnd : ' ';
    return;
  }
  String255 line = source;
  // The search for the next link goes on behind the bytes just inserted, so
  // an inserted byte 7B is never taken for a brace.
  size_t after = 0;
  for (size_t open; (open = line.find('{', after)) != std::string_view::npos;) {
    size_t close = line.find('}', open + 1);
    if (close == std::string_view::npos) Fault(from, "} missing");
    std::string link = EncodeLink(from, line.substr(open + 1, close - open - 1));
    line.Erase(open, close - open + 1);
    line.Insert(open, link);
    after = open + link.size();
  }
  if ((!line.empty() && line[0] == ' ') || onlyBlanks) {
    line.Insert(0, std::string_view(&kPreformatStart, 1));
    line += kPreformatEnd;
  } else {
    line += ' ';
  }
  body.append(line.view());
}

// Goes to the line after the object's definition and reads it.
std::string_view BeginBody(BodySource& from, const HelpObject& object, String255& spill) {
  from.source.Seek(object.bodyPos);
  from.line = object.line;
  return ReadSourceLine(from, spill);
}

// The lines that follow, up to the one that ends the body, go to compile
// one by one as long as they are whole in the buffer, without the line
// reader; it takes the line where they stop.
template <typename Compile>
void CompileBufferedLines(BodySource& from, Compile&& compile) {
  BufStream& source = from.source;
  if (source.status != kStOk) return;
  auto most = static_cast<size_t>(std::max<int32_t>(0, from.end - source.GetPos()));
  WalkLines(source, most, [&](const WalkedLine& line) {
    if (IsEnd(line.text)) return false;
    ++from.line;
    compile(line.text, line.Brace());
    return true;
  });
}

}  // namespace

void CompileTopic(BodySource& from, const HelpObject& topic, std::string& body) {
  size_t bodyStart = body.size();
  String255 spill;
  auto compile = [&](std::string_view line, bool brace) {
    CompileLine(from, line, brace, body);
    CheckLength(from, body, bodyStart, topic);
  };
  std::string_view line = BeginBody(from, topic, spill);
  while (!IsEnd(line) && !SourceEnded(from)) {
    compile(line, true);
    CompileBufferedLines(from, compile);
    line = ReadSourceLine(from, spill);
  }
  if (!IsEnd(line)) Fault(from, "END missing at EOF");
}

void CompileNote(BodySource& from, const HelpObject& note, std::string& body) {
  size_t bodyStart = body.size();
  String255 spill;
  std::string_view line = BeginBody(from, note, spill);
  if (!line.empty() && line[0] == '.') {
    if (CommandWord(line) != "TITLE")
      Fault(from, "Invalid dot command in note " + String255(note.name));
    size_t blank = line.find(' ');
    AppendShortString(body, blank == std::string_view::npos ? line : line.substr(blank + 1));
    line = ReadSourceLine(from, spill);
  } else {
    AppendShortString(body, note.name);
  }
  // The line and one blank, as a short string holds them: a full line
  // takes no blank.
  auto compile = [&](std::string_view line, bool) {
    std::string_view text = WithoutBlanks(line);
    body.append(text);
    if (text.size() < String255::kLimit) body += ' ';
    CheckLength(from, body, bodyStart, note);
  };
  while (!IsEnd(line)) {
    if (SourceEnded(from)) Fault(from, "END missing at EOF");
    compile(line, true);
    CompileBufferedLines(from, compile);
    line = ReadSourceLine(from, spill);
  }
}
