#pragma once

// A signed-in state whose window is not focused, with three bot chats: 101 and 102 homed at the
// home server, 103 homed at a further origin. Frames go straight into onEvent; dump() writes the
// state the frames change as compact lines a failing test shows whole.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/controls/paced_loop.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/origins/origins_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/events/live_events.h"
#include "app/state/pins/pins_state.h"
#include "app/state/typing/typing_state.h"
#include "tests/app/state/app_state_fixture.h"
#include "tests/app/state/app_state_history_fixture.h"
#include "tests/app/state/app_state_notices.h"

namespace plimo {
namespace testing {

// The preferences with `edit` laid over them, taken as a server answer would be.
inline void editPrefs(AppState& state, const std::function<void(Prefs&)>& edit) {
  Prefs prefs = state.accountPrefs().prefs();
  edit(prefs);
  state.accountPrefs()._tookPrefs(prefs, false);
}
inline constexpr const char* kNode = "https://node.example";

inline Json message(int64_t chat, int64_t id, const std::string& text, bool fromBot = true) {
  return Json{{"id", id}, {"bot_id", chat}, {"sender", fromBot ? "bot" : "user"}, {"text", text},
              {"date", 1700000000 + id}};
}
// A "message" frame; pts 0 leaves the numbering out.
inline Json messageFrame(int64_t chat, int64_t id, std::optional<int64_t> unread, int64_t pts = 0,
                         bool fromBot = true, const std::string& text = "hi") {
  Json frame{{"type", "message"}, {"message", message(chat, id, text, fromBot)}};
  if (unread) frame["unread"] = *unread;
  if (pts > 0) {
    frame["pts"] = pts;
    frame["pts_count"] = 1;
  }
  return frame;
}

class EventsTest : public StateTest {
 protected:
  EventsTest() { hearNotices(); }

  void SetUp() override {
    signIn();
    scope.settle(20);
    state->windowLifeChanged(WindowLife::unfocused);
    std::vector<ChatSummary> rows;
    for (int64_t id : {101, 102, 103}) {
      BotInfo profile{.id = id, .username = "bot" + std::to_string(id), .storedName = "Bot " + std::to_string(id)};
      if (id == 103) profile.home = kNode;
      state->chatsState().bots().set(profile);
      rows.push_back(ChatSummary{.info = profile});
    }
    state->chatsState().setChats(std::move(rows));
    chats_setup::putHome(*state, 101, "");
    chats_setup::putHome(*state, 102, "");
    chats_setup::putHome(*state, 103, kNode);
    // Both keepers hold a position: frames at or below it are stale.
    state->origins().syncFor("").took(SyncMark{"e1", 10});
    state->origins().syncFor(kNode).took(SyncMark{"n1", 10});
  }

  // Rows in order with their last message and marks, then typing, drafts, folders and notices.
  std::string dump() {
    scope.settle(5);
    std::ostringstream out;
    for (const ChatSummary& row : state->chatsState().chats()) {
      const int64_t id = row.info.id;
      out << id << ": last=" << (row.lastMessage ? std::to_string(row.lastMessage->id) : "-");
      out << " unread=" << valueOr(state->chatsState().unreadCounts(), id) << " read=" << valueOr(state->chatsState().readIds(), id)
          << " botRead=" << valueOr(state->chatsState().botReadIds(), id);
      if (state->typing().isTyping(id)) out << " typing='" << state->pins().workStatus(id) << "'";
      if (const std::string draft = state->accountPrefs().draftFor(id); !draft.empty()) out << " draft='" << draft << "'";
      out << "\n";
    }
    out << "folders=" << state->sections().folderSnap().version << "\n";
    for (const MessageNotice& notice : handedOn) {
      out << "notice " << notice.key << " #" << notice.messageId << " '" << notice.title << "': " << notice.body << "\n";
    }
    return out.str();
  }

  static int64_t valueOr(const std::map<int64_t, int64_t>& map, int64_t key) {
    auto found = map.find(key);
    return found == map.end() ? 0 : found->second;
  }
};

}  // namespace testing
}  // namespace plimo
