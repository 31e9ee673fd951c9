/*
 * Builds the account records from the server's JSON. Account::fromJson insists on the identity
 * fields, then hands "features" and "limits" to two lenient readers, passing a null value when a
 * key is missing, so a malformed sub-object falls back to defaults and does not reject the
 * account.
 */
#include "app/records/account.h"

#include <utility>

namespace plimo {

ServerFeatures ServerFeatures::fromJson(const Json& value) {
  ServerFeatures features;
  // Set before the shape check: an account read without "features" still counts as known, with
  // every flag false, unlike the placeholder.
  features.known = true;
  if (!value.is_object()) return features;
  features.raw = value;
  features.stt = kit::flag(value, "stt");
  features.tts = kit::flag(value, "tts");
  features.voiceChat = kit::flag(value, "voice_chat");
  features.peopleChat = kit::flag(value, "people_chat");
  features.calls = kit::flag(value, "calls");
  features.groupFiles = kit::flag(value, "group_files");
  features.pushFcm = kit::flag(value, "push_fcm");
  features.groupCalls = kit::flag(value, "group_calls");
  return features;
}

bool ServerFeatures::flag(std::string_view key) const { return kit::flag(raw, key); }

AccountLimits AccountLimits::fromJson(const Json& value) {
  AccountLimits limits;
  if (!value.is_object()) return limits;
  // value() throws on anything but an object, so the check above must come first. A "file_bytes"
  // of 0 or "5" leaves the default 52428800; 1 is accepted.
  if (auto bytes = kit::asInt(value.value("file_bytes", Json())); bytes && *bytes >= 1) limits.fileBytes = *bytes;
  if (const Json* store = kit::member(value, "store"); store != nullptr && store->is_object()) {
    std::optional<std::string> url = kit::asString(store->value("url", Json()));
    // The whole object is kept, so settings beside "url" survive too.
    if (url && !url->empty()) limits.store = *store;
  }
  return limits;
}

Account Account::fromJson(const Json& value) {
  kit::expectObject(value, "user");
  Account account;
  account.id = kit::reqInt(value, "id");
  account.username = kit::reqString(value, "username");
  // The fallback reads account.username, so the user name has to be read first.
  account.name = kit::optString(value, "name").value_or(account.username);
  account.avatar = kit::optString(value, "avatar").value_or("");
  account.about = kit::stringOr(value, "about");
  const Json* features = kit::member(value, "features");
  account.features = ServerFeatures::fromJson(features ? *features : Json());
  const Json* limits = kit::member(value, "limits");
  account.limits = AccountLimits::fromJson(limits ? *limits : Json());
  return account;
}

Account Account::placeholder(int64_t id, std::string username, std::string name) {
  Account account;
  account.id = id;
  account.username = std::move(username);
  account.name = std::move(name);
  return account;
}

Account Account::withAbout(std::string value) const {
  Account copy = *this;
  copy.about = std::move(value);
  return copy;
}

Account Account::withAvatar(std::string value) const {
  Account copy = *this;
  copy.avatar = std::move(value);
  return copy;
}

}  // namespace plimo
