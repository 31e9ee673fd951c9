// The buttons and the choice panel under a bot message: which of them a row shows, and what pressing
// one does, in the message area of a real window over a real state signed in to the service double
// (the consent question and the link question come up on a real navigator). Pictures go to
// <build>/shots.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/controls/top_notice.h"
#include "tests/support/gtk/hidden_window.h"
#include "app/controls/paced_loop.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/chat_history_pane.h"
#include "app/screens/chat/rows/choice_panel.h"
#include "app/screens/chat/rows/inline_buttons.h"
#include "app/screens/chat/rows/rating_info_card.h"
#include "app/state/chats/chats_state.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/app/screens/state_window.h"
#include "tests/app/state/app_state_history_fixture.h"
#include "tests/support/gtk/widget_probe.h"
#include "toolkit/navigator.h"
#include "toolkit/overlay_host.h"
#include "toolkit/page_route.h"
#include "toolkit/popup_route.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using chat::ChatHistoryPane;

// Members not set here keep their defaults, so whole buttons, and rows of them, can be compared
// with == against what the code under test returns.
ChatButton button(std::string text, std::string data) { return ChatButton{.text = std::move(text), .callbackData = std::move(data)}; }

// Three options whose buttons stand one to a row, as the server writes a question.
nlohmann::json choiceJson(const std::string& state = "scored") {
  // Two ways of counting meet here: the callback data counts options from 1, while "recommended"
  // (like "picked" in the tests below) is an index from 0. So recommended 1 is the option with
  // data clpick:2, Bún chả.
  nlohmann::json choice = {{"v", 1},
                           {"options", {{{"data", "clpick:1"}, {"label", "Phở"}},
                                        {{"data", "clpick:2"}, {"label", "Bún chả"}},
                                        {{"data", "clpick:3"}, {"label", "Cơm tấm"}}}},
                           {"recommended", 1},
                           {"state", state},
                           {"listed", true}};
  // Scores stand in option order and exist just in the scored state; a pending choice has none.
  // The highest, 50, belongs to index 2 while index 1 is recommended, so this default choice
  // carries a disagreement that the rating line has to report.
  if (state == "scored") choice["scores"] = {20, 30, 50};
  return choice;
}
nlohmann::json choiceButtons(bool withMore) {
  // The outer list holds rows, a row holds buttons, and a button is an object of two pairs. The
  // JSON library reads a brace list as an object when its elements are all pairs starting with a
  // string, so dropping one level of braces changes the shape without a compile error.
  nlohmann::json rows = {{{{"text", "1. Phở"}, {"callback_data", "clpick:1"}}},
                         {{{"text", "2. ⭐ Bún chả"}, {"callback_data", "clpick:2"}}},
                         {{{"text", "3. Cơm tấm"}, {"callback_data", "clpick:3"}}}};
  // This button matches no option of choiceJson, so it is the one expected to remain once the
  // panel has taken over the option rows.
  if (withMore) rows.push_back({{{"text", "Hỏi thêm"}, {"callback_data", "more"}}});
  return rows;
}
// The lines after the blank one repeat the button texts of choiceButtons, the listing that the
// panel stands in for when it is drawn.
const char* kQuestion = "Trưa nay ăn gì?\n\n1. Phở\n2. ⭐ Bún chả\n3. Cơm tấm";

// ---- Which buttons and which choice a row shows ------------------------------------------------------

ChatMessage choiceMessage(std::optional<ChoiceInfo> choice, ButtonRows rows) {
  // Id 10 and bot 1 fit userSays below, whose messages take the same bot and id 11 and so come
  // after this one.
  ChatMessage m{.id = 10, .botId = 1, .fromBot = true, .text = kQuestion};
  m.choice = std::move(choice);
  m.buttons = std::move(rows);
  return m;
}
ChatMessage userSays(int64_t id, std::string text) { return ChatMessage{.id = id, .botId = 1, .fromBot = false, .text = std::move(text)}; }

