#pragma once

// Quick sign-in: the offer to sign in with a face or fingerprint check, and the record of its answer.
// This platform has no key that such a check unlocks, so everything built on it stays dormant.
//
// Views that show only quick sign-in (and the core) listen to `changes()`.
//
// No GTK here. Main thread only.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "app/async/task.h"
#include "app/localstores/remembered_book.h"
#include "app/state/state_life.h"

namespace plimo {

namespace async {
class Clock;
}  // namespace async

class Api;
class LocalStore;

// What quick sign-in needs of the rest of the state: the signed-in account and the accounts that put
// the offer off, which are kept with the remembered accounts of this device.
struct QuickLinks {
  virtual ~QuickLinks() = default;
  // None while nobody is signed in.
  virtual std::optional<int64_t> quickAccount() const = 0;
  virtual std::set<int64_t>& quickLater() = 0;
  virtual const std::set<int64_t>& quickLater() const = 0;
};

class QuickState {
 public:
  // `life`, `keyValues`, `clock`, `home` and `links` must outlive the service; the put-off set is kept
  // under the origin of the home client `home`.
  QuickState(StateLife& life, LocalStore& keyValues, async::Clock& clock, Api& home, QuickLinks& links);
  QuickState(const QuickState&) = delete;
  QuickState& operator=(const QuickState&) = delete;

  // Told after every change of quick sign-in.
  AreaNotifier& changes() { return _changes; }

  // No face or fingerprint hardware is used on this platform: every label is empty, nothing offered.
  enum class QuickKind { none, face, fingerprint };
  QuickKind quickKind() const { return QuickKind::none; }
  std::string quickLabel() const;
  bool quickSwitchShown() const;
  bool offerQuick() const;
  bool quickOn() const;
  // The card the sign-in screen signs in with on opening; none here.
  std::optional<RememberedAccount> takeAutoQuick();  // not on Linux: no device key
  // False without a request.
  async::Task<bool> enableQuick(std::optional<std::string> password);
  async::Task<void> disableQuick();
  bool quickPasswordNeeded() const { return _passwordNeeded; }
  // The offer sheet opened (`yes`) or quick sign-in was not turned on (false: put off, kept on the
  // device per home server). Completes once the put-off set is written; nothing without an account.
  async::Task<void> answerQuickOffer(bool yes);
  bool quickAnswered(int64_t account) const { return _answered.contains(account); }
  bool quickPutOff(int64_t account) const { return _links.quickLater().contains(account); }
  // The account's password changed: the offer is due again although it was put off. Its caller tells
  // the state.
  void passwordChanged(int64_t account);

 private:
  // Writes the put-off set under the home server's entry of "plimochat.quick.later.v1", keeping the
  // other servers' entries.
  async::Task<void> _keepQuickLater();

  StateLife& _life;
  LocalStore& _keyValues;
  async::Clock& _clock;
  Api& _home;
  QuickLinks& _links;
  AreaNotifier _changes;

  bool _passwordNeeded = false;
  // Accounts shown the offer in this run; accounts offered again although they put it off (their key
  // was dropped or their password changed). The put-off set is kept through the links.
  std::set<int64_t> _answered;
  std::set<int64_t> _dropped;
};

}  // namespace plimo
