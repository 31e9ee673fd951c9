// The views of selection mode in a real window: what the selection bar offers in each state, the
// header's count, and rows wrapped for selection (the mark column, the tint, taps that toggle) that
// repaint only when their own messages change. Pictures go to <build>/shots.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>

#include "app/async/virtual_clock.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/chat_selection_bar.h"
#include "app/screens/chat/chat_selection_row.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/app/selection/selection_rows.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

using chat::SelectionBar;
using chat::SelectionHeader;
using chat::SelectionRow;

// A base class is constructed before the fixture's own members, so GTK is running and the language
// is Vietnamese before the window, header and bar members exist. The tests compare Vietnamese
// texts such as "Đã chọn 1".
struct GtkStarted {
  GtkStarted() {
    initGtk();
    setCurrentLanguage("vi");
  }
};

class SelectionViewsTest : public ::testing::Test, private GtkStarted {
 protected:
  SelectionViewsTest() {
    window.set_default_size(700, 520);
    window.add(page);
    chat.setShown(plainRows(5));
    // Message ids start at 1 and the vectors at 0, so rows[i] and texts[i] belong to message i +
    // 1: rows[1] is message 2.
    for (int64_t id = 1; id <= 5; ++id) {
      auto text = std::make_unique<Gtk::Label>("Tin " + std::to_string(id));
      text->set_xalign(0);
      text->set_size_request(-1, 44);
      // The row gets the label by reference. Moving the unique_ptr into texts afterwards leaves
      // the label at its address, so the reference stays good.
      rows.push_back(std::make_unique<SelectionRow>(*text, id, 0, std::vector<int64_t>{id}, chat, clock));
      texts.push_back(std::move(text));
      list.pack_start(*rows.back(), Gtk::PACK_SHRINK);
    }
    page.pack_start(header, Gtk::PACK_SHRINK);
    page.pack_start(list, Gtk::PACK_EXPAND_WIDGET);
    page.pack_end(bar, Gtk::PACK_SHRINK);
    window.show_all();
    // The tests measure positions and click, so the constructor waits until the window is mapped
    // and the bar has been given most of the 700-pixel width.
    waitFor([&] { return window.get_mapped() && bar.get_allocated_width() > 600; });
  }
  // Takes the page out of the window while the page and the widgets in it are still alive; the
  // members are destroyed after this body.
  ~SelectionViewsTest() override { window.remove(); }

  // A missing key is recorded as a failure and the page is returned in its place, so the caller
  // never dereferences null. A caller that casts the result to Gtk::Label& then gets
  // std::bad_cast.
  Gtk::Widget& key(const std::string& k) {
    Gtk::Widget* w = findByKey(page, k);
    EXPECT_NE(w, nullptr) << k;
    return w != nullptr ? *w : page;
  }
  // Measures the mark column as the distance from the row's left edge to its text: 0 without the
  // column, 34 with it. The relayout comes first because the coordinates are read from the current
  // allocation. Takes an index, not a message id.
  int columnWidth(size_t row) {
    relayout(window);
    int x = 0, y = 0;
    texts[row]->translate_coordinates(*rows[row], 0, 0, x, y);
    return x;
  }

