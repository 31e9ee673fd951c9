#pragma once

// The folder sheet, opened by the chevron at the right end of the folder strip: a sheet from the
// bottom of the window that lists all chats and every folder shown in the section, with icons and
// unread counts, marks the selected one and selects another on a tap. Its rows follow the state while
// it is open. A tap outside it closes it and changes nothing.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/scrolledwindow.h>
#include <sigc++/sigc++.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "app/async/change_watch.h"
#include "app/records/home_tab.h"

namespace toolkit {
class OverlayHost;
}  // namespace toolkit

namespace plimo {

class AppState;

class FolderSheet : public Gtk::Box {
 public:
  // The sheet's content is at most this share of the window's height; beyond it, it scrolls.
  static constexpr double kMostHeight = 0.75;

  struct Actions {
    // Runs after the sheet closed; `manage` after "Sửa".
    std::function<void()> manage;
    // Tells the owner that the sheet closed (it may be destroyed after this turn, not during it).
    std::function<void()> closed;
  };

  // `state` must outlive the sheet.
  FolderSheet(AppState& state, HomeTab tab, Actions actions);
  ~FolderSheet() override;

  // Shows the sheet over `host`, which must outlive it or be left by close().
  void open(toolkit::OverlayHost& host);
  void close();
  bool isOpen() const { return _open; }
  // The row of a folder (none: all chats), or null.
  Gtk::Button* rowOf(std::optional<int64_t> folderId) const;  // test seam
  Gtk::ScrolledWindow& scroller() { return _scroll; }
  // How often a change of the areas the sheet shows woke it.
  int64_t wakes() const { return _wakes; }  // test seam

 private:
  void _build();
  void _pick(std::optional<int64_t> folderId);

  AppState& _state;
  HomeTab _tab;
  Actions _actions;
  bool _open = false;
  Gtk::EventBox _barrier;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _rows{Gtk::ORIENTATION_VERTICAL};
  // The core (rows, unread counts), the sections, the folders and the mutes.
  async::ChangeWatch _listening;
  int64_t _wakes = 0;
};

}  // namespace plimo
