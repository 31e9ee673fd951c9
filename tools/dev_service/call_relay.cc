#include "tools/dev_service/call_relay.h"

#include "tools/dev_service/auth.h"

namespace plimo::dev {

void CallRelay::onText(int64_t account, int64_t socket, const std::string& text) {
  Json frame = Json::parse(text, nullptr, false);
  if (!frame.is_object() || !frame.contains("type") || !frame["type"].is_string()) return;
  if (!frame.contains("call_id") || !frame["call_id"].is_string()) return;
  const std::string type = frame["type"].get<std::string>();
  const std::string id = frame["call_id"].get<std::string>();
  if (type == "call_invite") {
    _invite(account, id, frame);
    return;
  }
  auto found = _calls.find(id);
  if (found == _calls.end()) return;
  Call& call = found->second;
  if (account != call.caller && account != call.callee) return;
  int64_t other = account == call.caller ? call.callee : call.caller;
  if (type == "call_end") {
    _end(call, account, frame);
  } else if (type == "call_resume") {
    _resume(call, account);
  } else if (call.ended) {
    return;
  } else if (type == "call_answer" && account == call.callee) {
    _answer(call, socket, frame);
  } else if (type == "call_ringing" || type == "call_sdp" || type == "call_ice" || type == "call_update") {
    _send(other, frame);
  }
}

void CallRelay::_invite(int64_t account, const std::string& id, const Json& frame) {
  if (_calls.contains(id) || !frame.contains("peer_id") || !frame["peer_id"].is_number_integer()) return;
  int64_t callee = frame["peer_id"].get<int64_t>();
  _calls[id] = Call{id, account, callee};
  _calls[id].startedAt = static_cast<double>(nowMs()) / 1000.0;
  _send(callee, Json{{"type", "call_invite"}, {"call_id", id}, {"from", _person(account)}, {"expires_in", kRingSeconds}});
  _send(account, Json{{"type", "call_sent"}, {"call_id", id}, {"peer", _person(callee)}});
}

void CallRelay::_answer(Call& call, int64_t socket, const Json& frame) {
  if (!call.answeredBy.empty() || !frame.contains("device_id") || !frame["device_id"].is_string()) return;
  call.answeredBy = frame["device_id"].get<std::string>();
  call.answeredAt = static_cast<double>(nowMs()) / 1000.0;
  _send(call.caller, Json{{"type", "call_answer"}, {"call_id", call.id}, {"device_id", call.answeredBy}, {"p2p", false}});
  _sendToSocket(socket, Json{{"type", "call_answered"}, {"call_id", call.id}, {"p2p", false}});
  // The callee's other devices stop ringing and show where the call was taken.
  const bool labelled = frame.contains("device_label") && frame["device_label"].is_string();
  const Json taken{{"type", "call_taken"}, {"call_id", call.id}, {"device_label", labelled ? frame["device_label"] : ""}};
  for (int64_t other : _socketsOf(call.callee)) {
    if (other != socket) _sendToSocket(other, taken);
  }
}

void CallRelay::_end(Call& call, int64_t from, const Json& frame) {
  bool first = !call.ended;
  call.ended = true;
  if (first) {
    Json reason = frame.contains("reason") && frame["reason"].is_string() ? frame["reason"] : Json("hangup");
    // A caller's client hangs up a call nobody answered with "hangup": that is the caller giving up,
    // which the callee hears, and both histories keep, as a cancel.
    if (from == call.caller && call.answeredBy.empty() && reason == "hangup") reason = "cancel";
    // A callee device hangs up with "hangup" once its user picked up, even before the answer was
    // taken here: for the service the call still rang, and the callee ending it then refused it. The
    // caller hears, and both histories keep, a decline.
    if (from == call.callee && call.answeredBy.empty() && reason == "hangup") reason = "decline";
    _send(from == call.caller ? call.callee : call.caller,
          Json{{"type", "call_end"}, {"call_id", call.id}, {"reason", reason}});
    if (onEnded) {
      onEnded(Ended{call.id, call.caller, call.callee, call.startedAt, call.answeredAt,
                    static_cast<double>(nowMs()) / 1000.0, reason.get<std::string>()});
    }
  }
  // The history changed for both: this confirms the end to the side that sent it, and tells each its
  // missed counts.
  for (int64_t account : {call.caller, call.callee}) {
    Json history{{"type", "calls"}, {"call", Json{{"id", call.id}}}};
    if (historyOf) history.update(historyOf(account));
    _send(account, history);
  }
}

void CallRelay::_resume(Call& call, int64_t from) {
  if (call.ended) {
    _send(from, Json{{"type", "call_end"}, {"call_id", call.id}, {"reason", "hangup"}});
    return;
  }
  Json reply{{"type", "call_resumed"}, {"call_id", call.id}, {"p2p", false}};
  if (!call.answeredBy.empty()) {
    reply["answered_at"] = call.answeredAt;
    reply["peer_device_id"] = call.answeredBy;
  }
  _send(from, reply);
}

Json CallRelay::state() const {
  Json calls = Json::array();
  for (const auto& [id, call] : _calls) {
    calls.push_back(Json{{"id", id}, {"caller", call.caller}, {"callee", call.callee},
                         {"answered_by", call.answeredBy}, {"ended", call.ended}});
  }
  return Json{{"calls", calls}};
}

}  // namespace plimo::dev
