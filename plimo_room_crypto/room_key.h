#pragma once

#include <cstdint>

#include "plimo_room_crypto/bytes.h"

namespace plimo::room_crypto {

// One room key: an epoch from 1 to 4294967295 and 32 key bytes, wiped when the value goes.
class RoomKey {
 public:
  // RangeError "epoch" first, then ArgumentError "Khoá cuộc cần 32 byte".
  RoomKey(int64_t epoch, const Bytes& bytes);
  ~RoomKey();
  RoomKey(const RoomKey&) = default;
  RoomKey& operator=(const RoomKey&) = default;

  uint32_t epoch() const { return _epoch; }
  const Bytes& bytes() const { return _bytes; }

 private:
  uint32_t _epoch;
  Bytes _bytes;
};

}  // namespace plimo::room_crypto
