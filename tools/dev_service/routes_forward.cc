// Copies the server makes later: a test asks for the next forwards to copy later (or to fail), and
// the forward route counts such a forward down and tells each failed copy to the forwarder.
#include "tools/dev_service/model_social.h"
#include "tools/dev_service/router.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/services.h"

namespace plimo::dev {

LateCopies takeLateCopies(Services& services) {
  LateCopies& next = socialOf(services).lateCopies;
  if (next.forwards <= 0) return LateCopies{};
  LateCopies taken = next;
  if (--next.forwards == 0) next = LateCopies{};
  return taken;
}

void tellCopyFailed(Services& services, int64_t account, int64_t chat, int64_t sourceId, int64_t sourceChat,
                    const std::string& code) {
  pushFrame(services, account, Json{{"type", "copy_failed"},
                                    {"bot_id", chat},
                                    {"source_id", sourceId},
                                    {"source_chat", sourceChat},
                                    {"code", code}});
}

void addForwardRoutes(Router& control, Services& services) {
  Services* s = &services;
  // {"forwards": how many (0 ends it), "fail": whether their copies fail, "code": the failure's code}.
  control.add("POST", "/_control/copies", [s](Request& request) {
    Json body = request.jsonObject();
    LateCopies next;
    next.forwards = static_cast<int>(optionalInt(body, "forwards").value_or(1));
    if (next.forwards < 0) throw HttpError(400, "forwards must not be negative", "bad_request");
    next.fail = body.value("fail", false);
    next.code = optionalText(body, "code").value_or("");
    socialOf(*s).lateCopies = next;
    return Reply::ok(Json{{"forwards", next.forwards}});
  });
}

}  // namespace plimo::dev
