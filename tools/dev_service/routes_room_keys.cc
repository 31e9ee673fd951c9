// The relay of room key frames between the live sockets of a room session, and its control.
#include "tools/dev_service/model.h"
#include "tools/dev_service/room_key_relay.h"
#include "tools/dev_service/router.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/services.h"
#include "tools/dev_service/socket_hub.h"

#include <memory>

namespace plimo::dev {

void addRoomKeyRoutes(Router& control, Services& services) {
  // Shared by the socket observers and the control routes, which all live as long as the server.
  // The model keeps it, so that the join routes can admit devices to it.
  std::shared_ptr<RoomKeyRelay> relay(std::shared_ptr<void>(), &services.model.extra<RoomKeyRelay>());
  SocketHub* sockets = &services.sockets;
  relay->setSend([sockets](int64_t socket, const Json& frame) { sockets->sendToSocket(socket, dumpJson(frame)); });
  services.sockets.observe([relay](int64_t socket, const std::string& text) { relay->onText(socket, text); },
                           [relay](int64_t socket) { relay->onClosed(socket); });
  control.add("GET", "/_control/room_keys", [relay](Request&) { return Reply::ok(relay->state()); });
  control.add("POST", "/_control/room_keys/drop_boxes", [relay](Request& request) {
    Json body = request.jsonObject();
    relay->dropBoxesTo(body.value("identity", ""), body.value("times", 1));
    return Reply::ok(Json{{"ok", true}});
  });
  control.add("POST", "/_control/room_keys/hold_boxes", [relay](Request& request) {
    relay->holdBoxes(request.jsonObject().value("hold", true));
    return Reply::ok(Json{{"ok", true}});
  });
}

}  // namespace plimo::dev