  // Order matters: header and rows refer to chat, and rows also to clock and texts, so those are
  // declared earlier. Destruction runs backwards, and the rows go before what they refer to.
  DarkTheme theme;
  async::VirtualClock clock;
  selection::ChatSelection chat{{}};
  int copies = 0, forwards = 0, deletes = 0, exits = 0;
  Gtk::Window window;
  Gtk::Box page{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box list{Gtk::ORIENTATION_VERTICAL, 2};
  SelectionHeader header{chat.selection(), [this] { ++exits; }};
  SelectionBar bar{{[this] { ++copies; }, [this] { ++forwards; }, [this] { ++deletes; }}};
  std::vector<std::unique_ptr<Gtk::Label>> texts;
  std::vector<std::unique_ptr<SelectionRow>> rows;
};

TEST_F(SelectionViewsTest, TheBarOffersWhatTheSelectionAllows) {
  struct Case {
    const char* name;
    SelectionBar::Inputs in;
    // Forward has two expectations because it can be hidden or merely disabled: with canForward
    // false it disappears, with forwardReady false it stays visible but insensitive.
    bool copy, forwardShown, forward, remove, busy;
  };
  const Case cases[] = {
      {"all allowed", {.count = 2, .canForward = true, .forwardReady = true}, true, true, true, true, false},
      {"a pending message", {.count = 2, .canForward = true, .forwardReady = false}, true, true, false, true, false},
      {"no people_chat feature", {.count = 2, .canForward = false, .forwardReady = true}, true, false, false, true,
       false},
      {"deleting refused", {.count = 1, .canForward = true, .forwardReady = true, .deleteBlocked = "Không xoá được"},
       true, true, true, false, false},
      {"busy", {.count = 2, .canForward = true, .forwardReady = true, .busy = true}, false, true, false, false, true},
      {"nothing selected", {.count = 0, .canForward = true, .forwardReady = true}, false, true, false, false, false},
  };
  // One bar goes through the cases in turn, so each also checks that the state before it is
  // undone: the spinner of "busy" must be gone in "nothing selected".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bar.set(c.in);
    pump();
    EXPECT_EQ(key("selection-copy").is_sensitive(), c.copy);
    EXPECT_EQ(key("selection-forward").get_visible(), c.forwardShown);
    EXPECT_EQ(key("selection-forward").is_sensitive(), c.forward);
    EXPECT_EQ(key("selection-delete").is_sensitive(), c.remove);
    EXPECT_EQ(findWidget(bar, [](Gtk::Widget& w) { return dynamic_cast<Gtk::Spinner*>(&w) && w.get_visible(); }) != nullptr,
              c.busy);
    // The reason for a refused delete is looked up on the button's parent, not on the button.
    // Without a reason the tooltip must be empty.
    EXPECT_EQ(std::string(key("selection-delete").get_parent()->get_tooltip_text()), c.in.deleteBlocked.value_or(""));
  }
  // The last case left the buttons insensitive, so they are enabled again before the clicks.
  // Comparing the three counters together also shows that no button ran another's callback.
  bar.set({.count = 2, .canForward = true, .forwardReady = true});
  click(key("selection-copy"));
  click(key("selection-forward"));
  click(key("selection-delete"));
  EXPECT_EQ((std::vector<int>{copies, forwards, deletes}), (std::vector<int>{1, 1, 1}));
}

TEST_F(SelectionViewsTest, RowsGainTheirMarkColumnAndTapsToggleOnlyWhileSelecting) {
  EXPECT_EQ(columnWidth(2), 0);
  click(*texts[2]);
  EXPECT_FALSE(chat.selection().active()) << "outside selection mode the row keeps its own presses";
  chat.enterSelection({2}, 2, 0);
  pump();
  EXPECT_EQ(columnWidth(2), 34);
  EXPECT_TRUE(rows[1]->tinted());
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(key("selection-count")).get_text(), "Đã chọn 1");
  // These are messages 4 and 5; with message 2 from entering the mode, the selection becomes {2,
  // 4, 5}.
  click(*texts[3]);
  click(*texts[4]);
  EXPECT_EQ(chat.selection().ids(), (std::set<int64_t>{2, 4, 5}));
  EXPECT_EQ(dynamic_cast<Gtk::Label&>(key("selection-count")).get_text(), "Đã chọn 3");
  bar.set({.count = 3, .canForward = true, .forwardReady = true});
  header.setShowHint(true);
  pump();
  saveScreenshot(window, "selection-mode-rows");
  // One more row: its own mark repaints, no other.
  const int before = rows[0]->mark().repaints() + rows[1]->mark().repaints();
  // Selects message 3, which has not been toggled before, so its repaint count can be compared
  // with exactly 1. The other two marks are compared with their earlier sum.
  click(*texts[2]);
  EXPECT_EQ(rows[2]->mark().repaints(), 1) << "its own toggle only: entering the mode shows the column";
  EXPECT_EQ(rows[0]->mark().repaints() + rows[1]->mark().repaints(), before);
  click(key("selection-exit"));
  EXPECT_EQ(exits, 1);
  // The fixture's exit callback just counts, so the press above leaves the selection active and
  // the test ends the mode itself.
  chat.selection().exit();
  pump();
  EXPECT_EQ(columnWidth(2), 0);
  EXPECT_FALSE(rows[1]->tinted());
}

