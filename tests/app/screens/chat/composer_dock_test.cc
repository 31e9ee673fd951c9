// The composer dock of a chat screen in a real window over the service double: its small controls
// answer real pointer presses (through the X server) in an enlarged area, and the newest message
// stays in sight above the dock whatever the dock holds. Pictures go to <build>/shots.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/controls/compact_tap_target.h"
#include "app/localstores/incoming_file.h"
#include "app/state/chats/chats_state.h"
#include "tests/app/screens/chat/chat_page_fixture.h"
#include "toolkit/screen_style.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

class ComposerDockTest : public ChatPageTest {
 protected:
  ChatMessage loaded(int64_t id) {
    for (const ChatMessage& m : state->chatsState().history().at(bot)) {
      if (m.id == id) return m;
    }
    ADD_FAILURE() << "message " << id << " is not loaded";
    return {};
  }
  // The box of `widget` in the window's coordinates.
  Gdk::Rectangle box(Gtk::Widget& widget) {
    int x = 0, y = 0;
    widget.translate_coordinates(window, 0, 0, x, y);
    return Gdk::Rectangle(x, y, widget.get_allocated_width(), widget.get_allocated_height());
  }
  void pendFiles(int count) {
    std::vector<composer::FilePtr> files;
    for (int i = 0; i < count; ++i) {
      files.push_back(IncomingFile::fromBytes("tep-" + std::to_string(i) + ".txt", "abc", "text/plain"));
    }
    screen->composer().addFiles(files);
    idleFor(100ms);
  }
};

// Presses a few pixels away from a small control of the dock, through the X server as a person's
// press comes: inside its 48-pixel area it takes the press, even over the text beside it; farther
// out it does not.
TEST_F(ComposerDockTest, SmallControlsOfTheDockAnswerPressesInAnEnlargedArea) {
  struct Case {
    const char* name;
    const char* control;  // the small control's key
    int dx, dy;           // from the control's left or top edge (negative: outside it)
    bool taken;
  };
  const Case cases[] = {
      {"6 px left of the reply card's close, over its text", "reply-card-clear", -6, 17, true},
      {"6 px above the reply card's close", "reply-card-clear", 17, -6, true},
      {"on the reply card's close", "reply-card-clear", 17, 17, true},
      {"9 px left of the reply card's close", "reply-card-clear", -9, 17, false},
      {"5 px below a tray tile's remove, over the tile", "pending-file-remove-0", 10, 27, true},
      {"8 px left of a tray tile's remove, over the file name", "pending-file-remove-0", -8, 8, true},
  };
  const std::vector<int64_t> ids = post(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(bot);
    screen->composer().startReply(loaded(ids[0]));
    pendFiles(2);
    ASSERT_TRUE(settle([&] { return shown(key(c.control)); }, 0ms, 2000ms));
    finishMotion();
    const Gdk::Rectangle target = box(*key(c.control));
    if (std::string(c.control) == "reply-card-clear") {
      EXPECT_EQ(target.get_width(), 34);
      EXPECT_EQ(target.get_height(), 34);
    }
    clickAt(window, target.get_x() + c.dx, target.get_y() + c.dy);
    idleFor(150ms);
    if (std::string(c.control) == "reply-card-clear") {
      EXPECT_EQ(!screen->composer().replyTarget().has_value(), c.taken);
      EXPECT_EQ(screen->composer().pendingFiles().size(), 2u);
    } else {
      EXPECT_EQ(screen->composer().pendingFiles().size(), c.taken ? 1u : 2u);
      if (c.taken) EXPECT_EQ(screen->composer().pendingFiles()[0]->name(), "tep-1.txt");
      EXPECT_TRUE(screen->composer().replyTarget().has_value());
    }
    closeChat();
  }
}

