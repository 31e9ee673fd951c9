// The user's bots in a real window over a real state against the service double: the empty list, a
// create whose token reveal only "Tôi đã lưu" closes, the form's failures (the server's text, and an
// unreadable answer that must not leave the form busy), the discard question, a new token behind the
// waiting dialog (refused, answered without a token, or shown), a rename told with the server's name,
// a delete, and the narrow layout's options menu.

#include "app/screens/bots/my_bots_screen.h"

#include <gtest/gtest.h>

#include "app/screens/chat/rows/copy_chip.h"
#include "app/state/chats/chats_state.h"
#include "app/state/sections/home_sections.h"
#include "tests/app/screens/groups/group_screens_fixture.h"
#include "tests/support/gtk/spoken.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

// Drives the bots panel by widget keys against the service double, as Anna. start() comes first,
// then makeBot() for bots the list should show, then open(), which sets screen; that pointer is
// good while the panel stays open.
class MyBotsTest : public GroupScreensTest {
 protected:
  // Waits for the loading sign to go, so the list is filled before a test looks at it. A failed
  // ASSERT here leaves this helper and not the test that called it.
  void open() {
    openMyBots(*homePage, *state);
    settle();
    ASSERT_TRUE(waitFor([&] { return !has("mybots-loading"); }));
    screen = top<MyBotsScreen>();
    ASSERT_NE(screen, nullptr);
  }
  // A bot of Anna's made on the server.
  nlohmann::json makeBot(const std::string& username, const std::string& name) {
    // Goes straight to the service with Anna's authorization, past the screen, so tests call it
    // before open() or open the panel again to load the bot.
    Answer made = service.call("POST", "/api/v1/mybots", Json{{"username", username}, {"name", name}},
                               {{"Authorization", auth(anna)}});
    EXPECT_EQ(made.status, 200u) << made.body;
    return made.json();
  }
  void type(const std::string& name, const std::string& text) {
    auto* field = keyed<Gtk::Entry>(name);
    ASSERT_NE(field, nullptr) << name;
    field->set_text(text);
    idle();
  }
  std::string labelText(const std::string& name) {
    auto* label = keyed<Gtk::Label>(name);
    return label != nullptr && shown(label) ? std::string(label->get_text()) : "<none>";
  }
  void back() {
    // maybePop() lets the page on top refuse or ask first, which is what the reveal, the waiting
    // dialog and the typed form rely on.
    navigator->maybePop();
    settle();
  }
  // The notice strip's text once it shows.
  bool noticeReads(const std::string& text) {
    return waitFor([&] { return screen->notice() == text; });
  }
  // A button release on the widget, as the pointer gives it.
  void release(Gtk::Widget& widget, unsigned button) {
    GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
    event->button.button = button;
    event->button.window = GDK_WINDOW(g_object_ref(widget.get_window()->gobj()));
    gtk_widget_event(widget.gobj(), event);
    gdk_event_free(event);
    settle();
  }
  std::string tokenPath(int64_t bot) const { return "/api/v1/mybots/" + std::to_string(bot) + "/token"; }

  MyBotsScreen* screen = nullptr;
};

TEST_F(MyBotsTest, ACreatedBotsTokenShowsUntilSavedAndTheBotJoinsTheList) {
  start();
  open();
  EXPECT_EQ(labelText("mybots-empty"),
            "Anh/chị chưa có bot nào.\nTạo bot để lấy token, rồi dùng token đó khi thêm bot trên CMS.");
  ASSERT_TRUE(has("create-bot"));
  picture("mybots_empty");
  click("create-bot");
  ASSERT_TRUE(has("new-bot-name"));
  // The fields are read by their headings, not by their example hints.
  EXPECT_EQ(spokenName(*keyed<Gtk::Entry>("new-bot-name")), "Tên hiển thị");
  EXPECT_EQ(spokenName(*keyed<Gtk::Entry>("new-bot-username")), "Username");
  type("new-bot-name", "  Demo hai ");
  type("new-bot-username", "demo2_bot");
  picture("mybots_form");
  click("new-bot-create");
  ASSERT_TRUE(waitFor([&] { return has("bot-token"); }));
  const std::vector<LoggedRequest> sent = service.requestsTo("POST", "/api/v1/mybots");
  // One request goes out, with the name's outer spaces cut: "  Demo hai " is sent as "Demo hai".
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json()["name"], "Demo hai");
  EXPECT_EQ(sent[0].json()["username"], "demo2_bot");
  EXPECT_FALSE(labelText("bot-token").empty());
  EXPECT_EQ(labelText("owner-id"), std::to_string(anna.id));
  EXPECT_EQ(spokenName(*keyed<Gtk::Widget>("token-dialog")), "Đã tạo @demo2_bot") << "the dialog is read by its title";
  picture("mybots_token");
  // Neither Escape nor Back closes the reveal.
  pressEscape();
  settle();
  back();
  ASSERT_TRUE(has("bot-token"));
  click("token-done");
  EXPECT_FALSE(has("bot-token"));
  ASSERT_TRUE(waitFor([&] { return has("bot-row-demo2_bot"); }));
  EXPECT_EQ(labelText("bot-name-demo2_bot"), "Demo hai");
  picture("mybots_list");
}

