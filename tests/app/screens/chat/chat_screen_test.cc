// The chat screen in a real window over a real state signed in to the service double: the header of
// each kind of chat, the side panel's width rule, and what opening, switching and closing a screen
// leave behind. Pictures go to <build>/shots.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>

#include "app/localisation/localisation.h"
#include "app/screens/chat/chat_screen.h"
#include "app/screens/chat/chat_selection_row.h"
#include "app/screens/chat/rows/message_bubble.h"
#include "app/screens/chat/rows/saved_views.h"
#include "app/screens/voice/speaker_button.h"
#include "app/selection/message_selection.h"
#include "app/state/calls/calls_state.h"
#include "app/state/events/live_events.h"
#include "app/state/chats/chats_state.h"
#include "app/state/groups/groups_state.h"
#include "app/state/history/history_state.h"
#include "app/state/people/people_state.h"
#include "app/state/prefs/prefs_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "app/state/storage/storage_state.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/voice/recording_session.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/app/screens/state_window.h"
#include "tests/app/screens/unrelated_changes.h"
#include "tests/app/state/app_state_history_fixture.h"
#include "tests/app/voice/fake_recorder_backend.h"
#include "tests/support/gtk/gtk_warnings.h"
#include "tests/support/gtk/widget_probe.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"
#include "toolkit/popup_route.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using chat::ChatHistoryPane;
using chat::ChatScreen;
using chat::MessageListView;

class ChatScreenTest : public HistoryTest {
 protected:
  static void SetUpTestSuite() { initGtk(); }

  void SetUp() override {
    HistoryTest::SetUp();
    setCurrentLanguage("vi");
  }
  void TearDown() override {
    if (screen) window.remove();
    screen.reset();
    settle([] { return false; }, 0ms, 50ms);
    // Building, using and closing a screen leaves GTK nothing to complain about.
    EXPECT_EQ(gtkWarnings.count(), 0u) << gtkWarnings.text();
  }

  ChatScreen& open(int64_t chat, int width = 1000, ChatScreen::Options options = {.embedded = true}) {
    if (screen) window.remove();
    screen.reset();
    window.set_default_size(width, 700);
    window.resize(width, 700);
    screen = std::make_unique<ChatScreen>(*state, chat, std::move(options));
    window.add(*screen);
    window.show_all();
    settle([&] { return screen->history() != nullptr && !screen->history()->opening(); });
    settle([] { return false; }, 0ms, 150ms);
    return *screen;
  }
  void resize(int width) {
    window.resize(width, 700);
    settle([&] { return window.get_allocated_width() == width; });
    settle([] { return false; }, 0ms, 100ms);
  }

  // Drives the state's loop and GTK until `done` holds; virtual time moves up to `maxVirtual`.
  bool settle(const std::function<bool()>& done, async::Millis maxVirtual = 0ms, async::Millis realLimit = 10000ms) {
    return clock.runUntil([&] {
      pump();
      return done();
    }, maxVirtual, realLimit);
  }
  Gtk::Widget* key(const std::string& name) { return findKey(screen.get(), name); }
  bool showsKey(const std::string& name) { return shown(key(name)); }
  std::vector<std::string> actionsShown() {
    std::vector<std::string> keys;
    for (const char* k : {"chat-find-open", "saved-menu", "voice-chat-open", "person-call", "group-call", "chat-menu"}) {
      if (showsKey(k)) keys.emplace_back(k);
    }
    return keys;
  }
  std::string text(const std::string& name) {
    auto* label = dynamic_cast<Gtk::Label*>(key(name));
    return label != nullptr && shown(label) ? std::string(label->get_text()) : std::string("<none>");
  }

  // A person chat with Lan, as the double knows her.
  int64_t person() {
    if (lan == 0) {
      lan = service.createAccount("lan", "Lan Phạm").id;
      state->people().personSeen(BotInfo::fromPerson(personJson(false)));
    }
    return lan;
  }
  nlohmann::json personJson(bool stranger) const {
    return {{"id", lan}, {"username", "lan"}, {"name", "Lan Phạm"}, {"kind", "person"}, {"stranger", stranger},
            {"status", {{"online", true}}}};
  }
  // The state learns that Lan is a stranger who is online (after the screen's own loads, which
  // would otherwise bring the double's plainer profile back).
  void strangerSeen() {
    state->people().personSeen(BotInfo::fromPerson(personJson(true)));
    settle([&] { return showsKey("stranger-bar"); });
  }
  int64_t group() {
    if (minh == 0) minh = service.createAccount("minh", "Minh").id;
    auto out = run(state->groups().createGroup("Nhóm đi chơi", std::nullopt, {minh}));
    return out->get().id;
  }
  std::string historyPath() const { return "/api/v1/chats/" + std::to_string(bot) + "/messages"; }
  int64_t lan = 0;
  int64_t minh = 0;

  DarkTheme theme;
  Gtk::Window window;
  std::unique_ptr<ChatScreen> screen;
  GtkWarnings gtkWarnings;
};

// ---- Header and bars -------------------------------------------------------------------------------

