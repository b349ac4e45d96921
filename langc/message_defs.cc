/*
 * Reads message sources into an ordered list with an index by key, and compares two such lists.
 * ReadMessageDefinitions parses line by line and adds each message to a MessageDefinitions, where
 * list_ keeps the order and slots_ is an open-addressed hash table of positions in it. Names,
 * texts and comments are views into the held source or into blocks filled by Keep, so they must
 * not outlive the definitions. Differences in turn point into both lists compared, so neither may
 * grow or go while they are in use.
 */
#include "langc/message_defs.h"

#include <algorithm>
#include <cstring>

#include "common/str_util.h"
#include "common/stream_util.h"
#include "host/dos_case.h"
#include "langc/lang_format.h"

// The result is a view: into afterComma when the text has no "^", else into scratch, which the
// next such call overwrites. The closing quote may be missing, and is taken off only after an
// opening one.
std::string_view MessageTextIn(std::string_view afterComma, std::string& scratch) {
  std::string_view text = Trimmed(afterComma);
  if (!text.empty() && text[0] == '\'') {
    text.remove_prefix(1);
    if (!text.empty() && text.back() == '\'') text.remove_suffix(1);
  }
  size_t caret = text.find('^');
  if (caret == std::string_view::npos) return text.substr(0, kMaxMessageText);
  scratch.clear();
  scratch.reserve(text.size());
  scratch.assign(text.substr(0, std::min<size_t>(caret, kMaxMessageText)));
  // The limit counts expanded bytes, so "^M" (77 - 64 = 13, a carriage return) counts as one of
  // the 255. A "^" at the very end has nothing to expand and is dropped.
  for (size_t i = caret; i < text.size() && scratch.size() < kMaxMessageText; ++i) {
    if (text[i] != '^') {
      scratch += text[i];
    } else if (i + 1 < text.size()) {
      scratch += static_cast<char>(static_cast<unsigned char>(text[++i]) - 64);
    }
  }
  return scratch;
}

// Copies bytes into the current block, or into a new one of 64 KB, or larger when the bytes need
// it. A block is never resized, and growth of blocks_ moves only the pointers, so views given out
// earlier stay valid.
std::string_view MessageDefinitions::Keep(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (blocks_.empty() || blockUsed_ + bytes.size() > blockSize_) {
    blockSize_ = std::max<size_t>(size_t{64} << 10, bytes.size());
    blocks_.push_back(std::make_unique<char[]>(blockSize_));
    blockUsed_ = 0;
  }
  char* at = blocks_.back().get() + blockUsed_;
  std::memcpy(at, bytes.data(), bytes.size());
  blockUsed_ += bytes.size();
  return {at, bytes.size()};
}

// The inverse of MessageTextIn: quotes go around a text whose outer spaces or leading quote would
// be lost in reading. A "^" itself is written as "^" and the byte 94 + 64 = 158, which reads back
// as 158 - 64 = 94.
void AppendMessageSourceText(std::string& out, std::string_view text) {
  bool quoted = !text.empty() && (text.front() == ' ' || text.back() == ' ' || text[0] == '\'');
  if (quoted) out += '\'';
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b != '^') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    out += '^';
    out += static_cast<char>(b + 64);
  }
  out.append(text.data() + plain, text.size() - plain);
  if (quoted) out += '\'';
}

std::string MessageSourceText(std::string_view text) {
  std::string out;
  AppendMessageSourceText(out, text);
  return out;
}

uint32_t MessageDefinitions::KeyHash(std::string_view key) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  // The low bits index the table: mixed, so that keys differing in their
  // last character do not fill neighbouring slots.
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  return h ^ (h >> 16);
}

void MessageDefinitions::Prefetch(uint32_t hash) const {
#if defined(__GNUC__)
  if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
#else
  (void)hash;
#endif
}

// Built by appending, to keep clear of a false -Wrestrict in GCC 12.
std::string NumberKey(int32_t number) { return std::string(1, '#').append(std::to_string(number)); }

