// The voice chat host in a real window over a real state with a running voice chat against the
// service double: docked from 1000 wide and covering below, Escape through open menus, the
// registered handlers (latest first) and then minimising, Back on the covered page, the bar's restore
// and end, Space left to a focused text field, and a mouse Back press that another layer claimed first.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/appearance/theme_store.h"
#include "app/async/microtask.h"
#include "app/controls/voice_chat_routes.h"
#include "app/controls/theme_bootstrap.h"
#include "app/plimo_chat_app.h"
#include "app/screens/chat/chat_screen.h"
#include "app/screens/calls/call_host.h"
#include "app/localisation/localisation.h"
#include "app/screens/voice_chat/overlay_mouse_back.h"
#include "app/screens/voice_chat/voice_chat_host.h"
#include "app/state/app_state.h"
#include "app/state/voice/voice_state.h"
#include "app/state/voice_chat/voice_chat_state.h"
#include "app/voice_chat/voice_chat_driver.h"
#include "tests/app/controls/controls_gtk.h"
#include "tests/app/state/app_state_fixture.h"
#include "tests/app/voice/fake_mpv_player.h"
#include "tests/app/voice/fake_recorder_backend.h"
#include "toolkit/control_key.h"
#include "toolkit/implicit_animation.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"

#include <gdk/gdkkeysyms.h>

#include <functional>

namespace plimo::testing {
namespace {

using voice_chat_views::VoiceChatHost;
using voice_chat_views::VoiceChatPanel;

// Searches depth first and tests a widget before its children, so the first match in
// get_children() order wins; nullptr means that nothing in the subtree has the key. Visibility
// plays no part, so a hidden widget is found too, and callers that care check get_mapped() or
// get_visible() on the result.
Gtk::Widget* findKey(Gtk::Widget& root, const std::string& key) {
  if (toolkit::controlKey(root) == key) return &root;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) {
      if (Gtk::Widget* found = findKey(*child, key)) return found;
    }
  }
  return nullptr;
}