TEST_F(ChatScreenTest, EachKindOfChatShowsItsTitleSubtitleButtonsAndBars) {
  // A bot: its user name under its name, find and the chat menu, the composer's place.
  open(bot);
  EXPECT_EQ(text("chat-title"), "helper");
  EXPECT_EQ(text("chat-subtitle"), "@helper");
  EXPECT_EQ(actionsShown(), (std::vector<std::string>{"chat-find-open", "chat-menu"}));
  EXPECT_TRUE(showsKey("composer-place"));
  EXPECT_FALSE(showsKey("blocked-bar"));
  EXPECT_FALSE(showsKey("chat-back")) << "a pane has no back button";

  // The same bot once blocked through the double: the blocked bar takes the composer's place.
  runStep(state->people().block(bot))->get();
  settle([&] { return showsKey("blocked-bar"); });
  auto* bar = dynamic_cast<chat::ChatDockBar*>(key("blocked-bar"));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->kind(), chat::DockBar::blocked);
  EXPECT_EQ(screen->header().dockBarText, "Anh/chị đã chặn bot này.");
  EXPECT_TRUE(showsKey("blocked-bar-unblock"));
  EXPECT_FALSE(showsKey("composer-place"));
  saveScreenshot(window, "chat-screen-blocked-bot");
  // Unblocking through the bar's button goes to the double and brings the composer's place back.
  bar->unblockButton().clicked();
  ASSERT_TRUE(settle([&] { return !state->people().isBlocked(bot); }));
  settle([&] { return showsKey("composer-place"); });
  EXPECT_FALSE(showsKey("blocked-bar"));
  EXPECT_EQ(service.requestsTo("DELETE", "/api/v1/blocks/" + std::to_string(bot)).size(), 1u);

  // A stranger who is online: the status line, the online dot and the stranger bar.
  open(person());
  strangerSeen();
  EXPECT_EQ(text("chat-title"), "Lan Phạm");
  EXPECT_TRUE(showsKey("person-online"));
  EXPECT_TRUE(showsKey("stranger-bar"));
  EXPECT_TRUE(showsKey("stranger-add"));
  EXPECT_TRUE(showsKey("stranger-block"));
  EXPECT_TRUE(showsKey("stranger-report"));
  EXPECT_EQ(actionsShown(), (std::vector<std::string>{"chat-find-open", "chat-menu"}))
      << "an account without calls has no call button";
  saveScreenshot(window, "chat-screen-person-wide");
  resize(480);
  saveScreenshot(window, "chat-screen-person-narrow");

  // A group: its member count, no chat menu, never the blocked bar.
  const int64_t g = group();
  open(g);
  EXPECT_EQ(text("chat-title"), "Nhóm đi chơi");
  EXPECT_EQ(text("chat-subtitle"), "2 thành viên");
  EXPECT_EQ(actionsShown(), std::vector<std::string>{"chat-find-open"});
  EXPECT_FALSE(showsKey("person-online"));
  saveScreenshot(window, "chat-screen-group-wide");
  resize(480);
  saveScreenshot(window, "chat-screen-group-narrow");

  // The saved-messages chat: its own title and hint, find and its menu, the empty card.
  open(anna.id);
  EXPECT_EQ(text("chat-title"), "Tin nhắn lưu trữ");
  EXPECT_EQ(text("chat-subtitle"), "Chỉ mình anh/chị thấy");
  EXPECT_EQ(actionsShown(), (std::vector<std::string>{"chat-find-open", "saved-menu"}));
  EXPECT_TRUE(settle([&] { return showsKey("saved-empty"); }));
  saveScreenshot(window, "chat-screen-saved-wide");
  resize(480);
  saveScreenshot(window, "chat-screen-saved-narrow");
}

TEST_F(ChatScreenTest, APersonChatOfAnAccountWithCallsShowsTheCallButton) {
  restart();
  service.createAccount("chi", "Chi", {{"features", {{"calls", true}}}});
  signIn("chi");
  ASSERT_TRUE(settle([&] { return state->calls().callController() != nullptr; }));
  open(person());
  EXPECT_EQ(actionsShown(), (std::vector<std::string>{"chat-find-open", "person-call", "chat-menu"}));
  // A bot chat of the same account is never called.
  open(bot);
  EXPECT_EQ(actionsShown(), (std::vector<std::string>{"chat-find-open", "chat-menu"}));
}

TEST_F(ChatScreenTest, AddingTheStrangerAsAContactGoesToTheDoubleAndTheBarLeaves) {
  open(person());
  strangerSeen();
  ASSERT_TRUE(showsKey("stranger-add"));
  dynamic_cast<Gtk::Button*>(key("stranger-add"))->clicked();
  ASSERT_TRUE(settle([&] { return !service.requestsTo("PUT", "/api/v1/contacts/" + std::to_string(lan)).empty(); }));
  EXPECT_TRUE(settle([&] { return !showsKey("stranger-bar"); })) << "a contact is no stranger";
}

// ---- Selection ------------------------------------------------------------------------------------

TEST_F(ChatScreenTest, SelectionModeSwapsTheHeaderAndDockAndItsKeysSelectAllCopyAndLeave) {
  const std::vector<int64_t> ids = post(3);
  open(bot);
  selection::MessageSelection& picked = screen->chatSelection().selection();
  // Outside selection mode the keys go on to others.
  pressKey(window, GDK_KEY_a, Gdk::CONTROL_MASK);
  EXPECT_FALSE(picked.active());
  EXPECT_FALSE(showsKey("selection-header"));

  picked.enter({ids[1]});
  settle([] { return false; }, 0ms, 50ms);
  clock.advance(200ms);
  settle([] { return false; }, 0ms, 50ms);
  EXPECT_TRUE(showsKey("selection-header"));
  EXPECT_TRUE(showsKey("selection-bar"));
  EXPECT_FALSE(showsKey("chat-header-bar"));
  EXPECT_FALSE(showsKey("composer-place")) << "the dock hides while selecting";
  saveScreenshot(window, "chat-screen-selecting");

  // Ctrl+A takes every loaded message; Ctrl+C copies them in order and leaves selection mode.
  pressKey(window, GDK_KEY_a, Gdk::CONTROL_MASK);
  EXPECT_EQ(picked.ids(), (std::set<int64_t>{ids[0], ids[1], ids[2]}));
  pressKey(window, GDK_KEY_c, Gdk::CONTROL_MASK);
  ASSERT_TRUE(settle([&] { return !picked.active(); }));
  const std::string copied = Gtk::Clipboard::get()->wait_for_text();
  EXPECT_NE(copied.find("m0"), std::string::npos) << copied;
  EXPECT_LT(copied.find("m0"), copied.find("m2")) << "oldest first: " << copied;
  EXPECT_TRUE(showsKey("chat-header-bar"));
  EXPECT_TRUE(showsKey("composer-place"));

  // Escape leaves selection mode before anything else, and a second Escape goes on.
  picked.enter({ids[0]});
  pressKey(window, GDK_KEY_Escape);
  EXPECT_FALSE(picked.active());
  EXPECT_FALSE(screen->escape()) << "nothing else is open";
}