TEST_F(MyBotsTest, AFailedSubmitKeepsTheFormWithItsReasonAndAnUnreadableAnswerDoesNotLeaveItBusy) {
  start();
  open();
  click("create-bot");
  type("new-bot-name", "Demo");
  // There is no "bot" at the end, so the service refuses it and the form shows the reason it sent,
  // keeping both fields.
  type("new-bot-username", "demo2");
  click("new-bot-create");
  ASSERT_TRUE(waitFor([&] { return labelText("bot-form-error") != "<none>"; }));
  EXPECT_EQ(labelText("bot-form-error"), "Tên bot phải kết thúc bằng \"bot\" và dài 5 đến 32 ký tự.");
  picture("mybots_form_refused");

  Rule unreadable{.method = "POST", .path = "/api/v1/mybots", .status = 200};
  // A 200 whose bot is a string instead of an object passes as success and then fails in reading.
  // The form must come back from that too, with a general text and both buttons usable.
  unreadable.body = Json{{"bot", "x"}};
  service.addRule(unreadable);
  click("new-bot-create");
  ASSERT_TRUE(waitFor([&] { return labelText("bot-form-error") == "Có lỗi ngoài dự kiến, anh/chị thử lại."; }));
  EXPECT_TRUE(keyed<Gtk::Button>("new-bot-create")->get_sensitive());
  EXPECT_TRUE(keyed<Gtk::Button>("bot-form-cancel")->get_sensitive());

  // Typed text: Back asks first, "Ở lại" keeps the form with its text, "Bỏ" closes it.
  back();
  ASSERT_TRUE(has("confirm-ok"));
  click("confirm-cancel");
  ASSERT_TRUE(has("new-bot-create"));
  EXPECT_EQ(keyed<Gtk::Entry>("new-bot-username")->get_text(), "demo2");
  // Escape takes the same path as Back, so it asks the same question before the text is lost.
  pressEscape();
  settle();
  ASSERT_TRUE(has("confirm-ok"));
  click("confirm-ok");
  EXPECT_FALSE(has("new-bot-create"));
  // Untouched, it closes at once.
  click("create-bot");
  back();
  EXPECT_FALSE(has("new-bot-create"));
  EXPECT_FALSE(has("confirm-ok"));
}

