#pragma once

// The narrow rail at the left edge of the wide home layout: a settings button, the three home
// sections with their badges, the folders shown in the current section (icon, title, unread badge)
// and an edit button. A tap on a section switches sections (on the current one it shows all its chats
// again), a tap on a folder selects it, a right click opens a small menu, and folders are reordered by
// dragging them along the rail; every drop is saved at once.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <sigc++/sigc++.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/async/change_watch.h"
#include "app/async/clock.h"
#include "app/records/home_tab.h"
#include "toolkit/gesture_drag.h"
#include "toolkit/menu_anchor.h"

namespace plimo {

class AppState;
class MenuGuard;
class HomeTabFace;
class UnreadBadge;

// Where the whole title of a cut folder title shows: 12 px right of the item, centred on it, at least
// 4 px inside the top and bottom of the window. `item` in the overlay's coordinates.
Gdk::Rectangle besideRail(const Gdk::Rectangle& item, int tipWidth, int tipHeight, int overlayHeight);

// The shown folders' ids after dropping `dragged` before `before` (at the end for none or an id not
// among them).
std::vector<int64_t> dropBefore(std::vector<int64_t> ids, int64_t dragged, std::optional<int64_t> before);

class FolderRail : public Gtk::Box {
 public:
  static constexpr int kWidth = 76;
  static constexpr async::Millis kTipDelay{300};

  // `state` must outlive the rail. Without a guard the rail keeps its own (the home screen hands its
  // own, so that at most one of its menus is open).
  explicit FolderRail(AppState& state, MenuGuard* guard = nullptr);
  ~FolderRail() override;

  // Asks for the settings.
  sigc::signal<void()>& signal_settings() { return _settings; }
  // A section tap that switches sections; without a listener the rail selects the section itself.
  sigc::signal<void(HomeTab)>& signal_select_tab() { return _selectTab; }
  sigc::signal<void()>& signal_manage() { return _manage; }
  sigc::signal<void(int64_t)>& signal_edit_folder() { return _edit; }
  sigc::signal<void(int64_t)>& signal_delete_folder() { return _delete; }

  // Reads the sections, the shown folders and their badges again.
  void update();

  // The folder ids in the order the rail shows them.
  std::vector<int64_t> shownFolders() const;
  // A folder's item (its drag and tap area), or null.
  Gtk::Widget* itemOf(int64_t folderId) const;
  // The whole title of a cut folder title, shown over the window beside the rail.
  Gtk::Label& tip() { return _tip; }
  // The end drop target below the last folder.
  Gtk::Widget& endTarget() { return _end; }
  MenuGuard& guard() { return *_guard; }
  // How often a change of the areas the rail shows woke it.
  int64_t wakes() const { return _wakes; }  // test seam

 private:
  struct Item;

  void _build();
  void _sectionTap(HomeTab tab);
  // A right click on a section: its menu, when the section shows folders and no menu is open.
  void _sectionMenu(HomeTab tab);
  Gtk::Widget* _sectionItem(HomeTab tab);
  // The drag of a folder along the rail.
  bool _dragStart(int64_t folderId, double y);
  void _dragMove(double dy);
  void _dragEnd(bool drop);
  void _hover(std::optional<std::optional<int64_t>> target);
  // The whole title of a cut folder title, beside the rail: after the pointer rests on the item, or
  // at once when the item takes the keyboard focus.
  void _showTip(int64_t folderId);
  void _hideTip();
  // The dragged folder's lifted face, hanging beside the pointer over the window.
  void _lift(int64_t folderId);
  void _drop();

  AppState& _state;
  std::unique_ptr<MenuGuard> _ownGuard;
  MenuGuard* _guard;
  std::map<int64_t, std::unique_ptr<toolkit::MenuController>> _menus;  // before the items that anchor them
  std::map<HomeTab, std::unique_ptr<toolkit::MenuController>> _sectionMenus;  // before the faces they hang from
  std::vector<std::unique_ptr<Item>> _items;
  std::vector<int64_t> _shown;
  HomeTab _builtTab = HomeTab::calls;

  Gtk::Box _top{Gtk::ORIENTATION_VERTICAL};
  Gtk::Button _settingsButton;
  std::map<HomeTab, HomeTabFace*> _sections;
  Gtk::Box _divider;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _list{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Box _end{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box _endLine;
  Gtk::Button _editButton;

  std::optional<int64_t> _dragged;
  double _dragY = 0;  // the pointer in the list's coordinates
  double _dragStartY = 0;
  Gtk::Box _lifted{Gtk::ORIENTATION_VERTICAL, 4};
  Gtk::Label _tip;
  std::optional<int64_t> _tipFolder;
  async::Timer _tipTimer;
  int _liftX = 0;  // the dragged item's place in the overlay's coordinates at the start
  int _liftY = 0;
  bool _moved = false;
  std::optional<std::optional<int64_t>> _target;  // before which folder (none: the end) a drop would go

  sigc::signal<void()> _settings;
  sigc::signal<void(HomeTab)> _selectTab;
  sigc::signal<void()> _manage;
  sigc::signal<void(int64_t)> _edit;
  sigc::signal<void(int64_t)> _delete;
  // The core (rows, unread counts), the sections, the folders, the mutes and the missed calls.
  async::ChangeWatch _listening;
  int64_t _wakes = 0;
};

}  // namespace plimo
