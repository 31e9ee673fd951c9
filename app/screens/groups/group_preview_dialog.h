#pragma once

// previewGroup: the one way into a group from outside (a group link, a search result, an @mention of a
// group's public name). It shows what the server tells of a group the user found, and on request
// opens it or joins it; the caller opens the chat it answers.

#include <gtkmm/widget.h>

#include <optional>
#include <string>

#include "app/async/task.h"
#include "app/controls/avatar_view.h"
#include "app/records/group_preview.h"
#include "app/state/app_state.h"

namespace plimo {

// Shows `preview` as a dialog over the navigator of `context`. Answers the group's profile when the
// user opened a group they belong to (taken from the chat map without a request) or joined it (with
// `invite`, "" for a group found by its public name); none when the dialog was closed, `context` went
// away meanwhile, or the join was refused (the server's text shows as a notice then). `state` and the
// sources outlive the step; other failures of the join propagate.
async::Task<std::optional<BotInfo>> previewGroup(Gtk::Widget& context, AppState& state, AvatarSources avatars,
                                                 GroupPreview preview, std::string invite = "");

}  // namespace plimo
