#pragma once

// The one way the avatar editor opens: through showPanel, for the account, an own bot or a group.
// Its operations go to the home server; the avatar the server answers is learned by the avatar book
// (so every live avatar of the id redraws) and, for the account's own, by the signed-in account.

#include <gtkmm/widget.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/async/deferred.h"
#include "app/controls/avatar_view.h"
#include "app/screens/avatar/avatar_editor.h"
#include "app/state/app_state.h"

namespace plimo {

// The editor's operations over `state`, which must outlive them.
AvatarEditorActions avatarEditorActions(AppState& state);

struct AvatarEditorTarget {
  std::optional<std::string> avatar;  // the current avatar text; none: the editor asks the state
  std::optional<int64_t> botId;
  std::optional<int64_t> groupChatId;
};

// Settles when the editor's panel is gone. `sources` must outlive the panel.
async::Deferred<void> openAvatarEditor(Gtk::Widget& context, AppState& state, AvatarSources sources, int64_t id,
                                       std::string name, std::string username, AvatarEditorTarget target = {});

}  // namespace plimo