TEST_F(MyBotsTest, ANewTokenWaitsUndismissablyThenShowsOrClosesWithTheReasonAsNotice) {
  start();
  const int64_t bot = makeBot("demo2_bot", "Demo")["bot"]["id"].get<int64_t>();
  open();
  struct Case {
    const char* name;
    // Without a status the rule just holds the request, and the service double then gives its own
    // answer with a token.
    std::optional<unsigned> status;
    Json body;
    std::string notice;  // "" for a token shown
  };
  const std::vector<Case> cases = {
      {"refused", 403, Json{{"error", "Không phải bot của anh/chị."}}, "Không phải bot của anh/chị."},
      {"answered without a token", 200, Json::object(), "Có lỗi ngoài dự kiến, anh/chị thử lại."},
      {"answered", std::nullopt, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Holding the request keeps the waiting dialog up for as long as the test needs; otherwise the
    // answer could close it before Escape and Back are tried.
    Rule answer{.method = "POST", .path = tokenPath(bot), .hold = true, .status = c.status};
    if (c.status) answer.body = c.body;
    service.addRule(answer);
    click("rotate-demo2_bot");
    ASSERT_TRUE(has("confirm-ok"));
    click("confirm-ok");
    ASSERT_TRUE(waitFor([&] { return service.held().size() == 1; }));
    ASSERT_TRUE(has("token-wait"));
    if (!c.status) picture("mybots_token_wait");
    pressEscape();
    back();
    ASSERT_TRUE(has("token-wait"));
    service.release();
    if (c.notice.empty()) {
      ASSERT_TRUE(waitFor([&] { return has("bot-token"); }));
      EXPECT_EQ(labelText("owner-id"), std::to_string(anna.id));
      click("token-done");
      EXPECT_FALSE(has("bot-token"));
    } else {
      // Both failures take the waiting dialog away and leave their reason on the panel: the 403 in
      // the server's words, the empty answer in a general text.
      ASSERT_TRUE(noticeReads(c.notice));
      settle();
      EXPECT_FALSE(has("token-wait"));
      EXPECT_FALSE(has("bot-token"));
    }
    // The same panel and path serve every case, so this case's rule goes before the next one is
    // added.
    service.clearRules();
  }
}

TEST_F(MyBotsTest, ARenameIsToldWithTheServersNameAndADeleteTakesTheRowAway) {
  start();
  const int64_t bot = makeBot("demo2_bot", "Demo")["bot"]["id"].get<int64_t>();
  open();
  ASSERT_TRUE(has("bot-row-demo2_bot"));
  click("rename-demo2_bot");
  ASSERT_TRUE(has("rename-bot-name"));
  type("rename-bot-name", "Demo mới  ");
  click("rename-bot-save");
  // The two trailing spaces typed above are gone from the notice, and the row takes the same name.
  ASSERT_TRUE(noticeReads("Đã đổi tên thành \"Demo mới\"."));
  EXPECT_EQ(labelText("bot-name-demo2_bot"), "Demo mới");
  picture("mybots_renamed");

  click("delete-demo2_bot");
  click("confirm-ok");
  // It was the single bot, so the empty text comes back once the row is gone.
  ASSERT_TRUE(waitFor([&] { return has("mybots-empty"); }));
  EXPECT_EQ(service.requestsTo("DELETE", "/api/v1/mybots/" + std::to_string(bot)).size(), 1u);
}

TEST_F(MyBotsTest, ANarrowListPutsTheActionsInTheOptionsMenu) {
  // Both sizes are set before the panel opens, so its rows are built for 330 px, where the actions
  // don't stand in the row.
  window.set_default_size(330, 700);
  window.resize(330, 700);
  start();
  makeBot("demo2_bot", "Demo");
  open();
  ASSERT_TRUE(has("bot-row-demo2_bot"));
  ASSERT_TRUE(waitFor([&] { return has("actions-demo2_bot"); }));
  // Nothing reaches past the window.
  EXPECT_LE(key("bot-row-demo2_bot")->get_allocated_width(), 330);
  EXPECT_FALSE(has("rename-demo2_bot"));
  click("actions-demo2_bot");
  ASSERT_TRUE(has("rename-demo2_bot"));
  picture("mybots_narrow_menu");
  // While the menu is open a chip does not copy.
  auto* chip = keyed<Gtk::Button>("copy-id-demo2_bot");
  ASSERT_NE(chip, nullptr);
  // clicked() emits the signal directly, whatever input the open menu holds, so the copying code
  // itself has to hold back.
  chip->clicked();
  idle();
  EXPECT_FALSE(dynamic_cast<chat::CopyChip*>(chip)->copied());
}

// Stacking is decided for the list as a whole: the short name's chips stand side by side when
// alone at 400 px, and stack once a long name shares the list, so the rows keep one shape.
TEST_F(MyBotsTest, TheCopiedMarkMovesBetweenAChipAndTheOtherAndALongUserNameStacksEveryRow) {
  window.set_default_size(400, 700);
  window.resize(400, 700);
  start();
  makeBot("demo2_bot", "Demo");
  // Alone, the short one's chips stand side by side at this width.
  open();
  ASSERT_TRUE(has("bot-row-demo2_bot"));
  EXPECT_FALSE(dynamic_cast<Gtk::Box*>(key("copy-id-demo2_bot")->get_parent())->get_orientation() ==
               Gtk::ORIENTATION_VERTICAL);
  click("mybots-close");
  const int64_t other = makeBot("a_very_long_user_name_of_a_bot", "Dài")["bot"]["id"].get<int64_t>();
  open();
  ASSERT_TRUE(has("bot-row-demo2_bot"));
  auto chip = [&](const std::string& name) { return dynamic_cast<chat::CopyChip*>(key(name)); };
  auto stacked = [&](const std::string& user) {
    auto* box = dynamic_cast<Gtk::Box*>(chip("copy-id-" + user)->get_parent());
    return box != nullptr && box->get_orientation() == Gtk::ORIENTATION_VERTICAL;
  };
  EXPECT_TRUE(stacked("demo2_bot"));
  EXPECT_TRUE(stacked("a_very_long_user_name_of_a_bot"));
  picture("mybots_stacked");
  chip("copy-username-demo2_bot")->clicked();
  idle();
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), "@demo2_bot");
  EXPECT_TRUE(chip("copy-username-demo2_bot")->copied());
  chip("copy-id-a_very_long_user_name_of_a_bot")->clicked();
  idle();
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), std::to_string(other));
  // Another row's chip leaves this row's mark; this row's other chip takes it.
  EXPECT_TRUE(chip("copy-username-demo2_bot")->copied());
  chip("copy-id-demo2_bot")->clicked();
  idle();
  EXPECT_FALSE(chip("copy-username-demo2_bot")->copied());
  EXPECT_TRUE(chip("copy-id-demo2_bot")->copied());
  // The mark goes by the virtual clock and has run out by 1600 ms, so nothing here waits that long
  // in real time.
  clock.advance(1600ms);
  idle();
  EXPECT_FALSE(chip("copy-id-demo2_bot")->copied());
}

