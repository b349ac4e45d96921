// Short strings: texts of at most Limit bytes that keep their first Limit
// characters whenever something longer is assigned or appended. Nothing ever
// fails; the limit is the field width of the DOS formats (255 for a text,
// 79 for a file name, 67 for a directory, 16 for a resource name, 8 for a
// name part, 4 for an extension with its dot).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

template <std::size_t Limit>
class ShortString {
  static_assert(Limit >= 1 && Limit <= 255);

 public:
  static constexpr std::size_t kLimit = Limit;

  ShortString() = default;
  // Copies move only the characters in use, not the whole field.
  ShortString(const ShortString& other) { Assign(other.view()); }
  ShortString& operator=(const ShortString& other) {
    Assign(other.view());
    return *this;
  }
  ShortString(std::string_view s) { Assign(s); }    // NOLINT: cuts like a DOS assignment
  ShortString(const char* s) { Assign(s); }         // NOLINT
  ShortString(const std::string& s) { Assign(s); }  // NOLINT
  template <std::size_t L>
  ShortString(const ShortString<L>& other) {  // NOLINT
    Assign(other.view());
  }

  template <std::size_t L>
  ShortString& operator=(const ShortString<L>& other) {
    Assign(other.view());
    return *this;
  }
  ShortString& operator=(std::string_view s) {
    Assign(s);
    return *this;
  }
  ShortString& operator=(const char* s) {
    Assign(s);
    return *this;
  }
  ShortString& operator=(const std::string& s) {
    Assign(s);
    return *this;
  }

  void Assign(std::string_view s) {
    len_ = static_cast<unsigned char>(std::min(s.size(), Limit));
    if (len_) std::memmove(data_, s.data(), len_);
  }

  std::string_view view() const {
    if (len_ > Limit) __builtin_unreachable();  // tells the optimiser the bound
    return {data_, len_};
  }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }

  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  char* data() { return data_; }
  const char* data() const { return data_; }
  char& operator[](std::size_t i) { return data_[i]; }
  char operator[](std::size_t i) const { return data_[i]; }
  char back() const { return data_[len_ - 1]; }

  void clear() { len_ = 0; }
  void push_back(char c) {
    if (len_ < Limit) data_[len_++] = c;
  }
  ShortString& operator+=(std::string_view s) {
    std::size_t n = std::min(s.size(), Limit - len_);
    std::copy_n(s.data(), n, data_ + len_);  // s never overlaps the free part
    len_ = static_cast<unsigned char>(len_ + n);
    return *this;
  }
  ShortString& operator+=(char c) {
    push_back(c);
    return *this;
  }
  void resize(std::size_t n, char fill = ' ') {
    n = std::min(n, Limit);
    if (n > len_) std::memset(data_ + len_, fill, n - len_);
    len_ = static_cast<unsigned char>(n);
  }
  // Removes count characters from pos (0-based), like Pascal's Delete.
  void Erase(std::size_t pos, std::size_t count) {
    if (pos >= len_) return;
    count = std::min(count, len_ - pos);
    std::memmove(data_ + pos, data_ + pos + count, len_ - pos - count);
    len_ = static_cast<unsigned char>(len_ - count);
  }
  // Inserts s at pos (0-based); what passes the limit is cut off.
  void Insert(std::size_t pos, std::string_view s) {
    pos = std::min<std::size_t>(pos, len_);
    char joined[2 * Limit];
    std::size_t n = std::min(s.size(), Limit);
    std::memcpy(joined, data_, pos);
    if (n) std::memcpy(joined + pos, s.data(), n);
    std::memcpy(joined + pos + n, data_ + pos, len_ - pos);
    Assign(std::string_view(joined, std::min(len_ + n, Limit)));
  }

  std::size_t find(char c, std::size_t from = 0) const { return view().find(c, from); }
  std::size_t find(std::string_view s, std::size_t from = 0) const { return view().find(s, from); }
  std::string_view substr(std::size_t pos, std::size_t n = std::string_view::npos) const {
    return view().substr(pos, n);
  }

  friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }

 private:
  unsigned char len_ = 0;
  char data_[Limit];
};

using String255 = ShortString<255>;
using FileNameStr = ShortString<79>;
using DirStr = ShortString<67>;
using NameStr = ShortString<8>;
using ExtStr = ShortString<4>;
using ResNameStr = ShortString<16>;

// Joining texts gives a text of at most 255 characters.
template <std::size_t L, std::size_t M>
String255 operator+(const ShortString<L>& a, const ShortString<M>& b) {
  String255 r = a;
  r += b.view();
  return r;
}
template <std::size_t L>
String255 operator+(const ShortString<L>& a, std::string_view b) {
  String255 r = a;
  r += b;
  return r;
}
template <std::size_t L>
String255 operator+(std::string_view a, const ShortString<L>& b) {
  String255 r = a;
  r += b.view();
  return r;
}
template <std::size_t L>
String255 operator+(const char* a, const ShortString<L>& b) {
  return std::string_view(a) + b;
}
