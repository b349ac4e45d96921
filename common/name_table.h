// A name index for the compilers: each name to the number given with its
// first occurrence (the help compiler's object numbers, the language
// compiler's first lines). A flat open-addressing table of hashes and
// numbers, with the names kept in one block beside it, so that a lookup
// touches two arrays and no node of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class NameTable {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The number of name, or kNone.
  uint32_t Find(std::string_view name) const {
    if (slots_.empty()) return kNone;
    uint64_t h = Hash(name);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.object == kNone) return kNone;
      if (s.hash == static_cast<uint32_t>(h) && Name(s) == name) return s.object;
    }
  }

  // Adds name with its number unless the name is there already; the number
  // the name has, the new one or the first's.
  uint32_t Add(std::string_view name, uint32_t object) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    uint64_t h = Hash(name);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.object == kNone) {
        s = {static_cast<uint32_t>(h), object, static_cast<uint32_t>(text_.size()),
             static_cast<uint32_t>(name.size())};
        text_.append(name);
        ++count_;
        return object;
      }
      if (s.hash == static_cast<uint32_t>(h) && Name(s) == name) return s.object;
    }
  }

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t object = kNone;
    uint32_t at = 0;  // the name in text_
    uint32_t length = 0;
  };

  static uint64_t Hash(std::string_view s) { return std::hash<std::string_view>{}(s); }
  std::string_view Name(const Slot& s) const {
    return std::string_view(text_).substr(s.at, s.length);
  }

  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.object == kNone) continue;
      size_t i = s.hash & mask_;  // the stored hash: the mask never passes 32 bits
      while (slots_[i].object != kNone) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
  std::string text_;  // every name, back to back
};
