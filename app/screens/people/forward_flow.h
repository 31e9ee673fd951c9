#pragma once

// The forward of selected messages, from choosing the target to telling the outcome: the picker,
// the confirm dialog, then the report on the window's root overlay.

#include <gtkmm/widget.h>

#include <functional>
#include <vector>

#include "app/async/task.h"
#include "app/controls/avatar_view.h"
#include "app/records/chat_message.h"

namespace plimo {

class AppState;

// More messages than this never offer the saved-messages chat as the target.
inline constexpr size_t kForwardSavedMost = 20;

// `messages` all come from one chat. `done` runs once the user confirmed and the forward went
// through while its dialog stood (the chat screen leaves its selection mode with it); nothing when
// the picker or the dialog closed, or when `context` went meanwhile.
async::Task<void> forwardMessages(Gtk::Widget& context, AppState& state, std::vector<ChatMessage> messages,
                                  std::function<void()> done, AvatarSources avatars = {});

}  // namespace plimo