// Runs choiceDisplay on a message, whether it was answered, and the messages that came later.
// Three results are checked apart: whether a choice is drawn, the index from 0 of the option that
// a later answer names, and whether the pick buttons are out of date.
TEST(InlineButtonRulesTest, TheChoiceShownFollowsTheUsersLaterAnswer) {
  const ChoiceInfo choice = *ChoiceInfo::fromJson(choiceJson());
  ChoiceInfo picked = choice;
  picked.state = "picked";
  // An index from 0, so the third option. In the case that uses it the pick comes from the choice
  // itself: the later "để sau" names no option, yet the choice stays drawn and pickedFrom stays
  // empty.
  picked.picked = 2;
  const ButtonRows rows = buttonRowsFromJson(choiceButtons(true));
  // None of these buttons carries an option's data. With the choice present nothing is drawn,
  // since its options have no buttons to act through; without the choice, an answer does not make
  // the message stale.
  ButtonRows plain = {{button("Hỏi thêm", "more")}};
  struct Case {
    const char* name;
    ChatMessage last;
    bool answered;
    std::vector<ChatMessage> later;
    bool drawn;
    std::optional<int64_t> pickedFrom;
    bool stale;
  };
  // An answer counts as naming an option even with more text after a blank line: "Cơm tấm\n\nít
  // cay" gives index 2. Words that name none, such as "để sau", take the choice away but still
  // leave the message stale.
  const std::vector<Case> cases = {
      {"unanswered", choiceMessage(choice, rows), false, {}, true, std::nullopt, false},
      {"answered with a label", choiceMessage(choice, rows), true, {userSays(11, "Bún chả")}, true, 1, true},
      {"answered with a label and more", choiceMessage(choice, rows), true, {userSays(11, "Cơm tấm\n\nít cay")}, true, 2, true},
      {"answered with something else", choiceMessage(choice, rows), true, {userSays(11, "để sau")}, false, std::nullopt, true},
      {"picked on the server", choiceMessage(picked, rows), true, {userSays(11, "để sau")}, true, std::nullopt, true},
      {"no pick buttons: never stale", choiceMessage(std::nullopt, plain), true, {userSays(11, "ok")}, false, std::nullopt, false},
      {"an option without its own row", choiceMessage(choice, plain), false, {}, false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const chat::ChoiceDisplay shown = chat::choiceDisplay(c.last, c.answered, c.later);
    EXPECT_EQ(shown.choice.has_value(), c.drawn) << c.name;
    EXPECT_EQ(shown.pickedFrom, c.pickedFrom) << c.name;
    EXPECT_EQ(shown.stale, c.stale) << c.name;
  }
}

// Four rows go in. Rows 0 and 2 hold just an option and vanish, row 1 loses its option but keeps
// "Xem menu", and row 3 is untouched, so two rows come out in their old order.
TEST(InlineButtonRulesTest, OptionsOfADrawnChoiceLeaveTheBlockAndEmptyRowsGo) {
  const ChoiceInfo choice = *ChoiceInfo::fromJson(choiceJson());
  ButtonRows rows = buttonRowsFromJson(choiceButtons(true));
  rows[1].push_back(button("Xem menu", "menu"));  // shares a row with an option
  const ButtonRows kept = chat::shownButtonRows(choiceMessage(choice, rows), choice);
  EXPECT_EQ(kept, (ButtonRows{{button("Xem menu", "menu")}, {button("Hỏi thêm", "more")}}));
  // Without a drawn choice every button stays.
  EXPECT_EQ(chat::shownButtonRows(choiceMessage(choice, rows), std::nullopt), rows);
}

// ---- Rows in the message area over the double --------------------------------------------------------

class InlineButtonsTest : public HistoryTest {
 protected:
  // GTK has to be up before the fixture object exists, because its window and theme members are
  // built with it, ahead of SetUp.
  static void SetUpTestSuite() { initGtk(); }

  void SetUp() override {
    HistoryTest::SetUp();
    // The notices and accessible names compared below are Vietnamese texts, so the language is
    // fixed before a widget is built.
    setCurrentLanguage("vi");
  }
  // The order matters. The host is not managed by GTK, so it leaves the window before it is
  // deleted, and it goes before the navigator it was built on. The last call pumps the main loop
  // for a moment so that work still queued there can run before the next test.
  void TearDown() override {
    TopNotice::clear();
    window.remove();
    host.reset();
    navigator.reset();
    settle([] { return false; }, 0ms, 50ms);
  }

  // A message of the bot with these further members; its id.
  int64_t botSays(const std::string& text, const nlohmann::json& extra) {
    // The message is written at the service double, not into the client's state. The id comes from
    // the double's reply and may be known before the client has the message, so tests that call
    // this with the pane already open wait with settle for the row.
    return service
        .control("POST", "/_control/messages", {{"chat", chatKey()}, {"from", bot}, {"text", text}, {"extra", extra}})["id"]
        .get<int64_t>();
  }
  // Sent under the signed-in user's id, which makes it an answer to the bot's message before it.
  // It reaches the open pane in the same way as a message from botSays, so its effect has to be
  // waited for.
  int64_t userWrites(const std::string& text) {
    return service.control("POST", "/_control/messages", {{"chat", chatKey()}, {"from", anna.id}, {"text", text}})["id"]
        .get<int64_t>();
  }

  // The chat's message area on a page of a navigator under an overlay host, as the app shows it.
  ChatHistoryPane& openPane(bool takesPicks = false, int width = 900) {
    // A second call replaces the whole tree, pane included, so references to buttons or panels
    // from the earlier pane are dead afterwards. The state, the recorded choices and the requests
    // seen by the double carry over.
    if (host) {
      window.remove();
      host.reset();
      navigator.reset();
    }
    window.set_default_size(width, 800);
    ChatHistoryPane::Hooks hooks{.openAddress = [this](const std::string& url) { opened.push_back(url); }};
    // These two hooks are what makes the screen take picks: one receives a pressed pick button,
    // the other reports the option staged for a message. Without them the same button is pressed
    // on the server.
    if (takesPicks) {
      hooks.onChoose = [this](const ChatMessage& m, const ChatButton& b) { choices.emplace_back(m.id, b); };
      hooks.chosen = [this](int64_t id) { return id == chosenFor ? chosenData : std::nullopt; };
    }
    auto owned = std::make_unique<ChatHistoryPane>(*state, clock, bot, std::move(hooks));
    // Taken before ownership moves into the page route. It stays valid as long as the navigator
    // keeps that page, which is until the next openPane or TearDown.
    pane = owned.get();
    navigator = std::make_unique<toolkit::Navigator>(clock);
    host = std::make_unique<toolkit::OverlayHost>(clock, *navigator);
    window.add(*host);
    window.show_all();
    navigator->push(std::make_unique<toolkit::PageRoute>(std::move(owned)), false);
    settle([] { return false; }, 0ms, 50ms);
    pane->start();
    // An EXPECT and not an ASSERT, because gtest's fatal checks return without a value and cannot
    // stand in a function that returns a reference.
    EXPECT_TRUE(settle([&] { return !pane->opening(); }));
    settle([] { return false; }, 0ms, 150ms);
    return *pane;
  }

  // Runs the main loop before testing the condition, so the condition sees finished GTK work. The
  // first limit is in virtual time and drives animations and timers, the second in real time and
  // bounds the wait for the double. A condition that is never true just lets the given time pass;
  // with 0ms virtual, animations stay where they are.
  bool settle(const std::function<bool()>& done, async::Millis maxVirtual = 0ms, async::Millis realLimit = 10000ms) {
    return clock.runUntil([&] {
      pump();
      return done();
    }, maxVirtual, realLimit);
  }
  Gtk::Widget* key(const std::string& name) { return findKey(pane, name); }
  bool showsKey(const std::string& name) { return shown(key(name)); }
  // Row and column count from 0 over the rows as shown, not as sent: when a panel has taken the
  // option rows, the button that was in the fourth row answers to row 0.
  Gtk::Button& buttonAt(int64_t id, int row, int column) {
    auto* found = dynamic_cast<Gtk::Button*>(
        key("inline-button-" + std::to_string(id) + "-" + std::to_string(row) + "-" + std::to_string(column)));
    EXPECT_NE(found, nullptr);
    return *found;
  }
  // Goes by the kind of the top route, so it is true for the consent and link questions as well as
  // for the rating card and its sheet.
  bool dialogShown() { return navigator->top() != nullptr && navigator->top()->isPopup(); }
  void answer(const char* control) {
    ASSERT_TRUE(settle([&] { return dialogShown() && findKey(navigator.get(), control) != nullptr; }, 1000ms));
    // Gives the dialog 400 ms of virtual time to finish coming in before its button is pressed.
    settle([] { return false; }, 400ms, 50ms);
    // Emits the signal on the button directly, without a pointer event, so the dialog's place on
    // screen does not matter.
    dynamic_cast<Gtk::Button*>(findKey(navigator.get(), control))->clicked();
    // The dialog's barrier takes the pointer until the dialog has faded out on the clock and the
    // navigator has let it go.
    advance(clock, toolkit::PopupRoute::kTransition);
    ASSERT_TRUE(settle([&] { return findKey(navigator.get(), control) == nullptr; })) << "the dialog stays";
  }
  std::string callbackPath() const { return "/api/v1/chats/" + std::to_string(bot) + "/callback"; }
  // Counts requests that arrived, including those the double turns away through failNext. The
  // refusal test relies on this when it expects the count to grow on a failed press.
  size_t presses() { return service.requestsTo("POST", callbackPath()).size(); }
  std::string noticeText() {
    // Searched from the host, because the notice lies over the pages and not inside the pane. With
    // no notice up the result is empty, so a caller can poll this until the wanted text appears.
    Gtk::Widget* view = findKey(host.get(), "top-notice");
    if (view == nullptr) return "";
    auto* label = dynamic_cast<Gtk::Label*>(findWidget(*view, [](Gtk::Widget& w) {
      return dynamic_cast<Gtk::Label*>(&w) != nullptr && w.get_style_context()->has_class("top-notice-message");
    }));
    return label != nullptr ? std::string(label->get_text()) : "";
  }
  chat::ChoicePanel* panel(int64_t id) { return dynamic_cast<chat::ChoicePanel*>(key("choice-" + std::to_string(id))); }

  DarkTheme theme;
  Gtk::Window window;
  // Declared before the host, which is built on a reference to it: members die in reverse order,
  // so the host goes first here too.
  std::unique_ptr<toolkit::Navigator> navigator;
  std::unique_ptr<toolkit::OverlayHost> host;
  ChatHistoryPane* pane = nullptr;
  std::vector<std::string> opened;
  std::vector<std::pair<int64_t, ChatButton>> choices;
  // Together with chosenData this plays the composer's staged option: the hook returns the data
  // for this message id and nothing for others. Set both before openPane to have the panel built
  // with the option staged.
  int64_t chosenFor = 0;
  std::optional<std::string> chosenData;
};

TEST_F(InlineButtonsTest, APressAsksConsentOnceThenReachesTheDoubleWithTheMessageAndItsData) {
  // Row 0 has one button and row 1 has two, which gives the width comparison its two cases and
  // makes "Không" the button at row 1, column 1.
  const int64_t id = botSays("Chọn một việc", {{"buttons", {{{{"text", "Xem thêm"}, {"callback_data", "more"}}},
                                                            {{{"text", "Đồng ý"}, {"callback_data", "yes"}},
                                                             {{"text", "Không"}, {"callback_data", "no"}}}}}});
  openPane();
  ASSERT_TRUE(showsKey("inline-buttons-" + std::to_string(id)));
  Gtk::Button& no = buttonAt(id, 1, 1);
  EXPECT_EQ(std::string(no.get_accessible()->get_name()), "Không");
  EXPECT_EQ(no.get_accessible()->get_role(), Atk::ROLE_PUSH_BUTTON);
  // One button stretches over the block; two share a line.
  Gtk::Button& more = buttonAt(id, 0, 0);
  EXPECT_GE(more.get_allocated_width(), 220);
  EXPECT_GT(more.get_allocated_width(), no.get_allocated_width());
  saveScreenshot(window, "inline-buttons");

  click(no);
  answer("confirm-ok");
  ASSERT_TRUE(settle([&] { return presses() == 1; }, 1000ms));
  // The body must carry the id of the message and the data of the button pressed; the label plays
  // no part in what is checked.
  const nlohmann::json body = service.requestsTo("POST", callbackPath()).front().json();
  EXPECT_EQ(body["message_id"], id);
  EXPECT_EQ(body["data"], "no");

  // Consent given: the next press goes at once.
  click(buttonAt(id, 0, 0));
  ASSERT_TRUE(settle([&] { return presses() == 2; }, 1000ms));
  // Checked after the second request has arrived: had the question come up again, that request
  // would still be waiting for an answer.
  EXPECT_FALSE(dialogShown());
  EXPECT_EQ(service.requestsTo("POST", callbackPath()).back().json()["data"], "more");
}

TEST_F(InlineButtonsTest, ALinkButtonOpensThroughTheOpenerAfterTheQuestionAndNeverReachesTheServer) {
  const int64_t id = botSays("Trang", {{"buttons", {{{{"text", "Mở trang"}, {"url", "https://example.org/menu"}}}}}});
  openPane();
  click(buttonAt(id, 0, 0));
  answer("confirm-ok");
  // The address reaches the openAddress hook of openPane, which records it, so no browser starts.
  // It arrives after the confirmation, hence the wait.
  ASSERT_TRUE(settle([&] { return !opened.empty(); }, 1000ms));
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/menu"});
  EXPECT_EQ(presses(), 0u);
}

TEST_F(InlineButtonsTest, RefusingConsentSendsNothing) {
  const int64_t id = botSays("Chọn", {{"buttons", {{{{"text", "Đồng ý"}, {"callback_data", "yes"}}}}}});
  openPane();
  click(buttonAt(id, 0, 0));
  answer("confirm-cancel");
  // Nothing can be waited for when nothing should happen, so a fixed stretch of virtual and real
  // time passes first. Without it the zero below could just mean that a request was still on its
  // way.
  settle([] { return false; }, 500ms, 200ms);
  EXPECT_EQ(presses(), 0u);
}

TEST_F(InlineButtonsTest, ARefusedPressSaysWhyAndAConsentRefusalAsksAgainNextTime) {
  const int64_t id = botSays("Chọn", {{"buttons", {{{{"text", "Đồng ý"}, {"callback_data", "yes"}}}}}});
  openPane();
  click(buttonAt(id, 0, 0));
  answer("confirm-ok");
  // Consent is granted by this press, so both cases below start from a chat that has it and a
  // dialog there can be put down to the refusal before it.
  ASSERT_TRUE(settle([&] { return presses() == 1; }, 1000ms));

  struct Case {
    const char* code;
    std::string error;
    std::string shown;
    bool asksAgain;
  };
  // For a missing consent the notice shows the app's own sentence and not the server's "consent
  // needed"; for the rate limit it shows the server's words as they came.
  const std::vector<Case> cases = {
      {"consent_required", "consent needed", "Chưa gửi: cần đồng ý thì mới nhắn được cho bot này.", true},
      {"rate_limited", "Chậm lại một chút.", "Chậm lại một chút.", false},
  };
  for (const Case& c : cases) {
    // Clears the notice of the case before, so that the wait below is met by this refusal's own
    // text.
    TopNotice::clear();
    // Applies to the next request alone, so the second press of the case gets through. With one
    // press made before the loop, the count goes 1, 2 (refused), 3 in the first case and 3, 4
    // (refused), 5 in the second.
    service.failNext("POST", callbackPath(), 403, {}, {{"error", c.error}, {"code", c.code}});
    const size_t before = presses();
    click(buttonAt(id, 0, 0));
    ASSERT_TRUE(settle([&] { return noticeText() == c.shown; }, 1000ms)) << c.code << ": " << noticeText();
    EXPECT_EQ(presses(), before + 1) << c.code;
    // The next press asks the consent question again only after a consent refusal.
    click(buttonAt(id, 0, 0));
    if (c.asksAgain) {
      answer("confirm-ok");
    }
    ASSERT_TRUE(settle([&] { return presses() == before + 2; }, 1000ms)) << c.code;
    EXPECT_FALSE(dialogShown()) << c.code;
  }
  saveScreenshot(window, "inline-buttons-refused");
}

TEST_F(InlineButtonsTest, PickButtonsGoToTheComposerWhenTheScreenTakesPicksElseToTheServer) {
  const int64_t id = botSays("Chọn", {{"buttons", {{{{"text", "A"}, {"callback_data", "clpick:a"}},
                                                    {{"text", "Khác"}, {"callback_data", "other"}}}}}});
  openPane(true);
  Gtk::Button& pick = buttonAt(id, 0, 0);
  EXPECT_FALSE(pick.get_focus_on_click()) << "the composer keeps the keyboard";
  click(pick);
  // Time for a wrongly opened dialog or a wrongly sent request to show up, before the checks that
  // neither came.
  settle([] { return false; }, 200ms, 100ms);
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_EQ(choices[0].first, id);
  EXPECT_EQ(choices[0].second, button("A", "clpick:a"));
  EXPECT_FALSE(dialogShown());
  EXPECT_EQ(presses(), 0u);

  // Without picks in the screen the same button is pressed on the server after consent.
  openPane(false);
  // Looked up anew, since the button held in pick went away with the first pane.
  click(buttonAt(id, 0, 0));
  answer("confirm-ok");
  ASSERT_TRUE(settle([&] { return presses() == 1; }, 1000ms));
  EXPECT_EQ(service.requestsTo("POST", callbackPath()).front().json()["data"], "clpick:a");
}

TEST_F(InlineButtonsTest, TheChoicePanelReplacesItsOptionButtonsAndACardTapIsTheOptionsButton) {
  const int64_t id = botSays(kQuestion, {{"buttons", choiceButtons(true)}, {"choice", choiceJson()}});
  // The staged option must be known before the pane is built, as the panel is to come up with it
  // selected.
  chosenFor = id;
  chosenData = "clpick:3";
  openPane(true, 1200);
  chat::ChoicePanel* shownPanel = panel(id);
  ASSERT_NE(shownPanel, nullptr);
  ASSERT_TRUE(shown(shownPanel));
  // The window is 1200 wide, far more than this limit, so the check reads the panel's own cap and
  // not a lack of room.
  EXPECT_LE(shownPanel->get_allocated_width(), 470);
  // The listing leaves the text; only the button that is no option stays under the panel.
  EXPECT_TRUE(showsKey("inline-button-" + std::to_string(id) + "-0-0"));
  EXPECT_EQ(std::string(buttonAt(id, 0, 0).get_accessible()->get_name()), "Hỏi thêm");
  EXPECT_FALSE(showsKey("inline-button-" + std::to_string(id) + "-1-0"));
  // The bubble keeps its text part: the question itself still stands above the panel when the
  // listing is gone.
  chat::MessageBubble* bubble = pane->list().bubbleOf(id);
  ASSERT_NE(bubble, nullptr);
  ASSERT_NE(bubble->text(), nullptr);
  // The staged option is drawn selected but carries no picked tag.
  EXPECT_FALSE(showsKey("choice-picked-mark"));
  // The suffix counts from 0, so this is the percentage of the third option.
  EXPECT_TRUE(showsKey("choice-pct-2"));
  saveScreenshot(window, "choice-panel-scored");

  // Card 1 is the second option. What the hook receives is the message's button, with the text "2.
  // ⭐ Bún chả", and not one made from the option's label "Bún chả"; the composer can therefore
  // treat a card and a button alike.
  click(*shownPanel->card(1));
  settle([] { return false; }, 200ms, 100ms);
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_EQ(choices[0].second, button("2. ⭐ Bún chả", "clpick:2")) << "the message's own button for the option";
}

TEST_F(InlineButtonsTest, AnAnswerWrittenLaterHidesTheButtonsAndMarksTheOptionItNames) {
  const int64_t id = botSays(kQuestion, {{"buttons", choiceButtons(true)}, {"choice", choiceJson()}});
  openPane(true);
  ASSERT_TRUE(showsKey("inline-buttons-" + std::to_string(id)));
  ASSERT_NE(panel(id), nullptr);

  userWrites("Cơm tấm");
  ASSERT_TRUE(settle([&] { return !showsKey("inline-buttons-" + std::to_string(id)); }, 1000ms));
  // Fetched again rather than kept from before the answer, because the row may have been rebuilt
  // when the answer came.
  chat::ChoicePanel* answered = panel(id);
  ASSERT_NE(answered, nullptr);
  // The choice sent by the server is still "scored"; the pick follows from the later message,
  // whose text equals the label at index 2.
  EXPECT_EQ(answered->picked(), 2);
  EXPECT_TRUE(showsKey("choice-picked-mark"));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(answered->card(i)->get_sensitive()) << "no card reacts once picked: " << i;
    // The named option stays at full strength and the other two are dimmed to 0.42.
    EXPECT_NEAR(answered->card(i)->get_opacity(), i == 2 ? 1.0 : 0.42, 0.01) << i;
  }
  // Card 0 is insensitive by now, so a real click on it must leave the recorded choices empty.
  click(*answered->card(0));
  settle([] { return false; }, 200ms, 100ms);
  EXPECT_TRUE(choices.empty());
  saveScreenshot(window, "choice-panel-answered");

  // A later question answered with words that name no option has no panel at all.
  const int64_t second = botSays(kQuestion, {{"buttons", choiceButtons(false)}, {"choice", choiceJson()}});
  ASSERT_TRUE(settle([&] { return panel(second) != nullptr; }, 1000ms));
  userWrites("để mình nghĩ đã");
  // Both outcomes are accepted: the panel taken out of the row, or kept in it but not visible.
  ASSERT_TRUE(settle([&] { return panel(second) == nullptr || !shown(panel(second)); }, 1000ms));
  EXPECT_FALSE(showsKey("inline-buttons-" + std::to_string(second)));
}