// The hit rule on a scope of its own: two 32-pixel buttons 6 apart at the scope's top edge and a
// plain button beside them.
TEST(CompactTapTargetsRule, TheNearerControlWinsTheEdgeShiftsInwardAndADisabledOneTakesNothing) {
  initGtk();
  Gtk::Window window;
  CompactTapTargets scope;
  Gtk::Box row(Gtk::ORIENTATION_HORIZONTAL, 6);
  Gtk::Button a, b, plain("Nút thường");
  toolkit::addScreenStyle("button.tap-test { min-width: 32px; min-height: 32px; padding: 0; border: none; }");
  for (Gtk::Button* small : {&a, &b}) {
    small->get_style_context()->add_class("tap-test");
    markCompactTapTarget(*small);
  }
  row.set_valign(Gtk::ALIGN_START);
  row.set_halign(Gtk::ALIGN_START);
  row.set_margin_start(40);
  for (Gtk::Widget* w : {static_cast<Gtk::Widget*>(&a), static_cast<Gtk::Widget*>(&b), static_cast<Gtk::Widget*>(&plain)}) {
    w->set_valign(Gtk::ALIGN_START);
    row.pack_start(*w, Gtk::PACK_SHRINK);
  }
  scope.set_size_request(300, 100);
  scope.add(row);
  window.add(scope);
  window.show_all();
  ASSERT_TRUE(waitFor([&] { return a.get_allocated_width() == 32 && b.get_allocated_height() == 32; }));
  int ax = 0, ay = 0, bx = 0, px = 0, unused = 0;
  a.translate_coordinates(scope, 0, 0, ax, ay);
  b.translate_coordinates(scope, 0, 0, bx, unused);
  plain.translate_coordinates(scope, 0, 0, px, unused);
  ASSERT_EQ(ay, 0) << "the buttons stand at the scope's top edge";
  const double gapMiddle = ax + 32 + 3;  // exactly between the two centres
  struct Case {
    const char* name;
    double x, y;
    Gtk::Button* winner;
  };
  const Case cases[] = {
      {"in the gap, nearer the first", gapMiddle - 1, 16, &a},
      {"in the gap, nearer the second", gapMiddle + 1, 16, &b},
      {"equally near: the first in order", gapMiddle, 16, &a},
      {"over the plain button, inside the second's area", px + 1.0, 16, &b},
      {"at the right edge of the second's area: excluded", px + 2.0, 16, nullptr},
      {"below the buttons: the area is shifted down into the scope", ax + 16.0, 45, &a},
      {"past the shifted area", ax + 16.0, 49, nullptr},
      {"left of the first, outside its area", ax - 9.0, 16, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scope.winnerAt(c.x, c.y), c.winner);
  }
  b.set_sensitive(false);
  EXPECT_EQ(scope.winnerAt(gapMiddle + 1, 16), &a) << "a disabled control takes nothing";
}

// The dock stands under the list, never over it: when the dock grows (a reply card, the tray) the
// list gives up the height, and the newest message stays in sight above the dock.
TEST_F(ComposerDockTest, TheNewestMessageStaysAboveTheDockWhenTheDockGrows) {
  const std::vector<int64_t> ids = post(30);
  open(bot);
  // The list opens at the first unread message: the reader goes to the newest end first.
  screen->history()->toEnd();
  ASSERT_TRUE(settle([&] { return screen->history()->list().bubbleOf(ids.back()) != nullptr; }, 1000ms, 3000ms));
  finishMotion();
  const int dockBefore = box(*key("composer-bar")).get_y();
  screen->composer().startReply(loaded(ids.back()));
  pendFiles(1);
  finishMotion();
  Gtk::Widget& bar = *key("composer-bar");
  Gtk::Widget& tray = *key("pending-tray");
  const int dockTop = std::min(box(bar).get_y(), box(tray).get_y());
  EXPECT_LT(dockTop, dockBefore - 60) << "the dock grew";
  Gtk::Widget* newest = screen->history()->list().bubbleOf(ids.back());
  ASSERT_NE(newest, nullptr);
  const Gdk::Rectangle row = box(*newest);
  EXPECT_LE(row.get_y() + row.get_height(), dockTop);
  EXPECT_GT(row.get_height(), 0);
  saveScreenshot(window, "composer-dock-grown");
}

}  // namespace
}  // namespace plimo::testing
