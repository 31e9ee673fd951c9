// The relay of typing frames: what a person sends on the live socket about a person chat reaches
// the other person's sockets as that person sees it ("kind" "person", "bot_id" the sender).

#include <string>

#include "tools/dev_service/model.h"
#include "tools/dev_service/model_social.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/services.h"
#include "tools/dev_service/socket_hub.h"

namespace plimo::dev {

void addTypingRelay(Services& services) {
  Services* s = &services;
  services.sockets.observeSenders([s](int64_t sender, const std::string& text) {
    if (text.empty() || text[0] != '{') return;
    Json frame = Json::parse(text, nullptr, false);
    if (!frame.is_object()) return;
    auto type = frame.find("type");
    auto chat = frame.find("chat_id");
    auto action = frame.find("action");
    if (type == frame.end() || *type != "typing" || chat == frame.end() || !chat->is_number_integer()) return;
    const int64_t peer = chat->get<int64_t>();
    const Account* person = s->model.account(peer);
    // Groups, bots and the saved-messages chat have nobody to tell.
    if (person == nullptr || person->bot || peer == sender) return;
    Json relayed{{"type", "typing"},
                 {"kind", "person"},
                 {"bot_id", sender},
                 {"action", action != frame.end() && action->is_string() ? *action : Json("typing")}};
    pushFrame(*s, peer, relayed);
  });
}

}  // namespace plimo::dev