TEST_F(InlineButtonsTest, RatingsThatComeWhileThePanelIsShownGrowInAndAPanelBuiltWithThemShowsThemAtOnce) {
  const int64_t id = botSays(kQuestion, {{"buttons", choiceButtons(false)}, {"choice", choiceJson("pending")}});
  openPane();
  ASSERT_NE(panel(id), nullptr);
  EXPECT_TRUE(panel(id)->pending());

  // The server rates the options: the message comes again with its ratings.
  ChatMessage rated = state->chatsState().history().at(bot).back();
  ASSERT_EQ(rated.id, id);
  // Just the choice changes; the rest is the message as the client holds it, so the edit that
  // comes back differs in nothing but its ratings.
  rated.choice = ChoiceInfo::fromJson(choiceJson("scored"));
  service.pushEvent({{"type", "message_edited"}, {"message", rated.toJson()}}, anna.id);
  // The virtual limit is 0 so that the clock stands still while the edit arrives. That is what
  // lets the next line expect the growth at exactly 0; time allowed here would already have moved
  // the animation on.
  ASSERT_TRUE(settle([&] { return panel(id) != nullptr && !panel(id)->pending(); }, 0ms));
  EXPECT_DOUBLE_EQ(panel(id)->grown(), 0);
  // A point inside the animation, which has to be strictly between its ends here and complete
  // within a further 300 ms.
  clock.advance(140ms);
  EXPECT_GT(panel(id)->grown(), 0);
  EXPECT_LT(panel(id)->grown(), 1);
  ASSERT_TRUE(settle([&] { return panel(id)->grown() == 1; }, 300ms));
  EXPECT_DOUBLE_EQ(key("choice-pct-2")->get_opacity(), 1.0);

  // The same chat opened again: its panel is built with the ratings and shows them still.
  openPane();
  ASSERT_NE(panel(id), nullptr);
  // openPane moves no virtual time, so an animation started by the new panel would still read 0. A
  // value of 1 shows that the panel was built fully grown.
  EXPECT_DOUBLE_EQ(panel(id)->grown(), 1);
}

