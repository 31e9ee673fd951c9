// The remembered accounts: the cards in memory and their mirror in the book, each access to the book
// bounded in time.

#include "app/state/remembered/remembered_state.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "app/state/time_limit.h"

namespace plimo {

RememberedState::RememberedState(StateLife& life, LocalStore& store, async::Clock& clock, std::string origin)
    : _life(life), _store(store), _clock(clock), _origin(std::move(origin)) {}

RememberedBook RememberedState::book() { return RememberedBook(_store, _origin); }

void RememberedState::rememberHere(std::optional<RememberedAccount> card, int64_t without) {
  const int64_t skip = card ? card->userId : without;
  std::vector<RememberedAccount> cards;
  if (card) cards.push_back(std::move(*card));
  for (const RememberedAccount& kept : _cards) {
    if (kept.userId != skip) cards.push_back(kept);
  }
  std::stable_sort(cards.begin(), cards.end(),
                   [](const RememberedAccount& a, const RememberedAccount& b) { return a.lastUsedAt > b.lastUsedAt; });
  if (cards.size() > RememberedBook::kMaxPerOrigin) cards.resize(RememberedBook::kMaxPerOrigin);
  _cards = std::move(cards);
}

void RememberedState::remember(const Account& account) {
  if (!_rememberMe) {
    rememberHere(std::nullopt, account.id);
    _life.tasks().add(bookForget(account.id));
    return;
  }
  RememberedAccount card;
  card.userId = account.id;
  card.username = account.username;
  card.displayName = account.name;
  card.avatarKey = account.avatar;
  for (const RememberedAccount& old : _cards) {
    if (old.userId == account.id) card.quickKeyId = old.quickKeyId;
  }
  card.lastUsedAt = static_cast<double>(_clock.wallMs()) / 1000.0;
  rememberHere(card);
  _life.owe(_changes);
  _life.tasks().add(bookKeep(std::move(card)));
}

async::Task<void> RememberedState::rememberChanged(Account account) {
  auto found = std::find_if(_cards.begin(), _cards.end(),
                            [&](const RememberedAccount& card) { return card.userId == account.id; });
  // An account that is not remembered is never added by a refresh.
  if (found == _cards.end()) co_return;
  if (found->username == account.username && found->displayName == account.name &&
      found->avatarKey == account.avatar) {
    co_return;
  }
  RememberedAccount card = found->copyWith(account.username, account.name, account.avatar);
  rememberHere(card);
  _life.owe(_changes);
  co_await bookKeep(std::move(card));
}

async::Task<void> RememberedState::forgetRemembered(int64_t userId) {
  // A card's quick sign-in key is deleted on the device and queued as stale here once quick sign-in
  // exists.
  rememberHere(std::nullopt, userId);
  if (!_life.disposed()) _life.changed(_changes);
  co_await bookForget(userId);
}

async::Task<void> RememberedState::loadRemembered() {
  RememberedBook stored = book();
  std::optional<std::vector<RememberedAccount>> cards =
      co_await app_state::bounded(_clock, kBookLimit, stored.load());
  if (!cards || _life.disposed()) co_return;
  _cards = std::move(*cards);
  _life.changed(_changes);
}

// The book lives in this frame for as long as its change runs.
async::Task<void> RememberedState::bookKeep(RememberedAccount card) {
  RememberedBook stored = book();
  co_await app_state::boundedStep(_clock, kBookLimit, stored.keep(std::move(card)));
}

async::Task<void> RememberedState::bookForget(int64_t userId) {
  RememberedBook stored = book();
  co_await app_state::boundedStep(_clock, kBookLimit, stored.forget(userId));
}

}  // namespace plimo