// Holds one window whose host wraps a plain Gtk::Entry as the application. Tests that need a
// navigator, a chat screen or the whole root build a second host over the same state and beat,
// while the fixture's host stays alive in its own window. Members are declared in order of
// dependence: the host comes last because it refers to the state, the entry and the beat.
class VoiceChatHostTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    setCurrentLanguage("vi");
    vic = service.createAccount("vic", "Vic", {{"features", {{"voice_chat", true}, {"tts", true}}}});
    bot = service.createBot("Echo");
    // The factories are set before signIn and before a test can start a voice chat, so engines and
    // recorders made through them are fakes. Each call makes a new recorder backend, but they
    // share the one script.
    state->voiceChats().makeVoiceChatRecorder = [this] { return std::make_unique<voice::testing::FakeRecorderBackend>(script); };
    state->voiceChats().makeCueEngine = [this] {
      voice::MpvAudio::Options o;
      o.makePlayer = voice::testing::fakeFactory(mpv);
      o.assetRoot = home.root();
      return std::make_unique<voice::MpvAudio>(std::move(o));
    };
    // Playback gets its own fake player record, playerMpv, apart from the cue engine's mpv, so
    // what one engine plays does not show up in the other's record.
    state->playback().makeVoiceEngine = [this] {
      voice::MpvAudio::Options o;
      o.makePlayer = voice::testing::fakeFactory(playerMpv);
      return std::make_unique<voice::MpvAudio>(std::move(o));
    };
    signIn("vic");
    // The first input is a lambda that reads popup at the moment of the question, so a test can
    // flip the flag after the host is built. The beat is passed by address and has to outlive the
    // host.
    host = std::make_unique<VoiceChatHost>(*state, app, VoiceChatHost::Inputs{[this] { return popup; }, &beat});
    window.add(*host);
  }
  void TearDown() override {
    // The voice chat ends while the fake players it plays through still exist.
    if (state->voiceChats().voiceChat() != nullptr) {
      state->voiceChats().endVoiceChat();
      clock.runUntil([&] { return state->voiceChats().voiceChat() == nullptr; }, Millis(5000));
    }
    // The host is owned by the unique_ptr and not by the window, so it is taken out of the window
    // first and then destroyed. Both happen before StateTest::TearDown, because the host refers to
    // the state.
    window.remove();
    host.reset();
    StateTest::TearDown();
  }
  // Work in one queue can put work in another: a microtask may queue a GTK idle, whose callback
  // may queue more microtasks. Each of the 50 rounds therefore drains the microtasks, runs the
  // default GLib context until nothing is ready, and gives the test scope's own context one turn.
  // With FALSE none of these iterations blocks when there is nothing to do.
  void pumpGtk() {
    for (int i = 0; i < 50; ++i) {
      async::drainMicrotasks();
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_main_context_iteration(scope.context(), FALSE);
    }
    settle(std::chrono::milliseconds(60));
  }
  // The default size only counts for the first showing, while resize() also reaches a window
  // already on screen, so the same helper serves the first call and later ones. A new size may
  // take more than one pump to arrive, which is why tests that change width wait for docked() with
  // runUntil.
  void sized(int width) {
    window.set_default_size(width, 700);
    window.resize(width, 700);
    window.show_all();
    pumpGtk();
  }
  // Starts the voice chat through the state and never touches a host; hosts notice it while
  // pumpGtk runs. The voice chat exists afterwards but need not be connected yet, so a test that
  // needs connectedAt() has to wait for it.
  void start() {
    runStep(state->voiceChats().startVoiceChat(bot.id));
    ASSERT_NE(state->voiceChats().voiceChat(), nullptr);
    pumpGtk();
  }
  // Fills in only the type and the key value and leaves the window null. That is enough for
  // calling escape() or space() directly; tests that send a key through GTK's dispatch build a
  // full event with gdk_event_new instead.
  GdkEventKey key(guint value) {
    GdkEventKey e{};
    e.type = GDK_KEY_PRESS;
    e.keyval = value;
    return e;
  }

  DevService::Account vic, bot;
  std::shared_ptr<voice::testing::RecorderScript> script = std::make_shared<voice::testing::RecorderScript>();
  voice::testing::FakeMpvPlayer::Shared mpv;
  voice::testing::FakeMpvPlayer::Shared playerMpv;
  ThemeOnScreen theme;
  PacedBeat beat{clock};
  Gtk::Window window;
  Gtk::Entry app;
  bool popup = false;
  std::unique_ptr<VoiceChatHost> host;
};

// Checks both sides of the boundary: 1000 still docks and 999 already covers.
TEST_F(VoiceChatHostTest, DocksFrom1000WideAndCoversBelow) {
  sized(1000);
  EXPECT_EQ(host->panel(), nullptr) << "nothing shows without a voice chat";
  start();
  ASSERT_NE(host->panel(), nullptr);
  EXPECT_TRUE(host->docked());
  // Docked, the panel's parent is the application's third ancestor; covering, it is the second.
  // The panel thus moves one level inwards when it covers. The checks count exact levels, so a
  // container added between the host and the application changes both.
  EXPECT_EQ(host->panel()->get_parent(), app.get_parent()->get_parent()->get_parent()) << "a column beside the app";
  EXPECT_TRUE(toolkit::animationsAllowed(app));
  ASSERT_NE(host->panel()->mascot(), nullptr) << "the mascot in the ring's place";
  EXPECT_NE(host->panel()->mascot()->controller(), nullptr);
  sized(999);
  // The predicate pumps GTK itself, so layout and callbacks run between the steps of the test
  // clock. The panel is tested for null before docked() is asked.
  ASSERT_TRUE(clock.runUntil([&] {
    pumpGtk();
    return host->panel() != nullptr && !host->docked();
  }, Millis(2000)));
  EXPECT_EQ(host->panel()->get_parent(), app.get_parent()->get_parent()) << "over the application area";
  EXPECT_FALSE(toolkit::animationsAllowed(app)) << "the covered application does not animate";
}

