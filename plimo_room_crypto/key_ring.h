#pragma once

// The keys of one room session on one device: the committed key, candidates of newer epochs and,
// for 5 s after a commit, the superseded keys, so that frames still in flight under an old key can
// be decrypted. At most 16 keys are held. Time is read only through `now` (milliseconds).

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "plimo_room_crypto/room_key.h"

namespace plimo::room_crypto {

class KeyRing {
 public:
  using Now = std::function<int64_t()>;

  static constexpr int64_t kGraceMs = 5000;
  static constexpr size_t kMaxKeys = 16;

  explicit KeyRing(Now now);
  ~KeyRing();
  KeyRing(const KeyRing&) = delete;
  KeyRing& operator=(const KeyRing&) = delete;

  std::optional<RoomKey> current();
  std::optional<RoomKey> byEpoch(int64_t epoch);
  bool has(int64_t epoch);
  // StateError when the epoch already left the ring, or holds other bytes.
  void put(const RoomKey& key);
  // StateError when the epoch has no key or lies below the current one.
  void commit(int64_t epoch);
  void remove(int64_t epoch);
  // The epochs that left by expiry or by the size limit since the last call, in the order they left.
  std::vector<uint32_t> expiredEpochs();
  // Wipes every key.
  void clear();

  std::optional<uint32_t> currentEpoch() const { return _current; }
  size_t size() const { return _keys.size(); }

 private:
  void _prune();
  void _dropExpiry(uint32_t epoch);

  Now _now;
  std::map<uint32_t, RoomKey> _keys;
  // In the order the expiries were set.
  std::vector<std::pair<uint32_t, int64_t>> _expiries;
  std::vector<uint32_t> _expired;
  std::optional<uint32_t> _current;
};

}  // namespace plimo::room_crypto
