#pragma once

// The ends of calls made on this device, kept so that each end reaches the service across socket
// losses: the last 16 ended call ids, the ends owed while the socket was down, and the ends sent on a
// socket that may have died before delivering them. Also the socket's up/down state and its epoch,
// which the ends record. Kept for the whole run, never written to disk.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/async/clock.h"
#include "app/kit/json_read.h"

namespace plimo::calls {

class EndBook {
 public:
  using Send = std::function<void(const Json&)>;

  static constexpr size_t kEndedIds = 16;
  static constexpr int64_t kResendWindowMs = 60000;

  // `send` puts one frame on the home socket (a frame sent while it is down is lost). `clock` must
  // outlive the book.
  EndBook(async::Clock& clock, Send send, std::string deviceId);

  struct EndOptions {
    bool owe = true;      // keep it for the next connect when the socket is down
    bool resume = false;  // precede a resent end with "call_resume"
  };
  // Sends the end of `callId` now, or owes it, or (owe unset, socket down) drops it.
  void sendEnd(const std::string& callId, std::string_view reason, EndOptions options);
  void sendEnd(const std::string& callId, std::string_view reason) { sendEnd(callId, reason, EndOptions{}); }

  // Remembers an id as ended here; the oldest of more than 16 is forgotten.
  void addEnded(const std::string& callId);
  bool wasEnded(std::string_view callId) const;
  bool isOwed(std::string_view callId) const;
  // Sends every owed end now (the socket is up) and forgets them.
  void sendOwed() { _sendOwedFrames(); }

  // The socket connected: raises the epoch, sends every owed end, then resends once the ends sent on
  // an older connection within the last 60 s.
  void connected();
  void lost() { _online = false; }
  bool online() const { return _online; }
  // Frames count as proof the socket is up, before its state change is reported.
  void markOnline() { _online = true; }
  int64_t epoch() const { return _epoch; }

  // The service confirmed the end of `callId` ("call_end" or a "calls" frame naming it).
  void confirm(const std::string& callId);
  // A "call_resumed" arrived: the ends sent on this connection were delivered.
  void resumed();

 private:
  struct Sent {
    int64_t atMs = 0;
    int64_t epoch = 0;
    std::vector<Json> frames;
  };

  void _sendOwedFrames();

  async::Clock& _clock;
  Send _send;
  std::string _deviceId;
  bool _online = false;
  int64_t _epoch = 0;
  std::deque<std::string> _ended;
  // Owed ends in the order their ids were first owed.
  std::vector<std::pair<std::string, std::vector<Json>>> _owed;
  std::map<std::string, Sent> _sent;
};

}  // namespace plimo::calls
