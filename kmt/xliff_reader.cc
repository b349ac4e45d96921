/*
 * Turns the text of an XLIFF file into translation entries as expat walks through it. ReadXliff
 * hands the whole text to the parser in one call, and the callbacks pass each element and run of
 * characters to a single Reader, whose flags tell whether the parser stands in a unit, a text or a
 * placeholder. An entry is filled as its parts go by and appended when its trans-unit closes, so
 * entries keep the file's order. A syntax error further on returns false but leaves the entries
 * appended before it.
 */
#include "kmt/xliff_reader.h"

#include <expat.h>

#include <cstring>
#include <memory>

namespace kmt {
namespace {

// The elements are read by their local names (expat gives a namespaced
// name as "URI local").
std::string_view Local(const XML_Char* name) {
  std::string_view n(name);
  size_t space = n.rfind(' ');
  return space == std::string_view::npos ? n : n.substr(space + 1);
}

// Expat passes names and values in turn, ended by a null pointer, hence the step of two. A missing
// attribute gives the same empty string as an empty one.
std::string AttributeOf(const XML_Char** attributes, std::string_view name) {
  for (size_t i = 0; attributes[i]; i += 2)
    if (Local(attributes[i]) == name) return attributes[i + 1];
  return {};
}

struct Reader {
  XML_Parser parser;
  bool latin1 = false;
  std::vector<TranslationEntry>& entries;
  TranslationEntry unit;
  bool inUnit = false, target = false, control = false, sawRoot = false, rootOk = false;
  std::string state, controlText;
  std::string* text = nullptr;  // the source's or the target's, while inside one

  // UTF-8 from the parser back to the file's bytes: as it is for a UTF-8
  // file, a byte a character for an ISO-8859-1 one.
  std::string FileBytes(std::string_view utf8) const {
    if (!latin1) return std::string(utf8);
    std::string out;
    // Expat hands over UTF-8 whatever the file's encoding, and there the characters 80 to FF are
    // two bytes led by C2 or C3. C3 A9 gives (3 << 6) | 29 = E9, all in hex. A character above FF
    // has another lead byte and stays as UTF-8.
    for (size_t i = 0; i < utf8.size(); ++i) {
      auto c = static_cast<unsigned char>(utf8[i]);
      if (c >= 0xC2 && c <= 0xC3 && i + 1 < utf8.size())
        out +=
            static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
      else
        out += static_cast<char>(c);
    }
    return out;
  }

  void Start(std::string_view name, const XML_Char** attributes) {
    // The first element to start is the root; its name is judged here once and checked when
    // parsing is over.
    if (!sawRoot) {
      sawRoot = true;
      rootOk = name == "xliff";
    }
    if (name == "trans-unit") {
      unit = TranslationEntry{};
      unit.line = static_cast<int>(XML_GetCurrentLineNumber(parser));
      unit.context = FileBytes(AttributeOf(attributes, "resname"));
      unit.hasContext = !unit.context.empty();
      inUnit = true;
      target = false;
      state.clear();
    } else if (inUnit && name == "source") {
      text = &unit.id;
    } else if (inUnit && name == "target") {
      target = true;
      state = AttributeOf(attributes, "state");
      text = &unit.str;
    } else if (text && name == "ph" && AttributeOf(attributes, "ctype") == "x-kmt-control") {
      control = true;
      controlText.clear();
    }
  }

  void End(std::string_view name) {
    if (name == "ph" && control) {
      control = false;
      // "^[" gives 91 - 64 = 27, the ESC byte. A placeholder with any other shape of content adds
      // nothing to the text.
      if (text && controlText.size() == 2 && controlText[0] == '^')
        *text += static_cast<char>(static_cast<unsigned char>(controlText[1]) - 64);
    } else if (name == "source" || name == "target") {
      text = nullptr;
    } else if (name == "trans-unit" && inUnit) {
      inUnit = false;
      // The order matters: the text is cleared first, so that a "needs-translation" unit, which
      // also begins with "needs-", is empty by the fuzzy test and counts as untranslated, while
      // "needs-review-translation" with a text is fuzzy.
      if (!target || state == "new" || state == "needs-translation") unit.str.clear();
      unit.emptyOnPurpose = target && unit.str.empty() && state == "final";
      unit.fuzzy = !unit.str.empty() && state.starts_with("needs-");
      entries.push_back(std::move(unit));
    }
  }

  void Characters(std::string_view data) {
    // Expat may deliver one text in several pieces, so each is appended. Inside a placeholder they
    // gather in controlText, to be decoded whole when it ends.
    if (control)
      controlText += data;
    else if (text)
      *text += FileBytes(data);
  }
};

}  // namespace

bool ReadXliff(const std::string& path, const std::string& text,
               std::vector<TranslationEntry>& entries, std::ostream& err) {
  // Namespace processing on, and no external entity is ever read: expat
  // reads none unless a handler asks for them.
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> parser(
      XML_ParserCreateNS(nullptr, ' '), XML_ParserFree);
  Reader r{parser.get(), false, entries};
  // Only this exact spelling, the one XliffExport writes, beginning within the first 100 bytes
  // counts, so that the same words in a message further down do not switch the decoding.
  r.latin1 = text.find("encoding=\"ISO-8859-1\"") != std::string::npos &&
             text.find("encoding=\"ISO-8859-1\"") < 100;
  XML_SetUserData(parser.get(), &r);
  XML_SetElementHandler(
      parser.get(),
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        static_cast<Reader*>(data)->Start(Local(name), attributes);
      },
      [](void* data, const XML_Char* name) { static_cast<Reader*>(data)->End(Local(name)); });
  XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* s, int len) {
    static_cast<Reader*>(data)->Characters(std::string_view(s, static_cast<size_t>(len)));
  });
  // The final 1 marks this as the last piece, which makes expat report a document that breaks off
  // early as an error.
  if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_ERROR) {
    err << Shown(path) << ":" << XML_GetCurrentLineNumber(parser.get())
        << ": error: not a well-formed XML file ("
        << XML_ErrorString(XML_GetErrorCode(parser.get())) << ")\n";
    return false;
  }
  if (!r.rootOk) {
    err << Shown(path) << ": error: not an XLIFF file\n";
    return false;
  }
  return true;
}

}  // namespace kmt
