// The rules every tool applies to a typed name: before it adds a default
// extension, and when it makes a DOS name from it. Header-only, so that the
// converter, which links none of the tool library, applies the same rules.
#pragma once

#include <string>
#include <string_view>

// The 8 characters a DOS name part keeps.
constexpr size_t kDosNamePart = 8;

// A name has an extension when its file name, after the last '/' or '\',
// holds a dot; a dot in a directory on the way ("../a.b/help") does not
// count.
inline bool HasExtension(std::string_view name) {
  size_t sep = name.find_last_of("\\/");
  size_t fileStart = sep == std::string_view::npos ? 0 : sep + 1;
  return name.find('.', fileStart) != std::string_view::npos;
}

// The name part of a name: its file name up to the first dot.
inline std::string_view NamePart(std::string_view name) {
  size_t sep = name.find_last_of("\\/:");
  std::string_view file = sep == std::string_view::npos ? name : name.substr(sep + 1);
  return file.substr(0, file.find('.'));
}

// The one warning for a name a tool makes that keeps 8 characters of a
// longer name part ("output name \"startradar\" cut to 8 characters:
// \"startrad\""), what saying which name; empty when nothing is cut.
inline std::string NameCutWarning(std::string_view what, std::string_view part) {
  if (part.size() <= kDosNamePart) return {};
  return std::string(what) + " name \"" + std::string(part) + "\" cut to 8 characters: \"" +
         std::string(part.substr(0, kDosNamePart)) + "\"";
}
