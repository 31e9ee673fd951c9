#pragma once

// The four emoji both ends of a call show when its media is encrypted between them: a hash of the
// two DTLS certificate fingerprints of the call's offer and answer. A certificate replaced on the way
// gives the two sides different emoji.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plimo::calls {

// The first "a=fingerprint:sha-256 <hex pairs>" of an SDP, upper-cased; other hash functions give
// none.
std::optional<std::string> fingerprintOf(std::string_view sdp);

// The verification alphabet: 256 distinct emoji, one per byte value, shared by the call code and the
// room code. Every client uses this very table, in this order.
std::string_view verifySymbol(uint8_t index);

// The argument order does not matter: the two are sorted before hashing.
std::array<std::string, 4> verifyEmoji(std::string_view first, std::string_view second);

}  // namespace plimo::calls
