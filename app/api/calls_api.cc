// CallsApi: relay credentials, call reports and history, group call rooms and the account's storage.
// Call and room ids are server-given, so they go into paths as one encoded segment each.

#include "app/api/calls_api.h"

#include "app/api/api.h"
#include "app/records/call_history.h"
#include "app/records/turn_ticket.h"

namespace plimo {
namespace {

std::string callPath(std::string_view id) { return "/api/v1/calls/" + kit::encodePathSegment(id); }
std::string roomPath(std::string_view id) { return "/api/v1/call-rooms/" + kit::encodePathSegment(id); }

// Shared by creating and joining a room. Both parameters are strings, so swapping them would still
// compile; the key comes first here, while the public methods take the device id first.
Json deviceBody(std::string publicKey, std::string deviceId) {
  Json body = Json::object();
  body["public_key"] = std::move(publicKey);
  body["device_id"] = std::move(deviceId);
  return body;
}

}  // namespace

async::Task<TurnTicket> CallsApi::turnTicket(Api& api) {
  Json answer = co_await api._sendJson("POST", "/api/v1/calls/turn");
  // The wall clock is read after the answer has arrived, not when the request was sent.
  co_return TurnTicket::fromJson(answer, api.clock().wallMs());
}

// Quality and rating are independent. An absent one leaves its key out instead of sending null,
// and with neither an empty object is posted.
async::Task<void> CallsApi::reportCall(Api& api, std::string callId, std::optional<Json> quality,
                                       std::optional<int64_t> rating) {
  Json body = Json::object();
  if (rating) body["rating"] = *rating;
  if (quality) body["quality"] = std::move(*quality);
  co_await api._sendJson("POST", callPath(callId) + "/report", std::move(body));
}

async::Task<CallHistory> CallsApi::callHistory(Api& api, int64_t limit, std::optional<int64_t> before,
                                               std::optional<std::string> beforeId) {
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  // The query is built in a fixed order: a limit of 30 with `before` 1700000000 gives caps,
  // before=1700000000, limit=30. Each cursor part is added only when given, and neither requires
  // the other.
  options.query = {{"caps", Api::caps()}};
  if (before) options.query.emplace_back("before", std::to_string(*before));
  if (beforeId) options.query.emplace_back("before_id", *beforeId);
  options.query.emplace_back("limit", std::to_string(limit));
  Json answer = co_await api._get("/api/v1/calls", std::move(options));
  co_return CallHistory::fromJson(answer);
}

async::Task<void> CallsApi::callsSeen(Api& api) {
  // The answer is dropped, but awaiting it still lets a failure reach the caller.
  co_await api._sendJson("POST", "/api/v1/calls/seen");
}

async::Task<int64_t> CallsApi::clearCalls(Api& api) {
  Json answer = co_await api._sendJson("DELETE", "/api/v1/calls");
  // The count comes from the answer to the delete itself, so no second request is needed.
  co_return missedCountOf(answer);
}

async::Task<int64_t> CallsApi::deleteCall(Api& api, std::string id) {
  // Unlike clearing the whole history, deleting one call sends the capability list, so it goes
  // through `_send` with options.
  Api::SendOptions options;
  options.query = {{"caps", Api::caps()}};
  Json answer = co_await api._send("DELETE", callPath(id), std::move(options));
  co_return missedCountOf(answer);
}

async::Task<Json> CallsApi::createGroupCall(Api& api, int64_t groupId, std::string deviceId, std::string publicKey) {
  Api::SendOptions options;
  options.query = {{"caps", Api::caps()}};
  options.body = deviceBody(std::move(publicKey), std::move(deviceId));
  // `groupId` is written into the path as it stands, with no conversion from a chat id; a negative
  // group chat id would keep its minus sign there.
  co_return co_await api._send("POST", "/api/v1/groups/" + std::to_string(groupId) + "/call", std::move(options));
}

async::Task<Json> CallsApi::joinCallRoom(Api& api, std::string roomId, std::string deviceId, std::string publicKey) {
  Api::SendOptions options;
  options.query = {{"caps", Api::caps()}};
  // The arguments change order here to match the helper.
  options.body = deviceBody(std::move(publicKey), std::move(deviceId));
  co_return co_await api._send("POST", roomPath(roomId) + "/join", std::move(options));
}

async::Task<void> CallsApi::manageCallRoom(Api& api, std::string roomId, std::string action, std::string identity) {
  // Both strings are passed on unchecked, so accepting or refusing an action is left to the
  // server.
  Json body = Json::object();
  body["action"] = std::move(action);
  body["identity"] = std::move(identity);
  Api::SendOptions options;
  options.query = {{"caps", Api::caps()}};
  options.body = std::move(body);
  co_await api._send("POST", roomPath(roomId) + "/manage", std::move(options));
}

async::Task<void> CallsApi::declineGroupCall(Api& api, std::string roomId) {
  Api::SendOptions options;
  options.query = {{"caps", Api::caps()}};
  // This route lies under "group-calls", not "call-rooms", so `roomPath` does not fit and the id
  // is encoded here.
  co_await api._send("POST", "/api/v1/group-calls/" + kit::encodePathSegment(roomId) + "/decline", std::move(options));
}

}  // namespace plimo
