// Dragging over the rows of a real message list in a window: the pointer events go through GTK's own
// dispatch to the window under the pointer, as the X server would send them. Pictures go to
// <build>/shots.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/async/virtual_clock.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/drag_selection.h"
#include "app/screens/chat/message_list_view.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/support/gtk/widget_probe.h"

// After gtkmm: X11 macros clash with glibmm names.
#include <gdk/gdkx.h>

namespace plimo::testing {
namespace {

using chat::DragSelect;
using chat::MessageListView;

struct GtkStarted {
  GtkStarted() { initGtk(); }
};

// The GdkWindow under (x, y) of `top`, and the point in its coordinates.
GdkWindow* windowUnder(GdkWindow* top, double& x, double& y) {
  for (GList* child = gdk_window_peek_children(top); child != nullptr; child = child->next) {
    auto* window = static_cast<GdkWindow*>(child->data);
    if (!gdk_window_is_visible(window) || gdk_window_is_input_only(window)) continue;
    int left = 0;
    int top_ = 0;
    gdk_window_get_position(window, &left, &top_);
    const double cx = x - left;
    const double cy = y - top_;
    if (cx < 0 || cy < 0 || cx >= gdk_window_get_width(window) || cy >= gdk_window_get_height(window)) continue;
    x = cx;
    y = cy;
    return windowUnder(window, x, y);
  }
  return top;
}

class DragSelectionTest : public ::testing::Test, private GtkStarted {
 protected:
  DragSelectionTest() {
    setCurrentLanguage("vi");
    window.set_default_size(600, 800);
    window.add(*area);
    window.show_all();
    waitFor([&] { return list.list().viewportHeight() > 700; });
  }
  ~DragSelectionTest() override {
    if (area) window.remove();
  }

  // Messages 1..n, one short line each, and an album of three pictures (one side) after message `albumAfter`.
  void show(int n, int albumAfter = -1) {
    std::vector<ChatMessage> history;
    int64_t id = 0;
    auto add = [&](bool picture) {
      ++id;
      ChatMessage m{.id = id, .botId = 5, .fromBot = picture || id % 2 == 0, .text = picture ? "" : "Tin " + std::to_string(id),
                    .date = *instantFromSeconds(1765980000 + id * 60)};
      if (picture) {
        m.album = "album-1";
        m.file = ChatFile{.botId = 5, .id = "p" + std::to_string(id), .kind = "photo", .name = "a.jpg",
                          .width = 320, .height = 200};
      }
      history.push_back(m);
    };
    for (int i = 1; i <= n; ++i) {
      add(false);
      if (i == albumAfter) {
        for (int k = 0; k < 3; ++k) add(true);
      }
    }
    list.setHistory(history);
    pump();
    list.list().layoutNow();
    pump();
    chat.setShown({history, list.rows()});
  }

  // The middle of row `row` (an index into the shown rows) in the window.
  std::pair<int, int> middleOf(size_t row) {
    Gtk::Widget* widget = list.list().rowWidget(message_list::rowKey(chat.shown().rows.at(row)));
    EXPECT_NE(widget, nullptr) << "row " << row << " is not on screen";
    if (widget == nullptr) return {0, 0};
    int x = 0;
    int y = 0;
    widget->translate_coordinates(window, widget->get_allocated_width() / 2, widget->get_allocated_height() / 2, x, y);
    return {x, y};
  }

  void send(GdkEventType type, std::pair<int, int> at) {
    double x = at.first;
    double y = at.second;
    if (type == GDK_BUTTON_PRESS) target = windowUnder(window.get_window()->gobj(), x, y);
    // While the button is held every event goes where the press went.
    int originX = 0;
    int originY = 0;
    int topX = 0;
    int topY = 0;
    gdk_window_get_origin(target, &originX, &originY);
    gdk_window_get_origin(window.get_window()->gobj(), &topX, &topY);
    sendButtonEvent(target, type, ++time, at.first + topX - originX, at.second + topY - originY);
    pump();
  }
  void press(size_t row) { send(GDK_BUTTON_PRESS, middleOf(row)); }
  void moveTo(size_t row, int dy = 0) {
    auto at = middleOf(row);
    at.second += dy;
    send(GDK_MOTION_NOTIFY, at);
  }
  void release(size_t row) { send(GDK_BUTTON_RELEASE, middleOf(row)); }
  // Twelve rows; a drag from row 6 onto row 7, then up to `inside` pixels below the area's top edge.
  void dragToTheTop(int inside) {
    show(12);
    press(6);
    moveTo(7);
    int x = 0;
    int top = 0;
    area->translate_coordinates(window, 0, inside, x, top);
    send(GDK_MOTION_NOTIFY, {middleOf(7).first, top});
  }

