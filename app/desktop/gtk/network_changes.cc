/*
 * Spreads the calls of one method channel over many listeners. The channel handler is installed
 * while `listeners` has entries: `listen` starts it with the first, and `remove` or the destructor
 * stops it after the last. An incoming "back" or "away" goes through `broadcast` to the listeners.
 * Subscriptions refer to the state weakly, by id.
 */
#include "app/desktop/gtk/network_changes.h"

#include <glib.h>

#include <exception>
#include <map>
#include <vector>

#include "embed/method_channel.h"

namespace plimo {

struct NetworkChanges::State : std::enable_shared_from_this<NetworkChanges::State> {
  explicit State(embed::Messenger& messenger) : channel(messenger, kChannel) {}

  embed::MethodChannel channel;
  std::map<uint64_t, std::function<void(bool)>> listeners;
  uint64_t nextId = 1;

  void start() {
    // The handler sits in the channel, which the state owns; a strong pointer here would be a
    // cycle that never frees.
    std::weak_ptr<State> weak = weak_from_this();
    channel.setMethodCallHandler([weak](const embed::MethodCall& call, embed::MethodResult result) {
      result.success();
      auto state = weak.lock();
      if (!state) return;
      if (call.method == "back") {
        state->broadcast(true);
      } else if (call.method == "away") {
        state->broadcast(false);
      }
    });
    channel.invokeMethod("watch", {}, [](const embed::MethodResponse&) {});
  }

  void stop() {
    channel.setMethodCallHandler(nullptr);
    channel.invokeMethod("unwatch", {}, [](const embed::MethodResponse&) {});
  }

  void broadcast(bool online) {
    // Listeners may come and go while they are told; each one present now hears it once.
    std::vector<uint64_t> ids;
    for (const auto& [id, listener] : listeners) ids.push_back(id);
    for (uint64_t id : ids) {
      auto found = listeners.find(id);
      if (found == listeners.end()) continue;
      // A copy, since a listener that cancels its own subscription erases the map entry while it
      // is still running.
      auto listener = found->second;
      try {
        listener(online);
      } catch (const std::exception& e) {
        g_warning("plimochat: network: listener failed: %s", e.what());
      }
    }
  }

  void remove(uint64_t id) {
    // The count check keeps an id that is already gone from sending another "unwatch".
    if (listeners.erase(id) == 1 && listeners.empty()) stop();
  }
};

NetworkChanges::NetworkChanges(embed::Messenger& messenger) : _state(std::make_shared<State>(messenger)) {}

NetworkChanges::~NetworkChanges() {
  if (!_state->listeners.empty()) {
    // A broadcast under way keeps the state alive; with the map emptied it finds nobody further to
    // tell.
    _state->listeners.clear();
    _state->stop();
  }
}

NetworkChanges::Subscription NetworkChanges::listen(std::function<void(bool online)> onChange) {
  uint64_t id = _state->nextId++;
  bool first = _state->listeners.empty();
  _state->listeners.emplace(id, std::move(onChange));
  if (first) _state->start();
  return Subscription(_state, id);
}

size_t NetworkChanges::listenerCount() const { return _state->listeners.size(); }

NetworkChanges::Subscription::Subscription(Subscription&& other) noexcept
    : _state(std::move(other._state)), _id(other._id) {
  other._id = 0;
}

NetworkChanges::Subscription& NetworkChanges::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // Ends the listening held so far; otherwise that listener would stay registered with no
    // subscription left to remove it.
    cancel();
    _state = std::move(other._state);
    _id = other._id;
    other._id = 0;
  }
  return *this;
}

void NetworkChanges::Subscription::cancel() {
  uint64_t id = _id;
  // Zeroed before `remove`, so a repeated or nested cancel returns early. Ids start at 1, which
  // leaves 0 free to mean "not listening".
  _id = 0;
  if (id == 0) return;
  if (auto state = _state.lock()) state->remove(id);
  _state.reset();
}

}  // namespace plimo
