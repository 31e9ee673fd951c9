// What the message list of an assembled chat screen does in a real window over a real state signed
// in to the service double: a chat that goes away says why, a history cleared elsewhere ends
// selection mode, writing takes the unread divider away, place keeping waits for the opening, the
// to-end button counts and tells a failed reload, a person who must update is hinted at, a command
// says what it sends, message text can be selected, an idle composer's caret rests, and leaving
// closes a transcript correction.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/controls/paced_loop.h"
#include "app/records/chat_id.h"
#include "app/screens/chat/chat_screen.h"
#include "app/screens/chat/rows/choice_panel.h"
#include "app/screens/chat/bot/job_detail.h"
#include "app/screens/chat/rows/message_bubble.h"
#include "app/screens/chat/composer/composer_cursor.h"
#include "app/screens/chat/rows/message_context_menu.h"
#include "app/screens/chat/rows/rich_text_view.h"
#include "app/state/chats/chats_state.h"
#include "app/state/events/live_events.h"
#include "app/state/groups/groups_state.h"
#include "app/state/history/history_state.h"
#include "app/state/people/people_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "app/state/voice/voice_state.h"
#include "app/voice/playable.h"
#include "tests/app/screens/chat/chat_page_fixture.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

class ChatListWiringTest : public ChatPageTest {
 protected:
  chat::ChatHistoryPane& pane() { return *screen->history(); }
  // Anna has read the bot chat up to `readId` with `unread` messages after it.
  void reads(int64_t readId, int64_t unread) { chats_setup::sawReads(*state, bot, ReadState{readId, 0, unread}); }
  std::string historyPath() const { return "/api/v1/chats/" + std::to_string(bot) + "/messages"; }

  // Beside the chat list: the screen stands in a page of its own, which goes when the chat does (as
  // the home layout closes its pane).
  chat::ChatScreen& openBeside(int64_t chat) {
    auto owned = std::make_unique<chat::ChatScreen>(
        *state, chat, chat::ChatScreen::Options{.embedded = true, .onGone = [this] {
          screen = nullptr;
          navigator.pop();
        }});
    screen = owned.get();
    navigator.push(std::make_unique<toolkit::PageRoute>(std::move(owned)), false);
    settle([&] { return screen->history() != nullptr && !screen->history()->opening(); });
    return *screen;
  }
  int64_t group() {
    const DevService::Account minh = service.createAccount("minh" + std::to_string(++groups), "Minh");
    return run(state->groups().createGroup("Nhóm đi chơi", std::nullopt, {minh.id}))->get().id;
  }
  int groups = 0;
  // Lan, who wrote Anna first; her chat id.
  int64_t lan() {
    if (_lan.id == 0) {
      _lan = service.createAccount("lan", "Lan Phạm");
      writeAsLan("chào Anna");
      runStep(state->refresher().refreshChats());
    }
    return _lan.id;
  }
  void writeAsLan(const std::string& text) {
    Answer answer = service.call("POST", "/api/v1/people/" + std::to_string(anna.id) + "/messages",
                                 {{"text", text}}, {{"Authorization", "Bearer " + _lan.token}});
    ASSERT_EQ(answer.status, 200u) << answer.body;
  }
  // The state learns whether Lan's app must be updated before she can read.
  void lanNeedsUpdate(bool needs) {
    state->people().personSeen(BotInfo::fromPerson({{"id", _lan.id}, {"username", "lan"}, {"name", "Lan Phạm"},
                                            {"kind", "person"}, {"needs_update", needs}}));
  }
  DevService::Account _lan;
};

