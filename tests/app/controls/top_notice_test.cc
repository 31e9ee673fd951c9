// Top notices on the virtual clock in the real root view: how long they stay, one at a time, the
// undo action, an early leave on a press, and nothing without an overlay host.

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/controls/toast.h"
#include "app/controls/top_notice.h"
#include "tests/app/controls/root_fixture.h"
#include "tests/support/gtk/spoken.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

class TopNoticeTest : public RootFixture {
 protected:
  ~TopNoticeTest() override { TopNotice::clear(); }

  Gtk::Widget* notice() {
    pump();
    return findByKey(*root, "top-notice");
  }
  std::string noticeText() {
    Gtk::Widget* view = notice();
    if (view == nullptr) return "";
    auto* label = dynamic_cast<Gtk::Label*>(findWidget(*view, [](Gtk::Widget& w) {
      return dynamic_cast<Gtk::Label*>(&w) != nullptr && w.get_style_context()->has_class("top-notice-message");
    }));
    return label != nullptr ? std::string(label->get_text()) : "";
  }
  int noticeY() {
    relayout(window);
    int x = 0, y = 0;
    notice()->translate_coordinates(*root, 0, 0, x, y);
    return y;
  }
};

// In 260 ms, shown for its time, out in 260 ms: 3,120 ms for a toast, 5,520 ms for an undo toast.
TEST_F(TopNoticeTest, ANoticeIsGoneAfterItsEntranceItsTimeAndItsExit) {
  struct Case {
    const char* name;
    std::function<void()> show;
    std::chrono::milliseconds gone;
  };
  const Case cases[] = {
      {"toast", [&] { toast(*root, "Đã lưu"); }, 3120ms},
      {"undo toast", [&] { undoToast(*root, "Đã xoá tin nhắn", [] {}); }, 5520ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.show();
    ASSERT_NE(notice(), nullptr);
    EXPECT_EQ(spokenName(*notice()), c.name[0] == 't' ? "Đã lưu" : "Đã xoá tin nhắn") << "read by its message";
    EXPECT_EQ(noticeY(), 10 - 56) << "it starts above its place";
    clock.advance(260ms);
    EXPECT_EQ(noticeY(), 10);
    saveScreenshot(window, std::string("top-notice-") + (c.name[0] == 't' ? "toast" : "undo"));
    clock.advance(c.gone - 260ms - 1ms);
    EXPECT_NE(notice(), nullptr) << "still leaving";
    clock.advance(1ms);
    EXPECT_EQ(notice(), nullptr);
  }
}

TEST_F(TopNoticeTest, ASecondToastReplacesTheFirstAtOnce) {
  toast(*root, "Một");
  clock.advance(1000ms);
  toast(*root, "Hai");
  EXPECT_EQ(findAllByKey(*root, "top-notice").size(), 1u);
  EXPECT_EQ(noticeText(), "Hai");
  // The second one's time starts when it is shown.
  clock.advance(3119ms);
  EXPECT_NE(notice(), nullptr);
  clock.advance(1ms);
  EXPECT_EQ(notice(), nullptr);
}

TEST_F(TopNoticeTest, UndoRunsOnceAndTheNoticeGoesAtOnceButNotFromAReplacedNotice) {
  int undone = 0;
  undoToast(*root, "Đã xoá tin nhắn", [&] { ++undone; });
  clock.advance(300ms);
  auto* action = dynamic_cast<Gtk::Button*>(findByKey(*root, "top-notice-action"));
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->get_label(), "Hoàn tác");
  click(*action);
  EXPECT_EQ(undone, 1);
  EXPECT_EQ(notice(), nullptr) << "gone without its exit";

  undoToast(*root, "Đã xoá tin nhắn", [&] { ++undone; });
  auto* replaced = dynamic_cast<Gtk::Button*>(findByKey(*root, "top-notice-action"));
  ASSERT_NE(replaced, nullptr);
  toast(*root, "Đã lưu");
  // The replaced notice is off screen but not yet destroyed: its button still answers a press.
  replaced->clicked();
  EXPECT_EQ(undone, 1);
  EXPECT_EQ(noticeText(), "Đã lưu");
}

TEST_F(TopNoticeTest, APressOnTheNoticeMakesItLeaveWithItsExitWithoutTheAction) {
  int actions = 0;
  toast(*root, "Đã sao chép", ToastAction{"Mở", [&] { ++actions; }});
  clock.advance(300ms);
  Gtk::Widget* view = notice();
  ASSERT_NE(view, nullptr);
  // On its message, away from the action.
  click(*findWidget(*view, [](Gtk::Widget& w) { return w.get_style_context()->has_class("top-notice-message"); }));
  clock.advance(259ms);
  EXPECT_NE(notice(), nullptr) << "on its way out";
  clock.advance(1ms);
  EXPECT_EQ(notice(), nullptr);
  EXPECT_EQ(actions, 0);
}

// Judged from the events' own times: a drag that ends moving up leaves (with its exit); one that ends
// moving down, or is held still before the release, does not; a wobble within the slop is a tap.
TEST_F(TopNoticeTest, AnUpwardFlingMakesItLeaveADownwardOneDoesNot) {
  struct Case {
    const char* name;
    int dy;
    uint32_t holdMs;
    bool leaves;
  };
  const Case cases[] = {
      {"fling down", 30, 0, false},
      {"fling up", -30, 0, true},
      {"up, then held still before the release", -30, 300, false},
      {"a wobble within the tap slop", 6, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toast(*root, "Đã lưu");
    clock.advance(300ms);
    Gtk::Widget* view = notice();
    ASSERT_NE(view, nullptr);
    relayout(window);
    int x = 0, y = 0;
    view->translate_coordinates(window, 20, view->get_allocated_height() / 2, x, y);
    timedDrag(window, {.fromX = x, .fromY = y, .toX = x, .toY = y + c.dy, .holdMs = c.holdMs});
    if (!c.leaves) {
      clock.advance(300ms);
      EXPECT_NE(notice(), nullptr);
      continue;
    }
    clock.advance(259ms);
    EXPECT_NE(notice(), nullptr) << "on its way out";
    clock.advance(1ms);
    EXPECT_EQ(notice(), nullptr);
  }
}

TEST_F(TopNoticeTest, AWarningShowsAndANoticeWithoutAHostIsDropped) {
  toast(*root, "Không gửi được tin nhắn. Hãy thử lại sau khi có mạng.", std::nullopt, true);
  clock.advance(300ms);
  EXPECT_NE(notice(), nullptr);
  saveScreenshot(window, "top-notice-warning");
  TopNotice::clear();
  EXPECT_EQ(notice(), nullptr);

  Gtk::Label alone("không có chỗ");
  toast(alone, "Đã lưu");
  EXPECT_EQ(notice(), nullptr);

  Gtk::Label content("ngoài cửa sổ");
  toolkit::OverlayHost loose(clock, content);
  TopNotice::showOn(loose, "Đã lưu");
  EXPECT_TRUE(loose.entries(toolkit::OverlayLayer::notices).empty()) << "a host out of any window shows nothing";
}

}  // namespace
}  // namespace plimo::testing