TEST_F(InlineButtonsTest, TheRatingLineExplainsThePercentagesBesideItOnAWideWindowAndInASheetOnANarrowOne) {
  botSays(kQuestion, {{"buttons", choiceButtons(false)}, {"choice", choiceJson()}});
  struct Case {
    int width;
    const char* shown;
  };
  // The two widths lie on either side of the change from a card beside the line to a bottom sheet,
  // and they decide how each is closed: the card by a click outside it, the sheet by its button.
  for (const Case& c : {Case{900, "choice-info-frame"}, Case{560, "choice-info-bottom-sheet"}}) {
    openPane(false, c.width);
    // GTK ignores a default size once a window has been shown, so on the second round the width
    // set in openPane has no effect and the window must be resized here.
    window.resize(c.width, 800);
    // A resize takes effect through the main loop, so the allocated width is awaited before the
    // line is clicked; the layout would otherwise still be that of the old width.
    ASSERT_TRUE(settle([&] { return window.get_allocated_width() == c.width && showsKey("choice-info"); }));
    settle([] { return false; }, 0ms, 100ms);
    click(*key("choice-info"));
    ASSERT_TRUE(settle([&] { return dialogShown() && shown(findKey(navigator.get(), c.shown)); }, 500ms)) << c.width;
    settle([] { return false; }, 300ms, 100ms);
    saveScreenshot(window, std::string("choice-info-") + std::to_string(c.width));
    if (c.width >= 600) {
      EXPECT_TRUE(findKey(navigator.get(), c.shown)->has_focus()) << "the card takes the keyboard";
      EXPECT_EQ(findKey(navigator.get(), "choice-info-ok"), nullptr) << "a card beside the line has no button";
      clickAt(window, 5, 5);  // outside the card
    } else {
      click(*findKey(navigator.get(), "choice-info-ok"));
    }
    EXPECT_TRUE(settle([&] { return !dialogShown(); }, 1000ms)) << c.width;
  }
}

