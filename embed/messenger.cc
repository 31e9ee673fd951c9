/*
 * Carries messages between two ends that share one State. A send queues a task there, an idle
 * source on the link's main context drains the queue, and the task looks up the handler on the
 * opposite end. The answer goes back through the same queue, so a round trip takes at least two
 * drains. Tasks hold the State weakly and do nothing once it is gone.
 */
#include "embed/messenger.h"

#include <glib.h>

#include <deque>
#include <exception>
#include <map>

namespace plimo::embed {

BinaryResponder& BinaryResponder::operator=(BinaryResponder&& other) noexcept {
  if (this != &other) {
    // The reply being overwritten still has a sender waiting, so it is answered empty first.
    if (_deliver) send({});
    _deliver = std::exchange(other._deliver, nullptr);
  }
  return *this;
}

BinaryResponder::~BinaryResponder() {
  if (_deliver) send({});
}

void BinaryResponder::send(ByteArray reply) {
  if (!_deliver) return;
  auto deliver = std::move(_deliver);
  // A moved-from std::function has an unspecified value; clearing it before the call makes a
  // nested send or the destructor do nothing.
  _deliver = nullptr;
  deliver(std::move(reply));
}

namespace {

class End;

}  // namespace

struct MessengerLink::State : std::enable_shared_from_this<MessengerLink::State> {
  GMainContext* context = nullptr;
  guint source = 0;
  std::deque<std::function<void()>> tasks;
  std::unique_ptr<End> platform;
  std::unique_ptr<End> app;

  void post(std::function<void()> task);
  void schedule();
  void drain();
  ~State();
};

namespace {

class End final : public Messenger {
 public:
  End(MessengerLink::State& link, bool isPlatform) : _link(link), _isPlatform(isPlatform) {}

  void send(const std::string& channel, ByteArray message, BinaryReply reply) override {
    std::weak_ptr<MessengerLink::State> weak = _link.shared_from_this();
    bool toPlatform = !_isPlatform;
    _link.post([weak, toPlatform, channel, message = std::move(message), reply = std::move(reply)]() mutable {
      auto link = weak.lock();
      if (!link) return;
      End& target = toPlatform ? *link->platform : *link->app;
      BinaryResponder responder([weak, reply = std::move(reply)](ByteArray answer) mutable {
        if (!reply) return;
        auto link = weak.lock();
        if (!link) return;
        link->post([reply = std::move(reply), answer = std::move(answer)]() { reply(answer); });
      });
      auto found = target._handlers.find(channel);
      if (found == target._handlers.end()) return;  // the responder answers empty
      // A copy: the handler may replace itself while it runs.
      BinaryHandler handler = found->second;
      handler(message, std::move(responder));
    });
  }

  void setHandler(const std::string& channel, BinaryHandler handler) override {
    if (handler) {
      _handlers[channel] = std::move(handler);
    } else {
      _handlers.erase(channel);
    }
  }

 private:
  // A plain reference, because the State owns both ends and a shared pointer back would keep it
  // alive forever.
  MessengerLink::State& _link;
  bool _isPlatform;
  std::map<std::string, BinaryHandler> _handlers;
};

gboolean drainTasks(gpointer data) {
  static_cast<MessengerLink::State*>(data)->drain();
  return G_SOURCE_REMOVE;
}

}  // namespace

void MessengerLink::State::post(std::function<void()> task) {
  tasks.push_back(std::move(task));
  schedule();
}

void MessengerLink::State::schedule() {
  // A non-zero id means a drain is already due, and it will take the new task too.
  if (source != 0) return;
  GSource* idle = g_idle_source_new();
  g_source_set_priority(idle, G_PRIORITY_DEFAULT);
  g_source_set_callback(idle, drainTasks, this, nullptr);
  source = g_source_attach(idle, context);
  g_source_unref(idle);
}

void MessengerLink::State::drain() {
  // Cleared first so that a task posted by a handler attaches a fresh source; this one is removed
  // on return.
  source = 0;
  // Keeps the link alive while a handler drops the last owner of it.
  auto self = shared_from_this();
  // Only what was queued before this turn; work queued meanwhile waits for the next one.
  size_t count = tasks.size();
  // With three tasks queued, a fourth posted by the first waits for the next drain. The empty
  // check matters because a handler may destroy the link, which clears the queue.
  for (size_t i = 0; i < count && !tasks.empty(); ++i) {
    auto task = std::move(tasks.front());
    tasks.pop_front();
    // Exceptions must not unwind into GLib's C frames, and one failing handler must not hold up
    // the tasks behind it.
    try {
      task();
    } catch (const std::exception& e) {
      g_warning("plimochat: embed: message handler failed: %s", e.what());
    } catch (...) {
      g_warning("plimochat: embed: message handler failed");
    }
  }
  if (!tasks.empty()) schedule();
}

MessengerLink::State::~State() {
  if (source != 0) {
    GSource* pending = g_main_context_find_source_by_id(context, source);
    // The source carries a raw pointer to this State, so it must not outlive it.
    if (pending != nullptr) g_source_destroy(pending);
  }
  tasks.clear();
  g_main_context_unref(context);
}

MessengerLink::MessengerLink() : _state(std::make_shared<State>()) {
  _state->context = g_main_context_ref_thread_default();
  _state->platform = std::make_unique<End>(*_state, true);
  _state->app = std::make_unique<End>(*_state, false);
}

MessengerLink::~MessengerLink() {
  // Queued work holds only weak references: once the last owner goes, nothing more is delivered.
  _state->tasks.clear();
}

Messenger& MessengerLink::platform() { return *_state->platform; }
Messenger& MessengerLink::app() { return *_state->app; }

}  // namespace plimo::embed
