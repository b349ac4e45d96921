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
  // Inserts the records in their order, as Insert of each in turn would,
  // in n log n rather than n^2: equal records refused (without duplicates)
  // or kept in their order, and none past the limit, counted in that order.
  void InsertAll(std::vector<std::unique_ptr<T>> items) {
    if (!items_.empty()) {
      for (auto& item : items) Insert(std::move(item));
      return;
    }
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto less = [&](std::size_t a, std::size_t b) { return compare_(*items[a], *items[b]) < 0; };
    std::stable_sort(order.begin(), order.end(), less);
    std::vector<std::size_t> kept;
    for (std::size_t k = 0; k < order.size(); ++k)
      if (duplicates_ || k == 0 || less(order[k - 1], order[k])) kept.push_back(order[k]);
    if (kept.size() > kMaxListSize) {  // the first ones inserted stay
      std::sort(kept.begin(), kept.end());
      kept.resize(kMaxListSize);
      std::stable_sort(kept.begin(), kept.end(), less);
    }
    items_.reserve(kept.size());
    for (std::size_t i : kept) items_.push_back(std::move(items[i]));
  }
  void Clear() { items_.clear(); }

 private:
  Compare compare_;
  bool duplicates_;
  std::vector<std::unique_ptr<T>> items_;
};