TEST(RatingInfoPlaceTest, TheCardStandsRightOfTheLineWhenItFitsElseBelowOrAboveAndInsideTheWindow) {
  struct Case {
    const char* name;
    chat::BesideLine at;
    double h;
    bool right;
    double maxHeight;
    double left, top;
  };
  // The numbers are the line's left, top, right and bottom, the window's width and height, and the
  // panel's top. In the first case the card's left is 480 + 14 = 494, its top 620 + 6 - 300 = 326
  // and its height limit 800 - 300 - 8 = 492. In the second, 420 + 6 - 300 = 126 would lie above
  // the panel, so the top becomes 300.
  const std::vector<Case> cases = {
      {"right, its bottom 6 below the line's", {20, 600, 480, 620, 1200, 800, 300}, 300, true, 492, 494, 326},
      {"right, never above the panel's top", {20, 400, 480, 420, 1200, 800, 300}, 300, true, 492, 494, 300},
      {"right on a short window keeps 120", {20, 150, 480, 170, 1200, 200, 180}, 100, true, 120, 494, 92},
      {"below when it fits there", {20, 300, 500, 320, 700, 800, 100}, 200, false, 460, 20, 324},
      {"above when it does not", {2, 700, 500, 720, 700, 800, 100}, 200, false, 684, 8, 496},
      {"never past the right edge", {600, 300, 690, 320, 700, 800, 100}, 200, false, 460, 332, 324},
  };
  for (const Case& c : cases) {
    // The limits are worked out before the card's height is known. To the right, a short window
    // would leave 200 - 180 - 8 = 12, so the floor of 120 applies. Below the line the limit is 800
    // - 320 - 20 = 460, above it 700 - 16 = 684.
    const chat::CardPlace limits = chat::cardLimits(c.at);
    EXPECT_EQ(limits.rightOfLine, c.right) << c.name;
    EXPECT_DOUBLE_EQ(limits.maxHeight, c.maxHeight) << c.name;
    EXPECT_DOUBLE_EQ(limits.maxWidth, 360) << c.name;
    // Here the real height counts. On the short window the panel's top of 180 gives way to the
    // window's edge: 200 - 8 - 100 = 92. Below the line the top is 320 + 4 = 324, above it 700 - 4
    // - 200 = 496. The left side is held between 8 and 700 - 8 - 360 = 332.
    const auto [left, top] = chat::cardCorner(c.at, 360, c.h);
    EXPECT_DOUBLE_EQ(left, c.left) << c.name;
    EXPECT_DOUBLE_EQ(top, c.top) << c.name;
  }
  // Exactly 360 px left beyond the line's end and its 22 px of gap: right of it; a pixel less: not.
  EXPECT_TRUE(chat::cardLimits({0, 0, 818, 20, 1200, 800, 0}).rightOfLine);
  EXPECT_FALSE(chat::cardLimits({0, 0, 819, 20, 1200, 800, 0}).rightOfLine);
}

