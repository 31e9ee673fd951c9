#pragma once

// What the media connection of a room needs of the room's key session: the own identity, the key
// events, the key phase, the current epoch and keys, and the way to ask for a key again.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/task.h"
#include "plimo_room_crypto/room_key.h"
#include "plimo_room_crypto/room_key_client.h"

namespace plimo::room_crypto {
class RoomKeySession;
}

namespace plimo::rooms {

class RoomKeys {
 public:
  using Listener = std::function<void(const room_crypto::KeyClientEvent&)>;
  virtual ~RoomKeys() = default;
  virtual std::string identity() const = 0;
  virtual uint64_t listen(Listener listener) = 0;
  virtual void unlisten(uint64_t id) = 0;
  virtual room_crypto::KeyPhase phase() const = 0;
  virtual uint32_t epoch() const = 0;
  virtual std::optional<room_crypto::RoomKey> currentKey() const = 0;
  virtual std::optional<room_crypto::RoomKey> keyForEpoch(int64_t epoch) const = 0;
  virtual void onInvalidKey() = 0;
  virtual void dispose() = 0;
};

// The whole key agreement of one joined room, as the room calls controller drives it.
class RoomKeyAgreement : public RoomKeys {
 public:
  // Starts the agreement; a failure leaves it to be started again.
  virtual async::Task<void> start() = 0;
  // The user asks for the key again.
  virtual void retry() = 0;
};

// The agreement of a room key session, which it owns.
class SessionKeys final : public RoomKeyAgreement {
 public:
  explicit SessionKeys(std::unique_ptr<room_crypto::RoomKeySession> session);
  ~SessionKeys() override;
  async::Task<void> start() override;
  void retry() override;
  std::string identity() const override;
  uint64_t listen(Listener listener) override;
  void unlisten(uint64_t id) override;
  room_crypto::KeyPhase phase() const override;
  uint32_t epoch() const override;
  std::optional<room_crypto::RoomKey> currentKey() const override;
  std::optional<room_crypto::RoomKey> keyForEpoch(int64_t epoch) const override;
  void onInvalidKey() override;
  void dispose() override;

 private:
  std::unique_ptr<room_crypto::RoomKeySession> _owned;
  room_crypto::RoomKeySession& _session;
};

}  // namespace plimo::rooms
