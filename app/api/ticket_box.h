#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/clock.h"
#include "app/async/memo.h"
#include "app/async/task.h"

namespace plimo {

// A short-lived access ticket for another origin and the moment it runs out.
struct Ticket {
  std::string ticket;
  // Milliseconds since the Unix epoch.
  int64_t expiryMs = 0;

  bool operator==(const Ticket&) const = default;
};

// The ticket cache of one other origin: one ticket, at most one fetch in flight, shared by every
// caller that arrives meanwhile. No retry happens here; a failed fetch fails its callers and leaves
// the previous ticket in place.
class TicketBox {
 public:
  using Fetch = std::function<async::Task<Ticket>()>;

  static constexpr std::chrono::milliseconds kSpare{60000};

  // Tickets expire at wall-clock dates of `clock`, which must outlive the box.
  TicketBox(Fetch fetch, async::Clock& clock);
  TicketBox(const TicketBox&) = delete;
  TicketBox& operator=(const TicketBox&) = delete;

  // A ticket that stays valid for more than `spare`.
  async::Task<std::string> fresh(std::chrono::milliseconds spare = kSpare);
  // The same with its expiry. `renew` fetches even when the held ticket would do, but joins a fetch
  // that is already running.
  async::Task<Ticket> freshUntil(std::chrono::milliseconds spare, bool renew = false);

  int64_t now() const { return _clock.wallMs(); }
  // The held ticket: "" and expiry 0 until the first fetch succeeds.
  const std::string& ticket() const { return _ticket.ticket; }
  int64_t expiryMs() const { return _ticket.expiryMs; }
  bool fetching() const { return _inFlight.pending(); }

 private:
  async::Task<Ticket> _fetchAndKeep();

  Fetch _fetch;
  async::Clock& _clock;
  Ticket _ticket;
  // Destroyed first: a fetch still running is cancelled and its callers get AbortedError.
  async::Memo<Ticket> _inFlight;
};

}  // namespace plimo