// ---- The panel on its own -----------------------------------------------------------------------------

class ChoicePanelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initGtk(); }
  // The window lets go of the panel while both are alive; the panel belongs to the fixture and not
  // to GTK.
  void TearDown() override { window.remove(); }

  chat::ChoicePanel& show(chat::ChoicePanelInput input) {
    // The old panel has to leave the window before the next line destroys it. References returned
    // by an earlier show, and widgets found through them, are dead from then on.
    if (current != nullptr) window.remove();
    owned = std::make_unique<chat::ChoicePanel>(clock, std::move(input));
    current = owned.get();
    window.add(*current);
    window.show_all();
    pump();
    return *current;
  }
  // Counted from the virtual clock's present moment, negative for the past. The same argument
  // gives a later instant once the clock has been advanced.
  Instant at(int64_t seconds) const { return Instant(std::chrono::milliseconds(clock.wallMs() + seconds * 1000)); }
  Gtk::Widget* key(const std::string& name) { return findKey(current, name); }

  DarkTheme theme;
  async::VirtualClock clock;
  // Declared after the clock it runs on and before the panel that uses it, so it is built and
  // destroyed between the two.
  PacedBeat beat{clock};  // the shared tickers and loops of the views
  Gtk::Window window;
  std::unique_ptr<chat::ChoicePanel> owned;
  chat::ChoicePanel* current = nullptr;
};