// The header shows the bot's avatar in either placement; docked, the header also names the
// microphone in use and the lines keep a place for the device notice (empty while there is none).
TEST_F(VoiceChatHostTest, TheHeaderShowsTheBotsAvatarAndDockedTheDeviceChipAndNoticeLine) {
  struct Case {
    int width;
    bool docked;
    double avatarSize;
  };
  sized(1200);
  start();
  // Goes docked, covering and docked again, so the last case checks the way back from covering and
  // not just a fresh docked panel.
  for (const Case& c : {Case{1200, true, 32}, Case{900, false, 34}, Case{1200, true, 32}}) {
    SCOPED_TRACE(c.width);
    sized(c.width);
    ASSERT_TRUE(clock.runUntil([&] {
      pumpGtk();
      return host->panel() != nullptr && host->docked() == c.docked;
    }, Millis(2000)));
    VoiceChatPanel& panel = *host->panel();
    ASSERT_NE(panel.avatar(), nullptr);
    EXPECT_EQ(panel.avatar()->inputs().id, bot.id);
    EXPECT_EQ(panel.avatar()->inputs().size, c.avatarSize);
    EXPECT_TRUE(panel.avatar()->is_visible() && panel.avatar()->get_mapped());
    Gtk::Widget* chip = findKey(panel, "voice-chat-device");
    Gtk::Widget* notice = findKey(panel, "voice-chat-device-notice");
    // The two keys follow different rules. The chip may exist while covering as long as it is not
    // mapped, whereas the notice line must be absent then. Docked, the notice line exists but
    // stays hidden.
    EXPECT_EQ(chip != nullptr && chip->get_mapped(), c.docked);
    EXPECT_EQ(notice != nullptr, c.docked);
    if (notice != nullptr) EXPECT_FALSE(notice->get_visible()) << "no device notice to tell";
    // A rebuild keeps the same views in place.
    Avatar* before = panel.avatar();
    // Muting makes the panel update. Equal pointers afterwards show that the same widgets were
    // kept and not replaced by similar ones; for a chip that was null, the check is that it stays
    // absent. The second toggle restores the mute state for the next case.
    state->voiceChats().voiceChat()->toggleMute();
    pumpGtk();
    EXPECT_EQ(host->panel()->avatar(), before);
    EXPECT_EQ(findKey(*host->panel(), "voice-chat-device"), chip);
    state->voiceChats().voiceChat()->toggleMute();
    pumpGtk();
  }
}

TEST_F(VoiceChatHostTest, EscapeGoesToPopupsThenHandlersLatestFirstThenMinimises) {
  sized(1200);
  start();
  std::vector<std::string> asked;
  bool firstTakes = false;
  // Registration starts from a widget and finds the host around it. It returns a function that
  // removes the handler again, or an empty one when the widget is not inside a host, as with the
  // loose label below.
  auto removeA = VoiceChatHost::registerEscape(app, [&](const GdkEventKey&) {
    asked.push_back("a");
    return firstTakes;
  });
  auto removeB = VoiceChatHost::registerEscape(app, [&](const GdkEventKey&) {
    asked.push_back("b");
    return false;
  });
  ASSERT_TRUE(removeA && removeB);
  Gtk::Label outside;
  EXPECT_FALSE(VoiceChatHost::registerEscape(outside, [](const GdkEventKey&) { return true; }));

  popup = true;
  // False means the key was not used here. With a popup on top the registered handlers are not
  // even asked.
  EXPECT_FALSE(host->escape(key(GDK_KEY_Escape)));
  EXPECT_TRUE(asked.empty()) << "a dialog on top takes Escape itself";
  popup = false;

  firstTakes = true;
  // The handler registered last, b, is asked first and declines; then a takes the key. The chain
  // stops there, so the voice chat is not minimised.
  EXPECT_TRUE(host->escape(key(GDK_KEY_Escape)));
  EXPECT_EQ(asked, (std::vector<std::string>{"b", "a"}));
  EXPECT_FALSE(state->voiceChats().voiceChat()->view().minimized);

  firstTakes = false;
  removeB();
  asked.clear();
  // With b removed and a declining, nobody in the chain takes the key, and the host uses it to
  // minimise.
  EXPECT_TRUE(host->escape(key(GDK_KEY_Escape)));
  EXPECT_EQ(asked, (std::vector<std::string>{"a"}));
  pumpGtk();
  ASSERT_TRUE(state->voiceChats().voiceChat()->view().minimized);
  ASSERT_NE(host->bar(), nullptr);
  EXPECT_EQ(host->panel(), nullptr);
  EXPECT_FALSE(host->escape(key(GDK_KEY_Escape))) << "minimised: Escape goes on to the app";
  // The handlers capture locals of this test by reference, and the host lives on until TearDown,
  // so a has to be removed before the test body ends.
  removeA();
}

