// Pins and the pin bar: pin and unpin messages (optionally "remembered" by the chat's bot within
// its limits), the pin list page by page, the pin bar with the chat's plan, and hiding the plan row.
#include <algorithm>
#include <map>
#include <vector>

#include <glib.h>

#include "tools/dev_service/caller_chat.h"
#include "tools/dev_service/model.h"
#include "tools/dev_service/router.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/services.h"

namespace plimo::dev {
namespace {

// The count and the character limit both apply to "remembered" pins, and a new one must fit within
// both. putPin enforces them and listPins reports them as max_count and max_chars. Plain pins have
// no limit here.
constexpr int64_t kMaxRemembered = 10;
constexpr int64_t kMaxRememberedChars = 4000;
// The bar shows at most this many pins, while its "total" still counts all of them, so 12 pins
// give a total of 12 and up to 5 entries.
constexpr size_t kBarPins = 5;
constexpr int64_t kPageLimit = 50;

// One pinned message, linked by id alone. The message may later be missing from the model, so
// readers look it up again and handle null.
struct Pin {
  int64_t messageId = 0;
  bool remember = false;
  double pinnedAt = 0;
  int64_t pinnedBy = 0;
  // Tells whether pinnedBy is reported as "bot" or "user". putPin creates pins with false;
  // seedPins can set it to true.
  bool byBot = false;
};

// Pin state of one chat, shared by its members. The order of the vector is the order of pinning,
// and readers walk it backwards to show the newest first.
struct ChatPins {
  std::vector<Pin> pins;  // oldest first
  // Raised by announce on each change and sent as the bar's etag, "p" plus the number, so a new
  // chat starts at "p0".
  int64_t revision = 0;
  // An empty string means that the plan row is not hidden; hiddenAt is reported only while this is
  // set.
  std::string hiddenPlan;
  double hiddenAt = 0;
  // The chat's plan as the bot last set it (through the control interface); null for none.
  Json plan = nullptr;
};

struct PinsState {
  std::map<int64_t, ChatPins> chats;  // by the model's chat key
};

}  // namespace

// Fills a chat's pins directly, without announce, so the revision stays as it was and no live
// frame goes out. The list must come oldest first, because the pins are appended in the given
// order and share one timestamp, which leaves their position as the only sign of age.
void seedPins(Model& model, int64_t chat, const std::vector<std::tuple<int64_t, int64_t, bool>>& pins, Json plan) {
  ChatPins& state = model.extra<PinsState>().chats[chat];
  const double now = static_cast<double>(g_get_real_time()) / 1e6;
  for (const auto& [message, by, byBot] : pins) {
    state.pins.push_back(Pin{.messageId = message, .pinnedAt = now, .pinnedBy = by, .byBot = byBot});
  }
  state.plan = std::move(plan);
}

namespace {

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. "Việt" takes
// 6 bytes, two of them continuation bytes, so the result is 4.
size_t codePoints(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Falls back to the file name when the message has no text, and to an empty string when there is
// no file either.
std::string previewOf(const Message& message) {
  std::string text = message.text;
  if (text.empty() && message.extra.contains("file")) text = message.extra["file"].value("name", "");
  // One line, at most 80 code points.
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::string out;
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // The count rises only on the first byte of a character, so the loop stops at the start of the
    // 81st one and never cuts a multi-byte character in half.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++n > 80) break;
    out += text[i];
  }
  return out;
}

std::string kindOf(const Message& message) {
  if (message.extra.contains("file")) return message.extra["file"].value("kind", "document");
  return "text";
}

struct Counters {
  int64_t count = 0;
  int64_t chars = 0;
};

// Recomputed from the pins on each call, so no stored total has to be kept in step when pins are
// added, changed or removed.
Counters remembered(Model& model, const ChatPins& state) {
  Counters c;
  for (const Pin& pin : state.pins) {
    if (!pin.remember) continue;
    ++c.count;
    // A pin whose message is gone still takes one of the places in count, but adds no characters.
    if (const Message* message = model.findMessage(pin.messageId)) c.chars += codePoints(message->text);
  }
  return c;
}

// Builds the bar as one member sees it: chat.caller.accountId decides whether a message's sender
// is "user" or "bot". A bar built for one member must therefore not be sent to another.
Json pinBar(Services& s, const CallerChat& chat, ChatPins& state) {
  Counters c = remembered(s.model, state);
  Json pins = Json::array();
  // The newest pins first, as the bar shows them.
  for (auto it = state.pins.rbegin(); it != state.pins.rend() && pins.size() < kBarPins; ++it) {
    const Message* message = s.model.findMessage(it->messageId);
    if (message == nullptr) continue;
    pins.push_back(Json{{"message_id", it->messageId},
                        {"remember", it->remember},
                        {"preview", previewOf(*message)},
                        {"kind", kindOf(*message)},
                        {"pinned_at", it->pinnedAt},
                        {"sender", message->sender == chat.caller.accountId ? "user" : "bot"},
                        {"pinned_by", it->byBot ? "bot" : "user"},
                        {"pinned_by_id", it->pinnedBy}});
  }
  return Json{{"total", state.pins.size()},
              {"etag", "p" + std::to_string(state.revision)},
              {"remember", Json{{"count", c.count}, {"chars", c.chars}}},
              {"pins", pins}};
}

// Every member's pin bar changes: the live "pins" frame is the bar with the chat's id.
void announce(Services& s, const CallerChat& chat, ChatPins& state) {
  // Raised once, before the loop, so that the members' frames for one change carry the same etag.
  ++state.revision;
  std::vector<int64_t> members = chat.chat->members;
  for (int64_t member : members) {
    // The copy changes only the caller, which makes pinBar work out "sender" for this member
    // instead of the one who made the request.
    CallerChat seen = chat;
    seen.caller.accountId = member;
    Json frame = pinBar(s, seen, state);
    frame["type"] = "pins";
    frame["bot_id"] = s.model.visibleChatId(*chat.chat, member);
    s.model.recordEvent(member, frame);
  }
}

int64_t messageIdParam(const Request& request) { return request.intParam("message"); }

Reply getPinBar(Services& s, CallerChat& chat, Request&) {
  ChatPins& state = s.model.extra<PinsState>().chats[chat.chat->id];
  return Reply::ok(Json{{"pins", pinBar(s, chat, state)},
                        {"plan", state.plan},
                        {"hidden_at", state.hiddenPlan.empty() ? 0.0 : state.hiddenAt}});
}

// Pins a message or updates an existing pin. An empty body is accepted and means a plain pin, or
// no change to the flag of a pin that exists.
Reply putPin(Services& s, CallerChat& chat, Request& request) {
  Json body = request.body.empty() ? Json::object() : request.jsonObject();
  const Message& message = messageInChat(s, *chat.chat, messageIdParam(request));
  ChatPins& state = s.model.extra<PinsState>().chats[chat.chat->id];
  auto found = std::find_if(state.pins.begin(), state.pins.end(),
                            [&](const Pin& p) { return p.messageId == message.id; });
  // Changes are made on a copy and stored at the end, so a refused request leaves the list as it
  // was. An existing pin keeps its time, its author and its place in the order.
  Pin pin = found != state.pins.end() ? *found : Pin{message.id, false, nowSeconds(), chat.caller.accountId, false};
  if (body.contains("remember")) {
    if (!body["remember"].is_boolean()) throw HttpError(400, "Yêu cầu không hợp lệ.", "bad_request");
    bool want = body["remember"].get<bool>();
    // The limits are checked only when the flag goes from off to on. A pin that is already
    // remembered is in the counters, and checking it again would count it twice.
    if (want && !pin.remember) {
      Counters c = remembered(s.model, state);
      // With 10 pins remembered, 10 + 1 exceeds 10 and the request is refused. With 3990
      // characters used, a message of 10 still fits at exactly 4000, while one of 11 does not.
      if (c.count + 1 > kMaxRemembered ||
          c.chars + static_cast<int64_t>(codePoints(message.text)) > kMaxRememberedChars) {
        throw HttpError(409, "Bot đã nhớ đủ số ghim cho phép.", "remember_full");
      }
    }
    pin.remember = want;
  }
  // The iterator is still valid here because nothing has changed the vector since the search.
  if (found != state.pins.end()) {
    *found = pin;
  } else {
    state.pins.push_back(pin);
  }
  announce(s, chat, state);
  return Reply::ok(Json{{"ok", true}});
}

Reply deletePin(Services& s, CallerChat& chat, Request& request) {
  int64_t id = messageIdParam(request);
  ChatPins& state = s.model.extra<PinsState>().chats[chat.chat->id];
  size_t before = state.pins.size();
  // Removing a message that is not pinned succeeds too; the size comparison below then keeps the
  // revision and sends no frame.
  std::erase_if(state.pins, [id](const Pin& p) { return p.messageId == id; });
  if (state.pins.size() != before) announce(s, chat, state);
  return Reply::ok(Json{{"ok", true}});
}

Reply deleteAllPins(Services& s, CallerChat& chat, Request&) {
  ChatPins& state = s.model.extra<PinsState>().chats[chat.chat->id];
  // The size is taken before clear, since it decides whether to announce and is also the answer.
  size_t removed = state.pins.size();
  state.pins.clear();
  if (removed > 0) announce(s, chat, state);
  return Reply::ok(Json{{"removed", removed}});
}

// Pages through the pins, newest first. The filter runs before paging, so offset and total refer
// to the filtered list: with 120 matches, offset 50 and limit 50 cover positions 50 to 99.
Reply listPins(Services& s, CallerChat& chat, Request& request) {
  ChatPins& state = s.model.extra<PinsState>().chats[chat.chat->id];
  // A missing parameter gives the fallback; one that does not parse or is negative is answered
  // with 400.
  auto number = [&](const char* key, int64_t fallback) {
    auto found = request.query.find(key);
    if (found == request.query.end()) return fallback;
    std::optional<int64_t> value = parseInt64(found->second);
    if (!value || *value < 0) throw HttpError(400, "Yêu cầu không hợp lệ.", "bad_request");
    return *value;
  };
  int64_t offset = number("offset", 0);
  // A larger limit is lowered to 50 without an error, and a limit of 0 gives an empty page along
  // with the totals.
  int64_t limit = std::min(number("limit", kPageLimit), kPageLimit);
  bool rememberOnly = request.query.count("remember_only") && request.query["remember_only"] == "1";
  // The pointers refer into state.pins, so the vector must not change until the page is built.
  std::vector<const Pin*> listed;
  for (auto it = state.pins.rbegin(); it != state.pins.rend(); ++it) {
    if (!rememberOnly || it->remember) listed.push_back(&*it);
  }
  Json items = Json::array();
  for (int64_t i = offset; i < static_cast<int64_t>(listed.size()) && i < offset + limit; ++i) {
    const Pin& pin = *listed[i];
    const Message* message = s.model.findMessage(pin.messageId);
    // A pin without its message is left out but still counts in total, so a page can be shorter
    // than the limit before the list ends.
    if (message == nullptr) continue;
    items.push_back(Json{{"message", s.model.messageJson(*message, chat.caller.accountId)},
                         {"pinned_by", pin.byBot ? "bot" : "user"},
                         {"pinned_at", pin.pinnedAt},
                         {"remember", pin.remember},
                         {"pinned_by_id", pin.pinnedBy}});
  }
  Counters c = remembered(s.model, state);
  return Reply::ok(Json{{"total", listed.size()},
                        {"remember", Json{{"count", c.count},
                                          {"chars", c.chars},
                                          {"max_count", kMaxRemembered},
                                          {"max_chars", kMaxRememberedChars}}},
                        {"pins", items}});
}

// Hiding is stored per chat, not per member. No frame is sent; the new state shows in the next
// getPinBar or "plan" frame.
Reply hidePlan(Services& s, CallerChat& chat, Request& request) {
  Json body = request.jsonObject();
  ChatPins& state = s.model.extra<PinsState>().chats[chat.chat->id];
  state.hiddenPlan = requireText(body, "plan_id");
  state.hiddenAt = nowSeconds();
  return Reply::ok(Json{{"ok", true}, {"hidden_at", state.hiddenAt}});
}

Reply showPlan(Services& s, CallerChat& chat, Request&) {
  ChatPins& state = s.model.extra<PinsState>().chats[chat.chat->id];
  state.hiddenPlan.clear();
  state.hiddenAt = 0;
  return Reply::ok(Json{{"ok", true}});
}

// The control interface's plan change: the chat's pin bar answers it from now on, and every member
// gets the live "plan" frame.
Reply setPlan(Services& s, Request& request) {
  Chat* chat = s.model.chat(request.intParam("chat"));
  if (chat == nullptr) throw HttpError(404, "no such chat", "not_found");
  Json body = request.jsonObject();
  ChatPins& state = s.model.extra<PinsState>().chats[chat->id];
  // A body without "plan" clears the plan, just as an explicit null does.
  state.plan = body.contains("plan") ? body["plan"] : Json(nullptr);
  std::vector<int64_t> members = chat->members;
  for (int64_t member : members) {
    s.model.recordEvent(member, Json{{"type", "plan"},
                                     {"bot_id", s.model.visibleChatId(*chat, member)},
                                     {"plan", state.plan},
                                     {"hidden_at", state.hiddenPlan.empty() ? 0.0 : state.hiddenAt}});
  }
  return Reply::ok(Json{{"ok", true}});
}

}  // namespace

void addPinRoutes(Router& router, Router& control, Services& services) {
  Services* s = &services;
  // Adapts the handlers to the chat route signature. The lambdas keep a pointer to the services,
  // which must therefore outlive the router.
  auto bind = [s](Reply (*fn)(Services&, CallerChat&, Request&)) {
    return [s, fn](CallerChat& chat, Request& request) { return fn(*s, chat, request); };
  };
  addChatRoute(router, services, "GET", "/pinbar", bind(getPinBar));
  addChatRoute(router, services, "PUT", "/pins/{message}", bind(putPin));
  addChatRoute(router, services, "DELETE", "/pins/{message}", bind(deletePin));
  addChatRoute(router, services, "DELETE", "/pins", bind(deleteAllPins));
  addChatRoute(router, services, "GET", "/pins", bind(listPins));
  addChatRoute(router, services, "PUT", "/plan/hidden", bind(hidePlan));
  addChatRoute(router, services, "DELETE", "/plan/hidden", bind(showPlan));
  // Registered on the control router without a CallerChat, so setPlan looks up the chat from the
  // path itself.
  control.add("PUT", "/_control/chats/{chat}/plan", [s](Request& r) { return setPlan(*s, r); });
}

}  // namespace plimo::dev
