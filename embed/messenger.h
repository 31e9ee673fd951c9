#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "embed/encodable_value.h"

typedef struct _GMainContext GMainContext;

namespace plimo::embed {

// Replies to one message. Move-only; the first send() wins, later ones are ignored. A responder
// dropped without a reply sends an empty one ("not implemented"), so a sender never waits forever.
class BinaryResponder {
 public:
  BinaryResponder() = default;
  explicit BinaryResponder(std::function<void(ByteArray)> deliver) : _deliver(std::move(deliver)) {}
  // A moved-from responder is empty: it neither answers nor answers again when dropped.
  BinaryResponder(BinaryResponder&& other) noexcept : _deliver(std::exchange(other._deliver, nullptr)) {}
  BinaryResponder& operator=(BinaryResponder&& other) noexcept;
  BinaryResponder(const BinaryResponder&) = delete;
  BinaryResponder& operator=(const BinaryResponder&) = delete;
  ~BinaryResponder();

  void send(ByteArray reply);
  bool pending() const { return static_cast<bool>(_deliver); }

 private:
  std::function<void(ByteArray)> _deliver;
};

// Called once with the reply; an empty reply means nobody handled the message.
using BinaryReply = std::function<void(const ByteArray& reply)>;
using BinaryHandler = std::function<void(const ByteArray& message, BinaryResponder responder)>;

// One end of a two-ended messenger. Messages sent from one end reach the handler of the same
// channel name on the other end, never synchronously: delivery and replies happen in order on the
// main context the link was made on.
class Messenger {
 public:
  virtual ~Messenger() = default;
  // `reply` may be empty when the sender does not want an answer.
  virtual void send(const std::string& channel, ByteArray message, BinaryReply reply = {}) = 0;
  // Replaces the channel's handler; an empty handler removes it.
  virtual void setHandler(const std::string& channel, BinaryHandler handler) = 0;
};

// The two ends: the platform end (runner, plugins) and the application end (the library).
class MessengerLink {
 public:
  // Uses the calling thread's default main context.
  MessengerLink();
  ~MessengerLink();
  MessengerLink(const MessengerLink&) = delete;
  MessengerLink& operator=(const MessengerLink&) = delete;

  Messenger& platform();
  Messenger& app();

  struct State;

 private:
  std::shared_ptr<State> _state;
};

}  // namespace plimo::embed
