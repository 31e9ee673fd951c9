#pragma once

// The cut of every long message is computed once and shared by everything that works per segment
// (the row builder, jumps, place keeping, drawing). The cache is keyed by the message id, its edit
// date, the text's length and a 64-bit hash of it, and keeps the text itself: a hit whose text
// differs (a hash collision, or a caller that passed another string under the same id) is cut anew,
// so a row never draws segments of a text it does not show.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>

#include "app/message_list/text_segments.h"

namespace plimo::message_list {

// One cut text. The list object is the identity the fence pairs belong to: they are computed on
// first use and live with it.
class SegmentList {
 public:
  explicit SegmentList(SegmentTexts segments);

  size_t size() const { return _segments.size(); }
  const icu::UnicodeString& at(size_t index) const { return _segments.at(index); }
  const SegmentTexts& texts() const { return _segments; }
  // The offset of segment `index` in the text (the sum of the lengths before it).
  int32_t startOf(size_t index) const { return _starts.at(index); }
  // The fence pair of segment `index`; std::out_of_range for an index outside the list, before any
  // work.
  const FencePair& fences(size_t index) const;

 private:
  SegmentTexts _segments;
  std::vector<int32_t> _starts;
  mutable std::optional<std::vector<FencePair>> _fences;
};

using Segments = std::shared_ptr<const SegmentList>;

// 64-bit FNV-1a over the UTF-16 units.
uint64_t textHash(const icu::UnicodeString& text);

// A least-recently-used cache of the opening segments of message texts, at most 64 entries.
class SegmentCache {
 public:
  static constexpr size_t kCapacity = 64;

  // The segments of `shownText`, the text the message's row shows (the message text, shortened
  // where the row hides a part of it). The same list object comes back while the entry stays.
  Segments segmentsFor(int64_t messageId, std::optional<int64_t> editDate, const icu::UnicodeString& shownText);

  size_t size() const { return _order.size(); }

 private:
  struct Key {
    int64_t id = 0;
    std::optional<int64_t> editDate;
    int32_t length = 0;
    uint64_t hash = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };
  struct Entry {
    Key key;
    icu::UnicodeString text;
    Segments segments;
  };

  std::list<Entry> _order;  // oldest first
  std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> _index;
};

}  // namespace plimo::message_list
