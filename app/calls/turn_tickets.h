#pragma once

// The account's one cache of relay (TURN) tickets: hands out a ticket with time left, makes at most
// one request at a time whoever asks, and while the application is in the foreground renews the
// ticket in the background so that a call can start without waiting for the service.

#include <chrono>
#include <functional>
#include <optional>

#include "app/async/clock.h"
#include "app/async/memo.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/records/turn_ticket.h"

namespace plimo::calls {

class TurnTickets {
 public:
  // One request for a ticket (CallsApi::turnTicket of the home server); fails with ApiException.
  using Fetch = std::function<async::Task<TurnTicket>()>;

  static constexpr std::chrono::milliseconds kMinLeft{60000};
  static constexpr std::chrono::milliseconds kRefreshLeft{480000};
  static constexpr std::chrono::milliseconds kRefreshPeriod{480000};

  // `clock` must outlive the cache.
  TurnTickets(Fetch fetch, async::Clock& clock);
  TurnTickets(const TurnTickets&) = delete;
  TurnTickets& operator=(const TurnTickets&) = delete;

  // A ticket with at least 60 s left, or one just received (whatever its lifetime). Callers that ask
  // while a request runs share it, its ticket and its error.
  async::Task<TurnTicket> fresh();
  // Background renewal: one request now when the ticket has under 480 s left, then every 480 s.
  void start();
  void stop();

  // The last ticket received; a failed request never clears it.
  const std::optional<TurnTicket>& ticket() const { return _ticket; }
  std::chrono::milliseconds left(const TurnTicket& ticket) const;

 private:
  async::Task<TurnTicket> _ask();
  void _quiet();

  Fetch _fetch;
  async::Clock& _clock;
  std::optional<TurnTicket> _ticket;
  async::Timer _refresh;
  // A request in flight is cancelled with the cache; the background waiters on it go first.
  async::Memo<TurnTicket> _pending;
  async::TaskGroup _quietRuns{"calls"};
};

}  // namespace plimo::calls