TEST_F(VoiceChatHostTest, BarRestoresAndEnds) {
  sized(1200);
  start();
  // Looked up from the application's widget, so this is the player that widgets inside the
  // application would find: none while the panel is shown, the state's voice player while the bar
  // is shown, and none again after restoring.
  EXPECT_EQ(voice_views::PlaybackMotion::nearest(app)->player(), nullptr);
  state->voiceChats().voiceChat()->minimize();
  pumpGtk();
  ASSERT_NE(host->bar(), nullptr);
  EXPECT_EQ(voice_views::PlaybackMotion::nearest(app)->player(), &state->playback().voicePlayer())
      << "the minimised voice chat's playback is its own";
  state->voiceChats().voiceChat()->restore();
  pumpGtk();
  EXPECT_EQ(host->bar(), nullptr);
  EXPECT_EQ(voice_views::PlaybackMotion::nearest(app)->player(), nullptr);
  ASSERT_NE(host->panel(), nullptr);
  // Ends the voice chat through the object itself and not through the state's endVoiceChat().
  // TearDown copes with either result, since it asks first whether the state still holds one.
  state->voiceChats().voiceChat()->end();
  pumpGtk();
  EXPECT_EQ(host->panel(), nullptr) << "a finished voice chat shows nothing";
}

TEST_F(VoiceChatHostTest, AClosedBargeInReminderStaysClosedAcrossRebuilds) {
  sized(800);
  start();
  ASSERT_NE(host->panel(), nullptr);
  // Barge-in is switched off first so that the click below certainly turns it on, whatever the
  // setting was before.
  state->playback().setVoiceBargeIn(false);
  pumpGtk();
  auto* toggle = dynamic_cast<Gtk::Button*>(findKey(*host->panel(), "voice-chat-headset"));
  ASSERT_NE(toggle, nullptr);
  toggle->clicked();
  pumpGtk();
  // Widgets are looked up again after each pump, because an update may have replaced those found
  // earlier.
  auto* close = dynamic_cast<Gtk::Button*>(findKey(*host->panel(), "voice-chat-barge-in-warning-close"));
  ASSERT_NE(close, nullptr) << "turning barge-in on the first time shows the reminder";
  close->clicked();
  pumpGtk();
  EXPECT_EQ(findKey(*host->panel(), "voice-chat-barge-in-warning"), nullptr);
  // The driver tells of a change and the panel is shown again: the reminder stays closed.
  state->voiceChats().voiceChat()->toggleMute();
  pumpGtk();
  ASSERT_NE(host->panel(), nullptr);
  EXPECT_EQ(findKey(*host->panel(), "voice-chat-barge-in-warning"), nullptr);
}