  // The ids of rows `from` to `to` of the shown rows.
  std::set<int64_t> idsOfRows(size_t from, size_t to) {
    std::set<int64_t> ids;
    for (size_t row = from; row <= to; ++row) {
      for (int64_t id : chat.rowUnit(row)) ids.insert(id);
    }
    return ids;
  }

  DarkTheme theme;
  async::VirtualClock clock;
  Gtk::Window window;
  MessageListView list{clock};
  int capNotices = 0;
  selection::ChatSelection chat{{[this] { ++capNotices; }, {}}};
  int olderAsks = 0;
  std::unique_ptr<DragSelect> area = std::make_unique<DragSelect>(list, list, chat, [this] { ++olderAsks; });
  GdkWindow* target = nullptr;
  uint32_t time = gdk_x11_display_get_user_time(gdk_display_get_default()) + 1000;
};

TEST_F(DragSelectionTest, DraggingFromRow3To7SelectsThemAndDraggingBackTo5LeavesRows3To5) {
  show(12);
  ASSERT_EQ(chat.shown().rows.size(), 12u);
  press(3);
  moveTo(3, 4);
  EXPECT_FALSE(chat.selection().active()) << "a press that stays in its row selects nothing";
  for (size_t row : {4, 5, 6, 7}) moveTo(row);
  EXPECT_EQ(chat.selection().ids(), idsOfRows(3, 7));
  EXPECT_TRUE(area->badge().get_visible());
  EXPECT_EQ(area->badge().get_text(), "5 tin");
  moveTo(6);
  moveTo(5);
  EXPECT_EQ(chat.selection().ids(), idsOfRows(3, 5));
  EXPECT_EQ(area->badge().get_text(), "3 tin");
  saveScreenshot(window, "drag-selection-3-to-5");
  release(5);
  EXPECT_FALSE(area->badge().get_visible());
  EXPECT_EQ(chat.selection().ids(), idsOfRows(3, 5)) << "the release leaves the selection as it is";
  EXPECT_EQ(chat.selection().anchor(), 3u);
}

TEST_F(DragSelectionTest, AnAlbumRowSelectsTheWholeAlbum) {
  show(8, 4);  // rows 0..3, the album (row 4, ids 5..7), rows 5..8
  ASSERT_EQ(chat.shown().rows.size(), 9u);
  press(2);
  moveTo(3);
  moveTo(4);
  EXPECT_EQ(chat.selection().ids(), (std::set<int64_t>{3, 4, 5, 6, 7}));
  release(4);
}

TEST_F(DragSelectionTest, PastTheCapTheDragStopsAndTellsItOnce) {
  show(12);
  std::vector<int64_t> before;
  for (int64_t id = 1001; id <= 1097; ++id) before.push_back(id);
  ASSERT_TRUE(chat.selection().enter(before));
  press(2);
  for (size_t row : {3, 4, 5, 6, 7, 8, 6, 9}) moveTo(row);
  EXPECT_EQ(chat.selection().count(), 100u);
  EXPECT_EQ(chat.selection().ids().size(), 100u);
  for (int64_t id : idsOfRows(2, 4)) EXPECT_TRUE(chat.selection().selected(id)) << id;
  EXPECT_EQ(capNotices, 1) << "once per drag however often the cap is reached";
  release(9);
  press(1);
  moveTo(5);
  EXPECT_EQ(capNotices, 2) << "a new drag tells it again";
  release(5);
}

TEST_F(DragSelectionTest, HoldingThePointerNearTheTopEdgeStartsTheEdgeScrollTowardOlderMessages) {
  dragToTheTop(24);
  EXPECT_DOUBLE_EQ(area->tracker().speed(), 600);
  EXPECT_TRUE(area->tracker().ticking());
  release(7);
  EXPECT_FALSE(area->tracker().ticking());
  EXPECT_EQ(area->tracker().speed(), 0);
}

TEST_F(DragSelectionTest, TheAreaCanGoInTheMiddleOfAnEdgeScrollingDrag) {
  dragToTheTop(10);
  ASSERT_TRUE(area->tracker().ticking());
  // The chat closes while the button is still down and the list scrolls.
  window.remove();
  area.reset();
  for (int i = 0; i < 5; ++i) pump();
  EXPECT_FALSE(chat.selection().ids().empty()) << "what the drag selected stays selected";
}

}  // namespace
}  // namespace plimo::testing
