#pragma once

// The room device key pair of this installation, kept in the desktop keyring and created on first
// use. Only the keyring holds it: there is no file fallback, so the private key never lands on disk
// in the clear. One store hands the same pair to every caller for its whole life; the pair's private
// key is wiped when the last holder lets it go.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/deferred.h"
#include "app/async/task.h"
#include "plimo_room_crypto/device_key_pair.h"

namespace plimo {
class SecretKeyring;
}

namespace plimo::room_crypto {

inline constexpr const char* kDeviceKeyEntry = "plimochat.room_device_key";

class DeviceKeyStore {
 public:
  virtual ~DeviceKeyStore() = default;
  // The pair, created and stored only when the storage answers that there is no entry at all.
  // Throws FormatError when the stored entry is not the canonical base64url text of 32 bytes (the
  // entry is left as it is), and whatever the storage throws (a locked keyring among them: an
  // entry that could not be read is never replaced).
  virtual async::Task<std::shared_ptr<const DeviceKeyPair>> load() = 0;
};

// A store over a read and a write of text entries. Loads run one after the other, so two loads at
// once read the storage once and create at most one pair.
class StoredDeviceKeyStore : public DeviceKeyStore {
 public:
  using Read = std::function<async::Task<std::optional<std::string>>(std::string key)>;
  using Write = std::function<async::Task<void>(std::string key, std::string value)>;

  StoredDeviceKeyStore(Read read, Write write);
  ~StoredDeviceKeyStore() override;

  async::Task<std::shared_ptr<const DeviceKeyPair>> load() override;

 private:
  async::Task<std::shared_ptr<const DeviceKeyPair>> _load();

  Read _read;
  Write _write;
  std::shared_ptr<const DeviceKeyPair> _pair;
  // Settled when the last queued load has ended.
  async::Deferred<void> _tail;
};

// The store over the desktop keyring (libsecret, default collection).
class SecureDeviceKeyStore final : public StoredDeviceKeyStore {
 public:
  explicit SecureDeviceKeyStore(std::shared_ptr<SecretKeyring> keyring);
};

// A new SecureDeviceKeyStore over the desktop keyring.
std::unique_ptr<DeviceKeyStore> createDeviceKeyStore();

}  // namespace plimo::room_crypto
