#pragma once

// The group info screen's add-members dialog: a member picker in a dialog whose "Thêm" is enabled only
// while someone is picked, and the adding of the picked members one after another.

#include <gtkmm/widget.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/controls/avatar_view.h"
#include "app/records/member.h"

namespace plimo {

class AppState;

// Shows the dialog over the navigator of `context`: true when it closed with "Thêm" (then `picked`
// holds the members, in picking order), false for "Huỷ", Escape or a press outside. `excluded`: the
// group's current members.
async::Deferred<bool> askAddMembers(Gtk::Widget& context, AppState& state, std::shared_ptr<std::vector<Member>> picked,
                                    std::set<int64_t> excluded, AvatarSources avatars = {});

// Adds the members in order; the first refusal stops the rest and is thrown (those before it stay).
async::Task<void> addMembersInOrder(AppState& state, int64_t chatId, std::shared_ptr<std::vector<Member>> picked);

}  // namespace plimo
