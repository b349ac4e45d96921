// Ordered and sorted lists of owned records.
//
// A list owns its records and releases them with itself. It holds at most
// kMaxListSize records: appending or inserting into a full list is refused
// (the result is false) and the caller decides what that means.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

constexpr std::size_t kMaxListSize = 16380;

template <typename T>
class OrderedList {
 public:
  explicit OrderedList(std::size_t capacity = 10) { items_.reserve(capacity); }

  std::size_t Count() const { return items_.size(); }
  bool Full() const { return items_.size() >= kMaxListSize; }
  T& At(std::size_t i) { return *items_[i]; }
  const T& At(std::size_t i) const { return *items_[i]; }

  bool Append(std::unique_ptr<T> item) { return Insert(items_.size(), std::move(item)); }
  bool Insert(std::size_t index, std::unique_ptr<T> item) {
    if (Full()) return false;
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
    return true;
  }
  // The first record in list order for which the test holds, or nullptr.
  T* FirstThat(const std::function<bool(const T&)>& test) {
    for (auto& item : items_)
      if (test(*item)) return item.get();
    return nullptr;
  }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<T>> items_;
};

// Keeps its records in the order of Compare (negative, 0, positive); with
// duplicates off, a record equal to one it holds is refused.
template <typename T>
class SortedList {
 public:
  using Compare = int (*)(const T&, const T&);
  SortedList(Compare compare, bool duplicates) : compare_(compare), duplicates_(duplicates) {}

  std::size_t Count() const { return items_.size(); }
  bool Full() const { return items_.size() >= kMaxListSize; }
  T& At(std::size_t i) { return *items_[i]; }
  const T& At(std::size_t i) const { return *items_[i]; }

  // False when the list is full or, without duplicates, holds an equal record.
  bool Insert(std::unique_ptr<T> item) {
    auto pos = std::lower_bound(items_.begin(), items_.end(), item,
                                [this](const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) {
                                  return compare_(*a, *b) < 0;
                                });
    if (!duplicates_ && pos != items_.end() && compare_(**pos, *item) == 0) return false;
    if (duplicates_)  // equal records keep their order of insertion
      while (pos != items_.end() && compare_(**pos, *item) == 0) ++pos;
    if (Full()) return false;
    items_.insert(pos, std::move(item));
    return true;
  }
  void Clear() { items_.clear(); }

 private:
  Compare compare_;
  bool duplicates_;
  std::vector<std::unique_ptr<T>> items_;
};