// The chat opens with the keyboard in its composer. Shift+Tab brings it to a message, which then
// wears the focus ring; the Menu key or Shift+F10 there opens the message's menu (not its text's own),
// and Reply chosen from it with the keyboard puts the keyboard back in the composer, replying.
TEST_F(ChatScreenTest, TheMenuKeyOnAMessageOpensItsMenuAndAReplyFromItReturnsToTheComposer) {
  const std::vector<int64_t> ids = post(3);
  open(bot);
  Gtk::TextView& composer = screen->composer().field().textView();
  EXPECT_EQ(window.get_focus(), &composer) << "the composer took the keyboard as the chat opened";
  auto rowOfFocus = [&]() -> chat::MessageBubble* {
    for (Gtk::Widget* at = window.get_focus(); at != nullptr; at = at->get_parent()) {
      if (auto* row = dynamic_cast<chat::MessageBubble*>(at)) return row;
    }
    return nullptr;
  };
  struct Case {
    const char* name;
    guint keyval;
    Gdk::ModifierType modifiers;
  };
  for (const Case& c : {Case{"Menu", GDK_KEY_Menu, Gdk::ModifierType(0)}, Case{"Shift+F10", GDK_KEY_F10, Gdk::SHIFT_MASK}}) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 20 && rowOfFocus() == nullptr; ++i) pressKey(window, GDK_KEY_Tab, Gdk::SHIFT_MASK);
    chat::MessageBubble* row = rowOfFocus();
    ASSERT_NE(row, nullptr) << "Shift+Tab never reached a message";
    EXPECT_TRUE(row->bubble().outline().has_value()) << "the focused message wears no ring";
    pressKey(window, c.keyval, c.modifiers);
    ASSERT_TRUE(settle([&] { return screen->history()->openMenu() != nullptr && screen->history()->openMenu()->isOpen(); }))
        << "the message's menu did not open";
    Gtk::Button* reply = screen->history()->openMenu()->entry("bubble-reply");
    ASSERT_NE(reply, nullptr);
    reply->grab_focus();
    pressKey(window, GDK_KEY_Return);
    ASSERT_TRUE(settle([&] { return screen->composer().replyTarget().has_value(); })) << "Reply did not start";
    EXPECT_TRUE(settle([&] { return window.get_focus() == &composer; })) << "the keyboard is not back in the composer";
    screen->composer().clearReply();
  }
  EXPECT_FALSE(ids.empty());
}

// A held key repeats as presses without a release: the chat acts on the first press only, and on the
// next one after the release.
TEST_F(ChatScreenTest, AHeldKeyActsOnceUntilItIsReleased) {
  auto script = std::make_shared<voice::testing::RecorderScript>();
  state->voiceOutbox().makeRecorderBackend = [script] {
    return std::make_unique<voice::testing::FakeRecorderBackend>(script);
  };
  // The user agreed to share with the bot before: the voice message asks nothing.
  runStep(state->prefsState().giveConsent(bot))->get();
  const std::vector<int64_t> ids = post(3);
  open(bot);

  // Control+A held in selection mode: its repeats select nothing again.
  selection::MessageSelection& picked = screen->chatSelection().selection();
  picked.enter({ids[0]});
  settle([] { return false; }, 0ms, 50ms);
  pressKey(window, GDK_KEY_a, Gdk::CONTROL_MASK, /*release=*/false);
  EXPECT_EQ(picked.ids(), (std::set<int64_t>{ids[0], ids[1], ids[2]}));
  picked.enter({ids[1]});
  pressKey(window, GDK_KEY_a, Gdk::CONTROL_MASK);
  EXPECT_EQ(picked.ids(), (std::set<int64_t>{ids[1]})) << "a repeat of Control+A selected again";
  // Control+C held copies once and leaves selection; its repeat does not copy the next selection.
  pressKey(window, GDK_KEY_c, Gdk::CONTROL_MASK, /*release=*/false);
  ASSERT_TRUE(settle([&] { return !picked.active(); }));
  Gtk::Clipboard::get()->set_text("nothing");
  picked.enter({ids[2]});
  pressKey(window, GDK_KEY_c, Gdk::CONTROL_MASK);
  settle([] { return false; }, 0ms, 100ms);
  EXPECT_TRUE(picked.active()) << "a repeat of Control+C copied again";
  EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), "nothing");
  pressKey(window, GDK_KEY_Escape);
  EXPECT_FALSE(picked.active());

  // Control+Shift+M held starts a take and does not send it; pressed anew, it sends.
  const auto record = Gdk::ModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  pressKey(window, GDK_KEY_M, record, /*release=*/false);
  ASSERT_TRUE(settle([&] { return state->voiceOutbox().voice().phase() == voice::RecPhase::locked; }));
  // Long enough to be sent, so that a repeat taken for a press would send it.
  clock.advance(1500ms);
  for (int repeat = 0; repeat < 3; ++repeat) pressKey(window, GDK_KEY_M, record, /*release=*/false);
  pressKey(window, GDK_KEY_M, record);
  settle([] { return false; }, 0ms, 100ms);
  EXPECT_EQ(state->voiceOutbox().voice().phase(), voice::RecPhase::locked);
  EXPECT_EQ(script->stops, 0) << "a repeat sent the take";
  EXPECT_EQ(script->starts.size(), 1u) << "a repeat started another take";
  pressKey(window, GDK_KEY_M, record);
  const std::string voicePath = "/api/v1/chats/" + std::to_string(bot) + "/voice";
  ASSERT_TRUE(settle(
      [&] { return !service.requestsTo("POST", voicePath).empty() && !state->voiceOutbox().voiceTakeSending(bot); }));
  EXPECT_FALSE(state->voiceOutbox().voice().phase().has_value());
  EXPECT_EQ(service.requestsTo("POST", voicePath).size(), 1u);
}

// The footer of a bot's reply to a voice message holds its read-aloud button from the start; a plain
// reply's footer holds none while nothing reads it, and the user's own rows never do.
TEST_F(ChatScreenTest, TheFooterOfAVoiceReplyHoldsItsReadAloudButton) {
  const int64_t tien = service.createAccount("tien", "Tiến", {{"features", {{"tts", true}}}}).id;
  runStep(state->signOut())->get();
  signIn("tien");
  state->chatsState().bots().set(BotInfo{.id = bot, .username = "helper", .storedName = "Helper"});
  // The screen's first look makes the chat at the double; the messages then arrive live.
  open(bot);
  int64_t chatKey = 0;
  ASSERT_TRUE(settle([&] {
    const nlohmann::json chats = service.control("GET", "/_control/chats?account=" + std::to_string(tien));
    for (const auto& chat : chats["chats"]) {
      if (chat["seen_as"].get<int64_t>() == bot) chatKey = chat["id"].get<int64_t>();
    }
    return chatKey != 0;
  })) << "the screen's first look made no chat";
  auto say = [&](int64_t from, const std::string& text, bool voiceReply) {
    nlohmann::json body{{"chat", chatKey}, {"from", from}, {"texts", {text}}};
    if (voiceReply) body["extra"] = {{"voice_reply", true}};
    return service.control("POST", "/_control/messages", body)["ids"][0].get<int64_t>();
  };
  const int64_t plain = say(bot, "Chào bạn", false);
  const int64_t own = say(tien, "Mình hỏi chút", false);
  const int64_t reply = say(bot, "Mình nghe rõ rồi", true);
  auto speaker = [&](int64_t id) {
    ChatMessage m;
    m.botId = bot;
    m.id = id;
    return key(voice_views::SpeakerButton::keyOf(m));
  };
  ASSERT_TRUE(settle([&] { return speaker(reply) != nullptr; })) << "the voice reply's footer has no button";
  EXPECT_TRUE(shown(speaker(reply)));
  EXPECT_EQ(speaker(plain), nullptr) << "an idle plain reply's footer takes no space";
  EXPECT_EQ(speaker(own), nullptr);
}

