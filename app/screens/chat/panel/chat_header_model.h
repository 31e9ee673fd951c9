#pragma once

// What the chat screen's header and its bars show for one chat, as plain values: the title, which
// subtitle line applies, the action buttons in their order, the bar that takes the composer's place
// and whether the stranger bar shows. The GTK header only draws this; the rules live here so that
// they can be checked without a display.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/bot_info.h"
#include "app/records/chat_gone.h"

namespace plimo::chat {

// Where the side panel may stand beside the chat: a host at least this wide.
inline constexpr double kSidePanelMinHost = 820;
inline constexpr int kSidePanelWidth = 420;
// Below this window width a panel fills the window instead of opening as a dialog.
inline constexpr double kPanelDialogMinWindow = 640;
// The selection header shows its hint from this window width on.
inline constexpr double kSelectionHintMinWindow = 900;

// Everything the header depends on besides the profile, read from the app state by the screen.
struct HeaderInputs {
  int64_t chatId = 0;
  bool embedded = false;
  bool saved = false;
  // Absent: the chat has no profile.
  const BotInfo* profile = nullptr;
  // The chat is a one-to-one chat with a person (Api::isPerson).
  bool person = false;
  bool reconnecting = false;
  // The list shows a typing row (neither saved nor a person chat, and the chat is typing).
  bool typingRow = false;
  // The app's voice chat runs in this chat.
  bool voiceChatHere = false;
  bool canVoiceChat = false;
  // The account has the calls feature and a call controller exists.
  bool calls = false;
  // The app has a room registry, and this group has a live room with a session.
  bool roomCalls = false;
  bool liveRoomSession = false;
  bool blocked = false;
  bool findOpen = false;
};

enum class Subtitle {
  none,          // no line (empty text)
  savedHint,     // "Chỉ mình anh/chị thấy"
  reconnecting,  // "Đang kết nối lại…", a live region
  personLine,    // the person's presence line (typing label or status)
  typing,        // the bot's or group's typing label
  voiceChat,     // the running voice chat's line
  members,       // "{n} thành viên"
  username,      // "@" and the username
};

enum class DockBar { none, blocked, deleted };

struct HeaderModel {
  std::string title;
  Subtitle subtitle = Subtitle::none;
  // The text of the plain subtitles (members, username, saved hint, reconnecting).
  std::string subtitleText;
  // The title area opens the chat's info.
  bool opensInfo = false;
  // The control keys of the action buttons, left to right.
  std::vector<std::string> actions;
  // The bar shown instead of the composer, and its text.
  DockBar dockBar = DockBar::none;
  std::string dockBarText;
  bool strangerBar = false;
};

HeaderModel headerModel(const HeaderInputs& in);

// The gone page replaces the whole screen when the chat is gone (never the saved chat) and the last
// announcement was of this chat; its text is the announcement's notice, "" for a quiet one. None: the
// chat is built as usual.
std::optional<std::string> gonePage(int64_t chatId, bool gone, bool saved, const std::optional<ChatGone>& last);

// The back arrow's badge: "" below 1, the count below 100, else "99+".
std::string backBadge(int64_t count);

// The side host shows the panel it holds only from kSidePanelMinHost on.
bool sidePanelShown(double hostWidth, bool holdsPanel);

// How a panel opens (or the side panel closes) for a press of its action.
enum class PanelPlacement { openSide, closeSide, sheet, dialog, fullScreen };
PanelPlacement panelPlacement(double hostWidth, double windowWidth, const std::optional<std::string>& openKey,
                              const std::string& key, bool sheetOnPhone);

}  // namespace plimo::chat