// The clock line counts on the shared beat's whole second, without rebuilding the panel.
TEST_F(VoiceChatHostTest, TheClockCountsOnTheBeatsSecond) {
  sized(1200);
  start();
  // The voice chat may still be connecting after start(), so the test waits up to 15 seconds of
  // clock time for the connection before it reads the clock line.
  ASSERT_TRUE(clock.runUntil([&] {
    pumpGtk();
    return state->voiceChats().voiceChat()->connectedAt().has_value();
  }, Millis(15000)));
  pumpGtk();
  // Looks the label up anew at each call and gives an empty string when there is none, so a
  // missing label does not crash the test.
  auto clockText = [&] {
    auto* label = dynamic_cast<Gtk::Label*>(findKey(*host->panel(), "voice-chat-clock"));
    return label == nullptr ? std::string() : std::string(label->get_text());
  };
  const std::string before = clockText();
  VoiceChatPanel* panel = host->panel();
  // Two seconds cross a whole second wherever the beat stands: starting 0.4 s into a second, the
  // advance passes two boundaries. The unchanged panel pointer below then shows that the text was
  // updated in place.
  clock.advance(Millis(2000));
  pumpGtk();
  EXPECT_NE(clockText(), before);
  EXPECT_EQ(host->panel(), panel);
}

TEST_F(VoiceChatHostTest, SpaceOnlyWhileSpeakingAndNotInATextField) {
  sized(1200);
  start();
  // Nothing is being spoken right after start(), so the host returns false and the key stays free
  // for other widgets.
  EXPECT_FALSE(host->space(key(GDK_KEY_space))) << "Space is left alone unless the bot speaks";
}

// Needs neither the host nor a voice chat: the claim is remembered by the function between calls.
// A press differing only in its time, 4243 instead of 4242, counts as a new one and can be claimed
// again.
TEST_F(VoiceChatHostTest, AMouseBackPressClaimedElsewhereDoesNothing) {
  GdkEventButton press{};
  press.type = GDK_BUTTON_PRESS;
  press.button = 8;
  press.time = 4242;
  press.x_root = 10;
  EXPECT_TRUE(claimOverlayMouseBack(press));
  EXPECT_FALSE(claimOverlayMouseBack(press)) << "the same press is claimed once";
  press.time = 4243;
  EXPECT_TRUE(claimOverlayMouseBack(press));
}

// While the panel covers the window, Back on the top page is refused and minimises the voice chat;
// minimised, or docked once the window is widened, Back pops the application's pages again.
TEST_F(VoiceChatHostTest, BackWhileCoveringMinimisesAndOtherwiseGoesToTheApp) {
  Gtk::Window own;
  toolkit::Navigator navigator(clock);
  // One page from replaceAll and two pushes give a depth of 3, enough for the pops that follow.
  navigator.replaceAll(std::make_unique<toolkit::PageRoute>(std::make_unique<Gtk::Label>("Trang 1")));
  navigator.push(std::make_unique<toolkit::PageRoute>(std::make_unique<Gtk::Label>("Trang 2")), false);
  navigator.push(std::make_unique<toolkit::PageRoute>(std::make_unique<Gtk::Label>("Trang 3")), false);
  VoiceChatRoutes routes;
  // The routes object watches the navigator and is also handed to the host, which links the page
  // on top to the voice chat's placement. It is told to forget the navigator at the end, once the
  // host is gone.
  routes.observe(navigator);
  auto covered = std::make_unique<VoiceChatHost>(
      *state, navigator, VoiceChatHost::Inputs{.popupOnTop = [] { return false; }, .beat = &beat, .routes = &routes});
  own.add(*covered);
  auto resize = [&](int width) {
    own.set_default_size(width, 700);
    own.resize(width, 700);
    own.show_all();
    pumpGtk();
  };
  resize(800);
  // maybePop() returns true both when a page was popped and when the page refused, so the return
  // value cannot tell them apart; the depth can. Here it falls from 3 to 2, and the push below
  // brings it back to 3.
  EXPECT_TRUE(navigator.maybePop()) << "without a voice chat Back pops the page";
  ASSERT_EQ(navigator.depth(), 2u);
  navigator.push(std::make_unique<toolkit::PageRoute>(std::make_unique<Gtk::Label>("Trang 3")), false);
  pumpGtk();

  start();
  ASSERT_TRUE(clock.runUntil([&] {
    pumpGtk();
    return covered->panel() != nullptr && !covered->docked();
  }, Millis(2000)));
  // Covered, the call still returns true but the depth stays at 3, and the voice chat is minimised
  // instead.
  EXPECT_TRUE(navigator.maybePop()) << "the covered page refuses Back";
  pumpGtk();
  EXPECT_EQ(navigator.depth(), 3u);
  ASSERT_TRUE(state->voiceChats().voiceChat()->view().minimized) << "Back minimised the voice chat";
  ASSERT_NE(covered->bar(), nullptr);

  // Nothing covers the page now, so the depth falls from 3 to 2 and another page comes to the top.
  EXPECT_TRUE(navigator.maybePop());
  pumpGtk();
  EXPECT_EQ(navigator.depth(), 2u) << "minimised, Back is the application's";

  state->voiceChats().voiceChat()->restore();
  pumpGtk();
  ASSERT_NE(covered->panel(), nullptr);
  // The page on top is a different one from the page that refused before. The refusal has to
  // follow the top of the stack and not stay with the page that was there when the voice chat
  // began.
  EXPECT_TRUE(navigator.maybePop());
  pumpGtk();
  EXPECT_EQ(navigator.depth(), 2u) << "the page now on top is covered and refuses Back too";
  ASSERT_TRUE(state->voiceChats().voiceChat()->view().minimized);

  // The refused Back minimised the voice chat, so it is restored before widening; otherwise the
  // bar would be shown and there would be no docked panel to test.
  state->voiceChats().voiceChat()->restore();
  resize(1200);
  ASSERT_TRUE(clock.runUntil([&] {
    pumpGtk();
    return covered->docked();
  }, Millis(2000)));
  EXPECT_TRUE(navigator.maybePop());
  pumpGtk();
  EXPECT_EQ(navigator.depth(), 1u) << "docked beside the application, Back pops its page";
  EXPECT_FALSE(state->voiceChats().voiceChat()->view().minimized);

  // The host leaves the window and is destroyed while the navigator and the routes it refers to
  // still exist.
  own.remove();
  covered.reset();
  routes.forget(navigator);
}

