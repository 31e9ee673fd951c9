#pragma once

// Jumping to a message: history around it is loaded first when it is not loaded, its row is revealed
// (a second attempt after a frame when the first did not bring it into view), and it flashes. Every
// jump takes a new turn; a jump whose turn is no longer current stops quietly at its next step, so
// only the newest jump reveals and flashes.
//
// What it needs of the screen goes through JumpHost, so the rules are tested without a display.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/async/task.h"

namespace plimo::message_list {

// The outcome of loading history around a target.
struct AroundLoad {
  bool failed = false;  // the load failed; `error` is the text to show
  bool found = false;   // the loaded window holds the target
  std::string error;
};

struct JumpHost {
  std::function<bool(int64_t id)> isDeleted;
  std::function<bool(int64_t id)> loaded;
  // Stands for the chat's loaded window: it changes when a load replaces the window.
  std::function<const void*()> window;
  // Never throws: a failure comes back in the answer.
  std::function<async::Task<AroundLoad>(int64_t id)> openAround;
  std::function<bool()> mounted;
  std::function<bool()> reduceMotion;
  // Completes once the next frame has been laid out.
  std::function<async::Task<void>()> endOfFrame;
  // Whether the list shows a row that starts with the message (loaded messages can have none).
  std::function<bool(int64_t id)> hasRow;
  // Brings the row into view (at once when `instant`); false when the row could not be built.
  std::function<async::Task<bool>(int64_t id, bool instant)> reveal;
  std::function<bool(int64_t id)> inView;
  std::function<void(int64_t id, bool instant)> flashNow;
  std::function<void()> stopFlash;
  std::function<void(const std::string& text)> toast;
};

class MessageJumps {
 public:
  explicit MessageJumps(JumpHost host) : _host(std::move(host)) {}
  ~MessageJumps() { *_alive = false; }
  MessageJumps(const MessageJumps&) = delete;
  MessageJumps& operator=(const MessageJumps&) = delete;

  // Answers false when the target turned out deleted or missing, true otherwise (also when a newer
  // jump took over). `source`: the target is the source of a forwarded or saved message.
  async::Task<bool> jumpTo(int64_t id, bool source = false);
  // Another move of the list (the unread pill) supersedes every jump in flight.
  void supersede() { ++_turn; }

  int turn() const { return _turn; }
  std::optional<int64_t> target() const { return _target; }
  // Whether the latest jump's target is the source of a forwarded or saved message.
  bool source() const { return _source; }
  bool loading(int turn) const { return _loads.contains(turn); }

 private:
  JumpHost _host;
  int _turn = 0;
  std::optional<int64_t> _target;
  bool _source = false;
  std::set<int> _loads;  // turns whose jump awaits a load
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo::message_list
