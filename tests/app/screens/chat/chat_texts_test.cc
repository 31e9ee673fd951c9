// Texts of an open chat as a desktop user meets them: the saved-messages card says how to save on
// this desktop, and the attach chooser has a title.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "tests/app/screens/chat/chat_page_fixture.h"
#include "tests/support/gtk/chooser_seen.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

using ChatTextsTest = ChatPageTest;

bool showsLabel(Gtk::Widget& root, const std::string& text) {
  return findWidget(root, [&](Gtk::Widget& w) {
           auto* label = dynamic_cast<Gtk::Label*>(&w);
           return label != nullptr && label->get_text() == text && label->get_mapped();
         }) != nullptr;
}

TEST_F(ChatTextsTest, TheSavedMessagesCardSaysToRightClick) {
  open(anna.id);
  EXPECT_TRUE(settle([&] { return showsLabel(window, "Lưu tin từ các cuộc trò chuyện khác (chuột phải → Lưu)"); }));
  finishMotion();
  saveScreenshot(window, "saved-card");
}

TEST_F(ChatTextsTest, TheAttachChooserHasATitle) {
  open(bot);
  ChooserSeen seen;
  sigc::connection watching = cancelChooser(seen);
  Gtk::Widget* attach = key("attach");
  ASSERT_NE(attach, nullptr);
  click(*attach);
  EXPECT_TRUE(settle([&] { return seen.shown; }));
  watching.disconnect();
  EXPECT_EQ(seen.title, "Chọn tệp");
  idleFor(200ms);
}

}  // namespace
}  // namespace plimo::testing