TEST_F(ChoicePanelTest, APendingChoiceWaitsUntilThirtyFiveSecondsAfterItWasFirstSeen) {
  const ChoiceInfo pending = *ChoiceInfo::fromJson(choiceJson("pending"));
  // Dated 10 s ago and seen now: placeholders for the 25 s left, then cards only.
  chat::ChoicePanel& panel = show({.choice = pending, .date = at(-10), .seenAt = at(0), .maxWidth = 420});
  EXPECT_TRUE(panel.pending());
  EXPECT_TRUE(shown(key("choice-shimmer-0")));

  EXPECT_TRUE(shown(key("choice-source")));
  EXPECT_NE(std::string(panel.card(0)->get_accessible()->get_name()).find("đang chờ Kolvex"), std::string::npos);
  saveScreenshot(window, "choice-panel-pending");
  // 24 s and then one more second pin the end of the 25 s from both sides.
  clock.advance(24s);
  EXPECT_TRUE(panel.pending());
  clock.advance(1s);
  // The panel's state has turned with the clock, and the loop then runs so that the widget tree
  // has caught up before it is searched. The placeholders and the source line must be gone from
  // the tree, not merely hidden.
  pump();
  EXPECT_FALSE(panel.pending());
  EXPECT_EQ(key("choice-shimmer-0"), nullptr);
  EXPECT_EQ(key("choice-source"), nullptr);

  // Dated 40 s ago: never waits.
  chat::ChoicePanel& late = show({.choice = pending, .date = at(-40), .seenAt = at(0), .maxWidth = 420});
  // 40 s is past the limit of 35 from the start. The dates are taken after the clock has moved by
  // 25 s, so they still mean 40 s ago as seen now.
  EXPECT_FALSE(late.pending());
  EXPECT_EQ(key("choice-shimmer-0"), nullptr);
}

TEST_F(ChoicePanelTest, APlaceholderSwellsOnceEvery1600MsWhileItShinesAndStaysStillOnceAnAnswerNamedAnOption) {
  const ChoiceInfo pending = *ChoiceInfo::fromJson(choiceJson("pending"));
  show({.choice = pending, .date = at(0), .seenAt = at(0), .maxWidth = 420});
  auto* streak = dynamic_cast<chat::ChoiceShimmer*>(key("choice-shimmer-0"));
  ASSERT_NE(streak, nullptr);
  // The swell starts where the streak came on screen, on the shared beat.
  for (const auto& [after, opacity] : std::vector<std::pair<async::Millis, double>>{
           {0ms, 0.05}, {400ms, 0.085}, {400ms, 0.12}, {400ms, 0.085}, {400ms, 0.05}}) {
    // The steps add up to 0, 400, 800, 1200 and 1600 ms: lowest at the start, 0.12 at half a turn,
    // back to 0.05 after a whole one. The quarter points read 0.085, midway between the two.
    clock.advance(after);
    EXPECT_NEAR(streak->opacity(), opacity, 1e-9);
  }

  // The choice is still pending, so the placeholder is there, but an answer already names option 1
  // and it must not move.
  show({.choice = pending, .date = at(0), .seenAt = at(0), .pickedFrom = 1, .maxWidth = 420});
  auto* still = dynamic_cast<chat::ChoiceShimmer*>(key("choice-shimmer-0"));
  ASSERT_NE(still, nullptr);
  // Half a turn, where a moving placeholder would read 0.12; the resting 0.05 cannot be mistaken
  // for a swell that happens to be low.
  clock.advance(800ms);
  EXPECT_NEAR(still->opacity(), 0.05, 1e-9);
}

