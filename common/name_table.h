// A name index for the compilers: each name to the number given with its
// first occurrence (the help compiler's object numbers, the language
// compiler's first lines). Names are short strings: at most 255 bytes count.
//
// Built for large sources at little memory: an open-addressing table of
// 8-byte slots (a hash and where the name is), and the names back to back,
// each after its number and length. The names grow in place where the
// allocator can, so adding touches little more memory than the names take.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

#include "host/host.h"

// A growing array of plain values, enlarged with realloc: a large block is
// usually remapped rather than copied.
template <typename T>
class PlainArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PlainArray() = default;
  ~PlainArray() { std::free(data_); }
  PlainArray(const PlainArray&) = delete;
  PlainArray& operator=(const PlainArray&) = delete;

  size_t size() const { return size_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

  // Room for n values in all; a large first reservation on large pages
  // (host::AllocateTable), so that filling it takes few page faults.
  void Reserve(size_t n) {
    if (n <= capacity_) return;
    void* grown = data_ ? std::realloc(data_, n * sizeof(T)) : host::AllocateTable(n * sizeof(T));
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    capacity_ = n;
  }

  // Room for n more values at the end; the pointer to the first of them.
  T* Extend(size_t n) {
    if (size_ + n > capacity_) {
      size_t capacity = capacity_ ? capacity_ : 4096 / sizeof(T);
      while (capacity < size_ + n) capacity *= 2;
      Reserve(capacity);
    }
    size_ += n;
    return data_ + size_ - n;
  }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

class NameTable {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr size_t kMaxName = 255;  // a longer name counts by its first 255 bytes

  NameTable() = default;
  ~NameTable() { std::free(slots_); }
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;

  // Room for about count names of about nameSize bytes without growing.
  void Reserve(size_t count, size_t nameSize) {
    size_t slots = kFirstSlots;
    while (slots / 4 * 3 < count) slots *= 2;
    if (slots > mask_ + 1) Grow(slots);
    names_.Reserve(count * (kNameHead + nameSize));
  }

  // The number of name, or kNone.
  uint32_t Find(std::string_view name) const {
    if (!slots_) return kNone;
    name = name.substr(0, kMaxName);
    auto h = static_cast<uint32_t>(Hash(name));
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.at == kEmpty) return kNone;
      if (s.hash == h && NameOf(s) == name) return ObjectOf(s);
    }
  }

  // A name about to be added, its slot already on its way from memory:
  // work done between Prepare and Add hides the wait.
  struct Prepared {
    std::string_view name;
    uint32_t hash;
  };
  // roomy: seven bytes after the name may be read (any values), so that
  // its last word is read whole.
  Prepared Prepare(std::string_view name, bool roomy = false) const {
    name = name.substr(0, kMaxName);
    auto h = static_cast<uint32_t>(roomy ? Hash<true>(name) : Hash<false>(name));
    if (slots_) __builtin_prefetch(&slots_[h & mask_]);
    return {name, h};
  }

  // Adds name with its number unless the name is there already; the number
  // the name has, the new one or the first's.
  uint32_t Add(std::string_view name, uint32_t object) { return Add(Prepare(name), object); }
  uint32_t Add(const Prepared& prepared, uint32_t object) {
    if (count_ + 1 > (mask_ + 1) / 4 * 3) Grow(slots_ ? (mask_ + 1) * 2 : kFirstSlots);
    std::string_view name = prepared.name;
    uint32_t h = prepared.hash;
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.at == kEmpty) {
        auto at = static_cast<uint32_t>(names_.size());
        char* p = names_.Extend(kNameHead + name.size());
        std::memcpy(p, &object, 4);
        p[4] = static_cast<char>(name.size());
        std::memcpy(p + kNameHead, name.data(), name.size());
        s = {h, at};
        ++count_;
        return object;
      }
      if (s.hash == h && NameOf(s) == name) return ObjectOf(s);
    }
  }

 private:
  struct Slot {
    uint32_t hash;
    uint32_t at;  // where the name's record is in names_; kEmpty in an empty slot
  };
  static constexpr uint32_t kEmpty = UINT32_MAX;
  // A name's record: its number (4 bytes), its length (1), its bytes.
  static constexpr size_t kNameHead = 5;
  static constexpr size_t kFirstSlots = 1024;

  // Eight bytes at a time, each word mixed in by a multiply, and the
  // splitmix64 finish, so that the low bits the table uses depend on every
  // byte. Names are short: most take one or two words.
  template <bool kRoomy = false>
  static uint64_t Hash(std::string_view s) {
    uint64_t h = 0x9E3779B97F4A7C15ull * (s.size() + 1);
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
    uint64_t tail = 0;
    if (size_t left = s.size() - i; kRoomy && std::endian::native == std::endian::little) {
      std::memcpy(&tail, s.data() + i, 8);  // the bytes past the name masked off
      tail &= left ? ~uint64_t{0} >> (64 - 8 * left) : 0;
    } else {
      std::memcpy(&tail, s.data() + i, left);
    }
    h = (h ^ tail) * 0x94D049BB133111EBull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
  }
  std::string_view NameOf(const Slot& s) const {
    const char* p = names_.data() + s.at;
    return {p + kNameHead, static_cast<unsigned char>(p[4])};
  }
  uint32_t ObjectOf(const Slot& s) const {
    uint32_t object;
    std::memcpy(&object, names_.data() + s.at, 4);
    return object;
  }

  // A table of count slots (the stored hashes place the names again); a
  // table is at most three quarters full.
  void Grow(size_t count) {
    // Every slot written here, so that no page of the table is first read
    // and then written (two faults in place of one); a large table on large
    // pages where the host has them.
    auto* slots = static_cast<Slot*>(host::AllocateTable(count * sizeof(Slot)));
    if (!slots) throw std::bad_alloc();
    std::memset(slots, 0xFF, count * sizeof(Slot));  // kEmpty everywhere
    size_t mask = count - 1;
    for (size_t j = 0; slots_ && j <= mask_; ++j) {
      const Slot& s = slots_[j];
      if (s.at == kEmpty) continue;
      size_t i = s.hash & mask;
      while (slots[i].at != kEmpty) i = (i + 1) & mask;
      slots[i] = s;
    }
    std::free(slots_);
    slots_ = slots;
    mask_ = mask;
  }

  Slot* slots_ = nullptr;
  size_t mask_ = 0;
  size_t count_ = 0;
  PlainArray<char> names_;  // the names' records, back to back
};
