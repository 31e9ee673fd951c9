#pragma once

// The account's side of the settings that is no synced preference: the push and notification
// prompts, the bots' consents given in this session, and the requests to open the settings page.
//
// Views that show the prompts listen to `changes()`.
//
// No GTK here. Main thread only.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sigc++/signal.h>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/records/member.h"
#include "app/state/state_life.h"

namespace plimo {

class Api;

// What the preferences service reaches of the rest of the state.
struct PrefsLinks {
  // Somebody is signed in.
  virtual bool signedIn() const = 0;
  // The chat is the signed-in account's saved messages.
  virtual bool isSaved(int64_t chatId) const = 0;
  // The ids of the group's bot members, as the group's profile lists them.
  virtual std::vector<int64_t> botsOf(int64_t groupId) const = 0;

 protected:
  ~PrefsLinks() = default;
};

class PrefsState {
 public:
  static constexpr async::Millis kConsentLimit{5000};

  // `life`, `links`, `api` and `clock` must outlive the service.
  PrefsState(StateLife& life, PrefsLinks& links, Api& api, async::Clock& clock);
  ~PrefsState();
  PrefsState(const PrefsState&) = delete;
  PrefsState& operator=(const PrefsState&) = delete;

  // Told after every change of the push or notification prompts.
  AreaNotifier& changes() { return _changes; }

  // ---- Push and notification permission ----
  // No push channel exists on this platform (the desktop shows its notifications without any
  // registration), so both prompts stay off.
  // Registers this device for push once signed in; without a push channel there is nothing to do.
  void startPush();
  // Back in front, and the settings page's permission card.
  void checkPushPermission();
  // The home screen should offer to turn push on.
  bool askPush() const { return _askPush; }
  // The answer to the push prompt: the prompt goes, whatever the answer.
  void allowPush(bool ask);
  void openPushSettings();  // not on Linux: the phone push card
  bool askNotify() const { return _askNotify; }
  // The answer to the notification prompt. The permission is never read here, so nothing follows.
  void allowNotify(bool ask);

  // ---- Settings page ----
  // Asks the home screen to open the settings page.
  void requestSettings();
  sigc::signal<void()>& settingsRequests() { return _settingsRequests; }

  // ---- Bot consents of this session ----
  // A failed or slow check counts as not needed: sending is never blocked by it.
  async::Task<bool> consentNeeded(int64_t chatId);
  async::Task<std::vector<Member>> groupConsentNeeded(int64_t groupId);
  async::Task<void> giveConsent(int64_t chatId);
  async::Task<void> giveGroupConsent(int64_t groupId, std::vector<Member> members);
  void forgetConsent(int64_t chatId);

  // ---- What the rest of the state hands in ----
  // Sign-out: the prompts go (owed to the state's next notification).
  void forgetPrompts();
  // Sign-out: the consents of the session.
  void forgetConsents();

 private:
  // The sorted bot member ids of the group, joined by ",".
  std::string _groupBotKey(int64_t groupId) const;

  StateLife& _life;
  PrefsLinks& _links;
  Api& _api;
  async::Clock& _clock;
  AreaNotifier _changes;
  sigc::signal<void()> _settingsRequests;

  bool _askPush = false;
  bool _askNotify = false;
  // Chats whose consent is given or not needed; chats whose consent was withdrawn here.
  std::set<int64_t> _consentGiven;
  std::set<int64_t> _consentForgotten;
  // Group → its sorted bot member ids, joined by ",", for which the server said no consent is needed.
  std::map<int64_t, std::string> _groupChecked;
};

}  // namespace plimo
