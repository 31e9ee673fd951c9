#pragma once

// The strip of folder tabs above a home section's chat list in the narrow layout: "Tất cả" for all
// chats of the section, then one tab per folder shown in it, each with its unread count. A tap selects
// the folder (the list moves its pages there); the selection thumb and the label colours follow the
// pages' position continuously, also halfway through a swipe. The strip never moves the pages itself.
// Each tab has a menu of folder actions (a long press or a right click; the window is dimmed around
// the lifted tab meanwhile), the chevron at the right end opens the sheet of all folders and shows a
// dot while a folder with unread messages is scrolled out of view, and arrange mode reorders the
// folders by dragging their tabs, saving once at its end.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "app/records/chat_folder.h"
#include "app/records/home_tab.h"
#include "toolkit/gesture_drag.h"
#include "toolkit/gesture_long_press.h"
#include "toolkit/menu_anchor.h"
#include "toolkit/route_motion.h"

namespace plimo {

class AppState;
class FolderPages;
class FolderSheet;
class MenuGuard;
struct FolderMenuEntry;

// The unread chip of a tab: nothing below 1, the count up to 99, "99+" above, outlined when muted;
// read as "{n} tin chưa đọc" with the exact count.
class FolderCount : public Gtk::Label {
 public:
  FolderCount();
  void set(int64_t count, bool muted);
  int64_t count() const { return _count; }

 private:
  int64_t _count = -1;
};

// The thumb between the boxes of tabs floor(p) and ceil(p), blended by the fraction of p; none when
// the floor box is missing, the floor box alone when the ceil box is.
struct TabBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const TabBox&, const TabBox&) = default;
};
std::optional<TabBox> thumbBox(const std::vector<std::optional<TabBox>>& tabs, double position);

class FolderTabStrip : public Gtk::Box {
 public:
  static constexpr std::chrono::milliseconds kCentring{220};
  // A press held this long on a tab in arrange mode starts its drag.
  static constexpr async::Millis kHold{200};
  // Edge scrolling moves the strip once per tick.
  static constexpr async::Millis kEdgeTick{16};
  // One way of the tabs' wobble in arrange mode.
  static constexpr async::Millis kWobble{240};
  // A tab whose menu is open grows by this much.
  static constexpr double kLiftScale = 1.06;
  // How long a tab takes to grow or shrink back.
  static constexpr async::Millis kLift{120};

  // What the menus and the sheet ask of the list; an unset one does nothing.
  struct Actions {
    std::function<void(int64_t folderId)> add;
    std::function<void(int64_t folderId)> edit;
    std::function<void(int64_t folderId)> remove;
    std::function<void()> manage;
  };

  // Everything must outlive the strip. `pages` is read and listened to, never moved.
  FolderTabStrip(AppState& state, HomeTab tab, MenuGuard& guard, FolderPages& pages, async::Clock& clock,
                 Actions actions = {});
  ~FolderTabStrip() override;

  // Reads the shown folders, their counts and the selection again (the list calls it on every state
  // change it takes).
  void update();

  // The position the thumb and the labels show: the pages' page while they are laid out, else the
  // index of the selected folder.
  double position() const;
  // The tab of a folder (none for "all"), for tests and the thumb.
  Gtk::Button* tabOf(std::optional<int64_t> folderId) const;
  // A tab's own widget: its button, or in arrange mode the movable tab.
  Gtk::Widget* tabWidget(std::optional<int64_t> folderId) const;
  // How strongly the label of tab `index` shows the selected colour (0 to 1).
  double labelWeight(size_t index) const;
  std::optional<TabBox> thumb() const;
  Gtk::ScrolledWindow& scroller() { return _scroll; }

  // ---- Arrange mode (folder_strip_arrange.cc)
  bool arranging() const { return _arranging; }
  // Enters arrange mode; nothing when arranging already.
  void arrange();
  // Leaves arrange mode and saves the arranged order when it differs from the one shown.
  void done();
  // The folder ids in the order being arranged.
  const std::vector<int64_t>& order() const { return _order; }
  // Where a drop would put the dragged folder: before a folder, or at the end (none); none while no
  // accepted drag hovers.
  std::optional<std::optional<int64_t>> dropTarget() const { return _dropTarget; }
  bool edgeScrolling() const;
  // How far the movable tabs are turned now, in fractions of a full turn.
  double wobbleTurn() const;
  // The end drop target after the last movable tab.
  Gtk::Widget& endTarget() { return _endTarget; }

  // ---- Tab menus (folder_tab_menu.cc)
  // Opens the tab's menu, the scrim first; nothing in arrange mode or while a menu of the guard is open.
  void openMenu(std::optional<int64_t> folderId);
  // The strip index of the first tab whose menu is open.
  std::optional<size_t> heldIndex() const;
  // The layer that dims the window around a held tab, while shown.
  Gtk::Widget& scrim();
  // How much a tab is grown now: 1, or up to kLiftScale while its menu is open.
  double tabScale(std::optional<int64_t> folderId) const;  // test seam
  // The pill-shaped hole of the scrim in the overlay host's coordinates; none without a held tab.
  std::optional<TabBox> scrimHole() const;

