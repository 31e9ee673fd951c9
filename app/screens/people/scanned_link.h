#pragma once

// What a scanned code or an address of this service names, and the one way to open it: a person
// link carries the person's user name; a group link carries its path ("join/" and an invite code,
// or a word, "/" and the group's public name).

#include <gtkmm/widget.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/async/task.h"
#include "app/controls/avatar_view.h"
#include "app/kit/url.h"

namespace plimo {

class AppState;

struct ScannedLink {
  enum class Kind { person, group };
  Kind kind = Kind::person;
  std::string text;
  friend bool operator==(const ScannedLink&, const ScannedLink&) = default;
};

// The user's own public person link: "https://", the public site, "/u/" and `username`.
std::string myPersonLink(const std::string& username);

// The link of this service that `url` is, when it is one: an address of the public site or of the
// home server (`home`) whose path is "/u/" and a user name (a person), or "/join/" and an invite
// code or "/g/" and a public name (a group). Query and fragment are ignored. None for any other
// address, which is the browser's.
std::optional<ScannedLink> serviceLinkOf(std::string_view url, const kit::Origin& home);

// How a group link finds its group: by the invite code of a "join/" path, else by the public name
// (`GroupsState::findGroup(invite, username)`). None for a path of fewer than two parts.
struct GroupLookup {
  std::string invite;
  std::string username;
};
std::optional<GroupLookup> groupLookupOf(const ScannedLink& link);

// Opens the person's chat, or shows the group's preview and then its chat; a failure shows as a
// warning notice on `context` while it is shown. `state` and the sources outlive the step.
async::Task<void> openScannedLink(Gtk::Widget& context, AppState& state, ScannedLink link, AvatarSources avatars = {});

// Opens an address from a message or a bot button: a link of this service in the app, as a scanned
// one opens; any other in the desktop's browser, and a browser that refuses or fails is told as a
// warning notice on `context` while it is shown.
async::Task<void> openAddress(Gtk::Widget& context, AppState& state, std::string url, AvatarSources avatars = {});

}  // namespace plimo
