// What a message source defines, read as the language compiler reads it,
// and how two sources differ: the one rule the compiler's --reference check
// and kmt check-messages share. A name takes the next number in order; a
// line whose name reads as a number has that number. The first definition
// of a name or number counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class BufStream;

struct MessageDefinition {
  std::string name;  // as written; empty for a numbered message
  int32_t number = 0;
  int line = 0;
  std::string text;                   // the message's bytes, as the compiler stores them
  std::vector<std::string> comments;  // the comment lines just above it, without their ';'
};

struct MessageDefinitions {
  // By key: the upper-cased name, or "#" and the number of a numbered
  // message.
  std::unordered_map<std::string, MessageDefinition> byKey;
  std::vector<std::string> order;  // the keys as the source defines them
};

// The definitions of the source from its current position.
void ReadMessageDefinitions(BufStream& source, MessageDefinitions& defs);

// The bytes a message's text (what follows the comma) compiles to: blanks
// at both ends go; quotes around it keep the blanks inside; "^" and the
// character after it are that character's code minus 64 (a "^" at the end
// stands for nothing); 255 at most. The compiler's own scan (phrac.cc) is
// the fast form of this rule, and the tests hold the two to the same bytes.
std::string MessageText(std::string_view afterComma);
// The other way: the text as a source writes it, so that it compiles to
// bytes: "^" before every byte the source would read otherwise (control
// characters, "^" itself), in quotes when blanks or a quote at its ends
// would be lost.
std::string MessageSourceText(std::string_view text);

struct MessageDifference {
  enum Kind { kMissing, kRenumbered, kExtra } kind;
  const MessageDefinition* reference;  // kMissing, kRenumbered
  const MessageDefinition* other;      // kRenumbered, kExtra
};

// Every way other differs from reference: each key it lacks or numbers
// otherwise, in the reference's order, then each it adds, in its own.
std::vector<MessageDifference> CompareMessageDefinitions(const MessageDefinitions& reference,
                                                         const MessageDefinitions& other);

// A difference as a diagnostic says it ("lacks \"Quit\" (number 3), line 4
// of english.txt"), names shown through shown; and the line of other it is
// on (0: none).
std::string DescribeDifference(const MessageDifference& d, std::string_view referenceShown,
                               std::string (*shown)(std::string_view));
int DifferenceLine(const MessageDifference& d);
