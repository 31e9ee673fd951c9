// QuickApi: quick sign-in: enrolment of a device key, one-time challenges, sign-in with a signed
// challenge and removal of a key.

#include "app/api/quick_api.h"

#include <optional>
#include <string>
#include <utility>

#include "app/api/account_api.h"
#include "app/api/api.h"
#include "app/kit/base64.h"
#include "app/kit/json_read.h"
#include "app/records/account.h"
#include "app/records/quick_key.h"

namespace plimo {

async::Task<std::string> QuickApi::quickChallenge(Api& api, std::string keyId) {
  Json body = Json::object();
  body["key_id"] = std::move(keyId);
  Json answer = co_await api._sendJson("POST", "/api/v1/quick/challenge", std::move(body));
  co_return kit::reqString(answer, "challenge");
}

// The three strings go out in one body, and the session is taken from the answer before the
// account is read from it. An answer with a malformed "user" therefore fails the call after
// tookSession has already run.
async::Task<Account> QuickApi::quickLogin(Api& api, std::string challenge, std::string keyId, std::string signature) {
  Json body = Json::object();
  body["key_id"] = std::move(keyId);
  body["challenge"] = std::move(challenge);
  // JSON strings hold text and raw signature bytes need not be valid UTF-8, so they are encoded.
  // The challenge goes back exactly as the caller gives it.
  body["signature"] = kit::base64UrlEncode(signature);
  Json answer = co_await api._sendJson("POST", "/api/v1/quick/login", std::move(body));
  AccountApi::tookSession(api, answer);
  co_return Account::fromJson(kit::memberOrNull(answer, "user"));
}

async::Task<QuickEnrolment> QuickApi::quickEnrollBegin(Api& api, std::optional<std::string> password) {
  Json body = Json::object();
  // Without a password the key is left out altogether rather than sent as null.
  if (password) body["password"] = std::move(*password);
  Json answer = co_await api._sendJson("POST", "/api/v1/quick/enroll/begin", std::move(body));
  QuickEnrolment enrolment;
  // Both values are required, so the caller never gets a half-filled enrolment; quickEnrollFinish
  // sends a key id under the same "key_id" name.
  enrolment.challenge = kit::reqString(answer, "challenge");
  enrolment.keyId = kit::reqString(answer, "key_id");
  co_return enrolment;
}

async::Task<void> QuickApi::quickEnrollFinish(Api& api, std::string deviceName, std::string keyId, std::string platform,
                                              std::string publicKey, std::string signature) {
  Json body = Json::object();
  body["key_id"] = std::move(keyId);
  body["public_key"] = kit::base64UrlEncode(publicKey);
  body["platform"] = std::move(platform);
  body["device_name"] = std::move(deviceName);
  body["signature"] = kit::base64UrlEncode(signature);
  co_await api._sendJson("POST", "/api/v1/quick/enroll/finish", std::move(body));
}

async::Task<void> QuickApi::quickDelete(Api& api, std::string keyId) {
  // Encoding keeps the id within one path segment: a "/" or "?" in it would otherwise address
  // another resource.
  std::string path = "/api/v1/quick/keys/" + kit::encodePathSegment(keyId);
  Api::SendOptions none;
  co_await api._send("DELETE", std::move(path), std::move(none));
}

}  // namespace plimo
