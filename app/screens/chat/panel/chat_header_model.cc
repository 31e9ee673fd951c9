/*
 * Turns a snapshot of a chat's state into plain values for the screen to draw, and applies the
 * width rules for panels. headerModel settles the title and subtitle, takes the button keys from
 * actionsOf, then decides the two bars. It shares groupChat with actionsOf, so the subtitle, the
 * buttons and the blocked bar agree on what a group is. No function here keeps state between
 * calls.
 */
#include "app/screens/chat/panel/chat_header_model.h"

#include "app/localisation/localisation.h"

namespace plimo::chat {
namespace {

constexpr int64_t kGroupIdBase = -1000000000000;

// Either sign is enough, so a chat without a profile can still count as a group by its id. The
// bound is exclusive: -1000000000001 is a group, -1000000000000 is not.
bool groupChat(const HeaderInputs& in) {
  return (in.profile != nullptr && in.profile->isGroup) || in.chatId < kGroupIdBase;
}

bool staffRole(const std::string& role) { return role == "owner" || role == "admin" || role == "leader"; }

std::vector<std::string> actionsOf(const HeaderInputs& in) {
  std::vector<std::string> actions{"chat-find-open"};
  if (in.saved) actions.emplace_back("saved-menu");
  if (in.canVoiceChat) actions.emplace_back("voice-chat-open");
  const BotInfo* profile = in.profile;
  // The rules below read the profile, so a chat without one gets at most the three actions above
  // and no chat menu.
  if (profile == nullptr) return actions;
  const bool group = groupChat(in);
  const bool deleted = profile->person.has_value() && profile->person->deleted;
  if (in.person && !in.saved && in.calls && !deleted) actions.emplace_back("person-call");
  // A public group's room is started by its staff; anyone may join one that runs.
  if (group && in.roomCalls && (!profile->isPublic || in.liveRoomSession || staffRole(profile->myRole))) {
    // In a private group any role gets this far, as long as roomCalls is set.
    actions.emplace_back("group-call");
  }
  if (!group && !in.saved) actions.emplace_back("chat-menu");
  return actions;
}

}  // namespace

HeaderModel headerModel(const HeaderInputs& in) {
  HeaderModel model;
  const BotInfo* profile = in.profile;
  const bool group = groupChat(in);
  if (in.saved) {
    model.title = std::string(tr("Tin nhắn lưu trữ"));
    model.subtitle = Subtitle::savedHint;
    model.subtitleText = std::string(tr("Chỉ mình anh/chị thấy"));
  } else {
    model.title = profile != nullptr ? profile->name() : std::string("…");
    model.opensInfo = profile != nullptr;
    // The first match wins: a chat that is typing while the app reconnects shows only the
    // reconnecting line. An embedded chat skips this case and falls through to the ones below.
    if (!in.embedded && in.reconnecting) {
      model.subtitle = Subtitle::reconnecting;
      model.subtitleText = std::string(tr("Đang kết nối lại…"));
    } else if (in.person) {
      // Here, as for typing and voiceChat, only the kind is set and subtitleText stays empty.
      model.subtitle = Subtitle::personLine;
    } else if (in.typingRow) {
      model.subtitle = Subtitle::typing;
    } else if (in.voiceChatHere) {
      model.subtitle = Subtitle::voiceChat;
    } else if (profile != nullptr && group) {
      // A count of 0 falls back to the loaded list: memberCount 0 with 3 members gives "3 thành
      // viên".
      const int64_t members =
          profile->memberCount > 0 ? profile->memberCount : static_cast<int64_t>(profile->members.size());
      model.subtitle = Subtitle::members;
      model.subtitleText = trf("{n} thành viên", {{"n", members}});
    } else if (profile != nullptr) {
      model.subtitle = Subtitle::username;
      model.subtitleText = "@" + profile->username;
    }
  }
  model.actions = actionsOf(in);

  // Blocked is tested before deleted, so a deleted person who is also blocked gets the blocked
  // text.
  if (!in.findOpen && profile != nullptr && !group && in.blocked) {
    model.dockBar = DockBar::blocked;
    model.dockBarText = std::string(in.person ? tr("Anh/chị đã chặn người này.") : tr("Anh/chị đã chặn bot này."));
  } else if (!in.findOpen && profile != nullptr && profile->person && profile->person->deleted) {
    model.dockBar = DockBar::deleted;
    model.dockBarText = std::string(tr("Tài khoản đã xoá"));
  }
  model.strangerBar = !in.findOpen && profile != nullptr && profile->person && profile->person->stranger &&
                      !profile->person->contact && !in.blocked && !profile->person->blocked;
  return model;
}

std::optional<std::string> gonePage(int64_t chatId, bool gone, bool saved, const std::optional<ChatGone>& last) {
  if (!gone || saved || !last || last->chatId != chatId) return std::nullopt;
  // An announcement without a notice must still give a page, hence "" here and not nullopt.
  return last->notice().value_or("");
}

std::string backBadge(int64_t count) {
  if (count < 1) return "";
  if (count < 100) return std::to_string(count);
  return "99+";
}

bool sidePanelShown(double hostWidth, bool holdsPanel) { return holdsPanel && hostWidth >= kSidePanelMinHost; }

PanelPlacement panelPlacement(double hostWidth, double windowWidth, const std::optional<std::string>& openKey,
                              const std::string& key, bool sheetOnPhone) {
  // An empty openKey equals no key, so with nothing open this gives openSide.
  if (hostWidth >= kSidePanelMinHost) return openKey == key ? PanelPlacement::closeSide : PanelPlacement::openSide;
  if (windowWidth < kPanelDialogMinWindow && sheetOnPhone) return PanelPlacement::sheet;
  return windowWidth >= kPanelDialogMinWindow ? PanelPlacement::dialog : PanelPlacement::fullScreen;
}

}  // namespace plimo::chat
