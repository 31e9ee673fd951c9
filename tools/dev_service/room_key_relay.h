#pragma once

// The service's part of the room key agreement, between the live sockets of each room session. A
// device joins a session with "room_resume" (identity from the media token's "sub", its public key);
// the relay then sends every member the roster, tells the newcomer the committed epoch, and asks one
// member (the holder of the committed key, else the first to join) to create the next epoch for the
// new member set. A member leaves when its socket closes or when the media service tells that its
// participant left. The roster marks the holder of the committed key as the room's keeper. Boxes go to their "to" with "from" set; a request
// goes to the holder (else any other member) with the asker's identity and key; the first commit of
// an epoch above the committed one is accepted and told to everyone, any other is refused to its
// sender. Frames of a session nobody joined are only logged.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/dev_service/http_types.h"

namespace plimo::dev {

class RoomKeyRelay {
 public:
  using Send = std::function<void(int64_t socket, const Json& frame)>;

  void setSend(Send send) { _send = std::move(send); }

  // A text frame a client sent; anything that is not a room key frame of a known session is ignored.
  void onText(int64_t socket, const std::string& text);
  void onClosed(int64_t socket);
  // The participant `identity` left `session` (the media service said so): the others get the new
  // roster, and a new epoch is asked for them.
  void leave(const std::string& session, const std::string& identity);
  // The account of the committed key's holder of `session`, the one who may moderate; 0 when none.
  int64_t keeperAccount(const std::string& session) const;
  // A device the join route admitted to `session`, reached on `socket`: it joins the roster at once,
  // as the service tells the room's members of a join without waiting for the device to speak.
  // `account` and `name` (0 and "" when unknown) go into the roster beside the identity.
  void admit(int64_t socket, const std::string& session, const std::string& identity, const std::string& publicKey,
             int64_t account = 0, const std::string& name = "");

  // The next `times` boxes addressed to `identity` are lost on the way (a device that missed its box).
  void dropBoxesTo(const std::string& identity, int times);
  // While held, boxes wait in the relay (a slow path to their devices); letting go delivers them in
  // order to whoever of their "to" is still there.
  void holdBoxes(bool hold);
  // {"sessions": [{"session", "epoch", "holder", "members": [identity...]}]}.
  Json state() const;

 private:
  struct Member {
    std::string identity;
    std::string publicKey;
    int64_t socket = 0;
    int64_t account = 0;
    std::string name;
  };
  struct Session {
    std::vector<Member> members;  // in joining order
    uint32_t committed = 0;
    std::string holder;
    uint32_t creating = 0;  // the newest epoch asked for and not yet committed
  };

  void _resume(int64_t socket, const std::string& id, const Json& frame);
  void _rekey(const std::string& id, Session& session);
  void _left(const std::string& id, Session& session, size_t before);
  void _roster(const std::string& id, const Session& session);
  void _box(int64_t socket, const std::string& id, Session& session, const Json& frame);
  void _request(int64_t socket, const std::string& id, Session& session);
  void _commit(int64_t socket, const std::string& id, Session& session, const Json& frame);
  void _to(int64_t socket, const Json& frame);
  static const Member* _bySocket(const Session& session, int64_t socket);
  static const Member* _byIdentity(const Session& session, const std::string& identity);

  Send _send;
  std::map<std::string, Session> _sessions;
  std::map<std::string, int> _dropBoxes;
  struct HeldBox {
    std::string session;
    std::string to;
    Json frame;
  };
  bool _holding = false;
  std::vector<HeldBox> _held;
};

}  // namespace plimo::dev
