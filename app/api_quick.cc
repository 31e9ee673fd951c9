// Api: quick sign-in: enrolment of a device key, one-time challenges, sign-in with a signed
// challenge and removal of a key.

#include <optional>
#include <string>
#include <utility>

#include "app/account.h"
#include "app/api.h"
#include "app/json_values.h"
#include "app/kit/base64.h"
#include "app/quick_key.h"

namespace plimo {

// First half of a sign-in: the caller signs the returned challenge with the device key and passes
// the same challenge and key id on to quickLogin().
async::Task<std::string> Api::quickChallenge(std::string keyId) {
  Json body = Json::object();
  body["key_id"] = std::move(keyId);
  SendOptions options;
  options.body = std::move(body);
  Json answer = co_await _send("POST", "/api/v1/quick/challenge", std::move(options));
  co_return kit::reqString(answer, "challenge");
}

async::Task<Account> Api::quickLogin(std::string challenge, std::string keyId, std::string signature) {
  Json body = Json::object();
  body["key_id"] = std::move(keyId);
  body["challenge"] = std::move(challenge);
  // The signature arrives as raw bytes, which a JSON string cannot carry unless they are valid
  // UTF-8, so it is encoded here; callers must not encode it beforehand. The challenge goes back
  // exactly as it was received.
  body["signature"] = kit::base64UrlEncode(signature);
  SendOptions options;
  options.body = std::move(body);
  Json answer = co_await _send("POST", "/api/v1/quick/login", std::move(options));
  // The session is taken from the answer before the account is parsed, so a parsing failure on the
  // next line comes after the client has already handled the session.
  _tookSession(answer);
  co_return Account::fromJson(memberOrNull(answer, "user"));
}

async::Task<QuickEnrolment> Api::quickEnrollBegin(std::optional<std::string> password) {
  Json body = Json::object();
  if (password) body["password"] = std::move(*password);
  SendOptions options;
  options.body = std::move(body);
  Json answer = co_await _send("POST", "/api/v1/quick/enroll/begin", std::move(options));
  QuickEnrolment enrolment;
  enrolment.challenge = kit::reqString(answer, "challenge");
  // The key id comes from the server's answer, not from the device. It has to be kept together
  // with the new key, because quickEnrollFinish() and later sign-ins name the key by it.
  enrolment.keyId = kit::reqString(answer, "key_id");
  co_return enrolment;
}

// All five parameters are strings in alphabetical order, so swapped arguments still compile; check
// the order at each call. Public key and signature are expected as raw bytes.
async::Task<void> Api::quickEnrollFinish(std::string deviceName, std::string keyId, std::string platform,
                                         std::string publicKey, std::string signature) {
  Json body = Json::object();
  body["key_id"] = std::move(keyId);
  body["public_key"] = kit::base64UrlEncode(publicKey);
  body["platform"] = std::move(platform);
  body["device_name"] = std::move(deviceName);
  body["signature"] = kit::base64UrlEncode(signature);
  SendOptions options;
  options.body = std::move(body);
  co_await _send("POST", "/api/v1/quick/enroll/finish", std::move(options));
}

async::Task<void> Api::quickDelete(std::string keyId) {
  std::string path = "/api/v1/quick/keys/" + kit::encodePathSegment(keyId);
  SendOptions none;
  co_await _send("DELETE", std::move(path), std::move(none));
}

}  // namespace plimo
