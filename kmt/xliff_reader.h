// XLIFF 1.2 files read back (expat; a build without it says it cannot):
// each trans-unit as an entry, resname its key, source and target its texts
// (placeholders of control bytes back to the bytes, and the bytes of an
// ISO-8859-1 file as they were), a target missing or of state "new" or
// "needs-translation" untranslated, "needs-review-..." fuzzy, an empty target
// of state "final" empty on purpose.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "kmt/kmt_util.h"

namespace kmt {

bool ReadXliff(const std::string& path, const std::string& text,
               std::vector<TranslationEntry>& entries, std::ostream& err);

}  // namespace kmt
