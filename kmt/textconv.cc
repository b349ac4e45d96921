// The text of a file for a line diff of two versions (git's textconv): the
// best text kmt can give, always, so that a diff of many files never stops
// at one. Help and language files as their decompiled sources (names made up
// where no unit is at hand), archives and containers as their long listing,
// pictures as their description and a check of their pixels, anything else
// as its description. LF line ends; no line names the file, which a diff
// tool hands over under a temporary name.
#include <sstream>

#include "common/fmt_util.h"
#include "common/mem_util.h"
#include "imgconv/vif_format.h"
#include "kmt/kmt.h"
#include "kmt/kmt_util.h"

namespace kmt {
namespace {

// The text with CR LF and CR line ends as LF, and the first line dropped
// when dropFirst (a decompiled source's, which names the file).
std::string AsLines(const std::string& text, bool dropFirst) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  if (dropFirst) {
    size_t end = text.find_first_of("\r\n");
    i = end == std::string::npos ? text.size() : end + 1;
    if (end != std::string::npos && text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
  for (; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

// info's line without the file's name in front.
std::string Description(const std::string& path) {
  std::ostringstream line, quiet;
  Info({path}, line, quiet, false);
  std::string text = line.str();
  std::string prefix = Shown(path) + ": ";
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  if (text.empty()) text = "a file kmt cannot read\n";
  return text;
}

}  // namespace

int Textconv(const std::string& file, std::ostream& out) {
  std::string description = Description(file);
  bool ok = false;
  std::string bytes = ReadFileBytes(file, ok);
  std::ostringstream text, quiet;
  if (ok && HasHelpSignature(bytes) &&
      (DecompileHelp(file, "", text, quiet), !text.str().empty())) {
    out << AsLines(text.str(), true);
  } else if (ok && description.starts_with("language file") &&
             (DecompileLanguage(file, "", text, quiet), !text.str().empty())) {
    out << AsLines(text.str(), true);
  } else if (ok && (description.starts_with("VFS archive") ||
                    description.starts_with("resource container"))) {
    List(file, true, text, quiet);
    out << description << AsLines(text.str(), false);
  } else if (VifHead head; ok && head.Decode(bytes)) {
    size_t at = head.version == "2.0" ? kVifPlanesAt : kVifHeadSize;
    std::string_view pixels = std::string_view(bytes).substr(std::min(at, bytes.size()));
    out << description << "pixels: " << pixels.size() << " bytes, CRC-32 "
        << HexLong(Crc32Buffer(pixels.data(), pixels.size(), kCrc32Start)).view() << "\n";
  } else {
    out << description;
  }
  return 0;
}

}  // namespace kmt
