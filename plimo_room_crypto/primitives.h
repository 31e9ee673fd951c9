#pragma once

// The platform cryptography the package rests on (OpenSSL 3): X25519 (RFC 7748), HKDF-SHA256
// (RFC 5869), AES-256-GCM with a 12-byte nonce and a 16-byte tag, SHA-256 and the secure random
// source. The boxes and the verification code call only these, so the published test vectors run
// through the same code. A failure of the library itself throws std::runtime_error.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "plimo_room_crypto/bytes.h"

namespace plimo::room_crypto::primitives {

Bytes secureRandom(size_t count);

// The public key of a raw 32-byte private scalar (clamped by X25519 itself).
Bytes x25519Public(const Bytes& privateKey);
// The raw shared secret; all zero for a low-order public key (the caller decides).
Bytes x25519(const Bytes& privateKey, const Bytes& publicKey);

Bytes hkdfSha256(const Bytes& salt, const Bytes& ikm, const Bytes& info, size_t length);
Bytes sha256(const Bytes& data);

// Ciphertext followed by the 16-byte tag.
Bytes aesGcmSeal(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& plaintext);
// Throws AuthFailure when the tag does not match.
Bytes aesGcmOpen(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& sealed);

class AuthFailure : public std::runtime_error {
 public:
  AuthFailure() : std::runtime_error("aes-gcm authentication failed") {}
};

// How many calls into the library this process has made; tests read it to tell that a check came
// before any cryptography.
uint64_t callCount();

}  // namespace plimo::room_crypto::primitives
