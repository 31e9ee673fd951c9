// The chat header's typing line in a real window over a real state signed in to the service double:
// what a person, a bot or a group member is doing reads as the home tiles read it, a bot's or
// group's line has its moving dots, and the line is told to assistive technology in its own words.
// Pictures go to <build>/shots.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/localisation/localisation.h"
#include "app/screens/chat/chat_header.h"
#include "app/state/events/live_events.h"
#include "app/state/people/people_state.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/app/state/app_state_history_fixture.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using chat::ChatHeaderBar;

class ChatHeaderTypingTest : public HistoryTest {
 protected:
  static void SetUpTestSuite() { initGtk(); }

  void SetUp() override {
    HistoryTest::SetUp();
    setCurrentLanguage("vi");
  }
  void TearDown() override {
    if (header) window.remove();
    header.reset();
  }

  // A header of `chat` showing `subtitle`, as the screen's model gives it.
  void show(int64_t chat, chat::Subtitle subtitle) {
    if (header) window.remove();
    header = std::make_unique<ChatHeaderBar>(*state, chat, AvatarSources{}, ChatHeaderBar::Actions{});
    window.set_default_size(420, 56);
    window.add(*header);
    window.show_all();
    reshow(chat, subtitle);
  }
  void reshow(int64_t chat, chat::Subtitle subtitle) {
    header->show(chat::HeaderModel{.title = "helper", .subtitle = subtitle},
                 chat::HeaderInputs{.chatId = chat, .embedded = true}, false);
    settle();
  }
  void settle() {
    clock.runUntil([&] {
      pump();
      return false;
    }, 0ms, 50ms);
  }
  void typing(nlohmann::json frame) {
    frame["type"] = "typing";
    state->events().onEvent(frame, "");
    settle();
  }
  Gtk::Widget* dots() {
    return findWidget(*header, [](Gtk::Widget& w) { return dynamic_cast<chat::TypingDots*>(&w) != nullptr; });
  }
  bool dotsShown() { return dots() != nullptr && dots()->get_mapped(); }
  std::string line() { return header->subtitle().get_text(); }
  std::string told() {
    // The title area reads as one button: its description is the line under the title.
    Gtk::Widget* area = findByKey(*header, "chat-header");
    return area == nullptr ? "<none>" : std::string(area->get_accessible()->get_description());
  }

  DarkTheme theme;
  Gtk::Window window;
  std::unique_ptr<ChatHeaderBar> header;
};

TEST_F(ChatHeaderTypingTest, ABotsLineSaysWhatItDoesWithItsDotsAndWhileItWorks) {
  struct Case {
    nlohmann::json frame;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{{"action", "typing"}}, "đang soạn"},
      {{{"action", "upload_voice"}}, "đang ghi âm"},
      {{{"action", "record_video"}}, "đang gửi video"},
      {{{"action", "upload_document"}, {"started_at", 1765980000}}, "đang làm việc"},
      {{{"action", "typing"}, {"jobs", {{{"title", "Tìm kiếm"}}}}}, "đang làm việc"},
  };
  show(bot, chat::Subtitle::typing);
  for (const Case& c : cases) {
    nlohmann::json frame = c.frame;
    frame["bot_id"] = bot;
    typing(frame);
    reshow(bot, chat::Subtitle::typing);
    SCOPED_TRACE(c.frame.dump());
    EXPECT_EQ(line(), c.line);
    EXPECT_TRUE(dotsShown());
    EXPECT_EQ(told(), c.line + "…");
  }
  saveScreenshot(window, "chat-header-bot-working");
  // Back to the bot's user name: the dots go with the typing line.
  header->show(chat::HeaderModel{.title = "helper", .subtitle = chat::Subtitle::username, .subtitleText = "@helper"},
               chat::HeaderInputs{.chatId = bot, .embedded = true}, false);
  settle();
  EXPECT_EQ(line(), "@helper");
  EXPECT_FALSE(dotsShown());
  EXPECT_EQ(told(), "@helper");
}

TEST_F(ChatHeaderTypingTest, APersonsLineReadsWhatThePersonDoesWithoutDots) {
  const int64_t lan = service.createAccount("lan", "Lan Phạm").id;
  state->people().personSeen(BotInfo::fromPerson({{"id", lan}, {"username", "lan"}, {"name", "Lan Phạm"}, {"kind", "person"}}));
  show(lan, chat::Subtitle::personLine);
  struct Case {
    const char* action;
    std::string line;
  };
  for (const Case& c : {Case{"typing", "đang gõ…"}, Case{"upload_voice", "đang ghi tin thoại…"},
                        Case{"record_video", "đang gửi video…"}}) {
    SCOPED_TRACE(c.action);
    typing({{"bot_id", lan}, {"kind", "person"}, {"action", c.action}});
    EXPECT_EQ(line(), c.line);
    EXPECT_FALSE(dotsShown());
    EXPECT_EQ(told(), c.line);
  }
  saveScreenshot(window, "chat-header-person-typing");
  typing({{"bot_id", lan}, {"kind", "person"}, {"action", "cancel"}});
  EXPECT_NE(line(), "đang gửi video…");
  EXPECT_FALSE(dotsShown());
}

}  // namespace
}  // namespace plimo::testing