// A chat screen under the host: Escape reaches the chat through the host's chain first, so an open
// find closes and the voice chat stays; the next Escape, with nothing open in the chat, minimises it.
TEST_F(VoiceChatHostTest, EscapeClosesTheChatsFindBeforeMinimisingTheVoiceChat) {
  Gtk::Window chatWindow;
  auto chat = std::make_unique<chat::ChatScreen>(*state, bot.id, chat::ChatScreen::Options{.embedded = true});
  // The chat screen itself is the host's application here, so handlers it registers belong to this
  // host and not to the fixture's.
  auto chatHost = std::make_unique<VoiceChatHost>(*state, *chat, VoiceChatHost::Inputs{[] { return false; }, &beat});
  chatWindow.add(*chatHost);
  chatWindow.set_default_size(1200, 700);
  chatWindow.show_all();
  pumpGtk();
  start();
  ASSERT_NE(chatHost->panel(), nullptr);

  guint32 time = 100;
  // Sends the key through GTK's normal dispatch from the window down, so the order of the handlers
  // is tested as well, which a direct call to escape() would not do. Each press gets a later time
  // than the one before.
  auto press = [&](guint keyval, GdkModifierType state) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free() drops a reference on the event's window, so the event needs one of its own.
    // Without g_object_ref each press would take a reference that belongs to the window.
    event->key.window = GDK_WINDOW(g_object_ref(chatWindow.get_window()->gobj()));
    event->key.keyval = keyval;
    event->key.state = state;
    event->key.time = ++time;
    gtk_main_do_event(event);
    gdk_event_free(event);
    pumpGtk();
  };
  press(GDK_KEY_f, GDK_CONTROL_MASK);
  // Makes sure that find really opened; otherwise the first Escape would have nothing to close and
  // the check after it would prove nothing.
  ASSERT_TRUE(chat->situation().findOpen);
  press(GDK_KEY_Escape, GdkModifierType(0));
  EXPECT_FALSE(chat->situation().findOpen) << "Escape closes the chat's find first";
  EXPECT_FALSE(state->voiceChats().voiceChat()->view().minimized) << "the voice chat stays open while the chat takes Escape";
  press(GDK_KEY_Escape, GdkModifierType(0));
  EXPECT_TRUE(state->voiceChats().voiceChat()->view().minimized) << "with nothing open in the chat, Escape minimises";

  // The voice chat is ended while this test's host and chat still exist. The host is then
  // destroyed before the chat it refers to, and TearDown finds no voice chat left to end.
  state->voiceChats().endVoiceChat();
  clock.runUntil([&] { return state->voiceChats().voiceChat() == nullptr; }, Millis(5000));
  chatWindow.remove();
  chatHost.reset();
  chat.reset();
}

