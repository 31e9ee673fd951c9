#pragma once

// What the phone systems' push and notification-reply bridges send and accept. On Linux neither bridge
// is created (the application state gets no push channel and no phone replies), so these are only the
// readings of their messages and the reply queue, kept so the state can be built and tested against
// them.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/kit/json_read.h"
#include "app/records/home_tab.h"

namespace plimo::desktop {

// The native notification settings.
struct PushPermission {
  std::string status = "denied";  // "granted", "denied", "notDetermined" or "provisional"
  bool banners = true;
  bool lockScreen = true;
  bool summary = false;

  bool allowed() const { return status == "granted" || status == "provisional"; }
  // Anything that is not an object reads as an empty one; an unknown status reads "denied".
  static PushPermission fromMap(const Json& value);  // not on Linux
};

// The chat a push notification opened, and the section it belongs to when the push said.
struct PushTap {
  int64_t chatId = 0;
  std::optional<HomeTab> tab;
  bool operator==(const PushTap&) const = default;
};

// None when no chat can be read from `value`.
std::optional<PushTap> pushTapOf(const Json& value);

// A reply typed into a phone notification.
struct PhoneReply {
  std::string id;
  int64_t botId = 0;
  std::string text;
  bool person = false;

  // "reply_" and the id reduced to letters, digits, "_" and "-", cut to 64 characters: the client id
  // the reply is sent with, so a reply delivered twice is stored once.
  std::string clientId() const;
};

// The replies bridge: every reply reaches the receiver once, in arrival order, also those that came
// before a receiver was set; a blank one is answered "done" at once.
class PhoneReplies {
 public:
  // `send` makes a call on the bridge (method and arguments); its failures are the bridge's.
  explicit PhoneReplies(std::function<void(const std::string&, const Json&)> send) : _send(std::move(send)) {}

  // The replies made while the application was not running (a list; anything else reads as empty).
  void launchReplies(const Json& list);  // not on Linux
  // One "notificationReply" call.
  void replied(const Json& value);
  // Sets the receiver and hands it every queued reply.
  void onReply(std::function<void(const PhoneReply&)> receiver);
  void replyDone(const std::string& id);

 private:
  std::function<void(const std::string&, const Json&)> _send;
  std::function<void(const PhoneReply&)> _receiver;
  std::vector<PhoneReply> _queue;
  std::set<std::string> _seen;
};

}  // namespace plimo::desktop