TEST_F(ChatListWiringTest, AChatThatGoesAwayBesideTheListSaysWhyAfterItsPaneClosed) {
  struct Case {
    const char* reason;
    const char* notice;
  };
  const std::vector<Case> cases = {
      {"removed", "Anh/chị đã bị mời ra khỏi nhóm"},
      {"deleted", "Nhóm đã bị xoá"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const int64_t g = group();
    openBeside(g);
    ASSERT_EQ(navigator.depth(), 2u);
    service.pushFrame({{"type", "group_removed"}, {"bot_id", g}, {"reason", c.reason}}, anna.id);
    ASSERT_TRUE(settle([&] { return navigator.depth() == 1; }, 500ms)) << "the pane stays";
    EXPECT_TRUE(settle([&] { return notice() == c.notice; })) << notice();
    finishMotion();
  }
}

TEST_F(ChatListWiringTest, AHistoryClearedElsewhereEndsSelectionModeAndSingleDeletionsDoNot) {
  const std::vector<int64_t> ids = post(4);
  open(bot);
  selection::MessageSelection& selection = screen->chatSelection().selection();
  screen->chatSelection().enterSelection({ids[3]}, ids[3], 0);
  ASSERT_TRUE(selection.active());

  // Another message deleted elsewhere: what is selected stays selected.
  state->events().onEvent(Json{{"type", "message_deleted"}, {"bot_id", bot}, {"id", ids[0]}}, "");
  settle([] { return false; }, 0ms, 100ms);
  EXPECT_TRUE(selection.active());
  EXPECT_TRUE(selection.ids().contains(ids[3]));

  // Cleared up to an older message on another device: the selected one stays in the chat, but the
  // mode ends.
  state->events().onEvent(Json{{"type", "chat_cleared"}, {"bot_id", bot}, {"upto", ids[2]}}, "");
  EXPECT_TRUE(settle([&] { return !selection.active(); }));
}

TEST_F(ChatListWiringTest, WritingTakesTheUnreadDividerAway) {
  const std::vector<int64_t> ids = post(30);
  reads(ids[19], 10);
  open(bot);
  ASSERT_TRUE(settle([&] { return pane().list().divider() != nullptr; })) << "the divider stands above m20";
  typeText(screen->composer().field().textView(), "đã đọc");
  beginStep(screen->composer().send());
  EXPECT_TRUE(settle([&] { return pane().list().divider() == nullptr; }));
  EXPECT_EQ(pane().openReadId(), std::nullopt);
  EXPECT_FALSE(pane().unreadPill().get_visible());
}

// Opened at a requested message, the chat still marks where its unread messages begin; the pill,
// which leads to the first unread message the opening did not look for, stays away.
TEST_F(ChatListWiringTest, AChatOpenedAtARequestedMessageShowsTheUnreadDividerButNoPill) {
  const std::vector<int64_t> ids = post(12);
  reads(ids[5], 6);
  state->sections().requestOpen(bot, ids[2]);
  open(bot);
  ASSERT_EQ(pane().jumps().target(), ids[2]);
  EXPECT_EQ(pane().firstUnreadId(), std::nullopt);
  ASSERT_TRUE(settle([&] { return pane().list().divider() != nullptr; })) << "no divider";
  const std::optional<size_t> row = pane().list().dividerRow();
  ASSERT_TRUE(row.has_value());
  const message_list::MessageRow& above = pane().list().rows()[*row];
  EXPECT_EQ(pane().list().history()[above.group.begin].id, ids[6]) << "the divider stands above the first unread";
  EXPECT_FALSE(pane().unreadPill().get_visible());
}

// The wait for a choice's percentages counts from the first time this run showed it: leaving the
// chat and coming back does not start it again.
TEST_F(ChatListWiringTest, AChoiceShownAgainAfterTheChatReopenedWaitsOnlyFromItsFirstShowing) {
  const Json choice = {{"v", 1},
                       {"options", {{{"data", "clpick:1:0"}, {"label", "Có"}}, {{"data", "clpick:1:1"}, {"label", "Không"}}}},
                       {"state", "pending"}};
  // Dated ahead of the clock, so only the first showing bounds the wait.
  const int64_t date = clock.wallMs() / 1000 + 3600;
  const int64_t id = service
                         .control("POST", "/_control/messages",
                                  {{"chat", chatKey()}, {"from", bot}, {"text", "Đi không?"},
                                   {"extra",
                                    {{"choice", choice},
                                     {"date", date},
                                     {"buttons", {{{{"text", "Có"}, {"callback_data", "clpick:1:0"}}},
                                                  {{{"text", "Không"}, {"callback_data", "clpick:1:1"}}}}}}}})["id"]
                         .get<int64_t>();
  auto pending = [&] {
    chat::MessageBubble* bubble = screen != nullptr ? pane().list().bubbleOf(id) : nullptr;
    return bubble != nullptr && bubble->choicePanel() != nullptr && bubble->choicePanel()->pending();
  };
  open(bot);
  ASSERT_TRUE(pending()) << "the percentages are awaited";
  clock.advance(20000ms);
  closeChat();
  open(bot);
  ASSERT_TRUE(pending());
  // 35 s after the first showing the wait is over; counted from the second it would last 20 s more.
  EXPECT_TRUE(settle([&] { return !pending(); }, 16000ms)) << "the wait started again";
}

// A job tapped in the working bot's card opens its detail beside the card's right edge, at the
// height where the pointer came down, not beside the pointer.
TEST_F(ChatListWiringTest, AJobTappedInTheWorkingCardOpensItsDetailBesideTheCardWhereItWasPressed) {
  post(3);
  open(bot);
  state->events().onEvent(Json{{"type", "typing"},
                      {"bot_id", bot},
                      {"action", "typing"},
                      {"status", "Đọc tệp"},
                      {"started_at", clock.wallMs() / 1000 - 5},
                      {"jobs", {{{"id", "j1"}, {"title", "Tìm kiếm"}, {"status", "trang 2"}}}}},
                 "");
  ASSERT_TRUE(settle([&] { return key("job-hit-0") != nullptr && key("job-hit-0")->get_mapped(); }));
  Gtk::Widget& hit = *key("job-hit-0");
  Gtk::Widget& card = *key("typing-card");
  int px = 0, py = 0, right = 0, top = 0;
  hit.translate_coordinates(window, 10, hit.get_allocated_height() / 2, px, py);
  card.translate_coordinates(window, card.get_allocated_width(), 0, right, top);
  ASSERT_GT(right - px, 40) << "the press is well left of the card's edge";
  clickAt(window, px, py);
  Gtk::Widget* detail = nullptr;
  ASSERT_TRUE(settle([&] {
    detail = key("job-detail-pop");
    return detail != nullptr && detail->get_mapped();
  })) << "no detail";
  int natural = 0, minimum = 0;
  detail->get_preferred_height_for_width(detail->get_allocated_width(), minimum, natural);
  const Gdk::Rectangle wanted =
      chat::jobDetailPlace(right, py, host.get_allocated_width(), host.get_allocated_height(), natural);
  int x = 0, y = 0;
  detail->translate_coordinates(window, 0, 0, x, y);
  EXPECT_EQ(x, wanted.get_x()) << "not beside the card's right edge";
  EXPECT_NEAR(y, wanted.get_y(), 2);
  pressKey(window, GDK_KEY_Escape);
  settle([&] { return key("job-detail-pop") == nullptr; });
}

// Clearing the history of a chat that only shows the bot's introduction plays the introduction
// again: a new card fades in over the old one, which fades out beneath it and goes.
TEST_F(ChatListWiringTest, ClearingAnEmptyChatCrossFadesItsIntroductionAgain) {
  chatKey();
  state->chatsState().bots().set(BotInfo{.id = bot, .username = "helper", .storedName = "Helper"});
  open(bot);
  const std::string card = "bot-intro-" + std::to_string(bot);
  ASSERT_TRUE(settle([&] { return findAllByKey(pane(), card).size() == 1; }));
  Gtk::Widget* first = findByKey(pane(), card);
  advance(clock, 200ms);
  ASSERT_TRUE(settle([&] { return first->get_opacity() == 1.0; }, 0ms, 2000ms)) << "the first showing fades in";
  bool firstGone = false;
  first->add_destroy_notify_callback(&firstGone, [](void* data) -> void* {
    *static_cast<bool*>(data) = true;
    return nullptr;
  });

  state->events().onEvent(Json{{"type", "chat_cleared"}, {"bot_id", bot}, {"upto", 1}}, "");
  ASSERT_TRUE(settle([&] { return findAllByKey(pane(), card).size() == 2; }, 0ms, 2000ms)) << "no new card";
  Gtk::Widget* incoming = pane().intro();
  ASSERT_NE(incoming, first);
  EXPECT_LT(incoming->get_opacity(), 1.0);
  EXPECT_FALSE(first->get_sensitive()) << "the card that goes still takes input";
  advance(clock, 120ms);
  ASSERT_TRUE(settle([&] { return first->get_opacity() < 1.0 && incoming->get_opacity() > 0.0; }, 0ms, 2000ms));
  EXPECT_FALSE(firstGone) << "the old card stays beneath while it fades";
  advance(clock, 140ms);
  EXPECT_TRUE(settle([&] { return firstGone && incoming->get_opacity() == 1.0; }, 0ms, 2000ms));
  EXPECT_EQ(findAllByKey(pane(), card).size(), 1u);
  if (!firstGone) first->remove_destroy_notify_callback(&firstGone);
}

TEST_F(ChatListWiringTest, WhileTheChatOpensRowsThatShrinkAwayTakeNoRecallAnchor) {
  const std::vector<int64_t> ids = post(300);
  // The read mark lies far below the first page: the opening loads the window around it.
  reads(ids[20], 279);
  const int64_t first = service.holdNext("GET", historyPath());
  auto owned = std::make_unique<chat::ChatScreen>(*state, bot, chat::ChatScreen::Options{});
  screen = owned.get();
  navigator.push(std::make_unique<toolkit::PageRoute>(std::move(owned)), false);
  ASSERT_TRUE(settle([&] { return service.held().size() == 1; }));
  // The window around the read mark is held in its turn (the answer reaches the app only once the
  // loop runs again).
  service.holdNext("GET", historyPath());
  service.release(first);
  ASSERT_TRUE(settle([&] { return service.held().size() == 1 && state->chatsState().history().contains(bot); }));
  ASSERT_TRUE(pane().opening());
  // The reader scrolls up while the opening waits, and a row on screen is deleted.
  toolkit::ListView& list = pane().list().list();
  ASSERT_TRUE(settle([&] {
    list.layoutNow();
    list.setOffset(std::min(200.0, list.maxOffset()));
    return !list.atStart() && !pane().list().visibleMessageIds().empty();
  }));
  const int64_t shown = pane().list().visibleMessageIds().front();
  state->historyState().startVanishing(bot, shown);
  state->notifyListeners();
  settle([] { return false; }, 0ms, 50ms);
  EXPECT_EQ(pane().list().keeper().recallAnchor(), std::nullopt);
  service.clearRules();
  EXPECT_TRUE(settle([&] {
    service.release();
    return !pane().opening();
  }, 2000ms));
}

TEST_F(ChatListWiringTest, TheToEndButtonCountsTheUnreadMessagesAndAFailedReloadSaysSoAndKeepsTheList) {
  const std::vector<int64_t> ids = post(500);
  reads(ids[99], 400);
  open(bot);
  ASSERT_TRUE(state->historyState().isDetached(bot)) << "the window around the read mark lies below the live head";
  ASSERT_TRUE(pane().toEndButton().get_visible());
  const int64_t unread = state->chatsState().unreadCounts().at(bot);
  ASSERT_GT(unread, 99);
  EXPECT_TRUE(pane().toEndBadge().get_visible());
  EXPECT_EQ(pane().toEndBadge().text(), "99+");

  const std::vector<int64_t> before = windowIds();
  service.failNext("GET", historyPath(), 503);
  pane().toEndButton().clicked();
  EXPECT_TRUE(settle([&] { return notice() != "<none>"; })) << "the failure is not told";
  EXPECT_EQ(notice(), "Máy chủ báo lỗi 503.") << "the server's own words";
  EXPECT_EQ(windowIds(), before) << "the window stays as it was";
  EXPECT_TRUE(state->historyState().isDetached(bot));
}

// Below the live head the to-end button stays at the newest end of the loaded messages: the newest
// row rises clear of it, so its time is not covered.
TEST_F(ChatListWiringTest, AtTheNewestLoadedRowTheToEndButtonLeavesItClear) {
  const std::vector<int64_t> ids = post(500);
  reads(ids[99], 400);
  open(bot);
  ASSERT_TRUE(state->historyState().isDetached(bot));
  ASSERT_TRUE(settle([&] { return state->api().runningRequests() == 0; }));
  // At the newest end of the window the next page is asked for; while it comes the list stays there.
  service.holdNext("GET", historyPath());
  toolkit::ListView& list = pane().list().list();
  list.setOffset(list.minOffset());
  const int64_t newest = windowIds().back();
  ASSERT_TRUE(settle([&] { return service.held().size() == 1; })) << "no newer page asked for";
  auto rowBottom = [&]() -> std::optional<double> {
    list.layoutNow();
    const std::optional<toolkit::RowBox> box = list.rowBox(pane().list().keyOf(newest));
    return box ? std::optional<double>(box->bottom) : std::nullopt;
  };
  ASSERT_TRUE(settle([&] { return list.atStart() && rowBottom().has_value() && pane().toEndButton().get_mapped(); }));
  int buttonTop = 0, x = 0;
  pane().toEndButton().translate_coordinates(list, 0, 0, x, buttonTop);
  EXPECT_LE(*rowBottom(), buttonTop) << "the button covers the newest row";
  saveScreenshot(window, "chat-list-to-end-clear");
  service.release();
}

TEST_F(ChatListWiringTest, AChatReadToTheEndShowsNoCountOnTheToEndButton) {
  // The user's own messages: nothing is unread.
  post(200, anna.id);
  open(bot);
  toolkit::ListView& list = pane().list().list();
  list.setOffset(std::min(600.0, list.maxOffset()));
  ASSERT_TRUE(settle([&] { return pane().toEndButton().get_visible(); })) << "away from the newest end";
  EXPECT_FALSE(pane().toEndBadge().get_visible());
}

TEST_F(ChatListWiringTest, APersonWhoMustUpdateIsHintedAtBelowTheUsersLastOwnMessage) {
  const int64_t chat = lan();
  open(chat);
  const int64_t mine = service
                           .call("POST", "/api/v1/people/" + std::to_string(chat) + "/messages", {{"text", "chào Lan"}},
                                 {{"Authorization", "Bearer " + anna.token}})
                           .json()["message"]["id"]
                           .get<int64_t>();
  ASSERT_TRUE(settle([&] { return pane().list().bubbleOf(mine) != nullptr; }));
  EXPECT_EQ(pane().list().updateHint(), nullptr);
  lanNeedsUpdate(true);
  ASSERT_TRUE(settle([&] { return pane().list().updateHint() != nullptr; }));
  // Her newer message comes below: the hint stays under the user's own row.
  writeAsLan("mình chưa đọc được");
  ASSERT_TRUE(settle([&] { return state->chatsState().history().at(chat).back().text == "mình chưa đọc được"; }));
  settle([] { return false; }, 0ms, 100ms);
  Gtk::Label* hint = pane().list().updateHint();
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->get_text(), "Bạn ấy cần cập nhật PLIMO Chat để đọc");
  EXPECT_TRUE(shown(hint));
  EXPECT_TRUE(pane().list().bubbleOf(mine)->is_ancestor(*hint->get_parent())) << "not under the own row";
  saveScreenshot(window, "chat-list-needs-update");
  lanNeedsUpdate(false);
  EXPECT_TRUE(settle([&] { return pane().list().updateHint() == nullptr; }));
}

