// Quick sign-in: enrolment of a device key, one-time challenges and sign-in with a signed
// challenge. The double keeps the public keys but does not check signatures beyond their form.
#include <algorithm>

#include "tools/dev_service/auth.h"
#include "tools/dev_service/model.h"
#include "tools/dev_service/model_social.h"
#include "tools/dev_service/router.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/services.h"

namespace plimo::dev {
namespace {

// Accepts the unpadded URL form, so "=", "+" and "/" are refused. Empty text needs its own test
// because all_of is true for an empty range, and the unsigned char parameter keeps isalnum from
// getting a negative value.
bool isBase64Url(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '-' || c == '_';
         });
}

// Names the offending field in the error, so the caller can tell a bad key from a bad signature.
std::string requireBase64Url(const Json& body, const char* key) {
  std::string value = requireText(body, key);
  if (!isBase64Url(value)) throw HttpError(400, std::string("Trường \"") + key + "\" không hợp lệ.", "bad_request");
  return value;
}

// First step of sign-in, made without a session. The challenge is stored with the key it was
// issued for, and login accepts it for that key alone.
Reply challenge(Services& services, Request& request) {
  std::string keyId = requireText(request.jsonObject(), "key_id");
  SocialState& social = socialOf(services);
  if (social.quickKeys.count(keyId) == 0) throw HttpError(404, "Khoá đăng nhập nhanh không còn.", "quick_key_unknown");
  std::string text = randomHex(16);
  social.loginChallenges[text] = keyId;
  return Reply::ok(Json{{"challenge", text}});
}

Reply login(Services& services, Request& request) {
  Json body = request.jsonObject();
  std::string keyId = requireText(body, "key_id");
  std::string text = requireText(body, "challenge");
  requireBase64Url(body, "signature");
  SocialState& social = socialOf(services);
  auto key = social.quickKeys.find(keyId);
  if (key == social.quickKeys.end()) throw HttpError(404, "Khoá đăng nhập nhanh không còn.", "quick_key_unknown");
  auto pending = social.loginChallenges.find(text);
  // A challenge issued for another key is refused just like an unknown one, and it stays pending
  // for its own key.
  if (pending == social.loginChallenges.end() || pending->second != keyId) {
    throw HttpError(400, "Mã thử đã hết hạn, thử lại.", "quick_retry");
  }
  // Used up before the account is looked at, so a challenge works once even if the sign-in then
  // fails. The key iterator stays valid because it belongs to a different map.
  social.loginChallenges.erase(pending);
  const Account* account = services.model.account(key->second.account);
  // Deleting an account leaves its keys in quickKeys, so this test is what stops them from opening
  // a session.
  if (account == nullptr || social.deletedAccounts.count(account->id) != 0) {
    throw HttpError(404, "Khoá đăng nhập nhanh không còn.", "quick_key_unknown");
  }
  std::string token = services.model.openSession(account->id);
  return Reply::ok(Json{{"token", token}, {"user", services.model.accountJson(*account)}});
}

// Starts enrolment for a signed-in caller. A first key needs the password; an account that already
// has a key may leave it out.
Reply enrollBegin(Services& services, Request& request) {
  const Account& account = callerAccount(services, request);
  Json body = request.jsonObject();
  SocialState& social = socialOf(services);
  std::optional<std::string> password = optionalText(body, "password");
  bool hasKey = std::any_of(social.quickKeys.begin(), social.quickKeys.end(),
                            [&](const auto& entry) { return entry.second.account == account.id; });
  if (!password && !hasKey) throw HttpError(403, "Nhập mật khẩu để bật đăng nhập nhanh.", "password_needed");
  // A password that was sent must be right, even when an existing key would have made it
  // unnecessary.
  if (password && !services.model.checkPassword(account, *password)) {
    throw HttpError(403, "Mật khẩu không đúng.", "password_wrong");
  }
  std::string keyId = "qk_" + randomHex(8);
  std::string text = randomHex(16);
  // Only the pending pair of account and key id is stored here; the key cannot be used for sign-in
  // until enrollFinish adds it to quickKeys.
  social.enrolments[text] = {account.id, keyId};
  return Reply::ok(Json{{"challenge", text}, {"key_id", keyId}});
}

Reply enrollFinish(Services& services, Request& request) {
  const Account& account = callerAccount(services, request);
  Json body = request.jsonObject();
  std::string keyId = requireText(body, "key_id");
  std::string publicKey = requireBase64Url(body, "public_key");
  std::string platform = requireText(body, "platform");
  std::string deviceName = requireText(body, "device_name");
  requireBase64Url(body, "signature");
  SocialState& social = socialOf(services);
  // The map is keyed by challenge but the request names the key id, hence the linear search.
  // Matching the account as well keeps one account from finishing another's enrolment.
  auto pending = std::find_if(social.enrolments.begin(), social.enrolments.end(), [&](const auto& entry) {
    return entry.second.first == account.id && entry.second.second == keyId;
  });
  if (pending == social.enrolments.end()) throw HttpError(400, "Mã thử đã hết hạn, thử lại.", "quick_retry");
  // Removing the pending entry lets an enrolment finish once; a repeat gets quick_retry.
  social.enrolments.erase(pending);
  social.quickKeys[keyId] = QuickKeyRecord{account.id, publicKey, platform, deviceName};
  return Reply::ok(Json{{"ok", true}});
}

Reply deleteKey(Services& services, Request& request) {
  const Account& account = callerAccount(services, request);
  SocialState& social = socialOf(services);
  auto key = social.quickKeys.find(request.params.at("key"));
  // Another account's key gets the same 404 as an unknown one, so the answer does not reveal that
  // it exists.
  if (key == social.quickKeys.end() || key->second.account != account.id) {
    throw HttpError(404, "Khoá đăng nhập nhanh không còn.", "quick_key_unknown");
  }
  social.quickKeys.erase(key);
  return Reply::ok(Json{{"ok", true}});
}

}  // namespace

void addQuickRoutes(Router& router, Services& services) {
  // Captured by value in the lambdas below, so the services must outlive the router. The challenge
  // and login handlers identify the account by its key; the other three start from callerAccount.
  Services* s = &services;
  router.add("POST", "/api/v1/quick/challenge", [s](Request& r) { return challenge(*s, r); });
  router.add("POST", "/api/v1/quick/login", [s](Request& r) { return login(*s, r); });
  router.add("POST", "/api/v1/quick/enroll/begin", [s](Request& r) { return enrollBegin(*s, r); });
  router.add("POST", "/api/v1/quick/enroll/finish", [s](Request& r) { return enrollFinish(*s, r); });
  router.add("DELETE", "/api/v1/quick/keys/{key}", [s](Request& r) { return deleteKey(*s, r); });
}

}  // namespace plimo::dev
