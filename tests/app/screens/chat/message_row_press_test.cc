// A press on a message row's own button that edits its message (a reaction, a pick) rebuilds that
// row from inside the press, in a real window. Built and run under the address sanitizer too: a
// row destroyed inside its own handler is a use after free there even where it seems to work.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>
#include <vector>

#include "app/async/virtual_clock.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/message_list_view.h"
#include "app/screens/chat/rows/rich_text_view.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/support/gtk/left_behind.h"
#include "tests/support/gtk/widget_probe.h"
#include "toolkit/control_key.h"

namespace plimo::testing {
namespace {

using chat::MessageListView;

// Tells when a widget's toolkit object is destroyed.
void noteGone(Gtk::Widget& widget, bool& gone) {
  gone = false;
  g_object_weak_ref(G_OBJECT(widget.gobj()), [](gpointer data, GObject*) { *static_cast<bool*>(data) = true; }, &gone);
}

std::vector<ChatMessage> shortHistory(int64_t first, int64_t last) {
  std::vector<ChatMessage> out;
  for (int64_t id = first; id <= last; ++id) {
    out.push_back(ChatMessage{.id = id, .botId = 5, .fromBot = id % 3 != 0, .text = "Tin " + std::to_string(id),
                              .date = *instantFromSeconds(1765980000 + id * 60)});
  }
  return out;
}

struct GtkStarted {
  GtkStarted() { initGtk(); }
};

class MessageRowPressTest : public ::testing::Test, private GtkStarted {
 protected:
  MessageRowPressTest() { setCurrentLanguage("vi"); }
  DarkTheme theme;
  async::VirtualClock clock;
};

// The pressed button and the bubble it stands by live until the press is over, are destroyed on
// the next idle turn, and nothing the rebuild took out stays behind; the row shows the edit.
TEST_F(MessageRowPressTest, ARowRebuiltByItsOwnButtonOutlivesThePressAndLeavesNothingBehind) {
  std::vector<ChatMessage> messages = shortHistory(26, 30);
  bool pressedGone = false;
  bool bubbleGone = false;
  bool aliveAfterRebuild = false;
  int presses = 0;
  MessageListView* list = nullptr;
  MessageListView view(clock, {}, [&](Gtk::Widget& bubble, const MessageListView::RowInfo& row) -> Gtk::Widget* {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    box->pack_start(bubble, Gtk::PACK_SHRINK);
    auto* react = Gtk::make_managed<Gtk::Button>("Thích");
    react->set_halign(Gtk::ALIGN_START);
    toolkit::setControlKey(*react, "react-" + std::to_string(row.firstId));
    react->signal_clicked().connect([&, react, id = row.firstId] {
      ++presses;
      for (ChatMessage& m : messages) {
        if (m.id == id) m.text += " +" + std::to_string(presses);
      }
      list->setHistory(messages);
      // Still the button that was pressed: GTK goes on with it once this handler returns.
      aliveAfterRebuild = !pressedGone && !bubbleGone && react->get_label() == "Thích";
    });
    box->pack_start(*react, Gtk::PACK_SHRINK);
    return box;
  });
  list = &view;
  Gtk::Window window;
  window.set_default_size(600, 800);
  window.add(view);
  window.show_all();
  ASSERT_TRUE(waitFor([&] { return view.list().viewportHeight() > 700; }));
  view.setHistory(messages);
  pump();
  view.list().layoutNow();
  pump();
  LeftBehind left(view);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    auto* react = dynamic_cast<Gtk::Button*>(findByKey(view, "react-30"));
    ASSERT_NE(react, nullptr);
    chat::MessageBubble* before = view.bubbleOf(30);
    ASSERT_NE(before, nullptr);
    left.note();
    noteGone(*react, pressedGone);
    noteGone(*before, bubbleGone);
    aliveAfterRebuild = false;
    click(*react);
    ASSERT_TRUE(waitFor([&] { return presses == round; }));
    EXPECT_TRUE(aliveAfterRebuild) << "destroyed inside its own handler";
    pump();
    view.list().layoutNow();
    pump();
    EXPECT_TRUE(pressedGone) << "the pressed button is freed after the press";
    EXPECT_TRUE(bubbleGone) << "and the bubble it stood by";
    EXPECT_EQ(left.strays(), 0u) << "taken out but kept alive";
    ASSERT_NE(view.bubbleOf(30), nullptr);
    EXPECT_NE(view.bubbleOf(30), before);
  }
  ASSERT_NE(view.bubbleOf(30)->text(), nullptr);
  EXPECT_EQ(view.bubbleOf(30)->text()->paragraphs().at(0)->get_text(), "Tin 30 +1 +2");
  saveScreenshot(window, "message-list-rebuilt-by-its-row");
  window.remove();
}

}  // namespace
}  // namespace plimo::testing