TEST_F(ChoicePanelTest, APlaceholderStandsStillWhileTheWindowIsHidden) {
  const ChoiceInfo pending = *ChoiceInfo::fromJson(choiceJson("pending"));
  show({.choice = pending, .date = at(0), .seenAt = at(0), .maxWidth = 420});
  auto* streak = dynamic_cast<chat::ChoiceShimmer*>(key("choice-shimmer-0"));
  ASSERT_NE(streak, nullptr);
  clock.advance(200ms);  // an eighth of a turn: the swell reads differently half a turn on
  EXPECT_GT(beat.liveLoops(), 0u) << "one loop per placeholder";
  for (HiddenHow how : {HiddenHow::minimised, HiddenHow::toTray}) {
    const double before = streak->opacity();
    hideWindow(window, beat, clock, how);
    EXPECT_FALSE(beat.timerArmed()) << hiddenName(how);
    // Three quarters of a turn pass while hidden. The opacity must not change, and the time must
    // not be made up on showing again either, which the last check of the loop would notice.
    clock.advance(1200ms);
    EXPECT_DOUBLE_EQ(streak->opacity(), before) << hiddenName(how);
    showWindow(window, beat, clock);
    EXPECT_TRUE(beat.timerArmed()) << hiddenName(how);
    clock.advance(800ms);
    // Values half a turn apart add up to 0.05 + 0.12 = 0.17, so the expected value is 0.17 less
    // the one before hiding. At a quarter turn both would be 0.085 and the check could not tell
    // movement from standing still, which is why the start is at 200 ms.
    EXPECT_NEAR(streak->opacity(), 0.05 + 0.12 - before, 1e-9) << hiddenName(how) << ": half a turn on from where it stopped";
  }
}

TEST_F(ChoicePanelTest, CardsSpeakTheirOptionAndTheRatingLineNamesADisagreement) {
  ChoiceInfo scored = *ChoiceInfo::fromJson(choiceJson());  // 20/30/50, option 2 suggested: the rating leans to 3
  std::vector<int64_t> picks;
  chat::ChoicePanel& panel = show({.choice = scored,
                                   .date = at(-100),
                                   .seenAt = at(0),
                                   .staged = "clpick:1",
                                   .onPick = [&](int64_t i) { picks.push_back(i); },
                                   .maxWidth = 420});
  // The spoken name holds, in order, the place among the options, the label, the suggestion, the
  // rating and the role.
  EXPECT_EQ(std::string(panel.card(1)->get_accessible()->get_name()),
            "Phương án 2 trên 3, Bún chả, đề xuất, Kolvex 30 phần trăm, nút");
  EXPECT_TRUE(shown(key("choice-disagree")));
  EXPECT_EQ(std::string(key("choice-info")->get_accessible()->get_name()),
            "Giải thích phần trăm Kolvex, nút, Kolvex nghiêng về phương án 3, khác đề xuất");
  EXPECT_EQ(key("choice-picked-mark"), nullptr) << "a staged option is selected, not picked";
  saveScreenshot(window, "choice-panel-staged");
  // onPick is given the index from 0, so the third card reports 2.
  panel.card(2)->clicked();
  EXPECT_EQ(picks, std::vector<int64_t>{2});
  // Enter held on a focused card: its repeats do not pick again; pressed anew after release, it does.
  Gtk::Button& focused = *panel.card(0);
  focused.grab_focus();
  pressKey(window, GDK_KEY_Return, Gdk::ModifierType(0), false);
  pressKey(window, GDK_KEY_Return, Gdk::ModifierType(0), false);
  pressKey(window, GDK_KEY_Return, Gdk::ModifierType(0), false);
  // The three presses before left the key down, so this one still counts as a repeat; it ends with
  // a release. The next press is a new one. Return therefore picks twice, at the first press and
  // at the last, which gives the two zeros after the 2.
  pressKey(window, GDK_KEY_Return);
  pressKey(window, GDK_KEY_Return);
  EXPECT_EQ(picks, (std::vector<int64_t>{2, 0, 0}));

  // The rating agreeing with the suggestion: no pill, and the line says nothing more.
  scored.scores = std::vector<int64_t>{20, 50, 30};
  show({.choice = scored, .date = at(-100), .seenAt = at(0), .maxWidth = 420});
  EXPECT_EQ(key("choice-disagree"), nullptr);
  EXPECT_EQ(std::string(key("choice-info")->get_accessible()->get_name()), "Giải thích phần trăm Kolvex, nút");

  // Picked on the server: its card speaks as picked, the others as not available.
  ChoiceInfo picked = scored;
  picked.state = "picked";
  picked.picked = 0;
  chat::ChoicePanel& done = show({.choice = picked, .date = at(-100), .seenAt = at(0), .maxWidth = 420});
  EXPECT_EQ(std::string(done.card(0)->get_accessible()->get_name()), "Phương án 1 trên 3, Phở, Kolvex 20 phần trăm, nút, đã chọn");
  EXPECT_EQ(std::string(done.card(2)->get_accessible()->get_name()),
            "Phương án 3 trên 3, Cơm tấm, Kolvex 30 phần trăm, nút, không bấm được");
  saveScreenshot(window, "choice-panel-picked");

  // The light palette, for the picture.
  theme.controller.choose(AppTheme::light);
  // Brings back the ratings that disagree with the suggestion, so that the light picture includes
  // the pill.
  scored.scores = std::vector<int64_t>{20, 30, 50};
  show({.choice = scored, .date = at(-100), .seenAt = at(0), .staged = "clpick:1", .maxWidth = 420});
  saveScreenshot(window, "choice-panel-light");
}

}  // namespace
}  // namespace plimo::testing
