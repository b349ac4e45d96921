// The rule every tool applies to a typed name before it adds a default
// extension. Header-only, so that the converter, which links none of the
// tool library, applies the same rule.
#pragma once

#include <string_view>

// A name has an extension when its file name, after the last '/' or '\',
// holds a dot; a dot in a directory on the way ("../a.b/help") does not
// count.
inline bool HasExtension(std::string_view name) {
  size_t sep = name.find_last_of("\\/");
  size_t fileStart = sep == std::string_view::npos ? 0 : sep + 1;
  return name.find('.', fileStart) != std::string_view::npos;
}
