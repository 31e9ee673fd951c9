// The accounts remembered on this device for the home server: the in-memory cards, newest first, and
// their mirror in the remembered-account book. Every access to the book is limited to 3 s; a slow or
// failing store never holds up a sign-in, and the stored book may lag until the next change.

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/app_state_internal.h"

namespace plimo {

RememberedBook AppState::_rememberedBook() {
  return RememberedBook(_environment.keyValues(), _api->origin.toString());
}

void AppState::_rememberHere(std::optional<RememberedAccount> card, int64_t without) {
  const int64_t skip = card ? card->userId : without;
  std::vector<RememberedAccount> cards;
  if (card) cards.push_back(std::move(*card));
  for (const RememberedAccount& kept : _remembered.cards) {
    if (kept.userId != skip) cards.push_back(kept);
  }
  std::stable_sort(cards.begin(), cards.end(),
                   [](const RememberedAccount& a, const RememberedAccount& b) { return a.lastUsedAt > b.lastUsedAt; });
  if (cards.size() > RememberedBook::kMaxPerOrigin) cards.resize(RememberedBook::kMaxPerOrigin);
  _remembered.cards = std::move(cards);
}

void AppState::_remember(const Account& account) {
  if (!_remembered.rememberMe) {
    _rememberHere(std::nullopt, account.id);
    _tasks.add(_bookForget(account.id));
    return;
  }
  RememberedAccount card;
  card.userId = account.id;
  card.username = account.username;
  card.displayName = account.name;
  card.avatarKey = account.avatar;
  for (const RememberedAccount& old : _remembered.cards) {
    if (old.userId == account.id) card.quickKeyId = old.quickKeyId;
  }
  card.lastUsedAt = static_cast<double>(_environment.clock().wallMs()) / 1000.0;
  _rememberHere(card);
  _tasks.add(_bookKeep(std::move(card)));
}

async::Task<void> AppState::_rememberChanged(Account account) {
  auto found = std::find_if(_remembered.cards.begin(), _remembered.cards.end(),
                            [&](const RememberedAccount& card) { return card.userId == account.id; });
  // An account that is not remembered is never added by a refresh.
  if (found == _remembered.cards.end()) co_return;
  if (found->username == account.username && found->displayName == account.name &&
      found->avatarKey == account.avatar) {
    co_return;
  }
  RememberedAccount card = found->copyWith(account.username, account.name, account.avatar);
  _rememberHere(card);
  co_await _bookKeep(std::move(card));
}

async::Task<void> AppState::forgetRemembered(int64_t userId) {
  // A card's quick sign-in key is deleted on the device and queued as stale here once quick sign-in
  // exists.
  _rememberHere(std::nullopt, userId);
  if (!_session.disposed) notifyListeners();
  co_await _bookForget(userId);
}

async::Task<void> AppState::loadRemembered() {
  RememberedBook book = _rememberedBook();
  std::optional<std::vector<RememberedAccount>> cards =
      co_await app_state::bounded(_environment.clock(), kDeviceStoreLimit, book.load());
  if (!cards || _session.disposed) co_return;
  _remembered.cards = std::move(*cards);
  notifyListeners();
}

// The book lives in this frame for as long as its change runs.
async::Task<void> AppState::_bookKeep(RememberedAccount card) {
  RememberedBook book = _rememberedBook();
  co_await app_state::boundedStep(_environment.clock(), kDeviceStoreLimit, book.keep(std::move(card)));
}

async::Task<void> AppState::_bookForget(int64_t userId) {
  RememberedBook book = _rememberedBook();
  co_await app_state::boundedStep(_environment.clock(), kDeviceStoreLimit, book.forget(userId));
}

}  // namespace plimo
