/*
 * Turns the loosely typed JSON of the phone bridges into typed values and passes replies on to one
 * receiver. Missing or wrongly typed fields become defaults instead of errors, and both taps and
 * replies need a readable chat id. A reply's id stays in `_seen` from its arrival until
 * `replyDone`, which is what stops repeats; `_queue` holds replies while no receiver is set.
 */
#include "app/desktop/phone_channels.h"

#include <charconv>

namespace plimo::desktop {
namespace {

bool boolOr(const Json& object, const char* key, bool fallback) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

std::optional<int64_t> readInteger(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be the number: "12" gives 12, while "12a", " 12" and a value too big for
  // 64 bits give nothing.
  if (text.empty() || ec != std::errc() || at != end) return std::nullopt;
  return value;
}

// An integer, or the text form of anything else (none reads as "") read as an integer.
std::optional<int64_t> chatOf(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_null()) return std::nullopt;
  // Other types go through their JSON text, so 12.0 becomes "12.0" and is refused, as is `true`.
  return readInteger(value.is_string() ? value.get<std::string>() : value.dump());
}

std::optional<HomeTab> tabNamed(const std::string& name) {
  if (name == "bot") return HomeTab::bot;
  if (name == "people") return HomeTab::people;
  if (name == "calls") return HomeTab::calls;
  return std::nullopt;
}

std::string textOf(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

PushPermission PushPermission::fromMap(const Json& value) {
  PushPermission permission;
  if (!value.is_object()) return permission;
  const std::string status = textOf(value, "status");
  if (status == "granted" || status == "notDetermined" || status == "provisional") permission.status = status;
  permission.banners = boolOr(value, "banners", true);
  permission.lockScreen = boolOr(value, "lockScreen", true);
  permission.summary = boolOr(value, "summary", false);
  return permission;
}

std::optional<PushTap> pushTapOf(const Json& value) {
  // A bare value is the chat itself: 42 and "42" both open chat 42, with no section.
  if (!value.is_object()) {
    std::optional<int64_t> chat = chatOf(value);
    if (!chat) return std::nullopt;
    return PushTap{*chat, std::nullopt};
  }
  const auto bot = value.find("bot_id");
  std::optional<int64_t> chat = bot == value.end() ? std::nullopt : chatOf(*bot);
  if (!chat) return std::nullopt;
  std::optional<HomeTab> tab = tabNamed(textOf(value, "tab"));
  // "kind" counts only when "tab" is missing or unknown; tab "calls" with kind "person" gives
  // calls.
  if (!tab) {
    const std::string kind = textOf(value, "kind");
    if (kind == "person") tab = HomeTab::people;
    if (kind == "call") tab = HomeTab::calls;
  }
  return PushTap{*chat, tab};
}

std::string PhoneReply::clientId() const {
  std::string out = "reply_";
  // Goes byte by byte, so a two-byte letter becomes two underscores.
  for (char c : id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    out.push_back(plain ? c : '_');
  }
  // The prefix counts towards the 64, which leaves 58 characters for the id.
  if (out.size() > 64) out.resize(64);
  return out;
}

void PhoneReplies::launchReplies(const Json& list) {
  if (!list.is_array()) return;
  for (const Json& reply : list) {
    if (reply.is_object()) replied(reply);
  }
}

void PhoneReplies::replied(const Json& value) {
  if (!value.is_object()) return;
  const std::string id = textOf(value, "id");
  // Recorded before any other check, so a repeat is dropped while the first is still queued or
  // being handled.
  if (id.empty() || !_seen.insert(id).second) return;
  const auto bot = value.find("bot_id");
  std::optional<int64_t> chat = bot == value.end() ? std::nullopt : chatOf(*bot);
  const std::string text = textOf(value, "text");
  if (!chat || text.find_first_not_of(" \t\r\n") == std::string::npos) {
    // No one will handle this reply, so it is finished here and its id released.
    replyDone(id);
    return;
  }
  PhoneReply reply{id, *chat, text, textOf(value, "kind") == "person"};
  if (_receiver) {
    _receiver(reply);
  } else {
    _queue.push_back(std::move(reply));
  }
}

void PhoneReplies::onReply(std::function<void(const PhoneReply&)> receiver) {
  _receiver = std::move(receiver);
  // Moved out first, so a receiver that calls back into this object cannot change the list being
  // walked.
  std::vector<PhoneReply> queued = std::move(_queue);
  _queue.clear();
  if (!_receiver) return;
  for (const PhoneReply& reply : queued) _receiver(reply);
}

void PhoneReplies::replyDone(const std::string& id) {
  // From here on the same id would be taken as a new reply.
  _seen.erase(id);
  if (_send) _send("replyDone", Json(id));
}

}  // namespace plimo::desktop
