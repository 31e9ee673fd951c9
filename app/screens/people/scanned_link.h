#pragma once

// What a scanned code names, and the one way to open it: a person link carries the person's user
// name; a group link carries its path ("join/" and an invite code, or a word, "/" and the group's
// public name).

#include <gtkmm/widget.h>

#include <string>

#include "app/async/task.h"
#include "app/controls/avatar_view.h"

namespace plimo {

class AppState;

struct ScannedLink {
  enum class Kind { person, group };
  Kind kind = Kind::person;
  std::string text;
};

// The user's own public person link: "https://", the public site, "/u/" and `username`.
std::string myPersonLink(const std::string& username);

// Opens the person's chat, or shows the group's preview and then its chat; a failure shows as a
// warning notice on `context` while it is shown. `state` and the sources outlive the step.
async::Task<void> openScannedLink(Gtk::Widget& context, AppState& state, ScannedLink link, AvatarSources avatars = {});

}  // namespace plimo
