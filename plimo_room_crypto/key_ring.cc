/*
 * Stores room keys by epoch and lets superseded ones run out. put adds a key without making it
 * current; commit makes a held epoch current and gives the lower ones a deadline. No timer runs
 * here: lookups, put, commit and expiredEpochs first prune whatever is due. Epochs that expire or
 * are evicted gather in _expired until expiredEpochs hands them over, while remove and clear
 * report none.
 */
#include "plimo_room_crypto/key_ring.h"

#include <algorithm>

#include "plimo_room_crypto/errors.h"

namespace plimo::room_crypto {

KeyRing::KeyRing(Now now) : _now(std::move(now)) {}

KeyRing::~KeyRing() { clear(); }

// The deadline itself already counts as expired: after a commit at 10000 the due time is 15000, so
// a read at 14999 still finds the old key and one at 15000 does not.
void KeyRing::_prune() {
  if (_expiries.empty()) return;
  const int64_t now = _now();
  std::vector<std::pair<uint32_t, int64_t>> kept;
  for (const auto& [epoch, due] : _expiries) {
    if (now >= due) {
      _keys.erase(epoch);
      _expired.push_back(epoch);
    } else {
      kept.emplace_back(epoch, due);
    }
  }
  _expiries = std::move(kept);
}

void KeyRing::_dropExpiry(uint32_t epoch) {
  std::erase_if(_expiries, [epoch](const auto& e) { return e.first == epoch; });
}

std::optional<RoomKey> KeyRing::current() {
  _prune();
  if (!_current) return std::nullopt;
  auto found = _keys.find(*_current);
  if (found == _keys.end()) return std::nullopt;
  return found->second;
}

std::optional<RoomKey> KeyRing::byEpoch(int64_t epoch) {
  _prune();
  if (epoch < 1 || epoch > kMaxU32) return std::nullopt;
  auto found = _keys.find(static_cast<uint32_t>(epoch));
  if (found == _keys.end()) return std::nullopt;
  return found->second;
}

bool KeyRing::has(int64_t epoch) { return byEpoch(epoch).has_value(); }

void KeyRing::put(const RoomKey& key) {
  _prune();
  const uint32_t epoch = key.epoch();
  auto held = _keys.find(epoch);
  // An epoch below the current one that is not held is refused even if it was never here, because
  // the ring keeps no lasting record of what left.
  if (_current && epoch < *_current && held == _keys.end()) throw StateError("Không phục hồi lượt đã hết hạn");
  if (held != _keys.end()) {
    if (bytesEqual(held->second.bytes(), key.bytes())) return;
    throw StateError("Lượt đã có khoá khác");
  }
  _keys.emplace(epoch, key);
  // The map is ascending, so the lowest epoch that is not current goes first. Its deadline must go
  // too, or a later prune would report the same epoch twice.
  while (_keys.size() > kMaxKeys) {
    auto victim = std::find_if(_keys.begin(), _keys.end(),
                               [this](const auto& entry) { return !_current || entry.first != *_current; });
    if (victim == _keys.end()) break;
    const uint32_t gone = victim->first;
    _keys.erase(victim);
    _dropExpiry(gone);
    _expired.push_back(gone);
  }
}

void KeyRing::commit(int64_t epoch) {
  _prune();
  if (epoch < 1 || epoch > kMaxU32 || !_keys.contains(static_cast<uint32_t>(epoch))) {
    throw StateError("Chưa có khoá lượt này");
  }
  const auto e = static_cast<uint32_t>(epoch);
  if (_current && e < *_current) throw StateError("Không lùi lượt");
  if (_current && e == *_current) return;
  _current = e;
  const int64_t due = _now() + kGraceMs;
  for (const auto& entry : _keys) {
    const uint32_t held = entry.first;
    if (held >= e) continue;
    const bool hasExpiry =
        std::any_of(_expiries.begin(), _expiries.end(), [held](const auto& x) { return x.first == held; });
    // A key superseded by an earlier commit keeps its first deadline; further commits do not
    // extend it.
    if (!hasExpiry) _expiries.emplace_back(held, due);
  }
}

void KeyRing::remove(int64_t epoch) {
  if (epoch < 1 || epoch > kMaxU32) return;
  const auto e = static_cast<uint32_t>(epoch);
  _keys.erase(e);
  _dropExpiry(e);
  if (_current && *_current == e) _current.reset();
}

std::vector<uint32_t> KeyRing::expiredEpochs() {
  _prune();
  return std::exchange(_expired, {});
}

void KeyRing::clear() {
  // RoomKey wipes its bytes as it goes.
  _keys.clear();
  _expiries.clear();
  _expired.clear();
  _current.reset();
}

}  // namespace plimo::room_crypto
