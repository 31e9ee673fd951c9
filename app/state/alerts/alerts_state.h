#pragma once

// The state's side of push alerts, the push badge, in-app banners and the notification prompt. This
// platform has no push channel: no token arrives, so no device is registered and no badge is set;
// the window title and the tray show the unread count instead, and banners are off for good.
//
// No GTK here. Main thread only.

#include <cstdint>
#include <optional>
#include <string>

#include <sigc++/signal.h>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/records/chat_message.h"

namespace plimo {

class Api;

// One in-app banner of a new message.
struct InAppNote {
  int64_t chatId = 0;
  // The chat's name, "PLIMO Chat" for a chat without a profile.
  std::string title;
  std::string body;
  bool isGroup = false;
  std::optional<int64_t> senderId;
  // The avatar key to show, "" for none.
  std::string avatar;
  // "" outside groups.
  std::string senderName;
};

// What the alerts need of the rest of the state.
class AlertsLinks {
 public:
  virtual bool signedIn() const = 0;
  // The account's "previews" and "notifications" settings.
  virtual bool previewsOn() const = 0;
  virtual bool notificationsOn() const = 0;
  // Sign-out: the push and notification prompts are offered again in the next sign-in.
  virtual void forgetPrompts() = 0;

 protected:
  ~AlertsLinks() = default;
};

class AlertsState {
 public:
  // `home` (the home server's client), `clock` and `links` must outlive the service. Nothing here
  // changes what a view shows, so the service has no change notifier.
  AlertsState(Api& home, async::Clock& clock, AlertsLinks& links);
  AlertsState(const AlertsState&) = delete;
  AlertsState& operator=(const AlertsState&) = delete;

  // The in-app banners the screens listen to; nothing is emitted on this platform.
  sigc::signal<void(const InAppNote&)>& banners() { return _banners; }

  // ---- What the rest of the state hands in ----
  // Registers the device for push when a token exists (never on this platform).
  async::Task<void> sendDevice();
  // Registers a VoIP push token of the system call bridge (never reported on Linux) as a "voip"
  // device while signed in; failures are ignored.
  async::Task<void> sendVoipToken(std::string token, std::string env);
  void showBadge();
  void maybeBanner(const ChatMessage& message);
  void maybeAskNotify();
  // The sign-out's part: the prompt may be tried again in the next sign-in.
  void forgetAll();

 private:
  // The local time zone's offset from UTC at this moment, in whole minutes.
  int64_t _localOffsetMinutes() const;

  Api& _home;
  async::Clock& _clock;
  AlertsLinks& _links;
  sigc::signal<void(const InAppNote&)> _banners;

  // Off from construction, and nothing turns it on: desktop notifications come from the event
  // dispatch instead.
  bool _bannersOn = false;
  std::string _pushToken;
  // The notification prompt was tried in this sign-in; the counter that a sign-out moves.
  bool _notifyAsked = false;
  uint64_t _notifyAskGeneration = 0;
};

}  // namespace plimo