// Makes room for count definitions, with a table of at least one and a half times as many slots,
// rounded up to a power of two so that a mask can replace a division: 100 asks for 150 and gets
// 256. The table never shrinks. Growing list_ may move the definitions, so pointers from Find do
// not survive it.
void MessageDefinitions::Reserve(size_t count) {
  list_.reserve(count);
  size_t want = 16;
  while (want < count + count / 2) want *= 2;
  if (want > slots_.size()) {
    slots_.assign(want, 0);
    for (size_t i = 0; i < list_.size(); ++i) {
      uint64_t h = KeyHash(list_[i].key);
      size_t at = h & (want - 1);
      while (slots_[at]) at = (at + 1) & (want - 1);
      // A slot holds the hash in its high 32 bits and the position plus one in its low 32, so that
      // 0 can mean free. The keys in list_ are already distinct, so refilling compares none.
      slots_[at] = h << 32 | (i + 1);
    }
  }
}

void MessageDefinitions::Grow() { Reserve(std::max<size_t>(16, list_.size() * 2)); }

// The first definition of a key wins; a later one is dropped and false returned. hash must be
// KeyHash of d.key, or Find will miss the entry.
bool MessageDefinitions::Add(MessageDefinition d, uint32_t hash) {
  // At most three quarters of the slots are ever filled, so each probe is sure to end at a free
  // one.
  if ((list_.size() + 1) * 4 > slots_.size() * 3) Grow();
  uint64_t h = hash;
  size_t mask = slots_.size() - 1, at = h & mask;
  for (; slots_[at]; at = (at + 1) & mask)
    if (slots_[at] >> 32 == h && list_[(slots_[at] & 0xFFFFFFFFu) - 1].key == d.key) return false;
  slots_[at] = h << 32 | (list_.size() + 1);
  list_.push_back(std::move(d));
  return true;
}

// hint is the position where the key is likely to be: two lists in the same order are matched
// without hashing, and a wrong hint costs one comparison.
const MessageDefinition* MessageDefinitions::Find(std::string_view key, size_t hint) const {
  if (hint < list_.size() && list_[hint].key == key) return &list_[hint];
  if (slots_.empty()) return nullptr;
  uint64_t h = KeyHash(key);
  size_t mask = slots_.size() - 1;
  for (size_t at = h & mask; slots_[at]; at = (at + 1) & mask)
    if (slots_[at] >> 32 == h && list_[(slots_[at] & 0xFFFFFFFFu) - 1].key == key)
      return &list_[(slots_[at] & 0xFFFFFFFFu) - 1];
  return nullptr;
}

