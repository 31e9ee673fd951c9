// A headless client for the crash tests of sending: the application's own state and stores on a
// profile folder of its own, signed in to the service double, sending "<chat>-<n>" texts, n from 0 to
// --count - 1, into each chat of --chats on the retry path. A test kills it at any moment and starts
// it again on the same profile; each start carries on where the device and the server say it stopped:
// the stored pending texts come back and are confirmed, those left unsent are retried, and the texts
// after the last one the chat or the pending list holds are queued.
//
// Prints one line per step on stdout ("ready", "queued <chat> <n>", "sent <chat> <n>", "done").
//
//   outbox_driver --origin http://127.0.0.1:<port> --profile <dir> --user anna --password secret123
//                 --chats 1002,1003 --count 10

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "app/async/sleep.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/kit/url.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/history/history_state.h"
#include "app/state/outbox/outbox.h"
#include "tests/support/state_driver.h"

namespace plimo {
namespace {

struct Plan {
  std::string origin;
  std::string profile;
  std::string user;
  std::string password;
  std::vector<int64_t> chats;
  int count = 0;
};

using testing::sayLine;

std::string textOf(int64_t chat, int n) { return std::to_string(chat) + "-" + std::to_string(n); }

// The number of the text when it is one of this plan's texts of `chat`.
std::optional<int> numberOf(int64_t chat, const std::string& text) {
  const std::string prefix = std::to_string(chat) + "-";
  if (text.rfind(prefix, 0) != 0) return std::nullopt;
  try {
    return std::stoi(text.substr(prefix.size()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

class Driver {
 public:
  Driver(Plan plan, GMainLoop* loop) : _plan(std::move(plan)), _loop(loop) {}

  async::Task<void> run() {
    _environment = testing::driverEnvironment(_plan.origin, _plan.profile);
    AppState::Services services;
    services.deviceStore = [] { return std::unique_ptr<DeviceStore>(); };
    _state = std::make_unique<AppState>(*_environment, std::move(services));
    co_await _state->boot();
    co_await _state->signIn(_plan.user, _plan.password);
    sayLine("ready");

    // What the server holds of each chat, and what waits on this device.
    std::map<int64_t, int> next;
    for (int64_t chat : _plan.chats) {
      try {
        co_await _state->historyState().openChat(chat, true);
      } catch (const std::exception& e) {
        sayLine(std::string("open failed ") + e.what());
      }
      int after = -1;
      if (auto window = _state->chatsState().history().find(chat); window != _state->chatsState().history().end()) {
        for (const ChatMessage& message : window->second) {
          if (message.fromBot) continue;
          if (std::optional<int> n = numberOf(chat, message.text)) after = std::max(after, *n);
        }
      }
      next[chat] = after + 1;
    }
    std::vector<ChatMessage> unsent;
    for (const auto& [id, send] : _state->outbox().pendingSends()) {
      if (std::optional<int> n = numberOf(send->chatId, send->text)) {
        next[send->chatId] = std::max(next[send->chatId], *n + 1);
      }
      if (!send->active && !send->restored) unsent.push_back(send->staged.front());
    }
    // Retried in the order they were first sent: each chat's chain keeps it.
    for (const ChatMessage& message : unsent) _state->outbox().retrySend(message);
    for (int64_t chat : _plan.chats) {
      for (int n = next[chat]; n < _plan.count; ++n) {
        sayLine("queued " + std::to_string(chat) + " " + std::to_string(n));
        _tasks.add(_sendOne(chat, n));
      }
    }
    _tasks.add(_watch());
  }

 private:
  async::Task<void> _sendOne(int64_t chat, int n) {
    Outbox::SendOptions options;
    options.retryTemporary = true;
    try {
      co_await _state->outbox().send(chat, textOf(chat, n), options);
      sayLine("sent " + std::to_string(chat) + " " + std::to_string(n));
    } catch (const std::exception& e) {
      sayLine("failed " + std::to_string(chat) + " " + std::to_string(n) + " " + e.what());
    }
  }

  // Retries what was kept unsent, and ends the run once nothing waits any more.
  async::Task<void> _watch() {
    while (true) {
      co_await async::sleepFor(_environment->clock(), Millis(200));
      bool waiting = false;
      std::vector<ChatMessage> kept;
      for (const auto& [id, send] : _state->outbox().pendingSends()) {
        waiting = true;
        if (!send->active && !send->settled) kept.push_back(send->staged.front());
      }
      for (const ChatMessage& message : kept) _state->outbox().retrySend(message);
      if (!waiting) break;
    }
    sayLine("done");
    g_main_loop_quit(_loop);
  }

  Plan _plan;
  GMainLoop* _loop;
  std::unique_ptr<AppEnvironment> _environment;
  std::unique_ptr<AppState> _state;
  async::TaskGroup _tasks{"driver"};
};

std::optional<Plan> readPlan(int argc, char** argv) {
  Plan plan;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--origin") {
      plan.origin = value;
    } else if (name == "--profile") {
      plan.profile = value;
    } else if (name == "--user") {
      plan.user = value;
    } else if (name == "--password") {
      plan.password = value;
    } else if (name == "--count") {
      plan.count = std::atoi(value.c_str());
    } else if (name == "--chats") {
      std::stringstream list(value);
      std::string item;
      while (std::getline(list, item, ',')) plan.chats.push_back(std::atoll(item.c_str()));
    } else {
      return std::nullopt;
    }
  }
  if (plan.origin.empty() || plan.profile.empty() || plan.user.empty() || plan.chats.empty()) return std::nullopt;
  return plan;
}

}  // namespace
}  // namespace plimo

int main(int argc, char** argv) {
  std::optional<plimo::Plan> plan = plimo::readPlan(argc, argv);
  if (!plan) {
    std::fputs("usage: outbox_driver --origin URL --profile DIR --user NAME --password P --chats A,B --count N\n",
               stderr);
    return 2;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  plimo::Driver driver(std::move(*plan), loop);
  plimo::testing::runDriver(loop, [&driver] { return driver.run(); });
}
