#pragma once

// The account itself: sign-in and sign-up, the own account, sign-out and deletion, password and
// about text, synced preferences, privacy, push devices, servers, the update manifest, blocked
// accounts and reports.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/api.h"

namespace plimo {

struct Account;
struct Member;
struct Prefs;
struct Privacy;

// Operations over the pipeline of `api`, which must outlive each call. They run on the UI loop and
// fail with ApiException for every transport or server failure; an answer of the wrong shape fails
// with FormatError.
class AccountApi {
 public:
  AccountApi() = delete;

  // The sign-in operations of the home client take the answer's session token (and call
  // onTokenTaken); logout always drops it, deleteAccount only on success.
  static async::Task<Account> login(Api& api, std::string username, std::string password);
  static async::Task<Account> registerAccount(Api& api, std::string username, std::string password, std::string name,
                                              bool acceptTerms);
  // None when the session was refused (401); never reports that 401 to onUnauthorized. On the home
  // client the answer (or the refusal) also sets the session's groupFiles.
  static async::Task<std::optional<Account>> me(Api& api);
  static async::Task<void> logout(Api& api);
  static async::Task<void> deleteAccount(Api& api, std::string password);
  static async::Task<void> changePassword(Api& api, std::string current, std::string fresh);
  // The about text the server keeps.
  static async::Task<std::string> putAbout(Api& api, std::string about);
  static async::Task<Prefs> prefs(Api& api);
  // `changes`: only the changed settings keys, in the order given.
  static async::Task<Prefs> saveSettings(Api& api, Json changes);
  // `changes`: {"pinned": bool} or {"mute": "" | "always" | "night"}.
  static async::Task<Prefs> saveChatPref(Api& api, int64_t chatId, Json changes);
  static async::Task<Privacy> privacy(Api& api);
  static async::Task<Privacy> putPrivacy(Api& api, Json changes);
  static async::Task<void> registerDevice(Api& api, std::string token, std::string env, bool previews, int64_t tzOffset,
                                          std::string alerts = {}, std::string kind = {});
  static async::Task<void> registerFcmDevice(  // not on Linux
      Api& api, std::string token, std::string alerts, int64_t decryptFail, std::string key, bool previews,
      int64_t tzOffset);
  static async::Task<void> removeDevice(Api& api, std::string token);
  static async::Task<std::vector<std::string>> servers(Api& api);
  // The update manifest, as the server sent it.
  static async::Task<Json> desktopBuild(Api& api);
  static async::Task<std::vector<Member>> blocks(Api& api);
  static async::Task<std::vector<Member>> block(Api& api, int64_t accountId);
  static async::Task<std::vector<Member>> unblock(Api& api, int64_t accountId);
  static async::Task<void> report(Api& api, int64_t accountId, int64_t chatId, int64_t messageId, std::string note,
                                  std::string reason);
  // A sign-in answer's "token", when it is text, becomes the session token (onTokenTaken is told).
  static void tookSession(Api& api, const Json& answer);
};

}  // namespace plimo
