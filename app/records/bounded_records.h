#pragma once

// Small insertion-ordered records that never grow past a bound: the read-aloud failures remember
// which messages failed however many are read, and the oldest entry goes first.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace plimo {

template <class T, size_t Bound = 200>
class BoundedSet {
 public:
  bool contains(const T& value) const { return std::find(_items.begin(), _items.end(), value) != _items.end(); }
  // An entry already present keeps its place.
  void insert(const T& value) {
    if (contains(value)) return;
    _items.push_back(value);
    while (_items.size() > Bound) _items.erase(_items.begin());
  }
  void erase(const T& value) { std::erase(_items, value); }
  size_t size() const { return _items.size(); }
  const std::vector<T>& items() const { return _items; }

 private:
  std::vector<T> _items;
};

template <class K, class V, size_t Bound = 200>
class BoundedMap {
 public:
  // `key` becomes the newest entry, whether it was there before or not.
  void put(const K& key, V value) {
    erase(key);
    _items.emplace_back(key, std::move(value));
    while (_items.size() > Bound) _items.erase(_items.begin());
  }
  const V* find(const K& key) const {
    auto found = std::find_if(_items.begin(), _items.end(), [&](const auto& item) { return item.first == key; });
    return found == _items.end() ? nullptr : &found->second;
  }
  void erase(const K& key) {
    std::erase_if(_items, [&](const auto& item) { return item.first == key; });
  }
  size_t size() const { return _items.size(); }
  const std::vector<std::pair<K, V>>& items() const { return _items; }

 private:
  std::vector<std::pair<K, V>> _items;
};

}  // namespace plimo
