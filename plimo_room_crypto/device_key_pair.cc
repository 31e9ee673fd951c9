/*
 * Builds X25519 pairs from a given or freshly drawn private key. Both ways go through fromPrivate,
 * which derives the public key itself, so the two halves match.
 */
#include "plimo_room_crypto/device_key_pair.h"

#include "plimo_room_crypto/errors.h"
#include "plimo_room_crypto/primitives.h"

namespace plimo::room_crypto {

Bytes secureRandomBytes() { return primitives::secureRandom(32); }

DeviceKeyPair::DeviceKeyPair(Bytes privateKey, Bytes publicKey)
    : _private(std::move(privateKey)), _public(std::move(publicKey)) {}

DeviceKeyPair::~DeviceKeyPair() { wipe(_private); }

std::shared_ptr<const DeviceKeyPair> DeviceKeyPair::fromPrivate(const Bytes& privateKey) {
  if (privateKey.size() != 32) throw ArgumentError("Khoá riêng cần 32 byte");
  Bytes copy = privateKey;
  Bytes publicKey = primitives::x25519Public(copy);
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<const DeviceKeyPair>(new DeviceKeyPair(std::move(copy), std::move(publicKey)));
}

std::shared_ptr<const DeviceKeyPair> DeviceKeyPair::generate() {
  Bytes drawn = secureRandomBytes();
  auto pair = fromPrivate(drawn);
  // The pair holds its own copy, so the drawn bytes can be erased.
  wipe(drawn);
  return pair;
}

}  // namespace plimo::room_crypto
