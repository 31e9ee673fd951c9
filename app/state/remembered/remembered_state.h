#pragma once

// The accounts remembered on this device for the home server: the in-memory cards, newest first, and
// their mirror in the remembered-account book; and the accounts whose quick sign-in offer the user put
// off. The sign-in screen's cards and its "Nhớ tài khoản" box read them here.
//
// Views that show only the cards (and the core) listen to `changes()`.
//
// No GTK here. Main thread only.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/localstores/remembered_book.h"
#include "app/records/account.h"
#include "app/state/state_life.h"

namespace plimo {

class LocalStore;

class RememberedState {
 public:
  // Every access to the book is limited to this: a slow or failing store never holds up a sign-in,
  // and the stored book may lag until the next change.
  static constexpr async::Millis kBookLimit{3000};

  // `life`, `store` and `clock` must outlive the service; `origin` is the home server's origin text.
  RememberedState(StateLife& life, LocalStore& store, async::Clock& clock, std::string origin);
  RememberedState(const RememberedState&) = delete;
  RememberedState& operator=(const RememberedState&) = delete;

  // Told after every change of the cards.
  AreaNotifier& changes() { return _changes; }

  const std::vector<RememberedAccount>& remembered() const { return _cards; }
  bool rememberMe() const { return _rememberMe; }
  // The sign-in screen's "Nhớ tài khoản" box; set before the sign-in starts.
  void setRememberMe(bool value) { _rememberMe = value; }
  async::Task<void> loadRemembered();
  async::Task<void> forgetRemembered(int64_t userId);

  // A sign-in of `account`: its card goes first (with the quick key it had), or, with the box off,
  // its card goes away.
  void remember(const Account& account);
  // The signed-in account's profile changed: its card follows, when it is remembered.
  async::Task<void> rememberChanged(Account account);

  // The accounts whose quick sign-in offer was put off (loaded at the start, kept by the quick
  // sign-in).
  std::set<int64_t>& quickLater() { return _quickLater; }
  const std::set<int64_t>& quickLater() const { return _quickLater; }

 private:
  RememberedBook book();
  // Puts `card` first (replacing the same user's) or, without one, takes `without` away; keeps the
  // book's newest few.
  void rememberHere(std::optional<RememberedAccount> card, int64_t without = 0);
  async::Task<void> bookKeep(RememberedAccount card);
  async::Task<void> bookForget(int64_t userId);

  StateLife& _life;
  LocalStore& _store;
  async::Clock& _clock;
  const std::string _origin;
  AreaNotifier _changes;
  std::vector<RememberedAccount> _cards;
  bool _rememberMe = true;
  std::set<int64_t> _quickLater;
};

}  // namespace plimo
