/*
 * Tracks ended calls and sends their end frames again when the socket returns. While online,
 * sendEnd sends the end and keeps a copy in _sent with its time and epoch; while offline, it parks
 * the frames in _owed. connected() empties both, and confirm() or resumed() removes what has
 * arrived, so it is not sent again.
 */
#include "app/calls/end_book.h"

#include <algorithm>

namespace plimo::calls {

EndBook::EndBook(async::Clock& clock, Send send, std::string deviceId)
    : _clock(clock), _send(std::move(send)), _deviceId(std::move(deviceId)) {}

void EndBook::sendEnd(const std::string& callId, std::string_view reason, EndOptions options) {
  // Recorded first, so wasEnded holds for the id even if the end is then dropped.
  addEnded(callId);
  Json end = Json{{"type", "call_end"}, {"call_id", callId}, {"reason", reason}};
  std::vector<Json> frames;
  if (options.resume) frames.push_back(Json{{"type", "call_resume"}, {"call_id", callId}, {"device_id", _deviceId}});
  frames.push_back(end);
  if (_online) {
    // Only the end goes out now; the call_resume frame, if asked for, waits in the stored copy for
    // a resend.
    _send(end);
    int64_t now = _clock.monotonicMs();
    std::erase_if(_sent, [&](const auto& entry) { return now - entry.second.atMs > kResendWindowMs; });
    _sent[callId] = Sent{now, _epoch, std::move(frames)};
    return;
  }
  if (!options.owe) return;
  auto found = std::find_if(_owed.begin(), _owed.end(), [&](const auto& entry) { return entry.first == callId; });
  if (found != _owed.end()) {
    // A second end for the same call replaces the frames but keeps its place in the order.
    found->second = std::move(frames);
  } else {
    _owed.emplace_back(callId, std::move(frames));
  }
}

void EndBook::addEnded(const std::string& callId) {
  if (wasEnded(callId)) return;
  _ended.push_back(callId);
  while (_ended.size() > kEndedIds) _ended.pop_front();
}

bool EndBook::wasEnded(std::string_view callId) const {
  return std::find(_ended.begin(), _ended.end(), callId) != _ended.end();
}

bool EndBook::isOwed(std::string_view callId) const {
  return std::any_of(_owed.begin(), _owed.end(), [&](const auto& entry) { return entry.first == callId; });
}

void EndBook::connected() {
  // Raised before the comparison below, so that ends sent on the connection just replaced count as
  // older.
  ++_epoch;
  _online = true;
  _sendOwedFrames();
  int64_t now = _clock.monotonicMs();
  std::vector<Json> again;
  for (auto& [id, sent] : _sent) {
    if (sent.epoch < _epoch && now - sent.atMs <= kResendWindowMs) {
      again.insert(again.end(), sent.frames.begin(), sent.frames.end());
    }
  }
  // Forgotten before sending: an end is resent at most once.
  _sent.clear();
  for (const Json& frame : again) _send(frame);
}

void EndBook::_sendOwedFrames() {
  // Taken out before sending, so an end owed during _send goes into the fresh list and not the one
  // being walked.
  auto owed = std::move(_owed);
  _owed.clear();
  for (const auto& [id, frames] : owed) {
    for (const Json& frame : frames) _send(frame);
  }
}

void EndBook::confirm(const std::string& callId) {
  std::erase_if(_owed, [&](const auto& entry) { return entry.first == callId; });
  _sent.erase(callId);
}

void EndBook::resumed() {
  std::erase_if(_sent, [&](const auto& entry) { return entry.second.epoch == _epoch; });
}

}  // namespace plimo::calls