TEST_F(ChatScreenTest, APageOverTheChatEndsSelectionADialogKeepsItAndBackLeavesItFirst) {
  const std::vector<int64_t> ids = post(2);
  toolkit::Navigator navigator(clock);
  window.set_default_size(800, 700);
  window.add(navigator);
  window.show_all();
  navigator.push(std::make_unique<toolkit::PageRoute>(std::make_unique<Gtk::Label>("home")), false);
  auto page = std::make_unique<ChatScreen>(*state, bot, ChatScreen::Options{});
  ChatScreen* chat = page.get();
  navigator.push(std::make_unique<toolkit::PageRoute>(std::move(page)), false);
  ASSERT_TRUE(settle([&] { return !chat->history()->opening(); }));
  EXPECT_TRUE(shown(findKey(chat, "chat-back"))) << "a pushed chat has its back button";
  selection::MessageSelection& picked = chat->chatSelection().selection();

  picked.enter({ids[0]});
  navigator.push(std::make_unique<toolkit::PopupRoute>(std::make_unique<Gtk::Label>("menu")), false);
  settle([] { return false; }, 0ms, 50ms);
  EXPECT_TRUE(picked.active()) << "a dialog over the chat keeps the selection";
  navigator.pop();
  settle([] { return false; }, 500ms, 100ms);
  navigator.push(std::make_unique<toolkit::PageRoute>(std::make_unique<Gtk::Label>("profile")), false);
  settle([] { return false; }, 0ms, 50ms);
  EXPECT_FALSE(picked.active()) << "a page over the chat ends it";
  navigator.pop();
  settle([] { return false; }, 500ms, 100ms);

  // Back while selecting leaves selection mode and keeps the chat; the next Back leaves the chat.
  picked.enter({ids[1]});
  EXPECT_TRUE(navigator.maybePop());
  settle([] { return false; }, 500ms, 100ms);
  EXPECT_FALSE(picked.active());
  EXPECT_EQ(navigator.depth(), 2u);
  EXPECT_TRUE(navigator.maybePop());
  settle([] { return false; }, 500ms, 100ms);
  EXPECT_EQ(navigator.depth(), 1u);
  EXPECT_FALSE(state->historyState().hasOpenChat(bot));
  window.remove();
}

TEST_F(ChatScreenTest, AnEmptyBotChatsIntroductionFillsTheComposerWithACommandAndStartsTheBot) {
  const nlohmann::json commands = {{{"command", "help"}, {"description", "Trợ giúp"}}};
  const int64_t guide = service
                            .control("POST", "/_control/accounts",
                                     {{"username", "guide_bot"}, {"name", "Hướng dẫn viên"}, {"bot", true},
                                      {"about", "Lên kế hoạch cho chuyến đi."}, {"commands", commands}})
                            .at("id")
                            .get<int64_t>();
  service.call("GET", "/api/v1/chats/" + std::to_string(guide) + "/messages", nullptr,
               {{"Authorization", "Bearer " + anna.token}});
  runStep(state->refresher().refreshChats())->get();
  ChatScreen& chat = open(guide);
  Gtk::Widget* help = key("bot-intro-command-help");
  ASSERT_TRUE(settle([&] { return shown(help = key("bot-intro-command-help")); }));

  chat.composer().field().textView().get_buffer()->set_text("/old@guide_bot xin chào");
  click(*help);
  settle([] { return false; }, 0ms, 50ms);
  EXPECT_EQ(chat.composer().text(), "/help xin chào") << "the command replaces the one the text began with";

  runStep(state->prefsState().giveConsent(guide))->get();
  click(*key("bot-intro-start"));
  const auto started = [&] {
    const auto it = state->chatsState().history().find(guide);
    return it != state->chatsState().history().end() &&
           std::any_of(it->second.begin(), it->second.end(), [](const ChatMessage& m) { return m.text == "/start"; });
  };
  EXPECT_TRUE(settle(started, 2000ms)) << "the start button sends \"/start\" through the composer";
  // Its row is the started mark, not a bubble.
  const auto marked = [&] {
    return findWidget(chat, [](Gtk::Widget& w) {
             return std::string(w.get_name()).rfind("started-mark-", 0) == 0 && w.get_mapped();
           }) != nullptr;
  };
  EXPECT_TRUE(settle(marked, 2000ms)) << "the start message shows as the started mark";
  if (auto* top = dynamic_cast<Gtk::Window*>(chat.get_toplevel())) saveScreenshot(*top, "chat-started-mark");
}

// ---- Saved messages -------------------------------------------------------------------------------

TEST_F(ChatScreenTest, AnOriginLineOpensItsSourceUnlessTheOriginAccountIsDeleted) {
  int opened = 0;
  Gtk::Box lines(Gtk::ORIENTATION_VERTICAL, 8);
  SavedFrom live;
  live.chat = 77;
  live.kind = "group";
  live.sender = "me";
  live.name = "Nhóm học";
  SavedFrom gone = live;
  gone.kind = "person";
  gone.deleted = true;
  chat::SavedFromLine liveLine(live, [&] { ++opened; });
  chat::SavedFromLine goneLine(gone, [&] { ++opened; });
  lines.pack_start(liveLine, Gtk::PACK_SHRINK);
  lines.pack_start(goneLine, Gtk::PACK_SHRINK);
  window.add(lines);
  window.show_all();
  settle([] { return false; }, 0ms, 100ms);
  EXPECT_EQ(liveLine.get_accessible()->get_name(), "Từ anh/chị · Nhóm học");
  EXPECT_EQ(goneLine.get_accessible()->get_name(), "Từ Tài khoản đã xoá");
  EXPECT_TRUE(liveLine.tappable());
  EXPECT_FALSE(goneLine.tappable());
  click(liveLine);
  click(goneLine);
  EXPECT_EQ(opened, 1) << "only the live origin opens";
  saveScreenshot(window, "chat-screen-saved-from");
  window.remove();
}

