#pragma once

// The chat screen's side of the file actions: their notices become top notices over the page that
// started them, told only while that page is still shown; the desktop's save dialogs; the menu that
// asks which file of a group to share; and the share-link sheet over that page.

#include <functional>
#include <memory>

#include <gtkmm/widget.h>

#include "app/selection/file_action_context.h"
#include "app/state/app_state.h"

namespace plimo::chat {

// The save dialogs of the file actions of every chat screen of one state: the desktop's, made on first
// use, unless one was put here before.
struct ChatDeviceSaver {
  std::shared_ptr<DeviceSaver> saver;
};

// The context of the file actions started from `page` (the chat screen or another page holding the
// view). `onCurrentPage` tells whether that page is the current route. `page` and `state` outlive
// nothing here: every step first checks that the page still exists.
selection::FileActionContext fileActionContext(Gtk::Widget& page, AppState& state, std::function<bool()> onCurrentPage);

// Asks, in a menu at the centre of the window of `page`, which of the files to share: the chosen
// message id, none when dismissed. Each row is named "share-file-" + the message id.
async::Task<std::optional<int64_t>> pickShareFile(Gtk::Widget& page, std::vector<selection::ShareFileChoice> choices);

}  // namespace plimo::chat
