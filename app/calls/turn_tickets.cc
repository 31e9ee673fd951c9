/*
 * Keeps the last ticket received and replaces it through a single request path, used by both
 * callers of fresh() and the periodic timer. Waiting callers see a request's error, while
 * background runs swallow it.
 */
#include "app/calls/turn_tickets.h"

#include "app/kit/log.h"

namespace plimo::calls {

TurnTickets::TurnTickets(Fetch fetch, async::Clock& clock) : _fetch(std::move(fetch)), _clock(clock), _refresh(clock) {}

std::chrono::milliseconds TurnTickets::left(const TurnTicket& ticket) const {
  return std::chrono::milliseconds(epochMs(ticket.expiresAt) - _clock.wallMs());
}

async::Task<TurnTicket> TurnTickets::fresh() {
  // With 59 s left this asks again; with exactly 60 s the kept ticket is returned.
  if (_ticket && left(*_ticket) >= kMinLeft) co_return *_ticket;
  co_return co_await _ask();
}

async::Task<TurnTicket> TurnTickets::_ask() {
  return _pending.get([this]() -> async::Task<TurnTicket> {
    TurnTicket ticket = co_await _fetch();
    _ticket = ticket;
    co_return ticket;
  });
}

void TurnTickets::start() {
  if (_refresh.running()) return;
  if (!_ticket || left(*_ticket) < kRefreshLeft) _quiet();
  _refresh.startPeriodic(kRefreshPeriod, [this] { _quiet(); });
}

void TurnTickets::stop() { _refresh.stop(); }

// The coroutine takes self as a parameter because a capture would die with the temporary lambda.
void TurnTickets::_quiet() {
  // A failure only waits for the next tick or the next fresh().
  _quietRuns.add([](TurnTickets* self) -> async::Task<void> {
    try {
      co_await self->_ask();
    } catch (const std::exception&) {
    }
  }(this));
}

}  // namespace plimo::calls