TEST_F(ChatScreenTest, OpeningASourceAsksTheHomeToOpenItOnlyForTheNewestRequest) {
  const std::vector<int64_t> ids = post(2);
  const int64_t g = group();
  std::vector<int64_t> asked;
  sigc::connection watch = state->sections().openRequests().connect([&](int64_t chat) { asked.push_back(chat); });
  open(anna.id);
  SavedFrom fromBot;
  fromBot.chat = bot;
  fromBot.kind = "bot";
  fromBot.mid = ids[0];
  SavedFrom fromGroup;
  fromGroup.chat = g;
  fromGroup.kind = "group";

  // Opened: the home is asked to open the origin.
  auto done = beginStep(screen->openSource(fromBot));
  ASSERT_TRUE(settle([&] { return done->done; }));
  EXPECT_EQ(asked, std::vector<int64_t>{bot});
  EXPECT_FALSE(service.requestsTo("GET", historyPath()).empty()) << "the origin is loaded from the server";

  // A slow request overtaken by a newer one ends silently.
  asked.clear();
  service.holdNext("GET", historyPath());
  auto slow = beginStep(screen->openSource(fromBot));
  ASSERT_TRUE(settle([&] { return !service.held().empty(); }));
  auto quick = beginStep(screen->openSource(fromGroup));
  ASSERT_TRUE(settle([&] { return quick->done; }));
  service.release();
  ASSERT_TRUE(settle([&] { return slow->done; }));
  EXPECT_EQ(asked, std::vector<int64_t>{g});

  // A deleted origin is never opened, and a screen that closed meanwhile is never called back.
  asked.clear();
  SavedFrom deleted = fromBot;
  deleted.deleted = true;
  auto none = beginStep(screen->openSource(deleted));
  ASSERT_TRUE(settle([&] { return none->done; }));
  service.holdNext("GET", historyPath());
  auto orphan = beginStep(screen->openSource(fromBot));
  ASSERT_TRUE(settle([&] { return !service.held().empty(); }));
  window.remove();
  screen.reset();
  service.release();
  ASSERT_TRUE(settle([&] { return orphan->done; }));
  EXPECT_TRUE(asked.empty());
  watch.disconnect();
}

// A request to open the chat at a message reaches the screen beside the chat list, which goes there;
// a pushed screen leaves it to the home screen, and a request for another chat moves nothing. A
// request made before the screen opened is where it opens.
TEST_F(ChatScreenTest, AnOpenRequestAtAMessageMovesTheEmbeddedScreenThereAndOpensANewOneThere) {
  const std::vector<int64_t> ids = post(60);
  struct Case {
    const char* name;
    bool embedded;
    bool sameChat;
    bool jumps;
  };
  for (const Case& c : {Case{"embedded, its chat", true, true, true}, Case{"pushed, its chat", false, true, false},
                        Case{"embedded, another chat", true, false, false}}) {
    SCOPED_TRACE(c.name);
    open(bot, 1000, {.embedded = c.embedded});
    ChatHistoryPane& pane = *screen->history();
    ASSERT_TRUE(settle([&] { return pane.historyOpened() && !pane.opening(); }));
    sigc::connection home = state->sections().openRequests().connect([](int64_t) {});
    state->sections().requestOpen(c.sameChat ? bot : person(), ids[2]);
    settle([] { return false; }, 0ms, 100ms);
    EXPECT_EQ(pane.jumps().target() == ids[2], c.jumps);
    if (c.jumps) EXPECT_TRUE(settle([&] { return pane.list().bubbleOf(ids[2]) != nullptr; }));
    home.disconnect();
    state->historyState().takePendingJump(bot);
  }

  // Asked while nothing listened: the pending request is where the next screen of the chat opens.
  screen.reset();
  state->sections().requestOpen(bot, ids[4]);
  open(bot, 1000, {.embedded = true});
  EXPECT_EQ(screen->history()->jumps().target(), ids[4]);
  EXPECT_TRUE(settle([&] { return screen->history()->list().bubbleOf(ids[4]) != nullptr; }));
  EXPECT_EQ(state->historyState().takePendingJump(bot), std::nullopt) << "taken by the opening";
}

TEST_F(ChatScreenTest, AMouseDragOverTheRowsSelectsTheRowsItCrosses) {
  const std::vector<int64_t> ids = post(6);
  open(bot);
  auto centreOf = [&](int64_t id) {
    chat::MessageBubble* bubble = screen->history()->list().bubbleOf(id);
    EXPECT_NE(bubble, nullptr) << id;
    int x = 0;
    int y = 0;
    bubble->translate_coordinates(window, bubble->get_allocated_width() / 2, bubble->get_allocated_height() / 2, x, y);
    return std::pair<int, int>{x, y};
  };
  const auto [fromX, fromY] = centreOf(ids[1]);
  const auto [toX, toY] = centreOf(ids[3]);
  timedDrag(window, {.fromX = fromX, .fromY = fromY, .toX = toX, .toY = toY, .steps = 12, .stepMs = 16});
  settle([] { return false; }, 0ms, 100ms);
  EXPECT_EQ(screen->chatSelection().selection().ids(), (std::set<int64_t>{ids[1], ids[2], ids[3]}));
  EXPECT_TRUE(showsKey("selection-header"));
}

