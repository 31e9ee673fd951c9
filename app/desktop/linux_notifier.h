#pragma once

// Desktop notifications through the freedesktop notification service: message notifications (open
// and reply both run the click) and incoming-call notifications (answer and decline handed back).

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/async/work_queue.h"
#include "app/desktop/dbus_notify_bus.h"

namespace plimo::desktop {

// The body of a message notification: its first two non-empty lines, each trimmed and cut at 90
// code points, with "…" when more lines were left out.
std::string previewLines(const std::string& text);

// "&", "<" and ">" as entities, for a service that reads bodies as markup.
std::string escapeMarkup(const std::string& text);

class LinuxNotifier {
 public:
  using Label = std::function<std::string()>;
  using Click = std::function<void()>;
  using CallAction = std::function<void(const std::string& actionKey)>;

  // Asks the service for its capabilities and follows its signals. An error reply (no service, no
  // such method, time-out) still gives a notifier, which asks again at each notification; any other
  // failure (no usable connection) gives null. `connection` must stay open while the notifier lives.
  static async::Task<std::unique_ptr<LinuxNotifier>> connect(GDBusConnection* connection, std::string icon,
                                                             Label openLabel, Label replyLabel);

  // Each of these runs as one step, in call order, and fails with the step (BusError).
  async::Task<void> show(std::string title, std::string body, std::optional<std::string> picture,
                         std::optional<std::string> key, Click onClick, bool silent);
  async::Task<void> showCall(std::string key, std::string title, std::string body, std::string answerLabel,
                             std::string declineLabel, std::optional<std::string> picture, CallAction onAction);
  async::Task<void> forget(std::string key);
  async::Task<void> forgetAll();

  // The request of a message notification, as `show` sends it.
  async::Task<NotifyRequest> request(std::string title, std::string body, std::optional<std::string> picture,
                                     std::optional<std::string> key, bool silent);

  // The keys registered now, oldest first.
  std::vector<std::string> keys() const;
  const DBusNotifyBus& bus() const { return _state->bus; }

 private:
  // Everything a queued step uses, so that a step never outlives what it reads.
  struct State {
    explicit State(GDBusConnection* connection) : bus(connection) {}
    DBusNotifyBus bus;
    std::string icon;
    Label openLabel, replyLabel;
    std::optional<std::set<std::string>> caps;
    // Keys in the order they were first registered, with their ids.
    std::vector<std::pair<std::string, uint32_t>> idsByKey;
    std::map<uint32_t, Click> clickActions;
    std::map<uint32_t, CallAction> callActions;

    std::optional<uint32_t> idOf(const std::string& key) const;
    void registerKey(const std::string& key, uint32_t id);
    void action(uint32_t id, const std::string& key);
    void closed(uint32_t id);
  };

  explicit LinuxNotifier(std::shared_ptr<State> state) : _state(std::move(state)) {}

  static async::Task<std::set<std::string>> _capabilities(std::shared_ptr<State> state);
  static async::Task<NotifyRequest> _request(std::shared_ptr<State> state, std::string title, std::string body,
                                             std::optional<std::string> picture, std::optional<std::string> key,
                                             bool silent);
  static async::Task<void> _forget(std::shared_ptr<State> state, std::string key);

  std::shared_ptr<State> _state;
  async::WorkQueue _chain;
};

}  // namespace plimo::desktop