TEST_F(ChatListWiringTest, ACommandInARowSaysWhatATapSends) {
  const int64_t id =
      service.control("POST", "/_control/messages", {{"chat", chatKey()}, {"from", bot}, {"text", "gõ /start nhé"}})["id"]
          .get<int64_t>();
  // The bot lists the command.
  state->chatsState().bots().set(BotInfo{.id = bot, .username = "helper", .storedName = "Helper",
                            .commands = {BotCommandInfo{.command = "start", .description = "Bắt đầu"}}});
  open(bot);
  ASSERT_TRUE(settle([&] { return pane().list().bubbleOf(id) != nullptr; }));
  chat::RichTextView* text = pane().list().bubbleOf(id)->text();
  ASSERT_NE(text, nullptr);
  const std::string shown = text->paragraphs().at(0)->get_text();
  const int at = static_cast<int>(shown.find("/start"));
  ASSERT_GE(at, 0) << shown;
  EXPECT_EQ(text->tooltipAt(0, at + 1), "Gửi /start");
  EXPECT_EQ(text->tooltipAt(0, 0), std::nullopt) << "plain words say nothing";
}

TEST_F(ChatListWiringTest, MessageTextIsSelectableOutsideSelectionModeAndARightClickOnItOpensTheRowsMenu) {
  const std::vector<int64_t> ids = post(3);
  open(bot);
  ASSERT_TRUE(settle([&] { return pane().list().bubbleOf(ids[2]) != nullptr; }));
  auto text = [&] { return pane().list().bubbleOf(ids[2])->text(); };
  ASSERT_NE(text(), nullptr);
  Gtk::Label& label = *text()->paragraphs().at(0);
  EXPECT_TRUE(label.get_selectable());

  // The label's own menu would hide the row's: a right click on the words opens the row's menu.
  int x = 0;
  int y = 0;
  ASSERT_TRUE(label.translate_coordinates(window, 4, label.get_allocated_height() / 2, x, y));
  clickAt(window, x, y, 3);
  ASSERT_TRUE(settle([&] { return pane().openMenu() != nullptr && pane().openMenu()->isOpen(); }, 0ms, 3000ms))
      << "the row's menu did not open";
  EXPECT_NE(pane().openMenu()->entry("bubble-copy"), nullptr);
  pane().openMenu()->popdown();
  finishMotion();

  // Selecting whole messages: the words cannot be selected, and can again once it ends.
  screen->chatSelection().enterSelection({ids[1]}, ids[1], 0);
  ASSERT_TRUE(settle([&] { return text() != nullptr && !text()->paragraphs().at(0)->get_selectable(); }));
  screen->chatSelection().selection().exit();
  EXPECT_TRUE(settle([&] { return text() != nullptr && text()->paragraphs().at(0)->get_selectable(); }));
}