TEST_F(MyBotsTest, OpeningABotsChatClosesThePanelFirst) {
  start();
  const int64_t bot = makeBot("demo2_bot", "Demo")["bot"]["id"].get<int64_t>();
  open();
  ASSERT_TRUE(has("bot-row-demo2_bot"));
  std::vector<std::pair<int64_t, bool>> opened;
  state->sections().openRequests().connect([&](int64_t chat) { opened.emplace_back(chat, top<MyBotsScreen>() == nullptr); });
  release(*key("bot-row-demo2_bot"), 1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].first, bot);
  EXPECT_EQ(state->chatsState().bots().find(bot) != nullptr, true);
  EXPECT_EQ(top<MyBotsScreen>(), nullptr);
}

TEST_F(MyBotsTest, LargeTextDropsTheAvatarsAndPutsTheActionsInTheMenu) {
  start();
  makeBot("demo2_bot", "Demo");
  // The text size is a setting of the whole process. It's put back before the results are
  // asserted, since a failed ASSERT returns at once and would leave later tests with large text;
  // the two answers are read into variables for that reason.
  Glib::RefPtr<Gtk::Settings> settings = Gtk::Settings::get_default();
  const int dpi = settings->property_gtk_xft_dpi().get_value();
  // 96 dpi scaled by 1.2: 10 px of text become 12.
  settings->property_gtk_xft_dpi().set_value(int(96 * 1024 * 1.2));
  open();
  const bool avatar = has("avatar-demo2_bot");
  const bool menu = has("actions-demo2_bot");
  settings->property_gtk_xft_dpi().set_value(dpi);
  ASSERT_TRUE(has("bot-row-demo2_bot"));
  EXPECT_FALSE(avatar);
  EXPECT_TRUE(menu);
}

TEST_F(MyBotsTest, ASecondaryClickOpensTheRowMenuWithTheKeyboardOnItsFirstItem) {
  start();
  makeBot("demo2_bot", "Demo");
  open();
  ASSERT_TRUE(has("bot-row-demo2_bot"));
  // Button 3, the secondary one, opens a menu where button 1 on the same row opens the chat.
  release(*key("bot-row-demo2_bot"), 3);
  ASSERT_TRUE(has("bot-menu-open"));
  EXPECT_TRUE(key("bot-menu-open")->is_focus());
  picture("mybots_row_menu");
  click("bot-menu-copy-username");
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), "@demo2_bot");
  EXPECT_FALSE(has("bot-menu-open"));
  // Copying from the menu marks the row's chip as if it had been clicked, so both ways give the
  // same sign.
  EXPECT_TRUE(dynamic_cast<chat::CopyChip*>(key("copy-username-demo2_bot"))->copied());
}

}  // namespace
}  // namespace plimo::testing
