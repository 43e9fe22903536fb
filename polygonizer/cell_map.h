#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace varnek {

// A hash map from non-negative lattice keys (cell, corner and edge keys) to
// values, kept in flat arrays with linear probing: one cache miss per lookup
// where a node-based map takes several, which is most of a mesher's serial
// bookkeeping on millions of cells. Pointers to values stay valid until an
// insertion past the reserved room (reserve first when holding them across
// insertions) or clear(). A `Refilled` map, emptied and filled many times
// over (a level of a walk), keeps a list of its slots in use, so that
// clear() costs the entries held, not the room; others clear all their room
// and spare the list's memory. Nothing in the meshes depends on the order of
// the entries: the map is never iterated.
template <class V, bool Refilled = false>
class CellMap {
 public:
  CellMap() { grow(16); }

  std::size_t size() const { return size_; }

  V* find(std::int64_t key) {
    for (std::size_t at = slot(key);; at = (at + 1) & mask_) {
      if (keys_[at] == key) return &values_[at];
      if (keys_[at] == kEmpty) return nullptr;
    }
  }
  const V* find(std::int64_t key) const { return const_cast<CellMap*>(this)->find(key); }
  bool contains(std::int64_t key) const { return find(key) != nullptr; }
  // The value of a key that is in the map.
  V& at(std::int64_t key) { return *find(key); }
  const V& at(std::int64_t key) const { return *find(key); }

  // The key's value, inserted as `value` when absent; true when inserted.
  std::pair<V*, bool> tryEmplace(std::int64_t key, const V& value = V()) {
    if (4 * (size_ + 1) > 3 * keys_.size()) grow(2 * keys_.size());
    std::size_t at = slot(key);
    for (; keys_[at] != kEmpty; at = (at + 1) & mask_)
      if (keys_[at] == key) return {&values_[at], false};
    keys_[at] = key;
    values_[at] = value;
    if constexpr (Refilled) used_.push_back(at);
    ++size_;
    return {&values_[at], true};
  }
  V& operator[](std::int64_t key) { return *tryEmplace(key).first; }

  // Room for `count` entries in all without moving any.
  void reserve(std::size_t count) {
    std::size_t room = keys_.size();
    while (4 * count > 3 * room) room *= 2;
    if (room > keys_.size()) grow(room);
  }

  void clear() {
    if constexpr (Refilled) {
      for (std::size_t at : used_) {
        keys_[at] = kEmpty;
        values_[at] = V();
      }
      used_.clear();
    } else {
      std::fill(keys_.begin(), keys_.end(), kEmpty);
      std::fill(values_.begin(), values_.end(), V());
    }
    size_ = 0;
  }

 private:
  static constexpr std::int64_t kEmpty = -1;

  std::size_t slot(std::int64_t key) const {
    std::uint64_t h = std::uint64_t(key) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return std::size_t(h) & mask_;
  }

  void grow(std::size_t room) {
    std::vector<std::int64_t> keys(room, kEmpty);
    std::vector<V> values(room);
    keys.swap(keys_);
    values.swap(values_);
    mask_ = room - 1;
    if constexpr (Refilled) used_.clear();
    for (std::size_t old = 0; old < keys.size(); ++old) {
      if (keys[old] == kEmpty) continue;
      std::size_t at = slot(keys[old]);
      while (keys_[at] != kEmpty) at = (at + 1) & mask_;
      keys_[at] = keys[old];
      values_[at] = std::move(values[old]);
      if constexpr (Refilled) used_.push_back(at);
    }
  }

  std::vector<std::int64_t> keys_;
  std::vector<V> values_;
  std::vector<std::size_t> used_;  // Refilled: the slots in use
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
};

}  // namespace varnek
