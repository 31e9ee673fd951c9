#pragma once

// Byte utilities of the room key package: strict unpadded base64url, big-endian 32-bit integers,
// concatenation and a comparison whose duration does not depend on where two arrays differ.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace plimo::room_crypto {

using Bytes = std::vector<uint8_t>;

inline constexpr int64_t kMaxU32 = 4294967295;

// Base64url (RFC 4648 section 5) without "=".
std::string b64u(const Bytes& bytes);
// Strict inverse of b64u: only "A-Za-z0-9-_", a length that is not 4n+1, and the canonical last
// character (no bits set beyond the decoded bytes). Throws FormatError.
Bytes unB64u(std::string_view text);

// n in 0..4294967295, else RangeError naming "n".
Bytes u32be(int64_t n);
Bytes concat(std::initializer_list<const Bytes*> parts);
Bytes concat(const std::vector<Bytes>& parts);
bool bytesEqual(const Bytes& a, const Bytes& b);

Bytes bytesOf(std::string_view text);
// Overwrites the bytes (OPENSSL_cleanse) and empties the array.
void wipe(Bytes& bytes);
void wipe(std::string& text);

}  // namespace plimo::room_crypto
