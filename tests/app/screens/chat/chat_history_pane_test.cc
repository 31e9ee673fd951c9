// The message area of an open chat in a real window over a real state signed in to the service
// double, with a 500-message bot chat: where the chat opens, paging as the reader scrolls, and the
// read marks the double receives. Pictures go to <build>/shots.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cmath>

#include "app/controls/wallpaper.h"
#include "app/localisation/localisation.h"
#include "app/message_list/opening.h"
#include "app/screens/chat/chat_history_pane.h"
#include "app/screens/chat/rows/intro_card.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/state/chats/chats_state.h"
#include "app/state/events/live_events.h"
#include "app/state/history/history_state.h"
#include "app/state/people/people_state.h"
#include "app/state/pins/pins_state.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "app/state/storage/storage_state.h"
#include "app/state/theme/theme_sync.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/app/screens/unrelated_changes.h"
#include "tests/app/state/app_state_history_fixture.h"
#include "tests/support/gtk/gtk_warnings.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using chat::ChatHistoryPane;
using chat::MessageBubble;

class ChatHistoryPaneTest : public HistoryTest {
 protected:
  static void SetUpTestSuite() { initGtk(); }

  void SetUp() override {
    HistoryTest::SetUp();
    setCurrentLanguage("vi");
    ids = post(500);
    ASSERT_TRUE(clock.runUntil([&] { return state->api().runningRequests() == 0; }));
  }
  void TearDown() override {
    if (pane) window.remove();
    pane.reset();
  }

  // Anna has read the chat up to `readId` with `unread` messages after it.
  void reads(int64_t readId, int64_t unread) { chats_setup::sawReads(*state, bot, ReadState{readId, 0, unread}); }

  void openPane(std::optional<int64_t> chat = std::nullopt) {
    window.set_default_size(600, 800);
    pane = std::make_unique<ChatHistoryPane>(
        *state, clock, chat.value_or(bot),
        ChatHistoryPane::Hooks{.windowActive = [this] { return active; },
                               .covered = [this] { return covered; },
                               .menuFacts = [](const std::vector<ChatMessage>&) {
                                 return message_list::MenuFacts{.canReply = true, .hasCopyText = true};
                               },
                               .menuChosen = [this](const std::string& value, const std::vector<ChatMessage>& row) {
                                 chosen.emplace_back(value, row.front().id);
                               },
                               .sending = [this] { return sendingNow && sendingNow(); },
                               .intro = intro});
    window.add(*pane);
    window.show_all();
    ASSERT_TRUE(settle([&] { return pane->list().list().viewportHeight() > 700; }));
    pane->start();
    ASSERT_TRUE(settle([&] { return !pane->opening(); }));
    settle([] { return false; }, 0ms, 100ms);
  }

  // Drives the state's loop and GTK until `done` holds; virtual time moves up to `maxVirtual`.
  bool settle(const std::function<bool()>& done, async::Millis maxVirtual = 0ms, async::Millis realLimit = 10000ms) {
    return clock.runUntil([&] {
      pump();
      return done();
    }, maxVirtual, realLimit);
  }

  // Right-clicks the row of message `id` and waits for its menu.
  bool rightClickRow(int64_t id) {
    MessageBubble* bubble = pane->list().bubbleOf(id);
    int x = 0;
    int y = 0;
    if (bubble == nullptr || !bubble->bubble().translate_coordinates(window, 8, 8, x, y)) return false;
    clickAt(window, x, y, 3);
    return settle([&] { return pane->openMenu() != nullptr && pane->openMenu()->isOpen(); });
  }

  std::string historyPath(std::optional<int64_t> chat = std::nullopt) const {
    return "/api/v1/chats/" + std::to_string(chat.value_or(bot)) + "/messages";
  }
  size_t historyRequests(int64_t chat) { return service.requestsTo("GET", historyPath(chat)).size(); }
  // A bot whose chat this state has never loaded.
  int64_t quietBot() {
    if (!other) other = service.createBot("second", "quiet").id;
    return *other;
  }
  std::optional<int64_t> other;
  // A message from `from` in Anna's chat with the quiet bot, as the double keeps it; its id.
  int64_t addToQuiet(int64_t from, const std::string& text) {
    const int64_t chat = quietBot();
    service.call("GET", historyPath(chat), nullptr, {{"Authorization", "Bearer " + anna.token}});
    return service.control("POST", "/_control/messages", {{"chat", chatKeyOf(chat)}, {"from", from}, {"text", text}})
        .at("id")
        .get<int64_t>();
  }
  std::vector<LoggedRequest> marks() { return service.requestsTo("POST", "/api/v1/chats/" + std::to_string(bot) + "/read"); }
  int64_t upTo(size_t mark) { return nlohmann::json::parse(marks().at(mark).body).at("up_to").get<int64_t>(); }
  size_t loaded() { return state->chatsState().history().at(bot).size(); }

  DarkTheme theme;
  Gtk::Window window;
  std::unique_ptr<ChatHistoryPane> pane;
  std::vector<int64_t> ids;
  bool active = true;
  bool covered = false;
  std::vector<std::pair<std::string, int64_t>> chosen;
  chat::BotIntroCard::Actions intro;
  std::function<bool()> sendingNow;
  // A bot the double describes, whose empty chat Anna has looked at; the chat list brings the
  // profile the double gives into the state.
  int64_t describedBot(const std::string& username, const std::string& about, const nlohmann::json& commands) {
    const int64_t id = service
                           .control("POST", "/_control/accounts",
                                    {{"username", username}, {"name", "Hướng dẫn viên"}, {"bot", true},
                                     {"about", about}, {"commands", commands}})
                           .at("id")
                           .get<int64_t>();
    service.call("GET", "/api/v1/chats/" + std::to_string(id) + "/messages", nullptr,
                 {{"Authorization", "Bearer " + anna.token}});
    runStep(state->refresher().refreshChats())->get();
    return id;
  }
  // The double's key of Anna's chat with `peer`.
  int64_t chatKeyOf(int64_t peer) {
    const nlohmann::json chats = service.control("GET", "/_control/chats?account=" + std::to_string(anna.id));
    for (const auto& chat : chats.at("chats")) {
      if (chat["seen_as"].get<int64_t>() == peer) return chat["id"].get<int64_t>();
    }
    return 0;
  }
};

