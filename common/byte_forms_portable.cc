// Processors without the vector forms: the plain loops do it all.
#include <string_view>

#include "common/byte_forms.h"
#include "common/str_util.h"
#include "common/tool_util.h"

// Zero bytes passed and high left untouched, so the caller's byte loop starts at p itself.
size_t PassOverOthers(const char*, size_t, char, char, char, unsigned&) { return 0; }

size_t TurnBytes(uint8_t*, size_t, int, uint8_t) { return 0; }

ClassifyBlocks VectorClassifier(ByteSearch) { return nullptr; }

bool VectorFormAvailable(ByteSearch) { return false; }

size_t FindByteWithRoom(const char* s, size_t n, char c) { return std::string_view(s, n).find(c); }

// The loop runs on past a character that does not fit, so upper is filled for all n; an empty name
// gives true.
bool UpperNameWithRoom(const char* name, size_t n, char* upper) {
  bool letters = true;
  for (size_t i = 0; i < n; ++i) {
    letters &= IsIdentifierChar(name[i]);
    upper[i] = UpperChar(name[i]);
  }
  return letters;
}
