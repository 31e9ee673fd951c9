#pragma once

// The strip of folder tabs above a home section's chat list in the narrow layout: "Tất cả" for all
// chats of the section, then one tab per folder shown in it, each with its unread count. A tap selects
// the folder (the list moves its pages there); the selection thumb and the label colours follow the
// pages' position continuously, also halfway through a swipe. The strip never moves the pages itself.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "app/chat_folder.h"
#include "app/home_tab.h"
#include "toolkit/route_motion.h"

namespace plimo {

class AppState;
class FolderPages;
class MenuGuard;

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

  // Everything must outlive the strip. `pages` is read and listened to, never moved.
  FolderTabStrip(AppState& state, HomeTab tab, MenuGuard& guard, FolderPages& pages, async::Clock& clock);
  ~FolderTabStrip() override;

  // Reads the shown folders, their counts and the selection again (the list calls it on every state
  // change it takes).
  void update();

  // The position the thumb and the labels show: the pages' page while they are laid out, else the
  // index of the selected folder.
  double position() const;
  // The tab of a folder (none for "all"), for tests and the thumb.
  Gtk::Button* tabOf(std::optional<int64_t> folderId) const;
  // How strongly the label of tab `index` shows the selected colour (0 to 1).
  double labelWeight(size_t index) const;
  std::optional<TabBox> thumb() const;
  Gtk::ScrolledWindow& scroller() { return _scroll; }

 private:
  struct Tab {
    std::optional<int64_t> id;
    std::string title;
    Gtk::Button* button = nullptr;
    Gtk::Label* upper = nullptr;
    FolderCount* count = nullptr;
  };
  class Row;

  void _build(const std::vector<ChatFolder>& folders);
  void _follow();
  void _centreSelected();
  bool _wheel(GdkEventScroll* event);

  AppState& _state;
  HomeTab _tab;
  MenuGuard& _guard;
  FolderPages& _pages;
  std::vector<Tab> _tabs;
  Gtk::ScrolledWindow _scroll;
  std::unique_ptr<Row> _row;
  std::optional<std::optional<int64_t>> _lastCentred;
  toolkit::RouteMotion _centring;
  double _centreFrom = 0;
  double _centreTo = 0;
  guint _centreTick = 0;
  sigc::connection _moved;
};

}  // namespace plimo