// ---- Opening ---------------------------------------------------------------------------------------

TEST_F(ChatHistoryPaneTest, OpensWithTheDividerAboveTheFirstUnreadMessageNearTheTop) {
  active = false;  // the reader has not seen anything yet
  reads(ids[299], 200);
  openPane();
  EXPECT_EQ(pane->openReadId(), ids[299]);
  EXPECT_EQ(pane->firstUnreadId(), ids[300]);
  const std::optional<double> top = pane->dividerTop();
  ASSERT_TRUE(top.has_value());
  EXPECT_LE(std::abs(*top - pane->wantedDividerTop()), 1.0) << *top << " vs " << pane->wantedDividerTop();
  EXPECT_GT(pane->wantedDividerTop(), 8.0) << "the older row above it shows as context";
  ASSERT_NE(pane->list().divider(), nullptr);
  EXPECT_EQ(pane->list().divider()->text(), "99+ tin chưa đọc") << "counts above 99 are cut";
  saveScreenshot(window, "chat-history-opened-at-unread");
}

TEST_F(ChatHistoryPaneTest, AChatWithNothingUnreadOpensAtTheNewestEnd) {
  reads(ids.back(), 0);
  openPane();
  EXPECT_EQ(pane->openReadId(), std::nullopt);
  EXPECT_TRUE(pane->list().list().atStart());
  EXPECT_EQ(pane->list().divider(), nullptr);
  EXPECT_FALSE(pane->toEndButton().get_visible());
  saveScreenshot(window, "chat-history-opened-at-end");
}

TEST_F(ChatHistoryPaneTest, AChatWithoutAReadMarkLoadsAFewPagesThenStaysAtTheNewestEnd) {
  active = false;
  reads(0, 500);
  openPane();
  // The newest page, then at most the bound of older pages: never the whole history.
  EXPECT_LE(service.requestsTo("GET", historyPath()).size(), 1u + message_list::kBlindOpeningPages);
  EXPECT_LT(loaded(), 500u);
  EXPECT_EQ(pane->firstUnreadId(), std::nullopt);
  EXPECT_EQ(pane->list().divider(), nullptr);
  EXPECT_TRUE(pane->list().list().atStart());
}

// The screen jumps to the newest message while the opening still waits for its first page: the
// opening then loads the window around the read mark, which drops the jump's target, so the jump is
// made again; the opening neither places the divider nor moves the list away from the jump.
TEST_F(ChatHistoryPaneTest, AJumpMadeWhileTheChatOpensWinsOverTheDivider) {
  active = false;
  reads(ids[99], 400);
  service.holdNext("GET", historyPath());
  window.set_default_size(600, 800);
  pane = std::make_unique<ChatHistoryPane>(*state, clock, bot, ChatHistoryPane::Hooks{.windowActive = [this] { return active; }});
  window.add(*pane);
  window.show_all();
  ASSERT_TRUE(settle([&] { return pane->list().list().viewportHeight() > 700; }));
  pane->start();
  ASSERT_TRUE(settle([&] { return service.held().size() == 1; }));
  auto jumped = start(pane->jumpTo(ids.back()));
  ASSERT_TRUE(settle([&] { return jumped->done; }));
  service.release();
  ASSERT_TRUE(settle([&] {
    const std::vector<int64_t> loaded = windowIds();
    return !pane->opening() && std::count(loaded.begin(), loaded.end(), ids.back()) == 1 &&
           state->api().runningRequests() == 0;
  }));
  settle([] { return false; }, 0ms, 100ms);
  EXPECT_NE(service.requestsTo("GET", historyPath()).back().query.find("around=" + std::to_string(ids.back())),
            std::string::npos)
      << "the jump was made again after the opening's window";
  const std::vector<int64_t> visible = pane->list().visibleMessageIds();
  EXPECT_NE(std::find(visible.begin(), visible.end(), ids.back()), visible.end()) << "the jump's target shows";
  EXPECT_EQ(pane->list().flashing(), ids.back());
  EXPECT_EQ(pane->firstUnreadId(), std::nullopt) << "no pill leads back to where the opening would have gone";
  EXPECT_FALSE(pane->unreadPill().get_visible());
}

TEST_F(ChatHistoryPaneTest, ThePillLeadsBackUpToTheFirstUnreadMessageAndTheButtonDownToTheNewest) {
  active = false;
  reads(ids[299], 200);
  openPane();
  EXPECT_FALSE(pane->unreadPill().get_visible()) << "the first unread message is on screen";
  toolkit::ListView& list = pane->list().list();
  // One screen towards the newest messages: the first unread row goes off the top, while the window
  // around the read mark still goes on below.
  list.setOffset(list.offset() - 800);
  settle([] { return false; }, 0ms, 200ms);
  ASSERT_TRUE(pane->unreadPill().get_visible()) << "the first unread message lies above the screen";
  EXPECT_TRUE(pane->toEndButton().get_visible());
  saveScreenshot(window, "chat-history-unread-pill");
  pane->unreadPill().clicked();
  settle([] { return false; }, 0ms, 200ms);
  ASSERT_TRUE(pane->dividerTop().has_value());
  EXPECT_LE(std::abs(*pane->dividerTop() - pane->wantedDividerTop()), 1.0);
  EXPECT_FALSE(pane->unreadPill().get_visible());
  // The window around the read mark is below the live head: the button loads the newest page.
  pane->toEndButton().clicked();
  ASSERT_TRUE(settle([&] { return state->chatsState().history().at(bot).back().id == ids.back() && list.atStart(); }));
  EXPECT_FALSE(state->historyState().isDetached(bot));
}

