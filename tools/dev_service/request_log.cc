/*
 * Records requests, handshakes and frames as JSON objects in three lists numbered from one
 * counter. A request or handshake is added first with placeholder results, and the number returned
 * then serves to fill in the outcome once it is known. Frames are complete when added.
 */
#include "tools/dev_service/request_log.h"

#include "tools/dev_service/auth.h"

namespace plimo::dev {

// Name and value pairs in an array, not an object, so a header that occurs twice keeps both
// values.
Json RequestLog::_headersJson(const HeaderList& headers) {
  Json list = Json::array();
  for (const auto& [name, value] : headers) list.push_back(Json::array({name, value}));
  return list;
}

// Searches from the newest entry, as outcomes usually concern recent ones. The pointer goes stale
// as soon as the list grows or is cleared, so callers use it at once.
Json* RequestLog::_find(std::vector<Json>& list, int64_t seq) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if ((*it)["seq"] == seq) return &*it;
  }
  return nullptr;
}

int64_t RequestLog::addRequest(const Request& request) {
  int64_t seq = _nextSeq++;
  // Status 0 and a null "ended" mean that no outcome has been set yet.
  _requests.push_back(Json{{"seq", seq},
                           {"method", request.method},
                           {"path", request.target()},
                           {"raw_path", request.rawPath},
                           {"query", request.rawQuery},
                           {"headers", _headersJson(request.headers)},
                           {"body", request.body.substr(0, kBodyLimit)},
                           {"body_bytes", request.body.size()},
                           {"status", 0},
                           {"ended", nullptr},
                           {"at_ms", nowMs()}});
  return seq;
}

// A number no longer in the list, for example after clear(), is ignored.
void RequestLog::setStatus(int64_t seq, unsigned status) {
  if (Json* entry = _find(_requests, seq)) (*entry)["status"] = status;
}

void RequestLog::setEnded(int64_t seq, bool complete) {
  if (Json* entry = _find(_requests, seq)) (*entry)["ended"] = complete ? "complete" : "cut";
}

int64_t RequestLog::addHandshake(const Request& request, const std::vector<std::string>& protocols) {
  int64_t seq = _nextSeq++;
  _handshakes.push_back(Json{{"seq", seq},
                             {"path", request.target()},
                             {"headers", _headersJson(request.headers)},
                             {"protocols", protocols},
                             {"status", 0},
                             {"accepted", false},
                             {"account", 0},
                             {"at_ms", nowMs()}});
  return seq;
}

void RequestLog::setHandshakeOutcome(int64_t seq, unsigned status, bool accepted, int64_t account) {
  if (Json* entry = _find(_handshakes, seq)) {
    (*entry)["status"] = status;
    (*entry)["accepted"] = accepted;
    (*entry)["account"] = account;
  }
}

void RequestLog::addFrame(int64_t socket, int64_t account, const std::string& text, bool binary) {
  _frames.push_back(Json{{"seq", _nextSeq++},
                         {"socket", socket},
                         {"account", account},
                         {"text", text},
                         {"binary", binary},
                         {"at_ms", nowMs()}});
}

// These return copies, which later additions do not change.
Json RequestLog::requests() const { return Json(_requests); }
Json RequestLog::handshakes() const { return Json(_handshakes); }
Json RequestLog::frames() const { return Json(_frames); }

// The counter is not reset, so a late outcome for a cleared entry cannot land on a newer one.
void RequestLog::clear() {
  _requests.clear();
  _handshakes.clear();
  _frames.clear();
}

}  // namespace plimo::dev