TEST_F(ChatListWiringTest, AFocusedIdleComposerStopsBlinkingWithItsCaretShownUntilSomethingHappens) {
  open(bot);
  const chat::ComposerCursor& cursor = screen->composer().cursor();
  Gtk::TextView& field = screen->composer().field().textView();
  Glib::RefPtr<Gtk::Settings> settings = Gtk::Settings::get_default();
  ASSERT_TRUE(settings->property_gtk_cursor_blink().get_value());
  // A click through the X server: the window takes the keyboard, the field the focus.
  click(field);
  ASSERT_TRUE(settle([&] { return field.has_focus(); }, 0ms, 3000ms));
  const int64_t focused = clock.monotonicMs();
  ASSERT_TRUE(settle([&] { return cursor.resting(); }, 5300ms));
  EXPECT_GE(clock.monotonicMs() - focused, 5000) << "rests before 5 s";
  EXPECT_FALSE(settings->property_gtk_cursor_blink().get_value()) << "the caret still blinks";
  EXPECT_TRUE(field.get_cursor_visible());

  // A typed letter wakes it; 5 s later it rests again.
  typeText(field, "a");
  EXPECT_FALSE(cursor.resting());
  EXPECT_TRUE(settings->property_gtk_cursor_blink().get_value());
  ASSERT_TRUE(settle([&] { return cursor.resting(); }, 5300ms));

  // With a range selected the caret is left alone.
  Glib::RefPtr<Gtk::TextBuffer> buffer = field.get_buffer();
  buffer->select_range(buffer->begin(), buffer->end());
  EXPECT_FALSE(cursor.resting());
  settle([] { return false; }, 6000ms, 1000ms);
  EXPECT_FALSE(cursor.resting());
  EXPECT_TRUE(settings->property_gtk_cursor_blink().get_value());
}

