#pragma once

// The X25519 key pair that identifies one installation in rooms. The private key is wiped when the
// pair is destroyed; share one pair through std::shared_ptr rather than copying it.

#include <memory>
#include <string>

#include "plimo_room_crypto/bytes.h"

namespace plimo::room_crypto {

// 32 bytes from the secure random source.
Bytes secureRandomBytes();

class DeviceKeyPair {
 public:
  // `privateKey` must be 32 bytes, else ArgumentError "Khoá riêng cần 32 byte".
  static std::shared_ptr<const DeviceKeyPair> fromPrivate(const Bytes& privateKey);
  static std::shared_ptr<const DeviceKeyPair> generate();

  ~DeviceKeyPair();
  DeviceKeyPair(const DeviceKeyPair&) = delete;
  DeviceKeyPair& operator=(const DeviceKeyPair&) = delete;

  const Bytes& privateKey() const { return _private; }
  const Bytes& publicKey() const { return _public; }
  std::string publicB64u() const { return b64u(_public); }

 private:
  DeviceKeyPair(Bytes privateKey, Bytes publicKey);

  Bytes _private;
  Bytes _public;
};

}  // namespace plimo::room_crypto
