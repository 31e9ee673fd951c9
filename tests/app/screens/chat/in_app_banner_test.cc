// The in-app banner on the virtual clock in the real root view: notes stack into one banner, its
// lines for the newest note's chat and for other chats, when it leaves, a note during its exit, a tap,
// clearing, and nothing without an overlay host. Pictures go to <build>/shots.

#include <gtest/gtest.h>
#include <gtkmm/label.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/localisation/localisation.h"
#include "app/screens/chat/in_app_banner.h"
#include "tests/app/controls/root_fixture.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using chat::ChatBanner;

// Posts chat notes to the banner at chosen moments of a virtual clock and checks what it shows,
// when it leaves and what a tap or a swipe does. The fixture's show() sends a note with a callback
// that records the opened chat. The tests then read the widgets by key for what is drawn and
// ChatBanner::current() for the state behind it. That state is reached through static calls, so
// the fixture clears it after each test.
InAppNote note(int64_t chat, std::string title, std::string body) {
  return InAppNote{.chatId = chat, .title = std::move(title), .body = std::move(body)};
}

class InAppBannerTest : public RootFixture {
 protected:
  InAppBannerTest() { setCurrentLanguage("vi"); }
  // Runs before the base fixture is torn down, so a banner left on screen by a test goes while the
  // root view still stands.
  ~InAppBannerTest() override { ChatBanner::clear(); }

  Gtk::Widget* banner() {
    pump();
    return findByKey(*root, "chat-banner");
  }
  // An empty result means no banner, no such label or a hidden label, so a line that must not show
  // is expected as "".
  std::string text(const char* key) {
    Gtk::Widget* view = banner();
    auto* label = view != nullptr ? dynamic_cast<Gtk::Label*>(findByKey(*view, key)) : nullptr;
    return label != nullptr && label->get_visible() ? std::string(label->get_text()) : "";
  }
  void show(const InAppNote& n) {
    ChatBanner::show(*root, n, [this](int64_t chat) { opened.push_back(chat); });
  }

  std::vector<int64_t> opened;
};

TEST_F(InAppBannerTest, NotesStackIntoOneBannerThatLeaves428SecondsAfterTheLastOne) {
  show(note(1, "Trợ lý", "một"));
  clock.advance(1000ms);
  show(note(1, "Trợ lý", "hai"));
  clock.advance(1000ms);
  show(note(1, "Trợ lý", "ba"));
  EXPECT_EQ(text("chat-banner-count"), "3") << "three notes of the newest note's chat";
  EXPECT_EQ(text("chat-banner-others"), "");
  clock.advance(1000ms);
  show(note(2, "<b>Nhóm</b> bạn", "tin mới"));
  ASSERT_NE(banner(), nullptr);
  EXPECT_EQ(findAllByKey(*root, "chat-banner").size(), 1u) << "one banner, never one per note";
  EXPECT_EQ(text("chat-banner-title"), "<b>Nhóm</b> bạn") << "the newest note's title, as plain text";
  EXPECT_EQ(text("chat-banner-body"), "tin mới");
  EXPECT_EQ(text("chat-banner-count"), "") << "one note of its own chat: no count";
  // The three earlier notes all belong to chat 1, hence three notes from one other chat.
  EXPECT_EQ(text("chat-banner-others"), "+3 tin từ 1 cuộc trò chuyện khác");
  clock.advance(300ms);
  saveScreenshot(window, "in-app-banner-stacked");
  // The last note came at 3000 ms, so the clock now stands at 7279 ms, one short of 3000 + 4280.
  // Counted from the first note the banner would have begun to leave at 4280 ms.
  clock.advance(4280ms - 300ms - 1ms);
  ASSERT_NE(ChatBanner::current(), nullptr);
  EXPECT_FALSE(ChatBanner::current()->leaving()) << "4.28 s after the last note, not after the first";
  clock.advance(1ms);
  ASSERT_NE(ChatBanner::current(), nullptr);
  EXPECT_TRUE(ChatBanner::current()->leaving());
  // A leaving banner remains current until its exit motion has run out.
  clock.advance(ChatBanner::kMotion);
  EXPECT_EQ(banner(), nullptr);
  EXPECT_EQ(ChatBanner::current(), nullptr);
}

