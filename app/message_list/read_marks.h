#pragma once

// Read marks from what the reader sees: the newest visible message that is not a staged local copy
// is sent as the chat's read mark, at most once per 600 ms per screen. A mark held back by that
// pace is sent once, by one timer, when the 600 ms are over; checks in between start no second
// timer. Nothing is sent while the window is inactive, another page covers the chat, or the opening
// still runs.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/async/clock.h"
#include "app/records/chat_message.h"

namespace plimo::message_list {

// The greatest id among the loaded messages that are visible and not pending; 0 when none.
int64_t seenId(const std::vector<ChatMessage>& history, const std::vector<int64_t>& visibleIds);

// What a read-mark check looks at, taken fresh on every check (the timer's included).
struct ReadMarkLook {
  bool screenGone = false;
  bool opening = false;
  bool keepingAnchor = false;  // the list holds a live anchor in place; marks wait for it
  bool windowActive = true;
  bool covered = false;  // another page lies over the chat screen
  int64_t unreadCount = 0;
  bool hasNewer = false;
  bool hasOpenReadId = false;
  int64_t readId = 0;
  int64_t seenId = 0;
};

class ReadMarks {
 public:
  static constexpr async::Millis kPace{600};

  using Look = std::function<ReadMarkLook()>;
  using Send = std::function<void(int64_t seenId)>;
  // `clock` must outlive this object.
  ReadMarks(async::Clock& clock, Look look, Send send) : _clock(clock), _timer(clock), _look(std::move(look)), _send(std::move(send)) {}

  // Sends a mark when the look asks for one and the pace allows it; else, when only the pace holds
  // it back, makes sure one timer checks again once it allows it.
  void check();
  bool waiting() const { return _timer.running(); }

 private:
  async::Clock& _clock;
  async::Timer _timer;
  Look _look;
  Send _send;
  std::optional<int64_t> _lastMarkAt;
};

}  // namespace plimo::message_list
