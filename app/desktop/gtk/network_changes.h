#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace plimo::embed {
class Messenger;
}

namespace plimo {

// The library's side of the runner's network channel: a broadcast stream of online values. The
// first listener makes the runner watch the network ("watch"), the last one to leave stops it
// ("unwatch"); failures of either call are ignored. While anyone listens, the runner's "back"
// arrives as true and "away" as false; other calls are ignored.
class NetworkChanges {
 public:
  static constexpr const char* kChannel = "com.brastell.plimochat/network";

  // `messenger` is the library's end of the engine's messenger and must outlive this object.
  explicit NetworkChanges(embed::Messenger& messenger);
  ~NetworkChanges();
  NetworkChanges(const NetworkChanges&) = delete;
  NetworkChanges& operator=(const NetworkChanges&) = delete;

  struct State;

  // Listening lasts as long as the subscription (or until cancel()). Safe to drop after the
  // stream itself is gone.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel();
    bool active() const { return _id != 0 && !_state.expired(); }

   private:
    friend class NetworkChanges;
    Subscription(std::weak_ptr<State> state, uint64_t id) : _state(std::move(state)), _id(id) {}
    std::weak_ptr<State> _state;
    uint64_t _id = 0;
  };

  [[nodiscard]] Subscription listen(std::function<void(bool online)> onChange);
  size_t listenerCount() const;

 private:
  std::shared_ptr<State> _state;
};

}  // namespace plimo
