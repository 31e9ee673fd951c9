#pragma once

// The bot form: creates a bot (display name and username) or renames one (display name), and stays
// open until the server has accepted the change. Every way of dismissing it (Escape, Back, a press on
// the barrier) runs its close step, which asks before throwing typed text away; nothing closes it
// while a submit runs.

#include <gtkmm/widget.h>

#include <functional>
#include <optional>
#include <string>

#include "app/async/task.h"
#include "app/records/bot_info.h"
#include "app/records/created_bot.h"

namespace plimo {

// `submit` gets the trimmed username and display name; its failure stays in the form.
async::Task<std::optional<CreatedBot>> askCreateBot(
    Gtk::Widget& context, std::string title,
    std::function<async::Task<CreatedBot>(std::string username, std::string name)> submit);
// `submit` gets the trimmed display name.
async::Task<std::optional<BotInfo>> askRenameBot(Gtk::Widget& context, std::string title, std::string initialName,
                                                 std::function<async::Task<BotInfo>(std::string name)> submit);

}  // namespace plimo
