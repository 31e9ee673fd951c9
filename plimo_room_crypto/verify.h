#pragma once

// The verification code of a room: four bytes that every device computes from the same epoch,
// session and set of public keys, whatever order the keys are listed in.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "plimo_room_crypto/bytes.h"

namespace plimo::room_crypto {

// Each key must be 32 bytes (ArgumentError); the epoch must fit u32be (RangeError).
std::array<uint8_t, 4> verifyIndexes(int64_t epoch, std::vector<Bytes> publicKeys, const std::string& session);

}  // namespace plimo::room_crypto
