#pragma once

// The service's part of one-to-one calls: relays the call frames between the live sockets of the
// caller's and the callee's accounts, takes the first answer of a callee device (the answering socket
// hears "call_answered", the callee's other sockets "call_taken"), confirms ends with a "calls" frame
// to both sides, and answers resume frames. Two calls that cross (each person invites
// the other) are both relayed as they come: telling them apart is the clients' part.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/dev_service/http_types.h"

namespace plimo::dev {

class CallRelay {
 public:
  // Pushes a frame to every live socket of an account.
  using Send = std::function<void(int64_t account, const Json& frame)>;
  // The person object of an account, as the invite's "from" carries it.
  using PersonOf = std::function<Json(int64_t account)>;
  // Pushes a frame to one socket; lists the live sockets of an account.
  using SendToSocket = std::function<void(int64_t socket, const Json& frame)>;
  using SocketsOf = std::function<std::vector<int64_t>(int64_t account)>;

  static constexpr int64_t kRingSeconds = 45;

  // A call that ended, told once before its history frames go out.
  struct Ended {
    std::string id;
    int64_t caller = 0;
    int64_t callee = 0;
    double startedAt = 0;   // seconds since the epoch
    double answeredAt = 0;  // 0 when never answered
    double endedAt = 0;
    std::string reason;  // as the first end named it
  };
  std::function<void(const Ended&)> onEnded;
  // What an account's "calls" frame carries besides the call (its missed counts).
  std::function<Json(int64_t account)> historyOf;

  CallRelay(Send send, PersonOf person, SendToSocket sendToSocket, SocketsOf socketsOf)
      : _send(std::move(send)),
        _person(std::move(person)),
        _sendToSocket(std::move(sendToSocket)),
        _socketsOf(std::move(socketsOf)) {}

  // A text frame a client sent on `socket`; anything but a call frame of a known call (or a new
  // invite) is ignored.
  void onText(int64_t account, int64_t socket, const std::string& text);
  // {"calls": [{"id", "caller", "callee", "answered_by", "ended"}]}.
  Json state() const;

 private:
  struct Call {
    std::string id;
    int64_t caller = 0;
    int64_t callee = 0;
    std::string answeredBy;  // the callee device whose answer was taken; "" before
    double answeredAt = 0;
    double startedAt = 0;
    bool ended = false;
  };

  void _invite(int64_t account, const std::string& id, const Json& frame);
  void _answer(Call& call, int64_t socket, const Json& frame);
  void _end(Call& call, int64_t from, const Json& frame);
  void _resume(Call& call, int64_t from);

  Send _send;
  PersonOf _person;
  SendToSocket _sendToSocket;
  SocketsOf _socketsOf;
  std::map<std::string, Call> _calls;
};

}  // namespace plimo::dev
