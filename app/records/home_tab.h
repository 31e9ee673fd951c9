#pragma once

// The home screen's sections and the unread badge of each: which section a chat belongs to, and how
// many unread messages a section holds.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/records/bot_info.h"

namespace plimo {

// Shown in this order: bots (and groups that hold a bot), people (persons, the saved-messages chat,
// groups without bots), calls (the call history; no chat rows).
enum class HomeTab { bot, people, calls };

inline std::string_view homeTabName(HomeTab tab) {
  switch (tab) {
    case HomeTab::bot:
      return "bot";
    case HomeTab::people:
      return "people";
    case HomeTab::calls:
      return "calls";
  }
  return "bot";
}

// "HomeTab." and the value's name.
inline std::string toString(HomeTab tab) { return "HomeTab." + std::string(homeTabName(tab)); }

// The section of a chat, from its profile alone: a group follows its members, so a group whose last
// bot left moves to `people` once its profile is refreshed.
inline HomeTab chatTab(const BotInfo& profile) {
  if (profile.isPerson || profile.isSavedChat) return HomeTab::people;
  if (profile.isGroup) {
    for (const Member& member : profile.members) {
      if (member.isBot) return HomeTab::bot;
    }
    return HomeTab::people;
  }
  return HomeTab::bot;
}

// A section's badge: the unread messages, and whether every chat holding some is muted (never with
// nothing unread).
struct TabBadge {
  int64_t count = 0;
  bool muted = false;

  friend bool operator==(const TabBadge&, const TabBadge&) = default;
};

}  // namespace plimo
