#pragma once

// The screen of a group room call, always dark. While the call is live: the header with minimise,
// title, people and running time and the lock that opens the verification sheet; the notices
// (reconnecting, encryption off, key late); the people grid; the device chips; the microphone and
// leave buttons. Once the call ended or was lost: the end card with the reason and the next step.
// The screen has its own page stack, on which the member menu and the verification sheet open.
// It follows the controller and rebuilds only the parts whose inputs changed; a tile is rebuilt only
// when its person changed.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/grid.h>

#include "app/async/clock.h"
#include "app/controls/avatar_view.h"
#include "app/rooms/room_calls.h"

namespace plimo {
class AppState;
}
namespace toolkit {
class Navigator;
}

namespace plimo::rooms_view {

class RoomClockText;
class RoomDeviceChip;
class RoomPersonTile;

class RoomCallScreen : public Gtk::Box {
 public:
  // `avatars` give the member tiles their pictures.
  RoomCallScreen(rooms::RoomCalls& calls, AppState& state, async::Clock& clock, std::function<void()> minimize,
                 AvatarSources avatars = {});
  ~RoomCallScreen() override;

  // The grid's column count now (3, or 4 from 13 people).
  int columns() const { return _columns; }
  // Tiles (re)built since the screen was made: one per person whose look changed.
  int tileBuilds() const { return _tileBuilds; }
  Gtk::Widget& page() { return *_page; }
  // The screen's own page stack, where its menus and sheets open.
  toolkit::Navigator& stack() { return *_stack; }

 private:
  void _changed();
  void _buildHeader(bool live);
  void _buildNotices(const std::string& stamp);
  void _buildLive();
  void _buildEnd();
  void _syncGrid();
  void _buildControls();

  rooms::RoomCalls& _calls;
  AppState& _state;
  AvatarSources _avatars;
  async::Clock& _clock;
  std::function<void()> _minimize;
  std::unique_ptr<toolkit::Navigator> _stack;
  Gtk::Box* _page = nullptr;
  Gtk::Box _header{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Box _notices{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Box _body{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Grid* _grid = nullptr;
  Gtk::Box* _joiningLine = nullptr;
  Gtk::Box* _aloneLine = nullptr;
  Gtk::Box* _controls = nullptr;
  RoomDeviceChip* _chipIn = nullptr;
  RoomDeviceChip* _chipOut = nullptr;
  std::map<std::string, RoomPersonTile*> _tiles;
  std::vector<std::string> _order;
  sigc::connection _listening;
  sigc::connection _stateListening;
  std::optional<bool> _shownLive;
  std::string _shownTitle;
  std::string _shownNotices;
  std::string _shownEnd;
  std::optional<bool> _shownMicOn;
  int _columns = 3;
  int _tileBuilds = 0;
};

}  // namespace plimo::rooms_view
