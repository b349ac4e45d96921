// What a message source defines, read as the language compiler reads it,
// and how two sources differ: the one rule the compiler's --reference check
// and kmt check-messages share. A name takes the next number in order; a
// line whose name reads as a number has that number. The first definition
// of a name or number counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/stream.h"

// A definition's texts are views of bytes its MessageDefinitions keeps (its
// own copies, or the source it holds): good while that lives.
struct MessageDefinition {
  std::string_view key;   // the upper-cased name, or "#" and the number of a numbered message
  std::string_view name;  // as written; empty for a numbered message
  int32_t number = 0;
  int line = 0;
  std::string_view text;                   // the message's bytes, as the compiler stores them
  std::vector<std::string_view> comments;  // the comment lines just above it, without their ';'
};

// The definitions of a source in its order, found by key. The first
// definition of a key counts: a later one is not added.
class MessageDefinitions {
 public:
  MessageDefinitions() = default;
  MessageDefinitions(const MessageDefinitions&) = delete;
  MessageDefinitions& operator=(const MessageDefinitions&) = delete;

  // Room for a source's bytes read whole (HoldPart): read from here,
  // ReadMessageDefinitions keeps views of them rather than copies.
  BufStream& Held() { return held_; }
  // A copy of bytes, kept as long as the definitions are.
  std::string_view Keep(std::string_view bytes);
  void Reserve(size_t count);
  // Adds d unless its key is defined already; true when it is added.
  bool Add(MessageDefinition d) {
    uint32_t hash = KeyHash(d.key);
    return Add(std::move(d), hash);
  }
  // The same, d's key hashed already by KeyHash. A reader that asks the
  // table to Prefetch the hash's slot some definitions before it adds them
  // does not wait for the memory on each.
  bool Add(MessageDefinition d, uint32_t hash);
  static uint32_t KeyHash(std::string_view key);
  void Prefetch(uint32_t hash) const;
  // The definition of key, or null. A translation defines its keys in the
  // original's order, so hint, where the key is looked for first, saves
  // the table's probe: the position of the key in the other source.
  const MessageDefinition* Find(std::string_view key, size_t hint = SIZE_MAX) const;
  const std::vector<MessageDefinition>& All() const { return list_; }
  size_t size() const { return list_.size(); }

 private:
  void Grow();
  BufStream held_{BufStream::HeldBytes{}};
  std::vector<std::unique_ptr<char[]>> blocks_;  // Keep's copies
  size_t blockUsed_ = 0, blockSize_ = 0;
  std::vector<MessageDefinition> list_;
  // Open addressing over list_: the key's hash in the high half, the
  // position plus one in the low half; 0 is a free slot.
  std::vector<uint64_t> slots_;
};

// The key of a numbered message: "#" and its number.
std::string NumberKey(int32_t number);

// The definitions of the source from its current position.
void ReadMessageDefinitions(BufStream& source, MessageDefinitions& defs);

// The bytes a message's text (what follows the comma) compiles to: blanks
// at both ends go; quotes around it keep the blanks inside; "^" and the
// character after it are that character's code minus 64 (a "^" at the end
// stands for nothing); 255 at most. The compiler's own scan (phrac.cc) is
// the fast form of this rule, and the tests hold the two to the same bytes.
// A view of the text where it needs no change (no "^"), else of scratch,
// which then holds the bytes.
std::string_view MessageTextIn(std::string_view afterComma, std::string& scratch);
// The other way: the text as a source writes it, so that it compiles to
// bytes: "^" before every byte the source would read otherwise (control
// characters, "^" itself), in quotes when blanks or a quote at its ends
// would be lost.
std::string MessageSourceText(std::string_view text);
void AppendMessageSourceText(std::string& out, std::string_view text);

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
