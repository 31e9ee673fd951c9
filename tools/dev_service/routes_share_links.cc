// Share links: public addresses for one file or album of a chat, with an optional password and
// expiry, counters, turning off and the owner's "seen" of an alert. Every change is announced to
// the owner's sockets with a "share_links_changed" frame.
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "tools/dev_service/auth.h"
#include "tools/dev_service/caller_chat.h"
#include "tools/dev_service/model.h"
#include "tools/dev_service/router.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/services.h"
#include "tools/dev_service/socket_hub.h"

namespace plimo::dev {
namespace {

// Keeps the share links of all accounts in one ShareState held by the model, and lets an owner
// create, list, change and end them. The owner's handlers first resolve the caller, and those that
// act on one link then find it through ownLink, which hides other people's links. A link's status
// is not stored but worked out by statusOf at each read, so expiry needs no timer. create checks
// the file through findTarget and copies its title and sizes into the link; create, update and
// turnOff call announce once the state has changed. Links are never erased, so ended ones stay
// listed.
constexpr size_t kPage = 20;

struct Link {
  int64_t id = 0;
  int64_t owner = 0;
  std::string token;
  bool album = false;
  int64_t botId = 0;  // the chat as the owner sees it
  std::string fileId;
  std::string title;
  // Empty means the link has no password; replies show just whether one is set.
  std::string password;
  // In seconds, on the clock of nowSeconds; no value means the link doesn't expire.
  std::optional<double> expiresAt;
  double createdAt = 0;
  // Goes one way: no handler here sets it back to false.
  bool off = false;
  std::string offReason;
  std::string alert;
  int64_t views = 0;
  int64_t downloads = 0;
  // The message that carried the file at creation, which where returns so that a client can jump
  // to it.
  int64_t messageId = 0;
  // This and bytes are taken at creation and not refreshed when the chat changes.
  int64_t count = 0;
  int64_t bytes = 0;
};

// Ids grow and links are appended, so the vector stays in id order; list relies on that to show
// the newest first.
struct ShareState {
  int64_t nextId = 1;
  std::vector<Link> links;
};

// Being off wins over being expired. The end moment itself already counts as expired: with
// expiresAt 1000, the link is active at 999.9 and expired at 1000.
std::string statusOf(const Link& link) {
  if (link.off) return "off";
  if (link.expiresAt && *link.expiresAt <= nowSeconds()) return "expired";
  return "active";
}

Json linkJson(const Services& s, const Link& link) {
  std::string status = statusOf(link);
  Json json{{"id", link.id},
            {"url", s.origin + "/s/" + link.token},
            {"kind", link.album ? "album" : "file"},
            {"title", link.title},
            {"off_reason", status == "expired" ? "expired" : link.offReason},
            {"alert", link.alert},
            {"bot_id", link.botId},
            {"views", link.views},
            {"downloads", link.downloads},
            {"file_id", link.fileId},
            {"thumb", false},
            {"protected", !link.password.empty()},
            {"status", status},
            {"expires_at", link.expiresAt ? Json(*link.expiresAt) : Json()},
            {"paused_until", nullptr},
            {"locked_until", nullptr},
            {"created_at", link.createdAt}};
  if (link.album) {
    json["count"] = link.count;
    json["bytes"] = link.bytes;
  }
  return json;
}

// The frame names no link, so a client has to fetch the list again to learn what changed.
void announce(Services& s, int64_t owner) {
  s.sockets.sendText(owner, dumpJson(Json{{"type", "share_links_changed"}}));
}

// Someone else's link gives the same 404 as one that doesn't exist. The returned reference points
// into the links vector, so it must not be used after a link has been added.
Link& ownLink(Services& s, const Caller& caller, const Request& request) {
  int64_t id = request.intParam("link");
  for (Link& link : s.model.extra<ShareState>().links) {
    if (link.id == id && link.owner == caller.accountId) return link;
  }
  throw HttpError(404, "Không tìm thấy liên kết.", "no_link");
}

std::optional<std::string> queryText(const Request& request, const char* key) {
  auto found = request.query.find(key);
  if (found == request.query.end()) return std::nullopt;
  return found->second;
}

// The file's message in the chat the owner calls `botId`, with the title and sizes of the target.
struct Target {
  const Message* message = nullptr;
  std::string title;
  int64_t count = 0;
  int64_t bytes = 0;
};

// Scans the whole chat without stopping at a match: if several messages carry the file id, the
// last one supplies the target, and one marked gone ends the request with 410. For an album a
// second pass adds up the messages that share the album key; files of 100, 200 and 300 bytes give
// count 3, bytes 600 and the title "3 tệp".
Target findTarget(Services& s, const Caller& caller, int64_t botId, const std::string& fileId, bool album) {
  const Chat* chat = s.model.chatSeenAs(caller.accountId, botId);
  if (chat == nullptr) throw HttpError(404, "Không tìm thấy cuộc trò chuyện.", "chat_not_found");
  Target target;
  std::string albumKey;
  for (const Message* message : s.model.messages(chat->id)) {
    // The conditional yields a temporary copy, and binding it to a const reference keeps it alive
    // for this pass of the loop.
    const Json& file = message->extra.contains("file") ? message->extra["file"] : Json();
    if (file.is_object() && file.value("id", "") == fileId) {
      if (file.value("gone", false)) throw HttpError(410, "Tệp không còn nữa.", "file_gone");
      target.message = message;
      target.title = file.value("name", "tệp");
      target.count = 1;
      target.bytes = file.value("size", int64_t{0});
      albumKey = message->extra.value("album", "");
    }
  }
  if (target.message == nullptr) throw HttpError(404, "Không tìm thấy tệp.", "file_gone");
  // A file without an album key keeps its single-file title and sizes even when an album was asked
  // for.
  if (album && !albumKey.empty()) {
    target.count = 0;
    target.bytes = 0;
    for (const Message* message : s.model.messages(chat->id)) {
      if (message->extra.value("album", "") != albumKey || !message->extra.contains("file")) continue;
      ++target.count;
      target.bytes += message->extra["file"].value("size", int64_t{0});
    }
    target.title = std::to_string(target.count) + " tệp";
  }
  return target;
}

// Null means no expiry, and just the four listed day counts are accepted: 7 gives now plus 604800
// seconds. The integer check also refuses 7.0 and "7".
std::optional<double> expiryFrom(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_number_integer()) throw HttpError(400, "Thời hạn không hợp lệ.", "bad_expiry");
  int64_t days = value.get<int64_t>();
  if (days != 1 && days != 7 && days != 30 && days != 90) throw HttpError(400, "Thời hạn không hợp lệ.", "bad_expiry");
  return nowSeconds() + static_cast<double>(days) * 86400.0;
}

// Null is the way to ask for no password; an empty string is too short and is refused.
std::string passwordFrom(const Json& value) {
  if (value.is_null()) return "";
  if (!value.is_string()) throw HttpError(400, "Mật khẩu cần từ 4 đến 64 ký tự.", "bad_password");
  std::string password = value.get<std::string>();
  if (password.size() < 4 || password.size() > 64) throw HttpError(400, "Mật khẩu cần từ 4 đến 64 ký tự.", "bad_password");
  return password;
}

Reply list(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  std::string tab = queryText(request, "tab").value_or("active");
  std::optional<int64_t> before;
  if (auto text = queryText(request, "before")) {
    before = parseInt64(*text);
    if (!before) throw HttpError(400, "Yêu cầu không hợp lệ.", "bad_request");
  }
  std::vector<const Link*> chosen;
  const auto& links = s.model.extra<ShareState>().links;
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    if (it->owner != caller.accountId || (before && it->id >= *before)) continue;
    bool active = statusOf(*it) == "active";
    // True when the tab and the status agree: "ended" takes links that are not active, and any
    // other tab value takes the active ones.
    if ((tab == "ended") != active) chosen.push_back(&*it);
  }
  Json page = Json::array();
  // All matches are collected before the cut, so more can be told from their number. With 25 links
  // the first page has 20 and more is true; sending the last id as before brings the other 5.
  for (size_t i = 0; i < chosen.size() && i < kPage; ++i) page.push_back(linkJson(s, *chosen[i]));
  return Reply::ok(Json{{"links", page}, {"more", chosen.size() > kPage}});
}

