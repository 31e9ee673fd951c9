#pragma once

// The folders screen: the user's chat folders, where they are created, opened for editing, deleted
// and put in order by dragging their handles. It keeps no folders of its own: it shows the state's
// list and rebuilds when that changes, and every change is a call into the state's folder operations.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/async/change_watch.h"
#include "app/async/task_group.h"
#include "app/controls/avatar_view.h"
#include "app/controls/menu_guard.h"
#include "app/records/chat_folder.h"
#include "toolkit/gesture_drag.h"
#include "toolkit/gesture_long_press.h"
#include "toolkit/menu_anchor.h"

namespace plimo {

class AppState;

// The folder ids after moving the one at `from` to `to`, `to` counted without the moved one.
std::vector<int64_t> movedFolders(std::vector<int64_t> ids, size_t from, size_t to);

class FoldersScreen : public Gtk::Box {
 public:
  // With `asPanel` the bar has a close button, else a back arrow.
  FoldersScreen(AppState& state, bool asPanel, AvatarSources avatars = {});
  ~FoldersScreen() override;

  Gtk::Button& createButton() { return _create; }
  Gtk::Label& note() { return _note; }
  // The row of a folder, when shown.
  Gtk::Widget* rowOf(int64_t folderId);  // test seam
  Gtk::Widget* handleOf(int64_t folderId);  // test seam
  std::vector<int64_t> shownFolders() const { return _ids; }
  MenuGuard& guard() { return _guard; }
  // A drop of the row at `from` at `to` (counted without it): saves the new order unless it is the same.
  void moved(size_t from, size_t to);

 private:
  struct Row {
    int64_t id = 0;
    Gtk::Widget* widget = nullptr;
    Gtk::Widget* handle = nullptr;
    std::unique_ptr<toolkit::MenuController> menu;
    std::unique_ptr<toolkit::DragHelper> drag;
    std::unique_ptr<toolkit::LongPressHelper> hold;
  };

  void _changed();
  void _rebuild();
  void _edit(const ChatFolder& folder);
  void _dragEnd(size_t from, double dy);
  void _dropRows();

  AppState& _state;
  AvatarSources _avatars;
  MenuGuard _guard;
  std::vector<ChatFolder> _built;
  std::vector<int64_t> _ids;
  std::vector<std::unique_ptr<Row>> _rows;
  double _dragged = 0;
  bool _tearing = false;

  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _barButton;
  Gtk::Label _title;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _list{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Button _create;
  Gtk::Box _block{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Label _note;
  async::TaskGroup _steps{"folders"};
  // The folders and the core (the sections hold the folders shown); no other service wakes the screen.
  async::ChangeWatch _stateChanged;
};

// Opens the folders screen as a panel near `context`.
void openFoldersPage(Gtk::Widget& context, AppState& state, AvatarSources avatars = {});

}  // namespace plimo