TEST_F(ChatHistoryPaneTest, OnceEverythingIsReadTheDividerSaysSoAndFadesAway) {
  active = false;
  reads(ids[496], 3);
  openPane();
  chat::UnreadDivider* divider = pane->list().divider();
  ASSERT_NE(divider, nullptr);
  EXPECT_EQ(divider->text(), "3 tin chưa đọc");
  reads(ids.back(), 0);
  state->notifyListeners();
  pump();
  ASSERT_EQ(pane->list().divider(), divider) << "the divider keeps its place";
  EXPECT_EQ(divider->text(), "Đã đọc hết");
  advance(clock, 1499ms);
  EXPECT_FALSE(pane->dividerController().faded());
  EXPECT_DOUBLE_EQ(divider->get_opacity(), 1.0);
  saveScreenshot(window, "chat-history-all-read");
  advance(clock, 2ms);
  EXPECT_TRUE(pane->dividerController().faded());
  advance(clock, 400ms);
  EXPECT_DOUBLE_EQ(divider->fadeOpacity(), 0.0);
}

// The divider stands on the chat's wallpaper: it is made with the active one's ink and takes a new
// one's as soon as the wallpaper changes.
TEST_F(ChatHistoryPaneTest, TheDividerDrawsWithTheActiveWallpapersInk) {
  active = false;
  runStep(state->themeSync().setWallpaper("stars"));
  reads(ids[496], 3);
  openPane();
  chat::UnreadDivider* divider = pane->list().divider();
  ASSERT_NE(divider, nullptr);
  EXPECT_EQ(divider->wallpaper(), "stars") << "made with the wallpaper already chosen";
  EXPECT_TRUE(divider->ink() == wallInk("stars"));
  saveScreenshot(window, "chat-history-divider-stars");

  runStep(state->themeSync().setWallpaper("waves"));
  pump();
  ASSERT_EQ(pane->list().divider(), divider);
  EXPECT_EQ(divider->wallpaper(), state->themeSync().activeWallpaper());
  EXPECT_EQ(divider->wallpaper(), "waves");
  EXPECT_TRUE(divider->ink() == wallInk("waves"));
}

TEST_F(ChatHistoryPaneTest, AFailedFirstLoadOffersToTryAgain) {
  service.failNext("GET", historyPath(quietBot()), 500, {}, nlohmann::json{{"error", "Máy chủ bận."}});
  openPane(quietBot());
  EXPECT_EQ(pane->historyError(), "Máy chủ bận.");
  ASSERT_TRUE(pane->retryButton().get_visible());
  EXPECT_EQ(pane->retryButton().get_accessible()->get_name(), "Không tải được tin nhắn · Thử lại");
  saveScreenshot(window, "chat-history-retry");
  click(pane->retryButton());
  ASSERT_TRUE(settle([&] { return state->chatsState().history().contains(quietBot()) && !pane->retryButton().get_visible(); }));
  EXPECT_EQ(pane->historyError(), std::nullopt);
  EXPECT_EQ(historyRequests(quietBot()), 2u);
}

TEST_F(ChatHistoryPaneTest, ARefusedFirstLoadSaysWhyBesideTheRetry) {
  service.failNext("GET", historyPath(quietBot()), 403, {}, nlohmann::json{{"error", "Bạn không còn ở trong nhóm."}});
  openPane(quietBot());
  ASSERT_TRUE(pane->retryButton().get_visible());
  EXPECT_EQ(pane->retryButton().get_accessible()->get_name(), "Bạn không còn ở trong nhóm. · Thử lại");
}

// ---- Paging ----------------------------------------------------------------------------------------

TEST_F(ChatHistoryPaneTest, NearingTheOldestRowAsksForOneOlderPageHoweverOftenItScrolls) {
  reads(ids.back(), 0);
  openPane();
  const size_t before = service.requestsTo("GET", historyPath()).size();
  const size_t window = loaded();
  service.holdNext("GET", historyPath());
  toolkit::ListView& list = pane->list().list();
  // Rows measured on the way replace their estimates, so the far end moves while the list gets there.
  for (int i = 0; i < 10 && list.offset() < list.maxOffset() - 200; ++i) {
    list.setOffset(list.maxOffset() - 150);
    list.layoutNow();
  }
  ASSERT_TRUE(settle([&] { return !service.held().empty(); }));
  for (int i = 0; i < 20; ++i) {
    list.setOffset(list.maxOffset() - 10 * (i % 3));
    settle([] { return false; }, 0ms, 20ms);
  }
  EXPECT_EQ(service.requestsTo("GET", historyPath()).size(), before + 1);
  service.release();
  ASSERT_TRUE(settle([&] { return loaded() > window; }));
  settle([] { return false; }, 0ms, 100ms);
  EXPECT_EQ(service.requestsTo("GET", historyPath()).size(), before + 1) << "no second page without scrolling";
}

