/*
 * Sets the members only after both epoch and length pass; every instance, copies included, wipes
 * its own bytes on destruction.
 */
#include "plimo_room_crypto/room_key.h"

#include "plimo_room_crypto/errors.h"

namespace plimo::room_crypto {

RoomKey::RoomKey(int64_t epoch, const Bytes& bytes) {
  if (epoch < 1 || epoch > kMaxU32) throw RangeError("epoch");
  if (bytes.size() != 32) throw ArgumentError("Khoá cuộc cần 32 byte");
  _epoch = static_cast<uint32_t>(epoch);
  _bytes = bytes;
}

RoomKey::~RoomKey() { wipe(_bytes); }

}  // namespace plimo::room_crypto