TEST_F(InAppBannerTest, ANoteDuringTheExitReplacesTheBannerWithOneOfItsOwn) {
  show(note(1, "Trợ lý", "một"));
  clock.advance(ChatBanner::kHideAfter + 100ms);
  ASSERT_TRUE(ChatBanner::current()->leaving());
  show(note(3, "Bob", "chào"));
  ASSERT_NE(ChatBanner::current(), nullptr);
  EXPECT_FALSE(ChatBanner::current()->leaving());
  // The note of the leaving banner is not carried over into the new one.
  EXPECT_EQ(ChatBanner::current()->notes().size(), 1u);
  EXPECT_EQ(findAllByKey(*root, "chat-banner").size(), 1u);
  EXPECT_EQ(text("chat-banner-title"), "Bob");
}

TEST_F(InAppBannerTest, ATapOpensTheNewestNotesChatAndClearingRemovesTheBannerAtOnce) {
  show(note(1, "Trợ lý", "một"));
  show(note(2, "Bob", "chào"));
  clock.advance(ChatBanner::kMotion);
  click(*banner());
  // Two notes were stacked, but one tap opens one chat, that of the newer note.
  EXPECT_EQ(opened, std::vector<int64_t>{2});
  EXPECT_TRUE(ChatBanner::current()->leaving());
  clock.advance(ChatBanner::kMotion);
  EXPECT_EQ(banner(), nullptr);

  show(note(1, "Trợ lý", "một"));
  ASSERT_NE(banner(), nullptr);
  ChatBanner::clear();  // the home screen is torn down (signing out)
  EXPECT_EQ(banner(), nullptr);
  EXPECT_EQ(ChatBanner::current(), nullptr);
}

TEST_F(InAppBannerTest, AnUpwardSwipeHidesTheBannerADownwardOneKeepsItForAnother428Seconds) {
  show(note(1, "Trợ lý", "một"));
  clock.advance(ChatBanner::kMotion);
  relayout(window);
  int x = 0, y = 0;
  // The grab point lies 30 px below the banner's top edge and serves both swipes.
  banner()->translate_coordinates(window, banner()->get_allocated_width() / 2, 30, x, y);
  clock.advance(3000ms);
  timedDrag(window, TimedDrag{.fromX = x, .fromY = y, .toX = x, .toY = y + 40, .steps = 8, .stepMs = 40});
  pump();
  ASSERT_NE(ChatBanner::current(), nullptr);
  EXPECT_FALSE(ChatBanner::current()->leaving()) << "a downward drag snaps back";
  EXPECT_TRUE(opened.empty()) << "a drag is no tap";
  // Together with the 3000 ms before the drag this is well past the first 4.28 s, so the banner is
  // here only because its time began anew.
  clock.advance(ChatBanner::kHideAfter - 10ms);
  EXPECT_FALSE(ChatBanner::current()->leaving()) << "the drag's end started the 4.28 s again";
  timedDrag(window, TimedDrag{.fromX = x, .fromY = y, .toX = x, .toY = y - 60, .steps = 6, .stepMs = 30});
  pump();
  ASSERT_NE(ChatBanner::current(), nullptr);
  EXPECT_TRUE(ChatBanner::current()->leaving());
  EXPECT_TRUE(opened.empty());
}

TEST_F(InAppBannerTest, WithoutAnOverlayHostNothingShowsAndTheBannerOnScreenStays) {
  Gtk::Label outside;
  ChatBanner::show(outside, note(1, "Trợ lý", "một"), {});
  EXPECT_EQ(ChatBanner::current(), nullptr);
  show(note(2, "Bob", "chào"));
  // The pointer is kept to prove below that the very same banner stays, not an equal one built in
  // its place.
  chat::ChatBannerView* shown = ChatBanner::current();
  clock.advance(ChatBanner::kHideAfter + 10ms);
  ChatBanner::show(outside, note(1, "Trợ lý", "một"), {});
  EXPECT_EQ(ChatBanner::current(), shown) << "a leaving banner is left alone when nothing can replace it";
  EXPECT_EQ(shown->notes().size(), 1u);
}

}  // namespace
}  // namespace plimo::testing