TEST_F(ChatListWiringTest, LeavingTheChatClosesItsOpenTranscriptCorrection) {
  open(bot);
  const std::string editing = voice::Playable::keyOf(bot, 7);
  state->playback().transcriptEditing().set(editing);
  state->playback().transcriptDrafts() = {{editing, "đang sửa"}};
  closeChat();
  EXPECT_FALSE(state->playback().transcriptEditing().value().has_value());
  EXPECT_FALSE(state->playback().transcriptDrafts().contains(editing));
}

// ---- Touch --------------------------------------------------------------------------------------------

// A touch that goes down on the window of `inside` (a widget of the screen with a window of its own)
// at (x, y), moves `dx` sideways in `steps` over `ms`, and lifts, as the display delivers it.
void touchSwipe(Gtk::Widget& inside, int x, int y, int dx, int steps, int ms) {
  GdkWindow* window = gtk_widget_get_window(inside.gobj());
  GdkDevice* device = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  static guint32 clockMs = 1000;
  int ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  auto send = [&](GdkEventType type, int at) {
    GdkEvent* event = gdk_event_new(type);
    event->touch.window = GDK_WINDOW(g_object_ref(window));
    event->touch.sequence = reinterpret_cast<GdkEventSequence*>(GINT_TO_POINTER(7));
    event->touch.time = clockMs;
    event->touch.x = at;
    event->touch.y = y;
    event->touch.x_root = ox + at;
    event->touch.y_root = oy + y;
    event->touch.emulating_pointer = FALSE;
    gdk_event_set_device(event, device);
    gdk_event_set_source_device(event, device);
    gtk_main_do_event(event);
    gdk_event_free(event);
  };
  send(GDK_TOUCH_BEGIN, x);
  for (int i = 1; i <= steps; ++i) {
    clockMs += static_cast<guint32>(ms / steps);
    send(GDK_TOUCH_UPDATE, x + dx * i / steps);
  }
  send(GDK_TOUCH_END, x + dx);
  clockMs += 1000;
}