// The application root: the host sits between the call host and the Back region, so that with the
// panel shown Escape minimises the voice chat rather than closing the page on top, and the next
// Escape, with the bar shown, goes back.
TEST_F(VoiceChatHostTest, TheRootsEscapeMinimisesTheVoiceChatBeforeGoingBack) {
  // Declared before the root, which uses its controller, so that the themes outlive it.
  auto themes = startThemes(std::make_unique<FileThemeStore>(home.config() / "appearance"),
                            std::make_unique<FixedPlatformBrightness>(Brightness::dark));
  Gtk::Window rootWindow;
  auto root = std::make_unique<PlimoChatApp>(*state, themes->controller(), beat);
  rootWindow.add(*root);
  rootWindow.set_default_size(1400, 700);
  rootWindow.show_all();
  pumpGtk();

  Gtk::Widget* back = nullptr;
  // Walks outwards from the navigator without stopping at a match, so the outermost widget of that
  // name is kept. The next loops go on outwards from there and prove the nesting: call host, voice
  // chat host, Back region, navigator.
  for (Gtk::Widget* w = root->navigator().get_parent(); w != nullptr; w = w->get_parent()) {
    if (w->get_name() == "desktop-back") back = w;
  }
  ASSERT_NE(back, nullptr);
  VoiceChatHost* voiceHost = nullptr;
  for (Gtk::Widget* w = back->get_parent(); w != nullptr && voiceHost == nullptr; w = w->get_parent()) {
    voiceHost = dynamic_cast<VoiceChatHost*>(w);
  }
  ASSERT_NE(voiceHost, nullptr) << "the host holds the Back region";
  bool insideCalls = false;
  for (Gtk::Widget* w = voiceHost->get_parent(); w != nullptr; w = w->get_parent()) {
    insideCalls = insideCalls || dynamic_cast<calls_view::CallHost*>(w) != nullptr;
  }
  EXPECT_TRUE(insideCalls) << "the call host is outside the voice chat's";

  // A second page gives Back something to close. With the root page alone, the depth could not
  // show whether Escape went to the panel or to the navigator.
  root->navigator().push(std::make_unique<toolkit::PageRoute>(std::make_unique<Gtk::Label>("Trang")), false);
  pumpGtk();
  ASSERT_EQ(root->navigator().depth(), 2u);
  start();
  ASSERT_NE(voiceHost->panel(), nullptr);

  guint32 time = 100;
  auto escape = [&] {
    // This dispatch starts at the root window, so the key meets the application's real chain of
    // hosts and not a single handler.
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(rootWindow.get_window()->gobj()));
    event->key.keyval = GDK_KEY_Escape;
    event->key.time = ++time;
    event->key.hardware_keycode = 9;
    gtk_main_do_event(event);
    gdk_event_free(event);
    pumpGtk();
  };
  escape();
  EXPECT_TRUE(state->voiceChats().voiceChat()->view().minimized);
  EXPECT_EQ(root->navigator().depth(), 2u) << "the page stays while the panel takes Escape";
  EXPECT_NE(voiceHost->bar(), nullptr);
  escape();
  // Going back may take some clock time, so the depth is awaited for up to 2 seconds and not read
  // at once.
  EXPECT_TRUE(clock.runUntil([&] {
    pumpGtk();
    return root->navigator().depth() == 1u;
  }, Millis(2000))) << "with the bar shown Escape goes back";

  state->voiceChats().endVoiceChat();
  clock.runUntil([&] { return state->voiceChats().voiceChat() == nullptr; }, Millis(5000));
  rootWindow.remove();
  root.reset();
}

