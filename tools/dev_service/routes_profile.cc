// The account's own settings: deletion, password, about text, synced preferences, privacy, push
// devices, the server list, the desktop update manifest, blocked accounts and abuse reports.
#include <glib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "tools/dev_service/auth.h"
#include "tools/dev_service/model.h"
#include "tools/dev_service/model_social.h"
#include "tools/dev_service/router.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/service_config.h"
#include "tools/dev_service/services.h"

namespace plimo::dev {
namespace {

// g_strstrip edits its buffer in place and returns a pointer into it, hence the duplicate. The
// result is copied into a std::string before the buffer is freed.
std::string trimmed(const std::string& text) {
  gchar* copy = g_strdup(text.c_str());
  std::string out = g_strstrip(copy);
  g_free(copy);
  return out;
}

// callerAccount gives a const account, so its id is looked up again to get one that can be
// changed. The result is dereferenced directly, which relies on the model holding the caller's id.
Account& mutableCaller(Services& services, const Request& request) {
  return *services.model.account(callerAccount(services, request).id);
}

// Throws instead of returning a result, so callers run it as a plain statement ahead of their
// first change.
void checkPassword(Services& services, const Account& account, const std::string& password) {
  if (!services.model.checkPassword(account, password)) {
    throw HttpError(403, "Mật khẩu không đúng.", "wrong_password");
  }
}

// The account record stays in the model and its id is marked as deleted. Quick sign-in looks at
// that mark, because the account's device keys are not removed here.
Reply deleteAccount(Services& services, Request& request) {
  Account& account = mutableCaller(services, request);
  checkPassword(services, account, requireText(request.jsonObject(), "password"));
  socialOf(services).deletedAccounts.insert(account.id);
  // This must come after the password check, which needs the stored hash.
  account.passwordHash.clear();
  services.model.closeSessionsOf(account.id);
  return Reply::ok(Json{{"ok", true}});
}

// The current password is checked before the new one is read, so a wrong current password is
// answered with 403 even if the new one is too short.
Reply changePassword(Services& services, Request& request) {
  Account& account = mutableCaller(services, request);
  Json body = request.jsonObject();
  checkPassword(services, account, requireText(body, "current"));
  std::string fresh = requireText(body, "new");
  if (fresh.size() < 6) throw HttpError(400, "Mật khẩu cần ít nhất 6 ký tự.", "weak_password");
  services.model.setPassword(account, fresh);
  return Reply::ok(Json{{"ok", true}});
}

Reply putAbout(Services& services, Request& request) {
  Account& account = mutableCaller(services, request);
  std::string about = trimmed(requireText(request.jsonObject(), "about"));
  // The length is measured after trimming and in characters, not bytes, so 200 accented letters
  // pass although they take more than 200 bytes. The -1 tells GLib that the text ends at its NUL.
  if (g_utf8_strlen(about.c_str(), -1) > 200) throw HttpError(400, "Giới thiệu quá dài.", "about_too_long");
  account.about = about;
  return Reply::ok(Json{{"about", about}});
}

// Every device of the account learns the new preferences at once.
Reply prefsAnswer(Services& services, int64_t account) {
  // Read after the caller has stored its change, so the frame and the reply both carry the new
  // values.
  Json prefs = prefsJson(services, account);
  Json frame{{"type", "prefs"}};
  // The preferences are copied to the top level of the frame, beside "type", and not nested under
  // a key of their own.
  for (const auto& [key, value] : prefs.items()) frame[key] = value;
  pushFrame(services, account, frame);
  return Reply::ok(prefs);
}

// Merges the sent keys into the stored settings. Known keys are checked for their type, while
// other keys are stored as they come.
Reply saveSettings(Services& services, Request& request) {
  const Account& account = callerAccount(services, request);
  Json body = request.jsonObject();
  static const std::set<std::string> kStrictText{"language", "night_start", "night_end"};
  static const std::set<std::string> kStrictFlags{"notifications", "sound", "previews", "enter_sends"};
  // The whole body is checked before anything is written, so one bad value cannot leave half of
  // the request saved.
  for (const auto& [key, value] : body.items()) {
    if ((kStrictText.count(key) != 0 && !value.is_string()) || (kStrictFlags.count(key) != 0 && !value.is_boolean())) {
      throw HttpError(400, "Cài đặt không hợp lệ: " + key + ".", "bad_setting");
    }
  }
  Json& settings = socialOf(services).settings[account.id];
  // An entry that operator[] has just created is JSON null, so it is turned into an object before
  // keys are merged into it.
  if (!settings.is_object()) settings = Json::object();
  // Keys the request does not name keep their values: sending just "sound" leaves "language"
  // alone.
  for (const auto& [key, value] : body.items()) settings[key] = value;
  return prefsAnswer(services, account.id);
}

Reply saveChatPref(Services& services, Request& request) {
  const Account& account = callerAccount(services, request);
  int64_t chat = request.intParam("chat");
  Json body = request.jsonObject();
  auto& prefs = socialOf(services).chatPrefs[account.id];
  // Works on a copy that is written back at the end, so a valid "pinned" followed by a bad "mute"
  // leaves the stored preference unchanged.
  Json pref = prefs.count(chat) != 0 ? prefs[chat] : Json::object();
  if (auto found = body.find("pinned"); found != body.end()) {
    if (!found->is_boolean()) throw HttpError(400, "Thiếu hoặc sai trường \"pinned\".", "bad_request");
    if (found->get<bool>()) {
      // Pinning a chat that is already pinned keeps its first time, so repeating the request does
      // not alter pinned_at.
      if (!pref.contains("pinned_at")) pref["pinned_at"] = static_cast<double>(g_get_real_time()) / 1e6;
    } else {
      pref.erase("pinned_at");
    }
  }
  if (auto found = body.find("mute"); found != body.end()) {
    static const std::set<std::string> kMutes{"", "always", "night"};
    if (!found->is_string() || kMutes.count(found->get<std::string>()) == 0) {
      throw HttpError(400, "Thiếu hoặc sai trường \"mute\".", "bad_request");
    }
    pref["mute"] = *found;
  }
  // A preference that says nothing is removed instead of stored. {"mute": ""} has size 1 and an
  // empty mute, so it goes. A lone pinned_at also has size 1, but value() then returns the
  // fallback "x", so it stays.
  if (pref.empty() || (pref.size() == 1 && pref.value("mute", "x") == "")) {
    prefs.erase(chat);
  } else {
    prefs[chat] = pref;
  }
  return prefsAnswer(services, account.id);
}

// Starts from the defaults and lays the stored choices over them, so an account that never chose
// anything still gets a full answer.
Json privacyOf(Services& services, int64_t account) {
  Json privacy{{"find", "everyone"},    {"message", "everyone"},  {"call", "everyone"}, {"p2p", "everyone"},
               {"last_seen", "everyone"}, {"read_receipts", true}, {"avatar", "everyone"}};
  auto& stored = socialOf(services).privacy;
  // Testing with count first keeps a plain read from creating an entry for the account.
  if (stored.count(account) != 0) {
    for (const auto& [key, value] : stored[account].items()) privacy[key] = value;
  }
  return privacy;
}

Reply putPrivacy(Services& services, Request& request) {
  const Account& account = callerAccount(services, request);
  Json body = request.jsonObject();
  // The accepted values differ by key: "find" has no "contacts" choice, and "call" uses
  // "contacts_chatted" instead.
  static const std::map<std::string, std::set<std::string>> kChoices{
      {"find", {"everyone", "nobody"}},
      {"message", {"everyone", "contacts"}},
      {"call", {"everyone", "contacts_chatted", "nobody"}},
      {"p2p", {"everyone", "contacts", "nobody"}},
      {"last_seen", {"everyone", "contacts", "nobody"}},
      {"avatar", {"everyone", "contacts"}}};
  Json& stored = socialOf(services).privacy[account.id];
  if (!stored.is_object()) stored = Json::object();
  // Each entry must fit before the first is stored. Unlike saveSettings, a key not known here is
  // refused.
  for (const auto& [key, value] : body.items()) {
    // The order of the tests matters: at() throws for a missing key and get<std::string>() throws
    // for a value that is not a string, so count and is_string come first.
    bool fits = key == "read_receipts" ? value.is_boolean()
                                       : kChoices.count(key) != 0 && value.is_string() &&
                                             kChoices.at(key).count(value.get<std::string>()) != 0;
    if (!fits) throw HttpError(400, "Lựa chọn riêng tư không hợp lệ: " + key + ".", "bad_privacy");
  }
  for (const auto& [key, value] : body.items()) stored[key] = value;
  return Reply::ok(Json{{"privacy", privacyOf(services, account.id)}});
}

Reply registerDevice(Services& services, Request& request) {
  const Account& account = callerAccount(services, request);
  Json body = request.jsonObject();
  std::string token = requireText(body, "token");
  requireText(body, "platform");
  auto& devices = socialOf(services).devices[account.id];
  // Registering a known token again replaces its old entry, so an account holds a token once, with
  // the latest body.
  std::erase_if(devices, [&](const Json& d) { return d.value("token", "") == token; });
  devices.push_back(body);
  return Reply::ok(Json{{"ok", true}});
}

// Looks only among the caller's own devices, and answers ok for a token that is not there.
Reply removeDevice(Services& services, Request& request) {
  const Account& account = callerAccount(services, request);
  std::string token = request.params.at("token");
  auto& devices = socialOf(services).devices[account.id];
  std::erase_if(devices, [&](const Json& d) { return d.value("token", "") == token; });
  return Reply::ok(Json{{"ok", true}});
}

// Lists accounts in the order they were blocked, leaving out ids the model no longer finds.
Json blockList(Services& services, int64_t account) {
  Json list = Json::array();
  for (int64_t id : socialOf(services).blocks[account]) {
    if (const Account* blocked = services.model.account(id)) list.push_back(groupMemberJson(*blocked));
  }
  return Json{{"blocks", list}};
}

// Handles both blocking and unblocking, and answers with the full new list, which is also pushed
// to the caller's own account.
Reply changeBlock(Services& services, Request& request, bool block) {
  const Account& account = callerAccount(services, request);
  int64_t target = request.intParam("account");
  if (services.model.account(target) == nullptr) throw HttpError(404, "Không tìm thấy tài khoản.", "account_not_found");
  if (target == account.id) throw HttpError(400, "Không thể chặn chính mình.", "self_block");
  auto& blocks = socialOf(services).blocks[account.id];
  // Removing the id first keeps it in the list once at most. Blocking again moves it to the end,
  // and unblocking an account that was not blocked changes nothing.
  std::erase(blocks, target);
  if (block) blocks.push_back(target);
  Json answer = blockList(services, account.id);
  pushFrame(services, account.id, Json{{"type", "blocks"}, {"blocks", answer["blocks"]}});
  return Reply::ok(answer);
}

Reply report(Services& services, Request& request) {
  const Account& account = callerAccount(services, request);
  Json body = request.jsonObject();
  requireText(body, "reason");
  // Set after the body is read, so a "reporter" sent by the client is overwritten with the
  // caller's id.
  body["reporter"] = account.id;
  socialOf(services).reports.push_back(body);
  return Reply::ok(Json{{"ok", true}});
}

}  // namespace

void addProfileRoutes(Router& router, Services& services) {
  // The route lambdas capture this pointer by value, so the services must live as long as the
  // router.
  Services* s = &services;
  router.add("DELETE", "/api/v1/account", [s](Request& r) { return deleteAccount(*s, r); });
  router.add("POST", "/api/v1/password", [s](Request& r) { return changePassword(*s, r); });
  router.add("PUT", "/api/v1/me/about", [s](Request& r) { return putAbout(*s, r); });
  router.add("GET", "/api/v1/prefs", [s](Request& r) {
    return Reply::ok(prefsJson(*s, callerAccount(*s, r).id));
  });
  router.add("PUT", "/api/v1/prefs/settings", [s](Request& r) { return saveSettings(*s, r); });
  router.add("PUT", "/api/v1/prefs/chats/{chat}", [s](Request& r) { return saveChatPref(*s, r); });
  router.add("GET", "/api/v1/privacy", [s](Request& r) {
    return Reply::ok(Json{{"privacy", privacyOf(*s, callerAccount(*s, r).id)}});
  });
  router.add("PUT", "/api/v1/privacy", [s](Request& r) { return putPrivacy(*s, r); });
  router.add("POST", "/api/v1/devices", [s](Request& r) { return registerDevice(*s, r); });
  router.add("DELETE", "/api/v1/devices/{token}", [s](Request& r) { return removeDevice(*s, r); });
  router.add("GET", "/api/v1/servers", [s](Request& r) {
    callerAccount(*s, r);
    return Reply::ok(Json{{"servers", Json::array({Json{{"url", s->origin}, {"name", s->config.originName}}})}});
  });
  router.add("GET", "/api/v1/desktop/linux", [s](Request& r) {
    callerAccount(*s, r);
    const Settings::DesktopBuild& build = s->settings.desktopBuild;
    return Reply::ok(Json{{"version", build.version},
                          {"file", build.file},
                          {"url", s->origin + "/downloads/" + build.file},
                          {"fallback_url", ""},
                          {"sha256", build.sha256}});
  });
  // The announced package's bytes, read from its file at each request.
  router.add("GET", "/downloads/{file}", [s](Request& r) {
    const Settings::DesktopBuild& build = s->settings.desktopBuild;
    // The requested name is only compared with the configured one and never becomes part of a
    // path. With no package configured, the answer is 404 for whatever name is asked.
    if (build.package.empty() || r.params["file"] != build.file) throw HttpError(404, "no such download", "not_found");
    std::ifstream in(build.package, std::ios::binary);
    if (!in) throw HttpError(404, "the package file is missing", "not_found");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. The whole file is read into memory.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Reply::text(200, std::move(bytes), "application/vnd.debian.binary-package");
  });
  router.add("GET", "/api/v1/blocks", [s](Request& r) { return Reply::ok(blockList(*s, callerAccount(*s, r).id)); });
  // PUT and DELETE share one handler and differ only in the last argument.
  router.add("PUT", "/api/v1/blocks/{account}", [s](Request& r) { return changeBlock(*s, r, true); });
  router.add("DELETE", "/api/v1/blocks/{account}", [s](Request& r) { return changeBlock(*s, r, false); });
  router.add("POST", "/api/v1/reports", [s](Request& r) { return report(*s, r); });
}

}  // namespace plimo::dev
