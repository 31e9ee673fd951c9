#pragma once

// The unread count of every chat, with their sum kept up to date as counts change: the sum is read
// after every read mark, and adding up hundreds of chats each time was the dearest part of a burst
// of live messages.

#include <cstddef>
#include <cstdint>
#include <map>

namespace plimo {

class UnreadCounts {
 public:
  using Map = std::map<int64_t, int64_t>;
  using const_iterator = Map::const_iterator;

  // A chat's count that can be assigned; the sum follows.
  class Slot {
   public:
    Slot& operator=(int64_t count) {
      _counts.set(_chat, count);
      return *this;
    }
    operator int64_t() const { return _counts.countOr(_chat, 0); }  // NOLINT: reads as the count

   private:
    friend class UnreadCounts;
    Slot(UnreadCounts& counts, int64_t chat) : _counts(counts), _chat(chat) {}
    UnreadCounts& _counts;
    int64_t _chat;
  };

  const Map& map() const { return _counts; }
  operator const Map&() const { return _counts; }  // NOLINT: read wherever a plain map of counts is
  const_iterator begin() const { return _counts.begin(); }
  const_iterator end() const { return _counts.end(); }
  const_iterator find(int64_t chat) const { return _counts.find(chat); }
  bool contains(int64_t chat) const { return _counts.contains(chat); }
  int64_t at(int64_t chat) const { return _counts.at(chat); }
  size_t size() const { return _counts.size(); }
  bool empty() const { return _counts.empty(); }
  int64_t countOr(int64_t chat, int64_t fallback) const {
    auto found = _counts.find(chat);
    return found == _counts.end() ? fallback : found->second;
  }

  // The sum of all counts.
  int64_t total() const { return _total; }

  void set(int64_t chat, int64_t count) {
    int64_t& held = _counts[chat];
    _total += count - held;
    held = count;
  }
  size_t erase(int64_t chat) {
    auto found = _counts.find(chat);
    if (found == _counts.end()) return 0;
    _total -= found->second;
    _counts.erase(found);
    return 1;
  }
  void clear() {
    _counts.clear();
    _total = 0;
  }
  Slot operator[](int64_t chat) { return Slot(*this, chat); }

 private:
  Map _counts;
  int64_t _total = 0;
};

}  // namespace plimo
