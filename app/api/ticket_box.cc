#include "app/api/ticket_box.h"

#include <functional>
#include <utility>

namespace plimo {

TicketBox::TicketBox(Fetch fetch, async::Clock& clock) : _fetch(std::move(fetch)), _clock(clock) {}

async::Task<std::string> TicketBox::fresh(std::chrono::milliseconds spare) {
  Ticket t = co_await freshUntil(spare);
  co_return t.ticket;
}

async::Task<Ticket> TicketBox::freshUntil(std::chrono::milliseconds spare, bool renew) {
  if (!renew && !_ticket.ticket.empty() && _ticket.expiryMs - now() > spare.count()) {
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
