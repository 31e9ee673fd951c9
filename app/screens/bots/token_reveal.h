#pragma once

// The bot token's one showing: the token reveal (after a create or a new token), which nothing but
// "Tôi đã lưu" closes, and the rotating-token dialog, which asks the server for the new token inside
// that same undismissable route and closes itself only when the server refuses.
//
// The token lives in the reveal's label and in the clipboard when the user copies it; it is never
// logged nor written anywhere else.

#include <gtkmm/widget.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/async/task.h"
#include "app/records/bot_info.h"

namespace plimo {

// Shows the created bot's token (with the owner's id when known) and settles once "Tôi đã lưu" closed it.
async::Task<void> showCreatedToken(Gtk::Widget& context, const BotInfo& bot, std::string token,
                                   std::optional<int64_t> ownerId);

// Runs `request` behind the waiting dialog, then shows the new token. None once the user closed the
// reveal; the failure's text when the request failed (the server's own text, else the unexpected-
// failure text).
async::Task<std::optional<std::string>> rotateInTokenRoute(Gtk::Widget& context, const BotInfo& bot,
                                                           std::function<async::Task<std::string>()> request,
                                                           std::optional<int64_t> ownerId);

}  // namespace plimo
