#pragma once

// The session's own steps and fields: the start (the restore of the last session from the device,
// the session check, the wait for the server when that check fails for a temporary reason and the
// entry into a verified account), sign-in, sign-up, sign-out and the deletion of the account, the
// sign-out reset and the leave chain, the signed-in record, the keeping of the session token and the
// sync request limit. AppState's session operations forward here; the steps reach the state's
// services through the state's own face.
//
// Late answers: every step takes the generation before its first wait and, after each wait, drops
// its result when the generation moved or the state was disposed. A sign-out moves the generation.
//
// Only the state's own files include this. No GTK here. Main thread only.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/api/api_exception.h"
#include "app/async/abort.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/kit/json_read.h"
#include "app/records/account.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/state_life.h"
#include "app/state/time_limit.h"

namespace plimo {

class AppState::SessionSteps {
 public:
  // `state` owns the steps and outlives them.
  explicit SessionSteps(AppState& state) : _state(state) {}
  SessionSteps(const SessionSteps&) = delete;
  SessionSteps& operator=(const SessionSteps&) = delete;

  // ---- The session's fields, as the rest of the state reads them ----
  uint64_t generation() const { return _generation; }
  bool disposed() const { return _disposed; }
  bool booting() const { return _booting; }
  bool awaitingServer() const { return _awaitingServer; }
  // The account the splash waits for while the server is out of reach; none otherwise.
  std::optional<int64_t> awaitingAccountId() const { return _awaitingAccountId; }
  const std::optional<Account>& user() const { return _user; }
  bool sessionEnded() const { return _sessionEnded; }
  // The caches hold the chats of the signed-in account.
  bool cacheReady() const { return _cacheReady; }

  // ---- AppState's session operations (app_state.h tells what each does) ----
  async::Task<void> boot();
  async::Task<void> recheckSession();
  bool takeKeychainWriteProblem();
  async::Task<void> refreshMe();
  async::Task<void> changePassword(std::string current, std::string fresh);
  async::Task<void> signIn(std::string username, std::string password);
  async::Task<void> signUp(std::string username, std::string password, std::string name, bool acceptTerms);
  async::Task<void> signOut();
  async::Task<void> deleteAccount(std::string password);
  std::optional<async::Task<void>> pendingSignOut() const;

  // ---- What the rest of the state asks of the session ----
  // The one setter of the signed-in account.
  void setUser(std::optional<Account> account);
  // The state's end, the session's part: marked disposed, the home client's requests aborted, the
  // generation moved and every sync request cancelled, in that order.
  void dispose();
  // The home client's session-refused hook.
  void onUnauthorized();
  // The device store's start restored the session of `accountId` (its placeholder account).
  void restoreSession(int64_t accountId, const std::string& username, const std::string& name);
  // The device store's start showed the chats: the splash ends.
  void endBoot();
  // After the device store's start: its account is the one the caches hold, the language is restored
  // and the pending texts shown.
  async::Task<void> afterStoreBoot(uint64_t generation, int64_t accountId);
  // The digest of the session token that the chat cache's session record names.
  std::string sessionDigest() const;
  // A device store read within kDeviceStoreLimit; none on a time-out.
  async::Task<std::optional<std::string>> readBounded(std::string key);
  // The language the device kept for the account (the signed-in one when none is named), shown until
  // the preferences arrive.
  async::Task<void> restoreLanguage(std::optional<int64_t> accountId = std::nullopt);
  // Runs `task` within the sync limit and ends it with "Sync cancelled" at sign-out.
  template <class T>
  async::Task<T> syncRequest(async::Task<T> task);
  // The device store key of the interface language of `accountId`.
  static std::string languageKeyOf(int64_t accountId);

 private:
  bool _current(uint64_t generation) const { return !_disposed && _generation == generation; }

