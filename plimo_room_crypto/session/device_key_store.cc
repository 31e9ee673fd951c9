/*
 * Queues loads by chaining deferreds: a load takes the current tail, puts its own in its place,
 * and waits for the one it took before entering _load, which answers from the cached pair or goes
 * to the storage. The constructor seeds the tail with a settled deferred, so the first load has
 * nothing to wait for.
 */
#include "plimo_room_crypto/session/device_key_store.h"

#include <utility>

#include "app/localstores/session_store.h"
#include "plimo_room_crypto/errors.h"

namespace plimo::room_crypto {

namespace {

async::Deferred<void> settledDeferred() {
  async::Deferred<void> done;
  done.resolve();
  return done;
}

}  // namespace

StoredDeviceKeyStore::StoredDeviceKeyStore(Read read, Write write)
    : _read(std::move(read)), _write(std::move(write)), _tail(settledDeferred()) {}

StoredDeviceKeyStore::~StoredDeviceKeyStore() = default;

async::Task<std::shared_ptr<const DeviceKeyPair>> StoredDeviceKeyStore::load() {
  // No suspension lies between taking the tail and replacing it, so two loads can't end up waiting
  // for the same predecessor.
  async::Deferred<void> previous = _tail;
  async::Deferred<void> mine;
  _tail = mine;
  // A failed load ends its turn too; the next one starts from the read again.
  struct Turn {
    async::Deferred<void> done;
    ~Turn() { done.resolve(); }
  } turn{mine};
  co_await previous.wait();
  co_return co_await _load();
}

async::Task<std::shared_ptr<const DeviceKeyPair>> StoredDeviceKeyStore::_load() {
  if (_pair) co_return _pair;
  std::optional<std::string> stored = co_await _read(kDeviceKeyEntry);
  std::shared_ptr<const DeviceKeyPair> pair;
  if (!stored) {
    pair = DeviceKeyPair::generate();
    std::string text = b64u(pair->privateKey());
    std::string entry = kDeviceKeyEntry;
    try {
      co_await _write(std::move(entry), text);
    } catch (...) {
      // The encoded private key is wiped on the throwing path as well as after a successful write.
      wipe(text);
      throw;
    }
    wipe(text);
  } else {
    Bytes raw;
    try {
      raw = unB64u(*stored);
    } catch (...) {
      wipe(*stored);
      throw;
    }
    wipe(*stored);
    if (raw.size() != 32) {
      wipe(raw);
      throw FormatError("Khoá thiết bị không hợp lệ");
    }
    pair = DeviceKeyPair::fromPrivate(raw);
    wipe(raw);
  }
  // Reached only once the write or the decoding has succeeded. After a failure _pair stays empty,
  // so a pair that was never stored is not handed out.
  _pair = pair;
  co_return pair;
}

SecureDeviceKeyStore::SecureDeviceKeyStore(std::shared_ptr<SecretKeyring> keyring)
    : StoredDeviceKeyStore(
          [keyring](std::string key) { return keyring->read(std::move(key)); },
          [keyring](std::string key, std::string value) { return keyring->write(std::move(key), std::move(value)); }) {}

std::unique_ptr<DeviceKeyStore> createDeviceKeyStore() {
  return std::make_unique<SecureDeviceKeyStore>(std::make_shared<DesktopKeyring>());
}

}  // namespace plimo::room_crypto