Reply linkFor(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  std::optional<int64_t> botId = parseInt64(queryText(request, "bot_id").value_or(""));
  std::string fileId = queryText(request, "file_id").value_or("");
  bool album = queryText(request, "album") == "1";
  if (!botId || fileId.empty()) throw HttpError(400, "Yêu cầu không hợp lệ.", "bad_request");
  for (const Link& link : s.model.extra<ShareState>().links) {
    // The same four values and status that create compares, so a link found here is the one create
    // would hand back.
    if (link.owner == caller.accountId && link.botId == *botId && link.fileId == fileId && link.album == album &&
        statusOf(link) == "active") {
      return Reply::ok(Json{{"link", linkJson(s, link)}});
    }
  }
  throw HttpError(404, "Chưa có liên kết.", "no_link");
}

Reply sharedFiles(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  Json files = Json::array();
  for (const Link& link : s.model.extra<ShareState>().links) {
    if (link.owner == caller.accountId && statusOf(link) == "active") {
      // A file with both a single-file link and an album link appears twice, since those are
      // separate links.
      files.push_back(Json{{"bot_id", link.botId}, {"file_id", link.fileId}});
    }
  }
  return Reply::ok(Json{{"files", files}});
}

Reply where(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  const Link& link = ownLink(s, caller, request);
  return Reply::ok(Json{{"bot_id", link.botId}, {"message_id", link.messageId}});
}