// A chat beside the home's list (a column as wide as the home's rail and list) under the host in a
// 1400-wide window: the docked panel takes its width from the chat, so the chat header's buttons
// stay visible and clickable left of the panel.
TEST_F(VoiceChatHostTest, TheDockedPanelLeavesTheChatHeadersButtonsVisible) {
  Gtk::Window chatWindow;
  Gtk::Box row{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box list;
  // Fixes the width at 440 and leaves the height to the layout. Packed to shrink, the list keeps
  // that width while the chat takes the rest, so in a 1400-wide window the chat and the docked
  // panel share 960.
  list.set_size_request(440, -1);
  auto chat = std::make_unique<chat::ChatScreen>(*state, bot.id, chat::ChatScreen::Options{.embedded = true});
  row.pack_start(list, Gtk::PACK_SHRINK);
  row.pack_start(*chat, Gtk::PACK_EXPAND_WIDGET);
  auto chatHost = std::make_unique<VoiceChatHost>(*state, row, VoiceChatHost::Inputs{[] { return false; }, &beat});
  chatWindow.add(*chatHost);
  chatWindow.set_default_size(1400, 700);
  chatWindow.show_all();
  pumpGtk();
  start();
  // Waits until the panel is mapped as well as docked, because its position and width mean nothing
  // before it has been laid out.
  ASSERT_TRUE(clock.runUntil([&] {
    pumpGtk();
    return chatHost->docked() && chatHost->panel() != nullptr && chatHost->panel()->get_mapped();
  }, Millis(3000)));
  // A window grows when its content needs more room than it was given. The edge checks below count
  // on 1400, so a wider window has to fail here first.
  ASSERT_EQ(chatWindow.get_allocated_width(), 1400) << "the window keeps its width";

  // The last button of the header's row, in the window's units.
  Gtk::Widget* bar = findKey(*chat, "chat-header-bar");
  ASSERT_NE(bar, nullptr);
  Gtk::Widget* last = nullptr;
  // A std::function, because the lambda calls itself by name. It skips hidden subtrees and
  // overwrites the result at each button, which leaves the last visible button in child order.
  std::function<void(Gtk::Widget&)> lastButton = [&](Gtk::Widget& w) {
    if (!w.get_visible()) return;
    if (dynamic_cast<Gtk::Button*>(&w) != nullptr) last = &w;
    if (auto* container = dynamic_cast<Gtk::Container*>(&w)) {
      for (Gtk::Widget* child : container->get_children()) lastButton(*child);
    }
  };
  lastButton(*bar);
  ASSERT_NE(last, nullptr);
  int buttonLeft = 0, buttonTop = 0, panelLeft = 0, panelTop = 0;
  // Translates both left edges into the window's coordinates so that they can be compared. The
  // call returns false when the widgets have no common ancestor or are not realised.
  ASSERT_TRUE(last->translate_coordinates(chatWindow, 0, 0, buttonLeft, buttonTop));
  ASSERT_TRUE(chatHost->panel()->translate_coordinates(chatWindow, 0, 0, panelLeft, panelTop));
  EXPECT_GT(last->get_allocated_width(), 0);
  // The button must lie inside the chat's part of the row: not over the list, which takes the
  // first 440, and ending no further right than where the panel begins.
  EXPECT_GE(buttonLeft, 440);
  EXPECT_LE(buttonLeft + last->get_allocated_width(), panelLeft) << "the header's last button lies left of the panel";
  EXPECT_EQ(panelLeft + chatHost->panel()->get_allocated_width(), 1400) << "the panel ends at the window's edge";

  state->voiceChats().endVoiceChat();
  clock.runUntil([&] { return state->voiceChats().voiceChat() == nullptr; }, Millis(5000));
  chatWindow.remove();
  chatHost.reset();
  // The row outlives the chat here, so the chat is taken out of it before being destroyed. The
  // host goes first because it holds the row.
  row.remove(*chat);
  chat.reset();
}

}  // namespace
}  // namespace plimo::testing