TEST_F(ChatHistoryPaneTest, BackAtTheNewestEndALongHistoryIsCutBack) {
  reads(ids.back(), 0);
  openPane();
  struct Case {
    size_t loaded;
    size_t after;
  };
  for (const Case c : {Case{300, 300}, Case{301, 150}}) {
    SCOPED_TRACE(c.loaded);
    std::vector<ChatMessage> window;
    for (size_t i = 500 - c.loaded; i < 500; ++i) window.push_back(message(ids[i]));
    chats_setup::settle(*state, bot, window, false);
    state->notifyListeners();
    pane->list().list().setOffset(0);
    pane->reactToScroll();
    EXPECT_EQ(loaded(), c.after);
  }
}

TEST_F(ChatHistoryPaneTest, ANewerPageBelowTheWindowKeepsTheReadersPlace) {
  active = false;
  reads(ids[99], 400);
  openPane();
  ASSERT_TRUE(state->historyState().isDetached(bot)) << "the window around the read mark lies below the live head";
  toolkit::ListView& list = pane->list().list();
  const size_t before = loaded();
  const int64_t anchor = windowIds().back();
  // To the newest end of the window: the next page is asked for.
  list.setOffset(list.minOffset());
  list.layoutNow();
  const std::optional<toolkit::RowBox> was = list.rowBox(pane->list().keyOf(anchor));
  ASSERT_TRUE(was.has_value());
  pane->reactToScroll();
  ASSERT_TRUE(settle([&] { return loaded() > before && state->api().runningRequests() == 0; }));
  settle([] { return false; }, 0ms, 100ms);
  list.layoutNow();
  const std::optional<toolkit::RowBox> now = list.rowBox(pane->list().keyOf(anchor));
  ASSERT_TRUE(now.has_value()) << "the anchor row is still on screen";
  EXPECT_LE(std::abs(now->top - was->top), 1.0) << was->top << " then " << now->top;
  saveScreenshot(window, "chat-history-newer-page");
}

// A short chat opened at its unread greeting, then one's own message and the bot's echo arrive: the
// list stays at its newest end, within its extents, with the echo on screen. Rows measured for the
// first time at the newest end once pushed the list past it, leaving the echo below the window.
TEST_F(ChatHistoryPaneTest, RowsArrivingAtTheNewestEndOfAShortChatShowAndTheListStaysWithinItsExtents) {
  const int64_t chat = quietBot();
  const int64_t greeting = addToQuiet(chat, "Xin chào! Bạn gửi gì, mình nhắc lại đúng như thế.");
  chats_setup::sawReads(*state, chat, ReadState{0, 0, 1});
  openPane(chat);
  ASSERT_EQ(pane->firstUnreadId(), greeting);
  ASSERT_NE(pane->list().divider(), nullptr) << "the divider stands above the greeting";
  toolkit::ListView& list = pane->list().list();

  struct Arrival {
    const char* name;
    bool fromBot;
    std::string text;
    int64_t unread;
    bool typingFirst = false;  // the bot's working card shows at the newest end before its message
  };
  for (const Arrival& a : {Arrival{"own message", false, "Chào bot, nhắc lại câu này giúp mình nhé!", 0},
                           Arrival{"the echo", true, "Chào bot, nhắc lại câu này giúp mình nhé!", 1, true},
                           Arrival{"a second answer", true, "Còn gì nữa không?", 2}}) {
    SCOPED_TRACE(a.name);
    if (a.typingFirst) {
      state->events().onEvent(nlohmann::json{{"type", "typing"}, {"bot_id", chat}, {"action", "typing"}}, "");
      ASSERT_TRUE(settle([&] { return pane->list().typingRow() != nullptr; }));
      list.layoutNow();
      EXPECT_TRUE(list.atStart()) << "the card shows at the newest end";
    }
    const int64_t id = addToQuiet(a.fromBot ? chat : anna.id, a.text);
    nlohmann::json frame{{"type", "message"},
                         {"message",
                          {{"id", id},
                           {"bot_id", chat},
                           {"sender", a.fromBot ? "bot" : "user"},
                           {"text", a.text},
                           {"date", clock.wallMs() / 1000}}},
                         {"unread", a.unread}};
    state->events().onEvent(frame, "");
    ASSERT_TRUE(settle([&] { return !pane->list().keyOf(id).empty(); }));
    settle([] { return false; }, 0ms, 100ms);
    list.layoutNow();
    EXPECT_GE(list.offset(), list.minOffset() - 0.5);
    EXPECT_LE(list.offset(), list.maxOffset() + 0.5) << "the content fits: the list cannot scroll";
    EXPECT_TRUE(list.atStart()) << "offset " << list.offset() << ", newest end " << list.minOffset();
    const std::optional<toolkit::RowBox> row = list.rowBox(pane->list().keyOf(id));
    ASSERT_TRUE(row.has_value());
    EXPECT_GE(row->top, 0.0);
    EXPECT_LE(row->bottom, list.viewportHeight() + 1.0) << "the new row shows";
    const std::optional<toolkit::RowBox> first = list.rowBox(pane->list().keyOf(greeting));
    ASSERT_TRUE(first.has_value());
    EXPECT_GE(first->top, 0.0) << "the greeting is still on screen";
    EXPECT_FALSE(pane->toEndButton().get_visible()) << "nothing lies beyond the newest end";
    const Glib::RefPtr<Gtk::Adjustment> adjustment = list.get_vadjustment();
    EXPECT_LE(adjustment->get_upper() - adjustment->get_page_size(), 1.0) << "nothing to scroll to";
  }
  saveScreenshot(window, "chat-history-short-chat-echo");
}

