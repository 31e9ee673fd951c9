#pragma once

// The questions asked before anything goes to a bot, or into a group with bots: whether the user
// agrees that the bots' owners (not PLIMO Chat) receive what is sent. Each completes with true when
// the send may go on. A server refusal of the answer becomes a warning notice and false; a view that
// went away while waiting gets no dialog and no notice.

#include <gtkmm/widget.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/records/member.h"
#include "app/state/app_state.h"

namespace plimo::chat {

// A person chat needs nothing; a group goes to groupConsentFirst.
async::Task<bool> consentFirst(Gtk::Widget& context, AppState& state, int64_t chatId);
async::Task<bool> groupConsentFirst(Gtk::Widget& context, AppState& state, int64_t chatId);

// The bots of the group question: "Name (@user)", or the name alone without a user name, joined by
// ", ".
std::string consentNames(const std::vector<Member>& members);

}  // namespace plimo::chat
