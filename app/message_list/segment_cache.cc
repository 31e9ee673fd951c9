/*
 * Keeps the cuts of recently shown texts so that repeated lookups share one SegmentList. A list
 * holds the entries in order of use, and a hash index points into it; the two must change
 * together, since each index value is an iterator into the list. Fence pairs are worked out only
 * when first asked for.
 */
#include "app/message_list/segment_cache.h"

#include <stdexcept>

namespace plimo::message_list {

SegmentList::SegmentList(SegmentTexts segments) : _segments(std::move(segments)) {
  int32_t sum = 0;
  _starts.reserve(_segments.size());
  for (const icu::UnicodeString& s : _segments) {
    _starts.push_back(sum);
    sum += s.length();
  }
}

const FencePair& SegmentList::fences(size_t index) const {
  if (index >= _segments.size()) throw std::out_of_range("segment index outside the list");
  if (!_fences) _fences = fencesFor(_segments);
  return (*_fences)[index];
}

uint64_t textHash(const icu::UnicodeString& text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  const char16_t* units = text.getBuffer();
  for (int32_t i = 0; i < text.length(); ++i) {
    hash ^= static_cast<uint16_t>(units[i]);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

size_t SegmentCache::KeyHash::operator()(const Key& key) const {
  size_t h = key.hash;
  h ^= std::hash<int64_t>{}(key.id) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  // A missing edit date hashes as INT64_MIN, but key equality still tells the two apart.
  h ^= std::hash<int64_t>{}(key.editDate.value_or(INT64_MIN)) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

Segments SegmentCache::segmentsFor(int64_t messageId, std::optional<int64_t> editDate,
                                   const icu::UnicodeString& shownText) {
  Key key{messageId, editDate, shownText.length(), textHash(shownText)};
  if (auto found = _index.find(key); found != _index.end()) {
    auto entry = found->second;
    if (entry->text == shownText) {
      _order.splice(_order.end(), _order, entry);  // now the newest; iterators stay valid
      return entry->segments;
    }
    // Both halves go, because emplace below would not replace an existing key.
    _order.erase(entry);
    _index.erase(found);
  }
  Segments segments = std::make_shared<const SegmentList>(openingSegments(shownText));
  _order.push_back(Entry{key, shownText, segments});
  _index.emplace(key, std::prev(_order.end()));
  if (_order.size() > kCapacity) {
    // The index entry goes first, as its key is read from the list entry that pop_front destroys.
    _index.erase(_order.front().key);
    _order.pop_front();
  }
  return segments;
}

}  // namespace plimo::message_list