// A jump in a chat shorter than the window lays the rows out around the target, its bottom on the
// window's foot: the list then moves back within its extents, so the newer rows below the target
// are not left hidden beyond the newest end.
TEST_F(ChatHistoryPaneTest, AJumpInAShortChatLeavesTheListWithinItsExtents) {
  const int64_t chat = quietBot();
  const std::vector<int64_t> rows{addToQuiet(chat, "Xin chào! Bạn gửi gì, mình nhắc lại đúng như thế."),
                                  addToQuiet(anna.id, "Chào bot."), addToQuiet(chat, "Chào bot.")};
  chats_setup::sawReads(*state, chat, ReadState{rows.back(), 0, 0});
  openPane(chat);
  toolkit::ListView& list = pane->list().list();
  for (const int64_t target : rows) {
    SCOPED_TRACE(target);
    auto jumped = start(pane->jumpTo(target));
    ASSERT_TRUE(settle([&] { return jumped->done; }));
    settle([] { return false; }, 0ms, 50ms);
    list.layoutNow();
    EXPECT_EQ(pane->list().flashing(), target);
    EXPECT_GE(list.offset(), list.minOffset() - 0.5);
    EXPECT_LE(list.offset(), list.maxOffset() + 0.5);
    for (const int64_t id : rows) {
      const std::optional<toolkit::RowBox> box = list.rowBox(pane->list().keyOf(id));
      ASSERT_TRUE(box.has_value()) << id;
      EXPECT_GE(box->top, 0.0) << id;
      EXPECT_LE(box->bottom, list.viewportHeight() + 1.0) << id << " shows";
    }
    EXPECT_FALSE(pane->toEndButton().get_visible()) << "nothing lies beyond the newest end";
  }
  saveScreenshot(window, "chat-history-short-chat-jump");
}

// ---- Typing row ----------------------------------------------------------------------------------------

TEST_F(ChatHistoryPaneTest, AWorkingBotShowsItsCardBelowTheNewestMessageUntilItStops) {
  reads(ids.back(), 0);
  openPane();
  EXPECT_EQ(pane->list().typingRow(), nullptr);
  const int64_t started = clock.wallMs() / 1000 - 59;
  state->events().onEvent(nlohmann::json{{"type", "typing"},
                                {"bot_id", bot},
                                {"action", "typing"},
                                {"status", "Đọc tệp"},
                                {"started_at", started},
                                {"jobs", {{{"title", "Tìm kiếm"}, {"status", "trang 2"}}}}},
                 "");
  toolkit::ListView& list = pane->list().list();
  ASSERT_TRUE(settle([&] { return pane->list().typingRow() != nullptr; }));
  chat::TypingBubble* row = pane->list().typingRow();
  EXPECT_EQ(row->header(), "Đang làm việc · 59 giây");
  ASSERT_NE(row->jobList(), nullptr);
  EXPECT_NE(findByKey(*row, "typing-card"), nullptr);
  // The card is the newest item: below the newest message, and the list still shows its end.
  list.layoutNow();
  const std::optional<toolkit::RowBox> card = list.rowBox(message_list::kTypingKey);
  const std::optional<toolkit::RowBox> newest = list.rowBox(pane->list().keyOf(ids.back()));
  ASSERT_TRUE(card && newest);
  EXPECT_GE(card->top, newest->bottom - 1);
  EXPECT_TRUE(list.atStart()) << "a reader at the newest end sees the card";
  EXPECT_LE(card->bottom, list.viewportHeight() + 1);
  saveScreenshot(window, "chat-history-typing-row");
  state->events().onEvent(nlohmann::json{{"type", "typing"}, {"bot_id", bot}, {"action", "cancel"}}, "");
  ASSERT_TRUE(settle([&] { return pane->list().typingRow() == nullptr; }));
  EXPECT_FALSE(list.rowBox(message_list::kTypingKey).has_value());
}

// ---- What wakes the pane -------------------------------------------------------------------------------

nlohmann::json botTypingFrame(int64_t chat, const std::string& status) {
  return nlohmann::json{{"type", "typing"}, {"kind", "bot"}, {"bot_id", chat}, {"action", "typing"},
                        {"status", status}, {"jobs", {{{"title", "Tìm kiếm"}}}}};
}

nlohmann::json pinsFrame(int64_t chat, int64_t messageId) {
  return nlohmann::json{{"type", "pins"}, {"bot_id", chat}, {"total", 1},
                        {"pins", {{{"message_id", messageId}, {"pinned_at", 1.0}, {"preview", "tin"}}}}};
}

// The whole state is told of every change of every chat; the pane of one chat wakes only for its own.
TEST_F(ChatHistoryPaneTest, ChangesOfOtherChatsAndOtherAreasDoNotWakeThePane) {
  reads(ids.back(), 0);
  openPane();
  const int64_t other = quietBot();
  const std::vector<UnrelatedChange> changes{
      {"another bot's typing frames",
       [&] {
         for (int i = 0; i < 10; ++i) state->events().onEvent(botTypingFrame(other, "đọc " + std::to_string(i)), "");
       }},
      {"another bot's mark expiring", [&] { clock.advance(7100ms); }},
      {"another chat's pins", [&] { state->events().onEvent(pinsFrame(other, 1), ""); }},
      {"a storage load", [&] { runStep(state->storage().loadStorage())->get(); }},
  };
  expectNoWakes(*state, changes, {[&] { return pane->wakes(); }}, [&] { pump(); });
  EXPECT_TRUE(state->pins().pinBars().contains(other));
}

// A pin of this chat's message reaches its row, though it tells neither the chats nor the history.
TEST_F(ChatHistoryPaneTest, APinOfTheChatsMessageMarksItsRow) {
  reads(ids.back(), 0);
  openPane();
  auto marked = [&] {
    MessageBubble* bubble = pane->list().bubbleOf(ids.back());
    return bubble != nullptr && findByKey(*bubble, "pin-mark") != nullptr;
  };
  ASSERT_FALSE(marked());
  const int64_t wakes = pane->wakes();
  state->events().onEvent(pinsFrame(bot, ids.back()), "");
  EXPECT_TRUE(settle(marked));
  EXPECT_GT(pane->wakes(), wakes);
}

