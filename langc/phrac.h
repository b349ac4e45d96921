// The language-file compiler: a text source of named or numbered messages
// becomes a scrambled language file of (identifier, length, text) records
// and a Pascal unit declaring a constant for every named message.
//
// Source lines end at CR LF, a lone CR or a lone LF; the character 1A hex ends
// the source; a line keeps its first 255 characters. Each line is trimmed;
// empty lines and lines beginning with ";" are skipped; every other line is
// "name,text". A name that reads as a number other than 0 is the identifier;
// any other name takes the next automatic identifier (from 0) and declares
// the constant "ms" + name. A text in single quotes keeps its outer blanks;
// "^" followed by a character gives that character's code minus 64.
#pragma once

// The program. Exit code 0 on success, 1 on the usage text and every error.
void PhracMain();
