#pragma once

// The confirm dialog of a forward: it names the target and the count, runs the forward operation
// (joining the one that runs for the same messages and target), shows a failure inside and retries
// it under the same client key.

#include <gtkmm/widget.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/async/task.h"
#include "app/records/chat_message.h"
#include "app/screens/people/forward_run.h"

namespace plimo {

class AppState;

// Shows the dialog near `context` for `messages` (sorted by id); the outcome once the forward went
// through while the dialog stood, none when it was closed otherwise. A forward that ends after its
// dialog was closed is told on the window by the dialog that last took it.
async::Task<std::optional<ForwardDone>> confirmForward(Gtk::Widget& context, AppState& state, int64_t target,
                                                       std::vector<ChatMessage> messages);

}  // namespace plimo