  // ---- Start (session_boot.cc) ----
  async::Task<void> _boot();
  // Shows the chats of the JSON chat cache of `userId` (the session record matched the token) and
  // ends the splash.
  async::Task<void> _bootFromCache(uint64_t generation, int64_t userId, Json record);
  async::Task<void> _authenticate();
  // The server refused the stored session during the check: sign out, drop the token, wipe.
  async::Task<void> _endRefusedSession(std::string oldToken);
  async::Task<std::optional<Account>> _signedInAccount();
  async::Task<void> _enter();
  async::Task<void> _restoreServers();
  async::Task<void> _loadQuickLater();
  async::Task<void> _noteSessionKept();

  // ---- Sign-in and sign-out (session_sign_in.cc) ----
  async::Task<void> _prepareSignIn();
  async::Task<void> _afterSignIn(Account account, uint64_t generation);
  async::Task<void> _signOut();
  async::Task<void> _deleteAccount(std::string password);
  async::Task<void> _keepSignedIn(std::optional<Account> account);

  // ---- The sign-out reset and the leave chain (session_steps.cc) ----
  // The sign-out reset: clears every field of the account, moves the generation, notifies; all of
  // that is done when the call returns. The task ends with the voice clean-up it starts (at most
  // kVoiceCleanupLimit later).
  async::Task<void> _forget();
  // Starts a sign-out or deletion at once and records it as the sign-out in progress.
  async::Task<void> _leave(std::function<async::Task<void>()> step);
  async::Task<void> _wipeChatCache();
  // The leave of a session the home server refused while signed in: forgotten, its token dropped
  // here and on the device, both copies of the chats wiped.
  async::Task<void> _endLiveSession();
  // The home server's answer to "who is signed in", within the sync limit; cancelled at sign-out.
  async::Task<std::optional<Account>> _askMe();
  void _watchToken();
  // Starts the clean-up of the account's voice after the one of an earlier sign-out, the whole
  // wait limited to kVoiceCleanupLimit; its end never fails.
  async::Deferred<void> _startVoiceCleanup();
  async::Task<void> _forgetVoice();

  AppState& _state;
  uint64_t _generation = 0;
  bool _disposed = false;
  bool _booting = true;
  bool _awaitingServer = false;
  std::optional<int64_t> _awaitingAccountId;
  // The session check is in flight: a 401 it meets is its own answer, not an ended session.
  bool _verifying = false;
  std::optional<Account> _user;
  // The account whose chats the caches hold.
  std::optional<int64_t> _lastUserId;
  bool _cacheReady = false;
  std::string _sessionProblem;
  bool _sessionProblemTaken = false;
  bool _sessionEnded = false;
  bool _bootStarted = false;
  async::Deferred<void> _bootRun;
  // The last save or removal of the session token.
  async::Deferred<void> _tokenSave = app_state::settledStep();
  // The writes of the signed-in record, in call order.
  async::Deferred<void> _signedInWrites = app_state::settledStep();
  // The sign-out in progress; none when none runs.
  std::optional<async::Deferred<void>> _leaving;
  uint64_t _leaveSerial = 0;
  // Fired by a sign-out: every running sync request ends with "Sync cancelled".
  async::AbortTrigger _syncCancel;
  uint64_t _meRefreshes = 0;
  // The clean-up of the account's voice that the latest sign-out started; none once it ended. A
  // later sign-out's clean-up waits for it, and so does the leave that started it.
  std::optional<async::Deferred<void>> _forgetChain;
  uint64_t _forgetSerial = 0;
};

template <class T>
async::Task<T> AppState::SessionSteps::syncRequest(async::Task<T> task) {
  ApiException limit(0, "Sync request timed out");
  limit.timedOut = true;
  async::AbortSignal cancel = _syncCancel.signal();
  std::exception_ptr onLimit = std::make_exception_ptr(limit);
  std::exception_ptr onCancel = std::make_exception_ptr(async::AbortedError("Sync cancelled"));
  co_return co_await app_state::within(_state.environment().clock(), kSyncRequestLimit, std::move(task), onLimit,
                                       cancel, onCancel);
}

}  // namespace plimo