  // ---- Overflow (folder_sheet.cc)
  Gtk::Button& moreButton() { return _more; }
  bool hiddenUnread() const { return _hiddenUnread; }
  // Recomputes whether a folder with unread messages is out of view.
  void updateHidden();
  // The sheet of all folders, while open; else null.
  FolderSheet* sheet() const { return _sheet.get(); }
  void openSheet();

 private:
  struct Tab {
    std::optional<int64_t> id;
    std::string title;
    Gtk::Widget* root = nullptr;  // what the row holds: the button, or the movable tab
    Gtk::Button* button = nullptr;
    toolkit::MenuAnchor* anchor = nullptr;  // inside the button, around its face
    Gtk::Widget* face = nullptr;  // the label and the chip
    Gtk::Label* upper = nullptr;
    FolderCount* count = nullptr;
  };
  class Row;
  class TabButton;
  class MovableTab;
  class ShieldPanel;
  class Scrim;
  struct Drag {
    int64_t folder = 0;
    bool held = false;  // the hold has passed: the tab is being dragged
    double pointerX = 0;  // in the viewport's coordinates
    double grabX = 0;  // the grab point within the tab
    double grabY = 0;
  };

  void _buildEnds();
  // Sizes the strip, its divider and its chevron for the text size of the moment.
  void _fitHeight();
  void _build(const std::vector<ChatFolder>& folders);
  Gtk::Widget* _face(Tab& tab, bool plain = false);
  void _follow();
  void _centreSelected();
  bool _wheel(GdkEventScroll* event);

  // Arrange mode.
  void _buildMovable(Tab& tab, const ChatFolder& folder);
  void _paintDropBar(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& row);
  void _showShield(bool show);
  void _wobbleStart();
  void _wobbleStop();
  bool _dragStart(int64_t folderId, Gtk::Widget& tab, double x, double y);
  void _dragMove(double dx);
  void _dragEnd(bool drop);
  void _hover(std::optional<std::optional<int64_t>> target);
  void _dropBefore(int64_t dragged, std::optional<int64_t> before);
  void _edgeScroll(double x);
  void _stopEdge();
  void _lift(int64_t folderId);
  void _unlift();
  std::optional<Gdk::Rectangle> _stripBox() const;

  // Menus.
  toolkit::MenuController& _menuOf(std::optional<int64_t> folderId);
  void _fillMenu(Tab& tab);
  void _run(const FolderMenuEntry& entry, std::optional<int64_t> folderId);
  // At the pointer's point of `from` for a right click; under the tab otherwise.
  void _openMenu(std::optional<int64_t> folderId, Gtk::Widget* from = nullptr, double x = 0, double y = 0);
  void _menusChanged();
  void _hideScrimAfterFrame();
  void _forgetStaleMenus();

  // Overflow.
  void _checkHidden();

  AppState& _state;
  HomeTab _tab;
  MenuGuard& _guard;
  FolderPages& _pages;
  async::Clock& _clock;
  Actions _actions;
  // Declared before the tabs whose anchors use them.
  std::map<std::optional<int64_t>, std::unique_ptr<toolkit::MenuController>> _menus;
  std::map<std::optional<int64_t>, std::vector<FolderMenuEntry>> _menuEntries;
  std::vector<Tab> _tabs;
  bool _builtArranging = false;
  Gtk::ScrolledWindow _scroll;
  std::unique_ptr<Row> _row;
  Gtk::Box _divider;
  Gtk::Button _more;
  Gtk::Button _doneButton;

  // Arrange mode.
  bool _arranging = false;
  std::vector<int64_t> _order;
  std::vector<std::unique_ptr<ShieldPanel>> _shield;
  Gtk::Box _endTarget;
  guint _wobbleTick = 0;
  int64_t _wobbleFrom = 0;
  bool _wobbling = false;
  async::Timer _edgeTimer;
  int _edgeStep = 0;
  async::Timer _holdTimer;
  std::optional<Drag> _drag;
  std::vector<std::unique_ptr<toolkit::DragHelper>> _dragHelpers;
  std::optional<std::optional<int64_t>> _dropTarget;
  std::unique_ptr<Gtk::Widget> _lifted;

  // Menus.
  std::vector<std::unique_ptr<toolkit::LongPressHelper>> _longPresses;
  std::unique_ptr<Scrim> _scrim;
  bool _scrimHidePending = false;
  guint _liftTick = 0;

  // Overflow.
  bool _hiddenUnread = false;
  bool _hiddenPending = false;
  Gtk::Overlay* _moreFace = nullptr;
  Gtk::Widget* _dot = nullptr;
  std::unique_ptr<FolderSheet> _sheet;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  std::optional<std::optional<int64_t>> _lastCentred;
  toolkit::RouteMotion _centring;
  double _centreFrom = 0;
  double _centreTo = 0;
  guint _centreTick = 0;
  sigc::connection _moved;
};

}  // namespace plimo