TEST_F(SelectionViewsTest, ARowBuiltWhileItsMessageIsSelectedStartsTintedAndOthersDoNot) {
  // The list builds rows as they scroll into view, in the middle of selection mode.
  chat.enterSelection({2}, 2, 0);
  pump();
  Gtk::Label selectedText("Tin 2");
  Gtk::Label otherText("Tin 3");
  SelectionRow selected(selectedText, 2, 0, {2}, chat, clock);
  SelectionRow other(otherText, 3, 0, {3}, chat, clock);
  EXPECT_TRUE(selected.tinted());
  EXPECT_FALSE(other.tinted());
  EXPECT_TRUE(selected.mark().selected());
  // The virtual clock has not moved since the mode was entered, so a slide started here would
  // still be at its full 34 pixels.
  EXPECT_EQ(selected.markShift(), 0) << "no slide for a row built in selection mode";
}

TEST_F(SelectionViewsTest, EnteringSelectionModeSlidesTheMarksOfStandingRowsInFromTheLeft) {
  // Gives the left edge of a row's mark in the row's coordinates. The const_cast is needed because
  // mark() is const here and translate_coordinates is not a const method.
  auto markLeft = [&](size_t row) {
    relayout(window);
    int x = 0, y = 0;
    const_cast<chat::SelectMark&>(rows[row]->mark()).translate_coordinates(*rows[row], 0, 0, x, y);
    return x;
  };
  chat.enterSelection({2}, 2, 0);
  pump();
  EXPECT_EQ(rows[0]->markShift(), 34) << "the slide starts one column to the left";
  advance(clock, std::chrono::milliseconds(60));
  const int midway = rows[0]->markShift();
  EXPECT_GT(midway, 0);
  EXPECT_LT(midway, 34);
  // The mark rests at x = 6 and is drawn back by the shift: a shift of 10 would put it at -4,
  // partly outside the row.
  EXPECT_EQ(markLeft(0), 6 - midway);
  saveScreenshot(window, "selection-marks-sliding");
  // Brings the total to 180 ms, by which time the slide must be over.
  advance(clock, std::chrono::milliseconds(120));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]->markShift(), 0) << i;
    EXPECT_EQ(markLeft(i), 6) << "the mark stands centred in its column: " << i;
  }
  // Leaving and entering again slides again.
  chat.selection().exit();
  pump();
  chat.enterSelection({3}, 3, 0);
  pump();
  EXPECT_EQ(rows[4]->markShift(), 34);
}

// The window lays out only what asked for a new place (no full relayout here): once the slide's time
// is over the marks stand in their columns, whether frames ticked during the slide or the clock
// jumped past its end with no frame at all.
TEST_F(SelectionViewsTest, TheMarksEndInPlaceWhenTheSlidesTimeIsOverWithOrWithoutFrames) {
  struct Case {
    const char* name;
    bool frames;
  };
  for (const Case& c : {Case{"frames every 16 ms", true}, Case{"one jump, no frame", false}}) {
    SCOPED_TRACE(c.name);
    // Each case has to start a fresh slide, so the mode left on by the previous case is ended
    // first. In the first case nothing is selected yet and this changes nothing.
    chat.selection().exit();
    pump();
    chat.enterSelection({2}, 2, 0);
    pump();
    if (c.frames) {
      advance(clock, std::chrono::milliseconds(200));
    } else {
      // Moves the clock itself in a single step instead of using the advance helper; the pump
      // afterwards lets the window handle whatever layout the marks asked for.
      clock.advance(std::chrono::milliseconds(200));
      pump();
    }
    for (size_t i = 0; i < rows.size(); ++i) {
      int x = 0, y = 0;
      const_cast<chat::SelectMark&>(rows[i]->mark()).translate_coordinates(*rows[i], 0, 0, x, y);
      EXPECT_EQ(rows[i]->markShift(), 0) << i;
      EXPECT_EQ(x, 6) << "the mark stands centred in its column: " << i;
    }
  }
  saveScreenshot(window, "selection-marks-in-place");
}

}  // namespace
}  // namespace plimo::testing
