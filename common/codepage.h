// Text in a DOS code page and in UTF-8. The compilers take a UTF-8 source
// in the code page the application shows (--codepage), and kmt's
// decompiler gives the source back in UTF-8. Bytes below 80 hex are the
// same in both; the upper half is each page's own (codepage_tables.h, from
// the C library's iconv).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/codepage_tables.h"

// The table of a code page, or nullptr for one the kit does not have.
const CodePageTable* FindCodePage(int number);
// The numbers the kit has, for messages ("437, 850, ...").
std::string CodePageList();

// Where a conversion to the code page stopped: the line and column
// (characters, from 1) of the first character that is not valid UTF-8 or
// that the page lacks, and that character (0 for bytes that are not UTF-8).
struct CodePageFault {
  uint32_t line = 0, column = 0;
  char32_t character = 0;
};

// The UTF-8 text in the page's bytes; false, with the first fault, when a
// character cannot be.
bool Utf8ToCodePage(std::string_view utf8, const CodePageTable& page, std::string& out,
                    CodePageFault& fault);

// The page's bytes as UTF-8; a byte the page has no character for becomes
// U+FFFD.
std::string CodePageToUtf8(std::string_view bytes, const CodePageTable& page);

// True when the bytes are valid UTF-8 (no overlong form, no surrogate).
bool IsUtf8(std::string_view bytes);

// "U+00E9 'é'" for a message.
std::string DescribeCharacter(char32_t c);
