#include "app/ticket_box.h"

#include <functional>
#include <utility>

#include "app/async/clock.h"

namespace plimo {

TicketBox::TicketBox(Fetch fetch, Now now) : _fetch(std::move(fetch)), _now(std::move(now)) {
  if (!_now) _now = [] { return async::Clock::real().wallMs(); };
}

async::Task<std::string> TicketBox::fresh(std::chrono::milliseconds spare) {
  Ticket t = co_await freshUntil(spare);
  co_return t.ticket;
}

async::Task<Ticket> TicketBox::freshUntil(std::chrono::milliseconds spare, bool renew) {
  if (!renew && !_ticket.ticket.empty() && _ticket.expiryMs - _now() > spare.count()) {
    co_return _ticket;
  }
  // Named first: g++ 12 may destroy a temporary made inside a co_await expression twice.
  std::function<async::Task<Ticket>()> run = [this] { return _fetchAndKeep(); };
  co_return co_await _inFlight.get(std::move(run));
}

async::Task<Ticket> TicketBox::_fetchAndKeep() {
  // The memo owns this run and cancels it when the box goes away, so `this` is alive on resume.
  Ticket t = co_await _fetch();
  _ticket = t;
  co_return t;
}

}  // namespace plimo
