/*
 * Reads untrusted request data strictly and builds the replies. The readers report bad input by
 * throwing HttpError with status 400, which can be turned into a reply with the same error object
 * that Reply::error() makes.
 */
#include "tools/dev_service/http_types.h"

#include <strings.h>

#include <charconv>

namespace plimo::dev {

std::optional<std::string> findHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    // Sizes are compared first, since a string_view need not end in a null and a mere prefix must
    // not match.
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

Json Request::jsonObject() const {
  // Parsing without exceptions yields a discarded value on bad text, so broken JSON and a
  // non-object end in the same 400.
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) throw HttpError(400, "Yêu cầu không hợp lệ.", "bad_request");
  return parsed;
}

int64_t Request::intParam(const std::string& name) const {
  auto found = params.find(name);
  std::optional<int64_t> value = found == params.end() ? std::nullopt : parseInt64(found->second);
  if (!value) throw HttpError(400, "Yêu cầu không hợp lệ.", "bad_request");
  return *value;
}

std::optional<int64_t> parseInt64(std::string_view text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // The whole text must be used up: "-12" parses, while "12x", "+5", " 5" and numbers beyond 64
  // bits give none.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Reply Reply::json(unsigned status, const Json& body) {
  Reply reply;
  reply.status = status;
  reply.body = dumpJson(body);
  return reply;
}

Reply Reply::error(unsigned status, std::string_view text, std::string_view code) {
  Json body = {{"error", std::string(text)}};
  if (!code.empty()) body["code"] = std::string(code);
  return json(status, body);
}

Reply Reply::text(unsigned status, std::string body, std::string contentType) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.contentType = std::move(contentType);
  return reply;
}

// Invalid UTF-8 becomes the replacement character, where the default handler would throw.
std::string dumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace {

// Never returns, so callers may use the found member right after their check.
[[noreturn]] void badMember(const char* key) {
  throw HttpError(400, std::string("Thiếu hoặc sai trường \"") + key + "\".", "bad_request");
}

}  // namespace

std::string requireText(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) badMember(key);
  return found->get<std::string>();
}

int64_t requireInt(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) badMember(key);
  // An unsigned value such as 9223372036854775808 would turn negative in the conversion.
  // Fractions, even 5.0, already failed the integer test.
  if (found->is_number_unsigned() && found->get<uint64_t>() > uint64_t(INT64_MAX)) badMember(key);
  return found->get<int64_t>();
}

// An explicit null counts as missing, but a value of the wrong type is still an error.
std::optional<std::string> optionalText(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) badMember(key);
  return found->get<std::string>();
}

std::optional<int64_t> optionalInt(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  return requireInt(object, key);
}

bool flag(const Json& object, const char* key, bool fallback) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return fallback;
  // No coercion: 1 or "true" is refused, not read as true.
  if (!found->is_boolean()) badMember(key);
  return found->get<bool>();
}

}  // namespace plimo::dev
