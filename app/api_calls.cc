// Api: relay credentials, call reports and history, group call rooms and the account's storage.
// Call and room ids are server-given, so they go into paths as one encoded segment each.

#include "app/api.h"
#include "app/call_history.h"
#include "app/turn_ticket.h"

namespace plimo {
namespace {

std::string callPath(std::string_view id) { return "/api/v1/calls/" + kit::encodePathSegment(id); }
std::string roomPath(std::string_view id) { return "/api/v1/call-rooms/" + kit::encodePathSegment(id); }

// Takes the key first and the device id second, the reverse of the public methods below. Both are
// strings, so the compiler would not notice a swap; keep the order when adding a caller.
Json deviceBody(std::string publicKey, std::string deviceId) {
  Json body = Json::object();
  body["public_key"] = std::move(publicKey);
  body["device_id"] = std::move(deviceId);
  return body;
}

}  // namespace

async::Task<TurnTicket> Api::turnTicket() {
  SendOptions options;
  Json answer = co_await _send("POST", "/api/v1/calls/turn", std::move(options));
  // The clock is read after the answer has arrived, so the time handed to the ticket does not
  // include the wait for the request.
  co_return TurnTicket::fromJson(answer, _clock->wallMs());
}

// Tests whether the values are present, not what they are: a rating of 0 is sent, a missing one
// leaves its key out. With neither given, the body is an empty object.
async::Task<void> Api::reportCall(std::string callId, std::optional<Json> quality, std::optional<int64_t> rating) {
  Json body = Json::object();
  if (rating) body["rating"] = *rating;
  if (quality) body["quality"] = std::move(*quality);
  SendOptions options;
  options.body = std::move(body);
  co_await _send("POST", callPath(callId) + "/report", std::move(options));
}

// Both cursor parts are optional and independent. With limit 50, before 1700 and no beforeId the
// query is caps, before=1700, limit=50; without a cursor only caps and limit remain. The limit is
// not clamped here.
async::Task<CallHistory> Api::callHistory(int64_t limit, std::optional<int64_t> before,
                                          std::optional<std::string> beforeId) {
  GetOptions options;
  options.query = {{"caps", caps()}};
  if (before) options.query.emplace_back("before", std::to_string(*before));
  if (beforeId) options.query.emplace_back("before_id", *beforeId);
  options.query.emplace_back("limit", std::to_string(limit));
  Json answer = co_await _get("/api/v1/calls", std::move(options));
  co_return CallHistory::fromJson(answer);
}

// Ignores the answer, whereas clearCalls() and deleteCall() return the count that missedCountOf()
// reads from theirs.
async::Task<void> Api::callsSeen() {
  SendOptions options;
  co_await _send("POST", "/api/v1/calls/seen", std::move(options));
}

async::Task<int64_t> Api::clearCalls() {
  SendOptions options;
  Json answer = co_await _send("DELETE", "/api/v1/calls", std::move(options));
  co_return missedCountOf(answer);
}

async::Task<int64_t> Api::deleteCall(std::string id) {
  SendOptions options;
  options.query = {{"caps", caps()}};
  Json answer = co_await _send("DELETE", callPath(id), std::move(options));
  co_return missedCountOf(answer);
}

// The group id is a number and goes into the path as plain digits; only string ids need encoding.
// The answer is returned as raw JSON, as in joinCallRoom().
async::Task<Json> Api::createGroupCall(int64_t groupId, std::string deviceId, std::string publicKey) {
  SendOptions options;
  options.query = {{"caps", caps()}};
  options.body = deviceBody(std::move(publicKey), std::move(deviceId));
  co_return co_await _send("POST", "/api/v1/groups/" + std::to_string(groupId) + "/call", std::move(options));
}

async::Task<Json> Api::joinCallRoom(std::string roomId, std::string deviceId, std::string publicKey) {
  SendOptions options;
  options.query = {{"caps", caps()}};
  options.body = deviceBody(std::move(publicKey), std::move(deviceId));
  co_return co_await _send("POST", roomPath(roomId) + "/join", std::move(options));
}

// `action` and `identity` are passed on unchecked, so an unknown action shows up only in how the
// server answers.
async::Task<void> Api::manageCallRoom(std::string roomId, std::string action, std::string identity) {
  Json body = Json::object();
  body["action"] = std::move(action);
  body["identity"] = std::move(identity);
  SendOptions options;
  options.query = {{"caps", caps()}};
  options.body = std::move(body);
  co_await _send("POST", roomPath(roomId) + "/manage", std::move(options));
}

async::Task<void> Api::declineGroupCall(std::string roomId) {
  SendOptions options;
  options.query = {{"caps", caps()}};
  // This path starts with group-calls, not call-rooms, so roomPath() does not fit and the id is
  // encoded here.
  co_await _send("POST", "/api/v1/group-calls/" + kit::encodePathSegment(roomId) + "/decline", std::move(options));
}

// `suffix` is joined without a separator or encoding, so it must bring its own leading slash and
// be encoded already: "/files" gives "/api/v1/storage/files", an empty one the storage root.
async::Task<Json> Api::storageGet(std::string suffix, Query query) {
  GetOptions options;
  options.query = std::move(query);
  co_return co_await _get("/api/v1/storage" + suffix, std::move(options));
}

// What to delete is named in the body, which goes out exactly as the caller built it.
async::Task<Json> Api::storageDelete(Json body) {
  SendOptions options;
  options.body = std::move(body);
  co_return co_await _send("POST", "/api/v1/storage/delete", std::move(options));
}

}  // namespace plimo