void ReadMessageDefinitions(BufStream& source, MessageDefinitions& defs) {
  // Read from the bytes the definitions hold, the lines are kept where
  // they are; from another stream's buffer, copied.
  std::string_view held = &source == &defs.Held() ? source.Ahead() : std::string_view();
  // A view into spill or scratch lies outside held and is copied, since the next line reuses both.
  auto keep = [&](std::string_view bytes) {
    if (bytes.empty()) return std::string_view();
    if (bytes.data() >= held.data() && bytes.data() + bytes.size() <= held.data() + held.size())
      return bytes;
    return defs.Keep(bytes);
  };
  String255 spill;
  std::string scratch;
  char upper[kMessageNameLimit];
  int32_t next = 0;
  int lineNo = 0;
  std::vector<std::string_view> comments;
  struct Pending {
    MessageDefinition d;
    uint32_t hash = 0;
  };
  // A ring that delays each Add by eight messages, which gives the prefetched slot time to arrive
  // from memory.
  constexpr size_t kAhead = 8;
  Pending pending[kAhead];
  size_t read = 0;
  // About one message in every 48 bytes; the table grows for more.
  defs.Reserve(static_cast<size_t>(std::max<int32_t>(source.GetSize(), 0)) / 48);
  while (source.status == kStOk && !AtEndOfText(source)) {
    std::string_view line = Trimmed(ReadLineView(source, spill, kMessageSourceRules));
    ++lineNo;
    // A blank line cuts off the comments above it, so they do not go to the next message.
    if (line.empty()) {
      comments.clear();
      continue;
    }
    if (line[0] == ';') {
      comments.push_back(keep(Trimmed(line.substr(1))));
      continue;
    }
    size_t comma = line.find(',');
    if (comma == std::string_view::npos) continue;  // the compiler stops there
    std::string_view name = line.substr(0, std::min<size_t>(comma, kMessageNameLimit));
    int32_t number = StrToInt(name);
    std::string_view text = MessageTextIn(line.substr(comma + 1), scratch);
    MessageDefinition d{{},
                        {},
                        number,
                        lineNo,
                        text.data() == scratch.data() ? defs.Keep(text) : keep(text),
                        std::move(comments)};
    // Moving from the vector leaves its content unspecified; clearing makes it fit for the next
    // message.
    comments.clear();
    if (number != 0) {
      d.key = defs.Keep(NumberKey(number));
    } else {
      // Named messages are numbered from 0 among themselves: the lines "A,x", "5,y", "B,z" give 0,
      // 5 and 1. The count goes up before the key is looked up, so a repeated name uses up a
      // number too.
      d.number = next++;
      for (size_t i = 0; i < name.size(); ++i) upper[i] = UpperChar(name[i]);
      d.key = defs.Keep(std::string_view(upper, name.size()));
      d.name = keep(name);
    }
    // Added some definitions later, in their order, their slots fetched.
    uint32_t hash = MessageDefinitions::KeyHash(d.key);
    defs.Prefetch(hash);
    Pending& slot = pending[read++ % kAhead];
    // From the ninth message on, the slot still holds the one read eight before, which must be
    // added before it is overwritten.
    if (read > kAhead) defs.Add(std::move(slot.d), slot.hash);
    slot = {std::move(d), hash};
  }
  // Adds what is left in the ring, oldest first, so that the first of two equal keys still wins:
  // after 10 messages, indices 2 to 9.
  for (size_t i = read > kAhead ? read - kAhead : 0; i < read; ++i) {
    Pending& slot = pending[i % kAhead];
    defs.Add(std::move(slot.d), slot.hash);
  }
}

// Missing and renumbered messages come first, in the reference's order, then the extra ones in the
// other's order.
std::vector<MessageDifference> CompareMessageDefinitions(const MessageDefinitions& reference,
                                                         const MessageDefinitions& other) {
  std::vector<MessageDifference> out;
  size_t at = 0;
  for (const MessageDefinition& d : reference.All()) {
    const MessageDefinition* o = other.Find(d.key, at++);
    if (!o)
      out.push_back({MessageDifference::kMissing, &d, nullptr});
    else if (o->number != d.number)
      out.push_back({MessageDifference::kRenumbered, &d, o});
  }
  at = 0;
  for (const MessageDefinition& o : other.All())
    if (!reference.Find(o.key, at++)) out.push_back({MessageDifference::kExtra, nullptr, &o});
  return out;
}

namespace {

// Built by appending, to keep clear of a false -Wrestrict in GCC 12.
std::string What(const MessageDefinition& d, std::string (*shown)(std::string_view)) {
  std::string number = std::to_string(d.number);
  if (d.name.empty()) return std::string("message ").append(number);
  return std::string(1, '"').append(shown(d.name)).append("\" (number ").append(number).append(")");
}

}  // namespace

std::string DescribeDifference(const MessageDifference& d, std::string_view referenceShown,
                               std::string (*shown)(std::string_view)) {
  std::string ref(referenceShown);
  switch (d.kind) {
    case MessageDifference::kMissing:
      return "lacks " + What(*d.reference, shown) + ", line " + std::to_string(d.reference->line) +
             " of " + ref;
    // A named message keeps its key when its number moves, as it does when another name is
    // inserted above it.
    case MessageDifference::kRenumbered:
      return "\"" + shown(d.other->name) + "\" is number " + std::to_string(d.other->number) +
             ", " + ref + ":" + std::to_string(d.reference->line) + " gives it " +
             std::to_string(d.reference->number);
    default:
      return What(*d.other, shown) + " is not in " + ref;
  }
}

// A missing message has no line in the other file, and d.other is null for it, hence 0.
int DifferenceLine(const MessageDifference& d) {
  return d.kind == MessageDifference::kMissing ? 0 : d.other->line;
}
