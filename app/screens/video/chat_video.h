#pragma once

// The video bubble of a chat file in a message row, with the file's download actions and progress
// told over `page`.

#include <memory>

#include <gtkmm/widget.h>

#include "app/async/clock.h"
#include "app/records/chat_file.h"
#include "app/state/app_state.h"

namespace plimo::video {

std::unique_ptr<Gtk::Widget> chatVideo(Gtk::Widget& page, AppState& state, async::Clock& clock, const ChatFile& file,
                                       int width);

}  // namespace plimo::video