Reply create(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  Json body = request.jsonObject();
  int64_t botId = requireInt(body, "bot_id");
  std::string fileId = requireText(body, "file_id");
  bool album = flag(body, "album");
  std::string password = passwordFrom(body.value("password", Json()));
  std::optional<double> expiresAt = expiryFrom(body.value("expires_days", Json()));
  ShareState& state = s.model.extra<ShareState>();
  // An active link for the same target is returned as it is: the password and expiry just sent are
  // checked but not applied, and existing tells the client so. An expired or turned-off link
  // doesn't count, so a new one is made.
  for (const Link& link : state.links) {
    if (link.owner == caller.accountId && link.botId == botId && link.fileId == fileId && link.album == album &&
        statusOf(link) == "active") {
      return Reply::ok(Json{{"link", linkJson(s, link)}, {"existing", true}});
    }
  }
  Target target = findTarget(s, caller, botId, fileId, album);
  Link link;
  link.id = state.nextId++;
  link.owner = caller.accountId;
  link.token = randomHex(8);
  link.album = album;
  link.botId = botId;
  link.fileId = fileId;
  link.title = target.title;
  link.password = password;
  link.expiresAt = expiresAt;
  link.createdAt = nowSeconds();
  link.messageId = target.message->id;
  link.count = target.count;
  link.bytes = target.bytes;
  // Adding can move the vector's storage, which ends earlier references into it; the reply
  // therefore reads the stored link through back().
  state.links.push_back(link);
  announce(s, caller.accountId);
  return Reply::ok(Json{{"link", linkJson(s, state.links.back())}, {"existing", false}});
}

// A key left out keeps its value, while null clears it. Only turned-off links are refused, so an
// expired one becomes active again when given a new expiry.
Reply update(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  Link& link = ownLink(s, caller, request);
  Json body = request.jsonObject();
  if (link.off) throw HttpError(409, "Liên kết đã tắt.", "link_off");
  if (body.contains("password")) link.password = passwordFrom(body["password"]);
  if (body.contains("expires_days")) link.expiresAt = expiryFrom(body["expires_days"]);
  announce(s, caller.accountId);
  return Reply::ok(Json{{"link", linkJson(s, link)}});
}

// The link stays in the list under "ended", and turning it off twice succeeds both times.
Reply turnOff(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  Link& link = ownLink(s, caller, request);
  link.off = true;
  link.offReason = "";
  announce(s, caller.accountId);
  return Reply::ok(Json{{"ok", true}});
}

// Clears the alert without sending a frame to the owner's sockets.
Reply seen(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  Link& link = ownLink(s, caller, request);
  link.alert.clear();
  return Reply::ok(Json{{"ok", true}});
}

// Test control: a link of `account` gets an alert (a password lock, "daily_cap"), announced to the
// owner with a "share_alert" frame. Without "link_id" only the frame is sent, with "link_id" as given.
Reply controlAlert(Services& s, Request& request) {
  Json body = request.jsonObject();
  int64_t account = requireInt(body, "account");
  Json linkId = body.value("link_id", Json());
  std::string alert = optionalText(body, "alert").value_or("");
  for (Link& link : s.model.extra<ShareState>().links) {
    // The type is checked first because get would throw on a null or text id. A link of another
    // account is left alone, yet the frame below still goes out.
    if (linkId.is_number_integer() && link.id == linkId.get<int64_t>() && link.owner == account) link.alert = alert;
  }
  s.sockets.sendText(account, dumpJson(Json{{"type", "share_alert"}, {"link_id", linkId}, {"alert", alert}}));
  return Reply::ok(Json{{"ok", true}});
}

// Test control: announces a change of the links of `account`, as any write does.
Reply controlChanged(Services& s, Request& request) {
  announce(s, requireInt(request.jsonObject(), "account"));
  return Reply::ok(Json{{"ok", true}});
}

}  // namespace

void addShareLinkRoutes(Router& router, Router& control, Services& services) {
  Services* s = &services;
  // The GET routes "/for" and "/files" can't be mistaken for a link id, because the GET under
  // "{link}" has a further "/where" part. The control handlers check no caller and take the
  // account from the body.
  const std::string base = "/api/v1/share-links";
  router.add("GET", base, [s](Request& r) { return list(*s, r); });
  router.add("POST", base, [s](Request& r) { return create(*s, r); });
  router.add("GET", base + "/for", [s](Request& r) { return linkFor(*s, r); });
  router.add("GET", base + "/files", [s](Request& r) { return sharedFiles(*s, r); });
  router.add("GET", base + "/{link}/where", [s](Request& r) { return where(*s, r); });
  router.add("PATCH", base + "/{link}", [s](Request& r) { return update(*s, r); });
  router.add("DELETE", base + "/{link}", [s](Request& r) { return turnOff(*s, r); });
  router.add("POST", base + "/{link}/seen", [s](Request& r) { return seen(*s, r); });
  control.add("POST", "/_control/share-links/alert", [s](Request& r) { return controlAlert(*s, r); });
  control.add("POST", "/_control/share-links/changed", [s](Request& r) { return controlChanged(*s, r); });
}

}  // namespace plimo::dev