// ---- Vanishing rows ----------------------------------------------------------------------------------

TEST_F(ChatHistoryPaneTest, ADeletedRowShrinksAwayBeforeTheStateDropsIt) {
  reads(ids.back(), 0);
  const std::function<void()> offScreen = state->historyState().chatOnScreen(bot, [] { return true; });
  openPane();
  const int64_t gone = ids[ids.size() - 3];
  toolkit::ListView& list = pane->list().list();
  const std::string key = pane->list().keyOf(gone);
  ASSERT_FALSE(key.empty());
  const std::optional<toolkit::RowBox> before = list.rowBox(key);
  ASSERT_TRUE(before.has_value());
  const std::optional<toolkit::RowBox> newestBefore = list.rowBox(pane->list().keyOf(ids.back()));
  state->events().onEvent(nlohmann::json{{"type", "message_deleted"}, {"bot_id", bot}, {"id", gone}}, "");
  ASSERT_TRUE(state->historyState().isDeleted(bot, gone));
  const std::vector<int64_t> during = windowIds();
  ASSERT_EQ(std::count(during.begin(), during.end(), gone), 1) << "it stays while it vanishes";
  // 100 ms into the 250 ms shrink, the next frames draw the row smaller but not gone.
  advance(clock, 100ms);
  const double full = before->bottom - before->top;
  double height = full;
  ASSERT_TRUE(settle([&] {
    list.layoutNow();
    const std::optional<toolkit::RowBox> box = list.rowBox(key);
    height = box ? box->bottom - box->top : 0;
    return height < full;
  })) << "shrinking";
  EXPECT_GT(height, 0.0);
  saveScreenshot(window, "chat-history-vanishing");
  // Past its end and well before the state's 1 s fallback, the row reports it has gone and the
  // state drops the message.
  advance(clock, 200ms);
  ASSERT_TRUE(settle([&] {
    const std::vector<int64_t> loadedIds = windowIds();
    return std::count(loadedIds.begin(), loadedIds.end(), gone) == 0;
  }));
  list.layoutNow();
  const std::optional<toolkit::RowBox> newestAfter = list.rowBox(pane->list().keyOf(ids.back()));
  ASSERT_TRUE(newestBefore && newestAfter);
  EXPECT_LE(std::abs(newestAfter->bottom - newestBefore->bottom), 1.0) << "the newest row stays at the end";
  offScreen();
}

// ---- Context menu ------------------------------------------------------------------------------------

TEST_F(ChatHistoryPaneTest, ARightClickOnARowOpensItsMenuAndTheChoiceGoesToTheScreen) {
  reads(ids.back(), 0);
  openPane();
  ASSERT_TRUE(rightClickRow(ids[ids.size() - 2]));
  EXPECT_EQ(pane->openMenu()->keys(), (std::vector<std::string>{"bubble-reply", "bubble-copy", "bubble-report"}));
  saveScreenshot(window, "chat-history-row-menu");
  click(*pane->openMenu()->entry("bubble-reply"));
  ASSERT_TRUE(settle([&] { return !chosen.empty(); }));
  EXPECT_EQ(chosen, (std::vector<std::pair<std::string, int64_t>>{{"reply", ids[ids.size() - 2]}}));
}

// A menu that was used stays with the pane; the pane leaving its window (a closed chat) takes it along
// before the window lets go of its popovers, so nothing is released twice.
TEST_F(ChatHistoryPaneTest, ARowMenuUsedBeforeThePaneLeavesItsWindowGoesCleanly) {
  reads(ids.back(), 0);
  openPane();
  ASSERT_TRUE(rightClickRow(ids.back()));
  click(*pane->openMenu()->entry("bubble-reply"));
  ASSERT_TRUE(settle([&] { return !chosen.empty(); }));

  // GObject's criticals ("g_object_unref: assertion ...") come through handlers; GTK's own warnings are
  // structured messages that only the writer the counter installs sees.
  GtkWarnings gtkWarnings;
  int criticals = 0;
  std::vector<std::pair<const char*, guint>> handlers;
  for (const char* domain : {"GLib-GObject", "GLib"}) {
    handlers.emplace_back(domain, g_log_set_handler(
                                      domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                      [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) {
                                        ++*static_cast<int*>(count);
                                      },
                                      &criticals));
  }
  window.remove();
  pane.reset();
  for (const auto& [domain, id] : handlers) g_log_remove_handler(domain, id);
  EXPECT_EQ(criticals, 0);
  EXPECT_EQ(gtkWarnings.count(), 0u) << gtkWarnings.text();
}

// ---- Link pictures -----------------------------------------------------------------------------------