// The bot's greeting is unread when the chat opens; one's own message and the bot's echo then
// arrive below it. The list is then moved beyond its newest end, one's own message at the foot and
// the echo hidden under the dock. A drag from the greeting that rests on one's own message just
// inside the bottom edge scrolls the list toward the echo at the edge speed, not at once.
TEST_F(ChatScreenTest, ADragRestingJustInsideTheBottomEdgeOfAListBeyondItsEndSelectsOnlyTheRowsCrossed) {
  const std::vector<int64_t> greeting = post(1);
  chats_setup::sawReads(*state, bot, ReadState{0, 0, 1});
  open(bot);
  MessageListView& list = screen->history()->list();
  const std::vector<int64_t> mine = post(1, anna.id);
  settle([&] { return list.bubbleOf(mine[0]) != nullptr; });
  const std::vector<int64_t> echo = post(1);
  settle([&] { return list.bubbleOf(echo[0]) != nullptr; });
  settle([] { return false; }, 0ms, 100ms);

  auto windowBox = [&](Gtk::Widget& widget) {
    int x = 0;
    int y = 0;
    widget.translate_coordinates(window, 0, 0, x, y);
    return Gdk::Rectangle(x, y, widget.get_allocated_width(), widget.get_allocated_height());
  };
  const Gdk::Rectangle area = windowBox(*screen->history());
  // One pixel inside the foot's edge zone: the edge scroll moves 25 pixels a second.
  const int restY = area.get_y() + area.get_height() - 47;
  list.list().correctOffset(restY - 20 - windowBox(*list.bubbleOf(mine[0])).get_y());
  settle([] { return false; }, 0ms, 50ms);
  ASSERT_GT(list.list().offset(), list.list().maxOffset()) << "the list stands beyond its newest end";
  const Gdk::Rectangle from = windowBox(*list.bubbleOf(greeting[0]));
  const Gdk::Rectangle own = windowBox(*list.bubbleOf(mine[0]));
  ASSERT_GE(restY, own.get_y() + 4) << "the pointer rests on one's own message";
  timedDrag(window, {.fromX = from.get_x() + from.get_width() / 2,
                     .fromY = from.get_y() + from.get_height() / 2,
                     .toX = own.get_x() + own.get_width() / 2,
                     .toY = restY,
                     .steps = 12,
                     .stepMs = 16,
                     .whileHeld = [] {
                       // A few frames tick while the pointer rests.
                       const gint64 until = g_get_monotonic_time() + 120000;
                       while (g_get_monotonic_time() < until) {
                         pump();
                         g_usleep(4000);
                       }
                     }});
  settle([] { return false; }, 0ms, 50ms);
  EXPECT_EQ(screen->chatSelection().selection().ids(), (std::set<int64_t>{greeting[0], mine[0]}));
}

TEST_F(ChatScreenTest, EachRowGainsItsMarkInSelectionModeATapTogglesItAndTheListIsNeverRebuilt) {
  const std::vector<int64_t> ids = post(4);
  open(bot);
  MessageListView& list = screen->history()->list();
  selection::MessageSelection& picked = screen->chatSelection().selection();
  auto wrapperOf = [&](int64_t id) -> chat::SelectionRow* {
    Gtk::Widget* widget = list.bubbleOf(id);
    while (widget != nullptr && dynamic_cast<chat::SelectionRow*>(widget) == nullptr) widget = widget->get_parent();
    return dynamic_cast<chat::SelectionRow*>(widget);
  };
  auto bubbleLeft = [&](int64_t id) {
    relayout(window);
    int x = 0;
    int y = 0;
    list.bubbleOf(id)->translate_coordinates(*wrapperOf(id), 0, 0, x, y);
    return x;
  };
  std::vector<chat::MessageBubble*> bubbles;
  std::vector<chat::SelectionRow*> wrappers;
  for (int64_t id : ids) {
    ASSERT_NE(list.bubbleOf(id), nullptr) << id;
    ASSERT_NE(wrapperOf(id), nullptr) << "every message row is wrapped: " << id;
    bubbles.push_back(list.bubbleOf(id));
    wrappers.push_back(wrapperOf(id));
    EXPECT_FALSE(wrapperOf(id)->mark().get_mapped()) << "no mark outside selection mode";
    EXPECT_EQ(bubbleLeft(id), 0);
  }

  picked.enter({ids[1]});
  // The marks slide in on the clock's time.
  settle([] { return false; }, 0ms, 50ms);
  clock.advance(200ms);
  settle([] { return false; }, 0ms, 50ms);
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_TRUE(wrappers[i]->mark().get_mapped()) << i;
    int markLeft = 0;
    int markTop = 0;
    const_cast<chat::SelectMark&>(wrappers[i]->mark()).translate_coordinates(*wrappers[i], 0, 0, markLeft, markTop);
    EXPECT_EQ(wrappers[i]->markShift(), 0) << i;
    EXPECT_GE(markLeft, 0) << "the mark stands inside its column: " << i;
    EXPECT_EQ(bubbleLeft(ids[i]), 34) << "the mark column stands before row " << i;
    EXPECT_EQ(wrappers[i]->tinted(), i == 1) << i;
  }

  // A tap anywhere on a row toggles it, its bubble's own presses included.
  auto tap = [&](int64_t id) {
    chat::MessageBubble* bubble = list.bubbleOf(id);
    int x = 0;
    int y = 0;
    bubble->translate_coordinates(window, bubble->get_allocated_width() / 2, bubble->get_allocated_height() / 2, x, y);
    clickAt(window, x, y);
    settle([] { return false; }, 0ms, 50ms);
  };
  tap(ids[2]);
  EXPECT_EQ(picked.ids(), (std::set<int64_t>{ids[1], ids[2]}));
  EXPECT_TRUE(wrappers[2]->tinted());
  EXPECT_TRUE(wrappers[2]->mark().selected());
  saveScreenshot(window, "chat-screen-selection-marks");
  tap(ids[1]);
  EXPECT_EQ(picked.ids(), (std::set<int64_t>{ids[2]}));
  EXPECT_TRUE(showsKey("select-row-" + std::to_string(ids[3]) + "-0")) << "the row's tap layer is named";
  EXPECT_FALSE(wrappers[1]->tinted());
  EXPECT_FALSE(wrappers[1]->mark().selected());

  picked.exit();
  settle([] { return false; }, 0ms, 50ms);
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(list.bubbleOf(ids[i]), bubbles[i]) << "a selection change never rebuilds row " << i;
    EXPECT_EQ(wrapperOf(ids[i]), wrappers[i]) << i;
    EXPECT_FALSE(wrappers[i]->tinted()) << i;
    EXPECT_EQ(bubbleLeft(ids[i]), 0) << i;
  }
}

// ---- Side panel -------------------------------------------------------------------------------------

// ---- What wakes the screen -------------------------------------------------------------------------------

// Another chat's typing marks and pins and a storage load tell the whole state but wake neither the
// screen nor its message area; the bot's own typing frame reaches the header, and its end too.
TEST_F(ChatScreenTest, OnlyItsOwnChatsChangesWakeTheScreen) {
  ChatScreen& shown = open(bot);
  const int64_t other = service.createBot("other", "quiet").id;
  auto typing = [](int64_t chat, const std::string& action) {
    return Json{{"type", "typing"}, {"kind", "bot"}, {"bot_id", chat}, {"action", action}, {"status", "đọc"}};
  };
  const std::vector<UnrelatedChange> changes{
      {"another bot's typing frames",
       [&] {
         for (int i = 0; i < 10; ++i) state->events().onEvent(typing(other, "typing"));
       }},
      {"another bot's mark expiring", [&] { clock.advance(7100ms); }},
      {"another chat's pins",
       [&] { state->events().onEvent(Json{{"type", "pins"}, {"bot_id", other}, {"total", 0}, {"pins", Json::array()}}); }},
      {"a storage load", [&] { runStep(state->storage().loadStorage())->get(); }},
  };
  expectNoWakes(*state, changes, {[&] { return shown.wakes(); }, [&] { return shown.history()->wakes(); }},
                [&] { pump(); });

  state->events().onEvent(typing(bot, "typing"));
  EXPECT_TRUE(settle([&] { return shown.header().subtitle == chat::Subtitle::typing; }));
  clock.advance(7100ms);
  EXPECT_TRUE(settle([&] { return shown.header().subtitle != chat::Subtitle::typing; })) << "the mark expired";
}

