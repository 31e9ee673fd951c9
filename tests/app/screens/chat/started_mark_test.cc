// The started mark that stands in for a bot chat's start message: its text with and without the
// bot's profile, and the fainter pill while the start message is on its way.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/started_mark.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

ChatMessage start(bool pending) {
  ChatMessage m{.id = 9, .fromBot = false, .text = "/start"};
  // 14:03 local time today.
  Glib::DateTime at = Glib::DateTime::create_now_local().add_hours(0);
  at = Glib::DateTime::create_local(at.get_year(), at.get_month(), at.get_day_of_month(), 14, 3, 0);
  m.date = *instantFromSeconds(at.to_unix());
  m.pending = pending;
  return m;
}

TEST(StartedMarkTest, TextWithAndWithoutTheBot) {
  initGtk();
  setCurrentLanguage("vi");
  const chat::StartColors& colors = chat::StartColors::of(Brightness::dark);
  chat::StartedMark plain(std::nullopt, start(false), colors);
  EXPECT_EQ(plain.text(), "Đã bắt đầu trò chuyện · 14:03");
  EXPECT_EQ(plain.spoken(), "Đã bắt đầu trò chuyện lúc 14:03");
  chat::StartedMark named(BotInfo{.id = 5, .username = "helper", .storedName = "Trợ lý"}, start(true), colors);
  EXPECT_EQ(named.text(), "Bạn đã bắt đầu trò chuyện với Trợ lý · 14:03");
  EXPECT_EQ(named.spoken(), "Bạn đã bắt đầu trò chuyện với Trợ lý lúc 14:03");
  Gtk::Widget* pill = named.get_children().front();
  EXPECT_DOUBLE_EQ(pill->get_opacity(), 0.6) << "a pending start message is drawn fainter";
  EXPECT_DOUBLE_EQ(plain.get_children().front()->get_opacity(), 1.0);
  // The known bot's 22 px avatar leads the pill; without the bot there is none.
  auto avatarIn = [](Gtk::Widget& root) {
    return dynamic_cast<Avatar*>(findWidget(root, [](Gtk::Widget& w) { return dynamic_cast<Avatar*>(&w) != nullptr; }));
  };
  Avatar* face = avatarIn(named);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->inputs().id, 5);
  EXPECT_DOUBLE_EQ(face->inputs().size, 22);
  EXPECT_EQ(avatarIn(plain), nullptr);
}

TEST(StartedMarkTest, OnlyAnOwnStartCommandInABotChatIsAMark) {
  EXPECT_TRUE(isStartMark(ChatMessage{.id = 1, .fromBot = false, .text = "/start"}, false, std::string_view("helper")));
  EXPECT_TRUE(isStartMark(ChatMessage{.id = 1, .fromBot = false, .text = "/start@helper"}, false, std::string_view("helper")));
  EXPECT_FALSE(isStartMark(ChatMessage{.id = 1, .fromBot = true, .text = "/start"}, false, std::string_view("helper")));
  EXPECT_FALSE(isStartMark(ChatMessage{.id = 1, .fromBot = false, .text = "/start"}, true, std::string_view("helper")));
}

}  // namespace
}  // namespace plimo::testing