// A swipe to the right by touch leaves selection mode or cancels an edit: far enough, or short and
// fast; to the left, slowly and short, or with the mouse, it does nothing.
TEST_F(ChatListWiringTest, ATouchSwipeToTheRightLeavesSelectionModeOrCancelsAnEdit) {
  const std::vector<int64_t> ids = post(3);
  post(1, anna.id);  // the user's own message, to edit
  open(bot);
  ASSERT_TRUE(settle([&] { return pane().list().bubbleOf(ids[1]) != nullptr; }));
  // Inside a row: the rows carry windows of their own, where the touches land.
  auto target = [&]() -> Gtk::Widget& {
    Gtk::Widget* button = findByKey(*pane().list().bubbleOf(ids[1]), "bubble-reply-hover");
    return *button->get_parent()->get_parent();
  };
  const int width = window.get_allocated_width();
  struct Case {
    const char* name;
    bool editing;
    int dx;
    int ms;
    bool ends;
  };
  const std::vector<Case> cases = {
      {"far to the right, slowly", false, width * 6 / 10, 2000, true},
      {"short and fast to the right", false, 120, 40, true},
      {"short and slow to the right", false, 120, 2000, false},
      {"fast to the left", false, -300, 60, false},
      {"editing, short and fast to the right", true, 120, 40, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    selection::MessageSelection& selection = screen->chatSelection().selection();
    if (c.editing) {
      screen->composer().startEdit(state->chatsState().history().at(bot).back());
      ASSERT_TRUE(screen->composer().editing());
    } else {
      screen->chatSelection().enterSelection({ids[0]}, ids[0], 0);
      ASSERT_TRUE(selection.active());
    }
    settle([] { return false; }, 0ms, 100ms);
    Gtk::Widget& inside = target();
    touchSwipe(inside, 20, inside.get_allocated_height() / 2, c.dx, 10, c.ms);
    settle([] { return false; }, 0ms, 100ms);
    const bool still = c.editing ? screen->composer().editing() : selection.active();
    EXPECT_EQ(!still, c.ends);
    if (selection.active()) selection.exit();
    if (screen->composer().editing()) screen->composer().cancelEdit();
  }

  // A mouse drag far to the right is no swipe.
  screen->chatSelection().enterSelection({ids[0]}, ids[0], 0);
  settle([] { return false; }, 0ms, 100ms);
  int x = 0, y = 0;
  target().translate_coordinates(window, 20, target().get_allocated_height() / 2, x, y);
  mouseDrag(window, x, y, std::min(width - 5, x + width * 6 / 10), y);
  settle([] { return false; }, 0ms, 100ms);
  EXPECT_TRUE(screen->chatSelection().selection().active());
}

// ---- Motion ------------------------------------------------------------------------------------------

// With the shared beat the application runs the views' motion on; the clock is moved by hand, one
// frame at a time, so every step of a motion is seen.
class ChatListMotionTest : public ChatListWiringTest {
 protected:
  void TearDown() override {
    Gtk::Settings::get_default()->property_gtk_enable_animations() = true;
    ChatListWiringTest::TearDown();
  }
  // Scrolls well up from the newest end and waits for the button.
  void awayFromTheEnd() {
    toolkit::ListView& list = pane().list().list();
    list.setOffset(std::min(list.minOffset() + 1000, list.maxOffset()));
    ASSERT_TRUE(settle([&] { return pane().toEndButton().get_visible(); })) << "still at the newest end";
  }
  // Moves the clock a frame at a time until `done` holds, at most `limit`; the time it took.
  std::optional<std::chrono::milliseconds> framesUntil(const std::function<bool()>& done,
                                                       std::chrono::milliseconds limit) {
    for (std::chrono::milliseconds took{0}; took <= limit; took += 10ms) {
      if (done()) return took;
      advance(clock, 10ms);
    }
    return std::nullopt;
  }
  PacedBeat beat{clock};
};

TEST_F(ChatListMotionTest, TheListGlidesToTheNewestEndFromTheButtonAndAfterASend) {
  post(120);
  open(bot);
  toolkit::ListView& list = pane().list().list();
  struct Case {
    const char* name;
    std::chrono::milliseconds glide;
    std::function<void()> go;
  };
  const std::vector<Case> cases = {
      {"the to-end button", 250ms, [&] { click(pane().toEndButton()); }},
      {"a send", 200ms,
       [&] {
         typeText(screen->composer().field().textView(), "xong");
         beginStep(screen->composer().send());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    awayFromTheEnd();
    const double from = list.offset();
    c.go();
    ASSERT_TRUE(settle([&] { return pane().gliding() || list.atStart(); }, 0ms)) << "nothing moves";
    EXPECT_TRUE(pane().gliding()) << "the list jumped";
    bool between = false;
    const std::optional<std::chrono::milliseconds> took = framesUntil([&] {
      between = between || (list.offset() < from - 1 && !list.atStart());
      return list.atStart() && !pane().gliding();
    }, 2 * c.glide);
    ASSERT_TRUE(took.has_value()) << "the glide never ends";
    EXPECT_TRUE(between) << "no step between the ends";
    // It ends on the first beat at or after its length.
    EXPECT_GE(took->count(), c.glide.count());
    EXPECT_LE(took->count(), c.glide.count() + 60);
  }

  // The desktop turns animations off: the button goes there at once.
  Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
  awayFromTheEnd();
  pane().toEndButton().clicked();
  EXPECT_TRUE(settle([&] { return list.atStart(); }, 0ms, 2000ms))
      << list.offset() << " " << list.minOffset() << " " << pane().gliding();
  EXPECT_FALSE(pane().gliding());
}

TEST_F(ChatListMotionTest, TheUnreadPillFadesInSlidingDownAndFadesOutTakingNoInput) {
  const std::vector<int64_t> ids = post(300);
  reads(ids[199], 100);
  open(bot);
  Gtk::Button& pill = pane().unreadPill();
  ASSERT_FALSE(pill.get_visible()) << "the first unread message is on screen";
  toolkit::ListView& list = pane().list().list();
  list.setOffset(list.offset() - 800);
  ASSERT_TRUE(settle([&] { return pill.get_visible(); }, 0ms)) << "no pill";
  EXPECT_LT(pane().pillShown(), 1.0) << "it popped in";
  bool sliding = false;
  std::optional<std::chrono::milliseconds> took = framesUntil([&] {
    sliding = sliding || (pill.get_opacity() > 0 && pill.get_opacity() < 1 && pill.get_margin_top() < 8);
    return pane().pillShown() == 1.0;
  }, 300ms);
  ASSERT_TRUE(took.has_value()) << "it never came in";
  EXPECT_TRUE(sliding) << "it did not fade in from above its place";
  EXPECT_GE(took->count(), 160);
  EXPECT_LE(took->count(), 220);
  EXPECT_EQ(pill.get_opacity(), 1.0);
  EXPECT_EQ(pill.get_margin_top(), 8);

  // Taken back to the first unread message, the pill goes: it fades while it takes no input, then hides.
  click(pill);
  ASSERT_TRUE(settle([&] { return !pill.get_can_focus(); }, 0ms)) << "it stays";
  bool fading = false;
  took = framesUntil([&] {
    fading = fading || (pill.get_visible() && pane().pillShown() > 0 && pane().pillShown() < 1 && !pill.get_can_focus());
    return !pill.get_visible();
  }, 300ms);
  ASSERT_TRUE(took.has_value()) << "it never went";
  EXPECT_TRUE(fading) << "it went at once";
  EXPECT_EQ(pane().pillShown(), 0.0);
}

}  // namespace
}  // namespace plimo::testing