TEST_F(ChatScreenTest, TheSidePanelStandsBesideTheChatAt820PixelsOfHostWidthAndNotAt819) {
  open(bot, 900);
  screen->side().open("plan", std::make_unique<Gtk::Label>("Kế hoạch"));
  for (const auto& [width, shows] : std::vector<std::pair<int, bool>>{{820, true}, {819, false}, {1100, true}}) {
    SCOPED_TRACE(width);
    resize(width);
    EXPECT_EQ(screen->side().hostWidth(), width) << "the host writes its width into the controller";
    Gtk::Widget* column = key("chat-side-panel");
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->get_child_visible(), shows);
    if (shows) {
      EXPECT_EQ(column->get_allocated_width(), chat::kSidePanelWidth);
      EXPECT_EQ(screen->history()->get_allocated_width(), width - chat::kSidePanelWidth) << "the chat takes the rest";
    } else {
      EXPECT_EQ(screen->history()->get_allocated_width(), width);
    }
  }
  saveScreenshot(window, "chat-screen-side-panel");
  screen->side().close();
  settle([] { return false; }, 0ms, 100ms);
  EXPECT_FALSE(key("chat-side-panel")->get_child_visible());
  EXPECT_EQ(screen->history()->get_allocated_width(), 1100);
}

// The panel's left edge relative to the screen; the host's right edge when it is out of sight.
int panelLeft(Gtk::Widget& screen, Gtk::Widget& column) {
  int x = 0, y = 0;
  column.translate_coordinates(screen, 0, 0, x, y);
  return x;
}

// A panel under a new key slides in from the right on the clock's time and then rests (no frames
// asked for); the same key stays put, another slides in again, and with the desktop's animations
// off a panel stands in place at once.
TEST_F(ChatScreenTest, ANewSidePanelSlidesInFromTheRightAndThenRests) {
  open(bot, 1100);
  auto* host = dynamic_cast<chat::ChatSideHost*>(
      findWidget(*screen, [](Gtk::Widget& w) { return dynamic_cast<chat::ChatSideHost*>(&w) != nullptr; }));
  ASSERT_NE(host, nullptr);
  Gtk::Widget* column = key("chat-side-panel");
  ASSERT_NE(column, nullptr);
  const int rest = 1100 - chat::kSidePanelWidth;
  const auto at = [&](int left, int slack = 0) {
    return settle(
        [&] { return column->get_child_visible() && std::abs(panelLeft(*screen, *column) - left) <= slack; });
  };
  screen->side().open("plan", std::make_unique<Gtk::Label>("Kế hoạch"));
  ASSERT_TRUE(at(1100)) << "it starts one panel width to the right";
  EXPECT_TRUE(host->ticking());
  clock.advance(chat::ChatSideHost::kSlide / 2);
  // Half the time on an ease-out cubic: seven eighths of the way.
  ASSERT_TRUE(at(rest + chat::kSidePanelWidth / 8, 1)) << panelLeft(*screen, *column);
  clock.advance(chat::ChatSideHost::kSlide);
  ASSERT_TRUE(at(rest));
  EXPECT_TRUE(settle([&] { return !host->ticking(); })) << "no frame is asked for at rest";
  saveScreenshot(window, "chat-screen-side-panel-slid");

  screen->side().open("plan", std::make_unique<Gtk::Label>("Kế hoạch mới"));
  settle([] { return false; }, 0ms, 50ms);
  EXPECT_EQ(panelLeft(*screen, *column), rest) << "the same panel stays put";
  EXPECT_FALSE(host->ticking());

  screen->side().open("pins", std::make_unique<Gtk::Label>("Tin ghim"));
  ASSERT_TRUE(at(1100)) << "another panel slides in again";
  clock.advance(chat::ChatSideHost::kSlide);
  ASSERT_TRUE(at(rest));

  screen->side().close();
  Gtk::Settings::get_default()->property_gtk_enable_animations() = false;
  screen->side().open("plan", std::make_unique<Gtk::Label>("Kế hoạch"));
  EXPECT_TRUE(at(rest)) << "with animations off the panel stands in place at once";
  EXPECT_FALSE(host->ticking());
  Gtk::Settings::get_default()->property_gtk_enable_animations() = true;
}

// ---- Lifecycle ----------------------------------------------------------------------------------------

TEST_F(ChatScreenTest, OpeningRegistersTheChatAndSwitchingOrClosingUnregistersIt) {
  EXPECT_FALSE(state->historyState().hasOpenChat(bot));
  open(bot);
  EXPECT_TRUE(state->historyState().hasOpenChat(bot));
  EXPECT_TRUE(state->historyState().isViewing(bot));
  // Switching the pane to another chat: a fresh screen, and the first chat is no longer on screen.
  open(person());
  EXPECT_FALSE(state->historyState().hasOpenChat(bot));
  EXPECT_TRUE(state->historyState().hasOpenChat(lan));
  window.remove();
  screen.reset();
  EXPECT_FALSE(state->historyState().hasOpenChat(lan));
}

TEST_F(ChatScreenTest, ClosingTheLastScreenOfAChatTrimsItsHistoryButNotWhileAnotherShowsIt) {
  post(300);
  open(bot);
  // Page older history in until more than the kept 120 are loaded.
  for (int i = 0; i < 4 && state->chatsState().history().at(bot).size() <= 150; ++i) runStep(state->historyState().loadOlder(bot));
  ASSERT_GT(state->chatsState().history().at(bot).size(), 150u);
  const size_t loaded = state->chatsState().history().at(bot).size();
  // A second screen of the same chat (a pushed page over the pane).
  Gtk::Window other;
  auto second = std::make_unique<ChatScreen>(*state, bot, ChatScreen::Options{});
  other.add(*second);
  other.show_all();
  settle([&] { return !second->history()->opening(); });
  window.remove();
  screen.reset();
  EXPECT_EQ(state->chatsState().history().at(bot).size(), loaded) << "the other screen still shows the chat";
  other.remove();
  second.reset();
  EXPECT_EQ(state->chatsState().history().at(bot).size(), 120u) << "the last screen trims to the newest 120";
}

