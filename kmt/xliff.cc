// Message sources as XLIFF 1.2 files for translation platforms, and back.
// A trans-unit a message of the original, in its order: id and resname the
// name or number, source its text, target the translation's (none when the
// translation lacks it; state "final" with an empty target when it is
// empty on purpose), the comments above it as a note. XML holds no control
// characters but tab, line feed and carriage return: each other one is a
// <ph ctype="x-kmt-control"> holding its "^" form ("^[" for ESC). The file
// is UTF-8 when every text is, else ISO-8859-1, so that every byte stays as
// it is. Reading uses expat.
#include <sstream>

#include "common/codepage.h"
#include "common/exit_code.h"
#include "common/stream.h"
#include "kmt/kmt.h"
#include "kmt/kmt_util.h"
#include "langc/message_defs.h"

namespace kmt {
namespace {

// Text as XML character data, control bytes as placeholders.
std::string XmlText(std::string_view bytes, int& placeholders) {
  std::string out;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out += "<ph id=\"" + std::to_string(++placeholders) + "\" ctype=\"x-kmt-control\">^";
          char caret = static_cast<char>(b + 64);
          out += caret == '<'   ? std::string("&lt;")
                 : caret == '&' ? std::string("&amp;")
                                : std::string(1, caret);
          out += "</ph>";
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace

int XliffExport(const std::string& referenceFile, const std::string& translationFile,
                const std::string& outPath, std::ostream& out, std::ostream& err) {
  MessageDefinitions reference, translation;
  bool utf8 = true, translated = !translationFile.empty();
  if (!ReadTranslationPair(referenceFile, translationFile, reference, translation, utf8, err))
    return kExitFailure;
  std::ostringstream x;
  int none = 0;
  x << "<?xml version=\"1.0\" encoding=\"" << (utf8 ? "UTF-8" : "ISO-8859-1") << "\"?>\n"
    << "<xliff version=\"1.2\" xmlns=\"urn:oasis:names:tc:xliff:document:1.2\">\n"
    << "  <file original=\"" << XmlText(referenceFile, none)
    << "\" source-language=\"x-original\" datatype=\"plaintext\">\n"
    << "    <body>\n";
  size_t at = 0;
  for (const MessageDefinition& d : reference.All()) {
    std::string name = d.name.empty() ? std::to_string(d.number) : std::string(d.name);
    int placeholders = 0;
    const MessageDefinition* t = translation.Find(d.key, at++);
    bool has = t != nullptr;
    // The key is the unit's id too: tools that key units by id keep it.
    x << "      <trans-unit id=\"" << XmlText(name, none) << "\" resname=\"" << XmlText(name, none)
      << "\"" << (has ? " approved=\"yes\"" : "") << ">\n"
      << "        <source>" << XmlText(d.text, placeholders) << "</source>\n";
    if (has) {
      placeholders = 0;
      x << "        <target state=\"" << (t->text.empty() ? "final" : "translated") << "\">"
        << XmlText(t->text, placeholders) << "</target>\n";
    }
    std::string comments;
    for (std::string_view c : d.comments)
      comments += (comments.empty() ? "" : "&#10;") + XmlText(c, none);
    if (!comments.empty()) x << "        <note from=\"developer\">" << comments << "</note>\n";
    x << "        <context-group purpose=\"location\"><context context-type=\"linenumber\">"
      << d.line << "</context></context-group>\n"
      << "      </trans-unit>\n";
  }
  x << "    </body>\n  </file>\n</xliff>\n";
  WarnLeftOut(referenceFile, translationFile, reference, translation, err);
  if (outPath.empty() || outPath == "-") {
    out << x.str();
    return kExitSuccess;
  }
  std::vector<std::string> inputs = {referenceFile};
  if (translated) inputs.push_back(translationFile);
  return WriteOutput(outPath, x.str(), inputs, err) ? kExitSuccess : kExitFailure;
}

}  // namespace kmt