TEST_F(ChatHistoryPaneTest, APictureLinkShowsItsPictureFetchedWithoutCookiesThroughTheChatsServer) {
  const int64_t chat = chatKey();
  service.control("POST", "/_control/messages",
                  {{"chat", chat}, {"from", bot}, {"text", "ảnh đây: https://pictures.example/a.png?x=1, đẹp không?"}});
  ASSERT_TRUE(clock.runUntil([&] { return state->api().runningRequests() == 0; }));
  reads(windowIds().empty() ? 0 : windowIds().back(), 0);
  openPane();
  ASSERT_TRUE(settle([&] { return !service.requestsTo("GET", "/api/v1/linkimage").empty(); }));
  Gtk::Image* picture = nullptr;
  ASSERT_TRUE(settle([&] {
    Gtk::Widget* frame = findByKey(*pane, "link-picture-0");
    picture = frame ? dynamic_cast<Gtk::Image*>(findWidget(*frame, [](Gtk::Widget& w) {
      return dynamic_cast<Gtk::Image*>(&w) != nullptr;
    })) : nullptr;
    return picture && picture->get_pixbuf();
  }));
  const std::vector<LoggedRequest> asked = service.requestsTo("GET", "/api/v1/linkimage");
  ASSERT_EQ(asked.size(), 1u) << "one fetch per link";
  EXPECT_NE(asked[0].query.find("u=https%3A%2F%2Fpictures.example%2Fa.png%3Fx%3D1"), std::string::npos)
      << asked[0].query;
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer " + state->api().session().token);
  EXPECT_EQ(asked[0].header("Cookie"), std::nullopt);
  saveScreenshot(window, "chat-history-link-picture");
}

// ---- Jumping ---------------------------------------------------------------------------------------

TEST_F(ChatHistoryPaneTest, AJumpToAnUnloadedMessageLoadsAroundItAndFlashesIt) {
  reads(ids.back(), 0);
  openPane();
  const std::vector<int64_t> before = windowIds();
  ASSERT_EQ(std::count(before.begin(), before.end(), ids[20]), 0) << "the newest page only";
  auto jumped = start(pane->jumpTo(ids[20]));
  ASSERT_TRUE(settle([&] { return jumped->done; }));
  EXPECT_TRUE(jumped->get());
  const std::vector<int64_t> visible = pane->list().visibleMessageIds();
  EXPECT_NE(std::find(visible.begin(), visible.end(), ids[20]), visible.end());
  EXPECT_EQ(pane->list().flashing(), ids[20]);
  saveScreenshot(window, "chat-history-jumped");
}

// A jump to an unloaded message, then at once one to the newest message: the first stops after its
// load, which dropped the newest message from the window, so the second is made again and only it
// flashes, at the newest end.
TEST_F(ChatHistoryPaneTest, ANewerJumpSupersedesOneStillLoading) {
  reads(ids.back(), 0);
  openPane();
  auto first = start(pane->jumpTo(ids[20]));
  auto second = start(pane->jumpTo(ids.back()));
  ASSERT_TRUE(settle([&] { return first->done && second->done; }));
  ASSERT_TRUE(settle([&] {
    const std::vector<int64_t> loaded = windowIds();
    return pane->jumps().target() == ids.back() && std::count(loaded.begin(), loaded.end(), ids.back()) == 1 &&
           state->api().runningRequests() == 0;
  }));
  EXPECT_EQ(pane->list().flashing(), ids.back());
  const std::vector<int64_t> visible = pane->list().visibleMessageIds();
  EXPECT_NE(std::find(visible.begin(), visible.end(), ids.back()), visible.end());
  EXPECT_EQ(std::find(visible.begin(), visible.end(), ids[20]), visible.end());
}

// ---- Read marks ------------------------------------------------------------------------------------

TEST_F(ChatHistoryPaneTest, ReadMarksNameTheNewestVisibleMessageAtMostEverySixHundredMilliseconds) {
  reads(ids[489], 10);
  active = false;
  openPane();
  EXPECT_TRUE(marks().empty()) << "none while the window is inactive";
  active = true;
  covered = true;
  pane->reactToScroll();
  settle([] { return false; }, 1000ms, 200ms);
  EXPECT_TRUE(marks().empty()) << "none while another page covers the chat";
  covered = false;
  pane->reactToScroll();
  ASSERT_TRUE(settle([&] { return marks().size() == 1; }));
  const int64_t firstAt = clock.monotonicMs();
  const std::vector<int64_t> visible = pane->list().visibleMessageIds();
  EXPECT_EQ(upTo(0), *std::max_element(visible.begin(), visible.end()));
  EXPECT_EQ(upTo(0), ids.back());
  // New messages come in at the newest end right after: their mark waits for the rest of the 600 ms.
  const std::vector<int64_t> more = post(3);
  ASSERT_TRUE(settle([&] { return state->chatsState().history().at(bot).back().id == more.back(); }));
  pane->list().list().setOffset(0);
  settle([] { return false; }, 0ms, 200ms);
  EXPECT_EQ(marks().size(), 1u) << "no virtual time has passed";
  int64_t secondAt = 0;
  ASSERT_TRUE(settle([&] {
    secondAt = clock.monotonicMs();
    return marks().size() == 2;
  }, 2000ms));
  EXPECT_GE(secondAt - firstAt, 600);
  EXPECT_EQ(upTo(1), more.back());
  settle([] { return false; }, 3000ms, 300ms);
  EXPECT_EQ(marks().size(), 2u) << "everything on screen is marked; nothing more goes";
}

// ---- Introduction ---------------------------------------------------------------------------------