TEST_F(ChatScreenTest, AGonePaneShowsItsNoticeAndClosesOnceAndAClosedScreenIsNeverCalledBack) {
  const int64_t g = group();
  int gone = 0;
  open(g, 1000, {.embedded = true, .onGone = [&] { ++gone; }});
  service.pushFrame({{"type", "group_removed"}, {"bot_id", g}, {"reason", "removed"}}, anna.id);
  ASSERT_TRUE(settle([&] { return screen->showsGonePage(); }));
  EXPECT_EQ(text("chat-gone"), "Anh/chị đã bị mời ra khỏi nhóm");
  saveScreenshot(window, "chat-screen-gone");
  // Several rebuilds later the pane has been told once.
  state->notifyListeners();
  state->notifyListeners();
  settle([] { return false; }, 0ms, 150ms);
  EXPECT_EQ(gone, 1);

  // A closed screen: a later announcement reaches nothing of it.
  const int64_t g2 = group();
  int told = 0;
  open(g2, 1000, {.embedded = true, .onGone = [&] { ++told; }});
  window.remove();
  screen.reset();
  service.pushFrame({{"type", "group_removed"}, {"bot_id", g2}, {"reason", "removed"}}, anna.id);
  ASSERT_TRUE(settle([&] { return state->groups().isGone(g2); }));
  state->notifyListeners();
  settle([] { return false; }, 0ms, 150ms);
  EXPECT_EQ(told, 0);
}

// ---- Bot buttons --------------------------------------------------------------------------------------

TEST_F(ChatScreenTest, APickButtonTogglesItsOptionInTheComposerAndTheRowDrawsItChosen) {
  const int64_t id =
      service
          .control("POST", "/_control/messages",
                   {{"chat", chatKey()},
                    {"from", bot},
                    {"text", "Trưa nay ăn gì?"},
                    {"extra", {{"buttons", {{{{"text", "Phở"}, {"callback_data", "clpick:1"}},
                                             {{"text", "Bún chả"}, {"callback_data", "clpick:2"}}}}}}}})["id"]
          .get<int64_t>();
  open(bot);
  const std::string key2 = "inline-button-" + std::to_string(id) + "-0-1";
  ASSERT_TRUE(settle([&] { return showsKey(key2); }));
  auto chosen = [&](const std::string& name) {
    Gtk::Widget* button = key(name);
    return button != nullptr && button->get_style_context()->has_class("chosen");
  };
  click(*key(key2));
  ASSERT_TRUE(settle([&] { return screen->composer().choices().size() == 1; }));
  EXPECT_EQ(screen->composer().choices()[0].second.callbackData, "clpick:2");
  ASSERT_TRUE(settle([&] { return chosen(key2); })) << "the row draws the composer's pick";
  EXPECT_TRUE(showsKey("choice-chip"));
  EXPECT_TRUE(service.requestsTo("POST", "/api/v1/chats/" + std::to_string(bot) + "/callback").empty());
  saveScreenshot(window, "chat-screen-pick-button");

  // The same option again leaves the composer and the row.
  click(*key(key2));
  ASSERT_TRUE(settle([&] { return screen->composer().choices().empty(); }));
  EXPECT_TRUE(settle([&] { return !chosen(key2); }));
}

// However the composer lets go of its picks, the rows stop drawing them at once: no later change of
// the state is needed to redraw them.
TEST_F(ChatScreenTest, PicksClearedInTheComposerAreDrawnUnchosenInTheRowsAtOnce) {
  auto pickMessage = [&](const std::string& question, int first) {
    return service
        .control("POST", "/_control/messages",
                 {{"chat", chatKey()},
                  {"from", bot},
                  {"text", question},
                  {"extra", {{"buttons", {{{{"text", "Có"}, {"callback_data", "clpick:" + std::to_string(first)}},
                                           {{"text", "Không"}, {"callback_data", "clpick:" + std::to_string(first + 1)}}}}}}}})["id"]
        .get<int64_t>();
  };
  // Anna's own message first: a later message of hers would answer the questions.
  const std::vector<int64_t> mine = post(1, anna.id);
  const int64_t lunch = pickMessage("Trưa nay ăn phở?", 1);
  const int64_t coffee = pickMessage("Chiều uống cà phê?", 3);
  const std::string lunchYes = "inline-button-" + std::to_string(lunch) + "-0-0";
  const std::string coffeeNo = "inline-button-" + std::to_string(coffee) + "-0-1";
  auto chosen = [&](const std::string& name) {
    Gtk::Widget* button = key(name);
    return button != nullptr && button->get_style_context()->has_class("chosen");
  };
  struct Case {
    std::string name;
    std::vector<std::string> picks;
    std::function<void()> clear;
  };
  const std::vector<Case> cases = {
      {"the chip's Bỏ chọn", {lunchYes}, [&] { click(*key("choice-chip-clear")); }},
      {"the card's Bỏ hết", {lunchYes, coffeeNo}, [&] { click(*key("choices-clear-all")); }},
      {"an edit start", {lunchYes}, [&] {
         const std::vector<ChatMessage>& loaded = state->chatsState().history().at(bot);
         auto own = std::find_if(loaded.begin(), loaded.end(), [&](const ChatMessage& m) { return m.id == mine[0]; });
         ASSERT_NE(own, loaded.end());
         screen->composer().startEdit(*own);
       }},
  };
  open(bot);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& button : c.picks) {
      ASSERT_TRUE(settle([&] { return showsKey(button); }));
      click(*key(button));
      ASSERT_TRUE(settle([&] { return chosen(button); })) << button << " drawn as the composer's pick";
    }
    ASSERT_EQ(screen->composer().choices().size(), c.picks.size());
    saveScreenshot(window, "chat-screen-picks-before-clear");
    c.clear();
    ASSERT_TRUE(settle([&] { return screen->composer().choices().empty(); }));
    // Checked on the turn the composer let go, before anything else can rebuild the rows.
    for (const std::string& button : c.picks) EXPECT_FALSE(chosen(button)) << button;
    saveScreenshot(window, "chat-screen-picks-cleared");
    screen->composer().cancelEdit();
  }
}

}  // namespace
}  // namespace plimo::testing
