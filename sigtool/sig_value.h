// The signature tool: turns up to four typed characters into the 32-bit
// little-endian value they form and prints it as eight hex digits. An
// asterisk stands for the end-of-file character 1A hex, which the file
// signatures of the kit end with and which cannot be typed at a prompt.
#pragma once

#include <string_view>

#include "common/short_string.h"

// Replaces every character of text found in from by the character at the
// same position in to (the first occurrence in from counts).
void TranslateChars(String255& text, std::string_view from, std::string_view to);

uint32_t SignatureValue(std::string_view typed);

// The program: prompt, one line of standard input, the value. Exit code 0.
void SighexMain();
