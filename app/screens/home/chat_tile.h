#pragma once

// One row of a home chat list: who the chat is with, what happened last (someone typing, a live group
// call, the user's draft, the last message), when, whether it was read, how many messages are unread
// and whether the chat is pinned or muted. A tap opens the chat; a long press or a right click opens
// the tile menu (not for the saved-messages chat). The tile keeps no state of its own: update() reads
// the row and the state again.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/controls/avatar_view.h"
#include "app/controls/tile_subtitle.h"
#include "app/records/chat_summary.h"
#include "app/screens/chat/rows/typing_rows.h"
#include "app/screens/rooms/room_watch.h"
#include "toolkit/gesture_long_press.h"
#include "toolkit/menu_anchor.h"

namespace plimo {

class AppState;
class ChatTileMenu;
class MenuGuard;
class UnreadBadge;

// What the tiles of one list share; owned by the list, which outlives its tiles.
struct TileContext {
  AppState* state = nullptr;
  AvatarSources avatars;
  MenuGuard* guard = nullptr;
  // The chat open in the right pane of the wide layout (its tile is marked and shows no draft).
  std::optional<int64_t> selected;
  std::function<void(int64_t chatId)> open;
  std::function<void(int64_t chatId)> newFolder;
  // The menu controller of the pair (list key, chat id), made on first use and watched by the guard.
  std::function<toolkit::MenuController&(const std::string& listKey, int64_t chatId)> menuFor;
  // The folded words of a search, marked in the names of the tiles (the search results' tiles only).
  std::vector<std::string> highlight;
};

// The typing line's moving dots are the chat screen's.
using chat::TypingDots;

class ChatTile : public Gtk::EventBox {
 public:
  ChatTile(TileContext& context, const ChatSummary& row, std::string listKey);
  ~ChatTile() override;

  int64_t chatId() const { return _row.info.id; }
  // Takes the row again (its message, read marks, profile) and reads the state's values anew.
  void update(const ChatSummary& row);
  void update() { update(_row); }

  const Subtitle& subtitle() const { return _subtitle; }
  const TileMarks& marks() const { return _marks; }
  // The tap area, keyed "chat-" + username (or "chat-group-" + group id).
  Gtk::Button& tapArea() { return _tap; }
  // Opens the tile menu, as a long press or a right click does; nothing for the saved-messages chat or
  // while another menu of the guard is open.
  // `at`: the widget a right click landed on, the menu opening at its point (x, y).
  void openMenu(Gtk::Widget* at = nullptr, double x = 0, double y = 0);
  ChatTileMenu* menu() const { return _menu; }

 private:
  void _refreshSubtitle();
  void _tapped();

  TileContext& _context;
  ChatSummary _row;
  std::string _listKey;
  Subtitle _subtitle;
  TileMarks _marks;

  Gtk::Button _tap;
  Gtk::Box _face{Gtk::ORIENTATION_HORIZONTAL, 12};
  std::unique_ptr<Avatar> _avatar;  // none for the saved-messages chat, which shows its mark
  Gtk::Label _savedMark;
  Gtk::Box _middle{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Box _titleRow{Gtk::ORIENTATION_HORIZONTAL, 5};
  Gtk::Label _title;
  Gtk::Label _stranger;
  Gtk::Label _muteMark;
  Gtk::Box _lineRow{Gtk::ORIENTATION_HORIZONTAL, 2};
  Gtk::Label _line;
  TypingDots _dots;
  Gtk::Box _trailingRow{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label _call;
  Gtk::Box _trailing{Gtk::ORIENTATION_VERTICAL, 5};
  Gtk::Box _timeRow{Gtk::ORIENTATION_HORIZONTAL, 3};
  Gtk::Label _ticks;
  Gtk::Label _time;
  Gtk::Label _failed;
  std::unique_ptr<UnreadBadge> _badge;
  Gtk::Label _pin;
  ChatTileMenu* _menu = nullptr;    // made on the first opening, managed by the holder
  Gtk::Box* _menuHolder = nullptr;  // the anchor's content, owned by the anchor
  toolkit::MenuAnchor* _anchor = nullptr;
  std::unique_ptr<toolkit::LongPressHelper> _longPress;
  sigc::connection _typing;
  // A group's tile follows its room: the call starts and ends between chat list answers.
  bool _live = false;
  rooms_view::RoomWatch _rooms{[this] {
    if (_row.info.isGroup && rooms_view::groupCallLive(*_context.state, _row.info.id) != _live) update();
  }};
};

}  // namespace plimo
