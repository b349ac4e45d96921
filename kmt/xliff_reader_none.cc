// A kmt built without expat reads no XLIFF file, and says so.
#include "kmt/xliff_reader.h"

namespace kmt {

bool ReadXliff(const std::string& path, const std::string&, std::vector<TranslationEntry>&,
               std::ostream& err) {
  err << "kmt: " << Shown(path) << ": this kmt was built without expat, which reads XLIFF\n";
  return false;
}

}  // namespace kmt