// An empty chat with a bot the double describes: the card shows what the profile says, four commands
// until the reader asks for the rest, and hands the start, a command and the picture to the screen.
// The first message takes the card away for the list.
TEST_F(ChatHistoryPaneTest, AnEmptyBotChatIntroducesTheBotFromItsProfile) {
  nlohmann::json commands = nlohmann::json::array();
  for (const char* word : {"help", "plan", "jobs", "usage", "lang", "reset"}) {
    commands.push_back({{"command", word}, {"description", std::string("Lệnh ") + word}});
  }
  const int64_t guide = describedBot("guide_bot", "Trả lời câu hỏi về chuyến đi và lên kế hoạch.", commands);
  const BotInfo* profile = state->chatsState().bots().find(guide);
  ASSERT_NE(profile, nullptr);
  ASSERT_EQ(profile->commands.size(), 6u);

  std::vector<std::string> asked;
  bool sending = false;
  intro = chat::BotIntroCard::Actions{.start = [&] { asked.push_back("start"); },
                                      .command = [&](const std::string& text) { asked.push_back(text); },
                                      .avatar = [&] { asked.push_back("avatar"); }};
  sendingNow = [&] { return sending; };
  openPane(guide);
  auto* card = dynamic_cast<chat::BotIntroCard*>(pane->intro());
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->get_mapped());
  EXPECT_EQ(pane->list().get_opacity(), 0.0) << "the empty list's edge text stays out of sight";
  EXPECT_EQ(findByKey(*card, "bot-intro-" + std::to_string(guide)), card);
  auto* name = dynamic_cast<Gtk::Label*>(findByKey(*card, "bot-intro-name"));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->get_text(), "Hướng dẫn viên");
  auto* about = dynamic_cast<Gtk::Label*>(findByKey(*card, "bot-intro-description"));
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->get_text(), "Trả lời câu hỏi về chuyến đi và lên kế hoạch.");
  EXPECT_FALSE(card->descriptionCut());
  EXPECT_EQ(card->shownCommands(), (std::vector<std::string>{"/help", "/plan", "/jobs", "/usage"}));
  auto* more = dynamic_cast<Gtk::Button*>(findByKey(*card, "bot-intro-more-commands"));
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(chat::textButtonLabel(*more), "+2 lệnh khác");
  EXPECT_EQ(card->startButton().get_accessible()->get_name(), "Bắt đầu trò chuyện với Hướng dẫn viên");
  advance(clock, 200ms);
  settle([&] { return card->get_opacity() == 1.0; }, 0ms, 500ms);  // the next frame shows the end of the fade
  EXPECT_EQ(card->get_opacity(), 1.0);
  saveScreenshot(window, "chat-history-bot-intro");

  click(*more);
  settle([] { return false; }, 0ms, 50ms);
  EXPECT_EQ(card->shownCommands().size(), 6u);
  EXPECT_FALSE(more->get_visible());
  click(*dynamic_cast<Gtk::Button*>(findByKey(*card, "bot-intro-command-reset")));
  click(*dynamic_cast<Gtk::Button*>(findByKey(*card, "bot-intro-avatar")));
  click(card->startButton());
  EXPECT_EQ(asked, (std::vector<std::string>{"/reset ", "avatar", "start"}));
  // While the start goes out the button waits.
  sending = true;
  state->notifyListeners();
  pump();
  EXPECT_EQ(pane->intro(), card) << "the same card, only waiting";
  EXPECT_FALSE(card->startButton().get_sensitive());
  saveScreenshot(window, "chat-history-bot-intro-sending");

  service.control("POST", "/_control/messages", {{"chat", chatKeyOf(guide)}, {"from", guide}, {"text", "Xin chào!"}});
  ASSERT_TRUE(settle([&] { return pane->intro() == nullptr; }));
  EXPECT_EQ(pane->list().get_opacity(), 1.0);
}

TEST_F(ChatHistoryPaneTest, ALongDescriptionIsCutAfterSixLinesUntilTheReaderAsks) {
  std::string about;
  for (int i = 1; i <= 12; ++i) about += "Dòng giới thiệu thứ " + std::to_string(i) + " kể về những gì bot làm được cho bạn. ";
  const int64_t guide = describedBot("long_bot", about, nlohmann::json::array());
  openPane(guide);
  auto* card = dynamic_cast<chat::BotIntroCard*>(pane->intro());
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->descriptionCut());
  EXPECT_EQ(findByKey(*card, "bot-intro-more-commands"), nullptr) << "no commands, no list";
  auto* text = dynamic_cast<Gtk::Label*>(findByKey(*card, "bot-intro-description"));
  ASSERT_NE(text, nullptr);
  const int cut = text->get_allocated_height();
  advance(clock, 200ms);
  settle([&] { return card->get_opacity() == 1.0; }, 0ms, 500ms);
  saveScreenshot(window, "chat-history-bot-intro-long");
  click(*findByKey(*card, "bot-intro-more"));
  settle([] { return false; }, 0ms, 100ms);
  EXPECT_FALSE(card->descriptionCut());
  EXPECT_GT(text->get_allocated_height(), cut) << "the whole text shows";
}

TEST_F(ChatHistoryPaneTest, AnEmptyPersonChatInvitesAFirstHello) {
  const int64_t lan = service.createAccount("lan", "Lan Phạm").id;
  state->people().personSeen(BotInfo::fromPerson({{"id", lan}, {"username", "lan"}, {"name", "Lan Phạm"}, {"kind", "person"}}));
  openPane(lan);
  ASSERT_NE(pane->intro(), nullptr);
  auto* line = dynamic_cast<Gtk::Label*>(pane->intro());
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->get_name(), "person-empty");
  EXPECT_EQ(line->get_text(), "Chưa có tin nhắn nào với Lan Phạm. Gửi lời chào nhé!");
  EXPECT_EQ(dynamic_cast<chat::BotIntroCard*>(pane->intro()), nullptr);
  advance(clock, 200ms);
  settle([&] { return pane->intro()->get_opacity() == 1.0; }, 0ms, 500ms);
  saveScreenshot(window, "chat-history-person-intro");
}

TEST_F(ChatHistoryPaneTest, AChatWithMessagesOrWithoutAProfileHasNoIntroduction) {
  reads(ids.back(), 0);
  openPane();
  EXPECT_EQ(pane->intro(), nullptr);
  EXPECT_EQ(pane->list().get_opacity(), 1.0);
}

}  // namespace
}  // namespace plimo::testing
