// The settings page in a real window over a real state against the service double: which rows exist
// for which features, that a row asks the state for one key and keeps showing the state's value until
// the server answers, the rows that follow other rows, the rows that open pages and dialogs, and the
// two forms of the panel it is shown in. Pictures in Vietnamese and English go to
// <build>/screenshots/screens.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state/account/account_prefs.h"
#include "app/controls/about_dialog.h"
#include "app/controls/copyable_id.h"
#include "app/controls/paced_loop.h"
#include "app/controls/password_dialog.h"
#include "app/controls/time_chip.h"
#include "app/controls/wallpaper.h"
#include "app/screens/settings/settings_screen.h"
#include "app/screens/settings/show_panel.h"
#include "app/state/health/connection_health.h"
#include "app/state/outbox/outbox.h"
#include "app/state/people/people_state.h"
#include "app/state/search/share_links_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/theme/theme_sync.h"
#include "app/state/voice/voice_state.h"
#include "plimo/version.h"
#include "tests/support/gtk/background_colour.h"
#include "tests/app/screens/other_areas.h"
#include "tests/app/screens/settings/settings_window.h"
#include "tests/support/numeric_locale.h"
#include "toolkit/control_key.h"

namespace plimo::testing {
namespace {

// The first widget under `root` (itself included) for which `match` holds, or null.
Gtk::Widget* firstUnder(Gtk::Widget& root, const std::function<bool(Gtk::Widget&)>& match) {
  // The root is tested before its children and each branch is followed to its end before the next
  // sibling, so of two nested matches the outer one is returned. A search for a ScrolledWindow
  // therefore gives the outermost one on the first branch that holds any.
  if (match(root)) return &root;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) {
      // A null from one child only means that its branch had no match, so the loop goes on to the
      // next sibling. The function returns null only after the last one.
      if (Gtk::Widget* found = firstUnder(*child, match)) return found;
    }
  }
  return nullptr;
}

// The fixture for tests of the settings page. A test signs in with the features it needs, then
// calls open, then finds widgets by key. Lookups by key are repeated rather than kept wherever the
// page may have built its rows anew.
class SettingsScreenTest : public SettingsWindowTest {
 protected:
  // The boot is run here, ahead of each test body, so that signInWith meets a state that has
  // already booted.
  SettingsScreenTest() { runStep(state->boot()); }

  // Signs in a fresh account with these server features.
  void signInWith(const Json& features, const std::string& username = "bella") {
    // The features belong to the account and are given when it is created, before the sign-in. A
    // test that needs another set of features signs in with another username.
    service.createAccount(username, "Bella Tran", Json{{"features", features}});
    signIn(username);
  }
  // The page through showPanel, at the window's size.
  void open(int width = 560, int height = 900) {
    // The window gets its size before the panel is asked for, because the panel's form depends on
    // the width: 640 gives the dialog and 639 the full page.
    showWindow(width, height);
    closed = showPanel(*homePage, [this](bool asPanel) {
      builtAsPanel = asPanel;
      auto made = std::make_unique<SettingsScreen>(
          *state, theme.controller, SettingsScreen::Inputs{{&state->people().avatarBook(), nullptr}, asPanel});
      // The unique_ptr is handed to the panel on return, so this raw pointer owns nothing and may
      // be used only while that page is open. The next open overwrites it.
      page = made.get();
      return made;
    });
    settle();
    ASSERT_TRUE(showsKey("settings-screen"));
  }
  Gtk::Switch& toggle(const std::string& name) { return keyed<Gtk::Switch>(name); }
  // Counts the settings writes since the log was last cleared, so a test either clears the log
  // first or compares with a count it took earlier.
  size_t settingsPuts() { return service.requestsTo("PUT", "/api/v1/prefs/settings").size(); }
  std::string subtitleOf(const std::string& name) { return keyed<SettingsLink>(name).subtitle(); }

  // Settles when the panel opened last has closed. Each open replaces it, so it says nothing about
  // earlier panels.
  async::Deferred<void> closed;
  bool builtAsPanel = false;
  // The page last built.
  SettingsScreen* page = nullptr;
};

// ---- Rows and features ---------------------------------------------------------------------------

TEST_F(SettingsScreenTest, TheRowsThatExistFollowTheAccountsFeatures) {
  // One set of features with the keys it must bring and the keys it must not. The absent list
  // holds mainly rows of other features, so a row tied to the wrong feature fails with its name.
  struct Case {
    const char* name;
    Json features;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Voice features are separate from one another: stt alone brings the automatic text row but not
  // the voice row, tts brings the voice and rate rows, and voice_chat brings the silence, hold and
  // barge-in rows without the rate.
  const std::vector<Case> cases = {
      {"none",
       Json::object(),
       {"settings-avatar", "copy-id", "settings-saved", "set-notifications", "set-sound", "set-previews", "set-night",
        "set-wallpaper", "set-enter", "set-language", "set-password", "set-blocked", "set-delete-account",
        "set-version", "set-check-update", "set-privacy-policy"},
       {"set-about", "set-people-notifications", "set-privacy", "set-voice", "set-tts-rate", "set-voice-auto-text",
        "set-voice-autoread", "set-voice-silence", "set-voice-hold", "set-voice-barge-in", "set-quick", "set-my-qr",
        "set-shared-links", "set-close-to-tray", "set-autostart"}},
      {"people",
       Json{{"people_chat", true}},
       {"set-about", "set-people-notifications", "set-privacy", "set-my-qr"},
       {"set-tts-rate", "set-voice-auto-text"}},
      {"share links", Json{{"share_links", true}}, {"set-shared-links"}, {"shared-links-alert", "set-my-qr"}},
      {"stt alone", Json{{"stt", true}}, {"set-voice-auto-text"}, {"set-voice", "set-tts-rate", "set-voice-autoread"}},
      {"tts", Json{{"tts", true}}, {"set-voice", "set-tts-rate", "set-tts-rate-1.25"}, {"set-voice-auto-text"}},
      {"voice chat",
       Json{{"voice_chat", true}},
       {"set-voice-autoread", "set-voice-silence", "set-voice-silence-slider", "set-voice-hold", "set-voice-barge-in"},
       {"set-tts-rate"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own account, from "user0" to "user5", because the features are fixed at
    // creation and a username kept from the previous case would bring the wrong set.
    signInWith(c.features, "user" + std::to_string(n++));
    open();
    for (const auto& name : c.present) EXPECT_TRUE(showsKey(name)) << name;
    for (const auto& name : c.absent) EXPECT_FALSE(showsKey(name)) << name;
    // The page is popped and the pop settled before the sign-out, so the next case opens its panel
    // over the home page alone.
    navigator.pop();
    settle();
    runStep(state->signOut());
  }
}

TEST_F(SettingsScreenTest, TheSharedLinksRowShowsTheAlertDotAndOpensTheList) {
  signInWith(Json{{"share_links", true}}, "sara");
  // The home socket is waited for before the alert is raised, so the live connection is there when
  // the service has something to tell. The dot is then checked as absent first, which makes its
  // later appearance the alert's doing.
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  open();
  EXPECT_TRUE(showsKey("set-shared-links"));
  EXPECT_FALSE(showsKey("shared-links-alert"));
  // The account has no link in its list, yet the alert for link 3 lights the dot, and the list
  // opened below is still the empty one. The dot follows hasAlert() and not the contents of the
  // list.
  service.control("POST", "/_control/share-links/alert",
                  Json{{"account", state->user()->id}, {"link_id", 3}, {"alert", "daily_cap"}});
  ASSERT_TRUE(clock.runUntil([&] { return state->shares().hasAlert(); }));
  settle();
  EXPECT_TRUE(showsKey("shared-links-alert"));
  picture("settings_shared_links_alert");
  click("set-shared-links");
  EXPECT_TRUE(showsKey("shared-links"));
  EXPECT_TRUE(showsKey("shared-links-empty"));
}

TEST_F(SettingsScreenTest, TheVoiceHeadingsComeOnlyWithTheirFeatures) {
  auto headings = [&] {
    std::vector<std::string> texts;
    // The walk takes a widget before its children and siblings in the container's order, so the
    // texts come out in page order and the comparisons below check the order as well as the
    // presence. It is a std::function because a plain lambda cannot call itself by name.
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
      if (dynamic_cast<SettingsHeading*>(&w) != nullptr) texts.push_back(static_cast<Gtk::Label&>(w).get_text());
      if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
        for (auto* child : c->get_children()) walk(*child);
      }
    };
    walk(host);
    return texts;
  };
  signInWith(Json::object());
  open();
  EXPECT_EQ(headings(), (std::vector<std::string>{"THÔNG BÁO", "TRÒ CHUYỆN", "DỮ LIỆU VÀ BỘ NHỚ", "GIAO DIỆN", "NGÔN NGỮ", "BẢO MẬT",
                                                  "QUYỀN RIÊNG TƯ VÀ AN TOÀN", "ỨNG DỤNG"}));
  navigator.pop();
  settle();
  runStep(state->signOut());
  signInWith(Json{{"stt", true}, {"voice_chat", true}}, "carol");
  open();
  // The two features add two headings to the eight of the bare account, both directly after the
  // chat section and not at the end.
  EXPECT_EQ(headings(), (std::vector<std::string>{"THÔNG BÁO", "TRÒ CHUYỆN", "GIỌNG NÓI", "GỌI THOẠI", "DỮ LIỆU VÀ BỘ NHỚ", "GIAO DIỆN",
                                                  "NGÔN NGỮ", "BẢO MẬT", "QUYỀN RIÊNG TƯ VÀ AN TOÀN", "ỨNG DỤNG"}));
}

// The page wakes for the core and the areas its rows show, never for a chat's typing or pins; a
// change the playback or the wallpaper area alone tells still reaches its row.
TEST_F(SettingsScreenTest, OnlyTheCoreAndTheAreasItShowsWakeIt) {
  signInWith(Json{{"voice_chat", true}, {"people_chat", true}});
  open();
  expectAsleepThroughOtherAreas(*state, [&] { return page->wakes(); }, [&] { idle(); });

  // Each told by its own area alone, and shown at once.
  ASSERT_FALSE(toggle("set-voice-barge-in").get_active());
  // No idle or pump stands between this call and the check, so the row has to follow the playback
  // area within the call itself.
  state->playback().setVoiceBargeIn(true);
  EXPECT_TRUE(toggle("set-voice-barge-in").get_active());
  // As the wallpaper screen hands a choice on: the row shows it before the server holds it.
  async::spawn(state->themeSync().setWallpaper("waves"), "test");
  // The expected name is worked out from the same key that was chosen, so the check holds for
  // whatever name the current language gives that wallpaper.
  EXPECT_EQ(subtitleOf("set-wallpaper"), wallpaperName(wallpaperFor("waves")));
}

// ---- Saving one key ------------------------------------------------------------------------------

// The barge-in switch is the device's choice: the state keeps it (and writes it on the device), the
// server hears nothing.
TEST_F(SettingsScreenTest, TheBargeInSwitchTurnsTheDevicesChoiceOnAndOff) {
  signInWith(Json{{"voice_chat", true}});
  open();
  // Taken after the page is open, so writes made by signing in or opening do not count. The same
  // number at the end shows that neither flip of the switch sent a settings write.
  const size_t puts = settingsPuts();
  ASSERT_FALSE(state->playback().voiceBargeIn());
  EXPECT_FALSE(toggle("set-voice-barge-in").get_active());
  toggle("set-voice-barge-in").set_active(true);
  idle();
  EXPECT_TRUE(state->playback().voiceBargeIn());
  EXPECT_TRUE(pump([&] { return toggle("set-voice-barge-in").get_active(); }));
  toggle("set-voice-barge-in").set_active(false);
  idle();
  EXPECT_FALSE(state->playback().voiceBargeIn());
  EXPECT_EQ(settingsPuts(), puts);
}

// The wheel over the silence slider scrolls the page and leaves the slider alone.
TEST_F(SettingsScreenTest, TheWheelOverAnUnfocusedSliderScrollsThePage) {
  signInWith(Json{{"voice_chat", true}});
  // The low window makes the page longer than its view. With nothing to scroll the offset could
  // not grow and the last check would fail whatever the slider did.
  open(560, 500);
  auto& slider = keyed<Gtk::Scale>("set-voice-silence-slider");
  auto& scroll = *dynamic_cast<Gtk::ScrolledWindow*>(slider.get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
  const double value = slider.get_value();
  const double offset = scroll.get_vadjustment()->get_value();
  auto wheel = [&] {
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    // gdk_event_free drops a reference to the event's window, so the event must be given one of
    // its own. Without the extra reference the slider's window would lose one that it still needs.
    event->scroll.window = GDK_WINDOW(g_object_ref(slider.get_window()->gobj()));
    event->scroll.direction = GDK_SCROLL_DOWN;
    // A scroll event made by hand carries no device. GTK 3 expects one on pointer events, so the
    // seat's pointer is filled in.
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    // This delivers the event to the slider alone and does not pass it up to the parents as GTK
    // does with real input. The page can scroll only if the slider's own handling hands the wheel
    // on.
    gtk_widget_event(GTK_WIDGET(slider.gobj()), event);
    gdk_event_free(event);
    settle();
  };
  wheel();
  EXPECT_EQ(slider.get_value(), value) << "the slider kept its value";
  EXPECT_GT(scroll.get_vadjustment()->get_value(), offset) << "the page scrolled";
}

TEST_F(SettingsScreenTest, AFlippedSwitchSendsOneKeyAndShowsTheStatesValueUntilTheAnswer) {
  signInWith(Json{{"people_chat", true}});
  open();
  struct Case {
    const char* row;
    const char* setting;
  };
  const Case cases[] = {{"set-enter", "enter_sends"},
                        {"set-notifications", "notifications"},
                        {"set-people-notifications", "people_notifications"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    // Cleared for each row, so the counts of one write and then two below belong to this row and
    // not to the one before it.
    service.clearLog();
    Gtk::Switch& row = toggle(c.row);
    ASSERT_TRUE(row.get_active());
    // The hold is set before the switch moves. Otherwise the answer could arrive before the
    // checks, and the time between request and answer could not be observed.
    service.holdNext("PUT", "/api/v1/prefs/settings");
    row.set_active(false);
    // A held request proves that the write has left while its answer has not come. The idle after
    // it gives the page time to put the switch back to the state's value.
    ASSERT_TRUE(pump([&] { return !service.held().empty(); }));
    idle();
    EXPECT_TRUE(row.get_active()) << "the state still holds true";
    auto sent = service.requestsTo("PUT", "/api/v1/prefs/settings");
    ASSERT_EQ(sent.size(), 1u);
    // The whole body is compared and not just the one key, so a write that carried other settings
    // along would fail here.
    EXPECT_EQ(sent[0].json(), (nlohmann::json{{c.setting, false}})) << "one key per request";
    service.release();
    ASSERT_TRUE(pump([&] { return !row.get_active(); })) << "the answer moves the switch";
    // And back, so the next row starts from the defaults.
    row.set_active(true);
    // The switch may read true from set_active alone, so the second write is waited for as well:
    // one for off and one for on makes two.
    ASSERT_TRUE(pump([&] { return row.get_active() && settingsPuts() == 2; }));
    idle();
  }
}

TEST_F(SettingsScreenTest, WithNotificationsOffTheFollowingSwitchesKeepTheirValuesAndAreDisabled) {
  signInWith(Json{{"people_chat", true}});
  // Sound is stored as off while previews keep their default of on. With notifications off both
  // rows are disabled, and the differing values show that each switch still displays its own
  // stored setting and is not simply forced off.
  runStep(state->accountPrefs().saveSettings(Json{{"sound", false}}));
  runStep(state->accountPrefs().saveSettings(Json{{"notifications", false}}));
  open();
  EXPECT_FALSE(toggle("set-notifications").get_active());
  for (const char* name : {"set-sound", "set-previews", "set-people-notifications"}) {
    // The disabling is checked on the row around the switch, which has the switch's key with
    // "-row" added.
    EXPECT_FALSE(key(std::string(name) + "-row")->is_sensitive()) << name;
  }
  EXPECT_FALSE(toggle("set-sound").get_active()) << "the stored value stays shown";
  EXPECT_TRUE(toggle("set-previews").get_active());
  const Gdk::RGBA disabledOn = backgroundOf(toggle("set-previews"));
  picture("settings_notifications_off_vi");
  theme.controller.choose(AppTheme::light);
  settle();
  picture("settings_notifications_off_light_vi");
  // No live switch is measured in the light theme, so the check is against full opacity and not
  // against a second colour.
  EXPECT_LT(backgroundOf(toggle("set-previews")).get_alpha(), 1.0) << "faded in the light theme too";
  // The light theme is left again before the live colour is read. Otherwise the two colours could
  // differ because of the theme and say nothing about the disabled state.
  theme.controller.choose(AppTheme::dark);
  settle();
  toggle("set-notifications").set_active(true);
  ASSERT_TRUE(pump([&] { return key("set-sound-row")->is_sensitive(); }));
  EXPECT_FALSE(toggle("set-sound").get_active());
  const Gdk::RGBA enabledOn = backgroundOf(toggle("set-previews"));
  EXPECT_NE(std::string(disabledOn.to_string()), std::string(enabledOn.to_string())) << "a disabled switch that is on is not drawn as a live one";
  // Being different is not enough: the disabled switch must also be the fainter of the two.
  EXPECT_LT(disabledOn.get_alpha(), enabledOn.get_alpha());
}

TEST_F(SettingsScreenTest, TheLanguageAndTheReadingRateSaveTheirOneKey) {
  signInWith(Json{{"tts", true}});
  // The stored rate is set before the page opens and is not 1, so the checks show that the row
  // reads the account's value and not a fixed first segment.
  runStep(state->accountPrefs().saveVoiceSettings(Json{{"tts_rate", 1.25}}));
  open();
  auto& rate = keyed<SettingsChoice>("set-tts-rate");
  EXPECT_EQ(rate.value(), "1.25");
  EXPECT_TRUE(rate.segment("1.25")->get_active());
  // The segment's key keeps the decimal point while its label takes the Vietnamese comma: "1.25"
  // is shown as "1,25×".
  EXPECT_EQ(rate.segment("1.25")->get_label(), "1,25×");
  EXPECT_EQ(rate.segment("1.0")->get_label(), "1×");
  service.clearLog();
  keyed<Gtk::ToggleButton>("set-tts-rate-2.0").clicked();
  ASSERT_TRUE(pump([&] { return rate.value() == "2.0"; }));
  auto sent = service.requestsTo("PUT", "/api/v1/prefs/settings");
  ASSERT_EQ(sent.size(), 1u);
  // The request carries the rate as a number, although the segment is chosen by the text key
  // "2.0".
  EXPECT_EQ(sent[0].json(), (nlohmann::json{{"tts_rate", 2.0}}));

  auto& language = keyed<SettingsChoice>("set-language");
  EXPECT_EQ(language.value(), "vi");
  // The rate's write is still in the log, so it is cleared to let the language's write be counted
  // as the only one.
  service.clearLog();
  keyed<Gtk::ToggleButton>("set-language-en").clicked();
  idle();
  // Looked up again: once the answer is in, the page has built its rows anew in English.
  EXPECT_FALSE(keyed<SettingsChoice>("set-language").segment("en")->get_active() && settingsPuts() == 0);
  ASSERT_TRUE(pump([&] { return state->accountPrefs().settings().language == "en"; }));
  sent = service.requestsTo("PUT", "/api/v1/prefs/settings");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json(), (nlohmann::json{{"language", "en"}}));
}

// The language chosen on the open page: its title and rows read in the new language at once, and the
// page stays where it was (as far as the page reaches), the focus on the segment just chosen.
TEST_F(SettingsScreenTest, AChosenLanguageRelabelsTheOpenPageWhereItStands) {
  signInWith(Json{{"people_chat", true}});
  open(1000, 900);
  // The seek moves the open page down to the language row. A position above zero is needed first,
  // because a page standing at the top could not show that the change of language keeps its place.
  SettingsScreen::seekWhenShown("set-language");
  auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(
      firstUnder(keyed<SettingsScreen>("settings-screen"),
                 [](Gtk::Widget& w) { return dynamic_cast<Gtk::ScrolledWindow*>(&w) != nullptr; }));
  ASSERT_NE(scroll, nullptr);
  ASSERT_TRUE(pump([&] { return scroll->get_vadjustment()->get_value() > 0; })) << "the page did not scroll down";
  idle();
  const double before = scroll->get_vadjustment()->get_value();
  auto& english = keyed<Gtk::ToggleButton>("set-language-en");
  // clicked() only emits the signal and does not move the focus as a real press would, so the
  // focus is put on the segment by hand for the later check to mean something.
  english.grab_focus();
  english.clicked();
  // Both are waited for: the state's language shows that the change was taken, and the row looked
  // up by key shows that the page has followed it.
  ASSERT_TRUE(pump([&] {
    return state->accountPrefs().settings().language == "en" && keyed<SettingsChoice>("set-language").value() == "en";
  }));
  idle();

  auto& page = keyed<SettingsScreen>("settings-screen");
  EXPECT_EQ(page.get_accessible()->get_name(), "Settings");
  // Only labels on show count, so the two checks for the old Vietnamese texts fail only if one of
  // them can still be seen.
  auto labelled = [&](const std::string& text) {
    return firstUnder(page, [&](Gtk::Widget& w) {
      auto* label = dynamic_cast<Gtk::Label*>(&w);
      return label != nullptr && shown(label) && label->get_text() == text;
    }) != nullptr;
  };
  EXPECT_TRUE(labelled("Settings")) << "the bar's title";
  EXPECT_TRUE(labelled("LANGUAGE")) << "a section heading";
  EXPECT_FALSE(labelled("Cài đặt"));
  EXPECT_FALSE(labelled("NGÔN NGỮ"));
  EXPECT_EQ(keyed<Gtk::Button>("settings-close").get_tooltip_text(), "Close");
  EXPECT_EQ(window.get_focus(), &keyed<Gtk::ToggleButton>("set-language-en")) << "the focus stays on the choice";
  // Where it stood, as far as the page (shorter in English) reaches, the choice in view.
  Glib::RefPtr<Gtk::Adjustment> after = scroll->get_vadjustment();
  // The old offset is capped by the furthest the new page can scroll. With an old offset of 600
  // and a new limit of 340, 340 is expected; with a limit of 900 the offset stays 600. Two pixels
  // are allowed for rounding.
  EXPECT_NEAR(after->get_value(), std::min(before, after->get_upper() - after->get_page_size()), 2);
  int x = 0;
  int y = 0;
  ASSERT_TRUE(keyed<Gtk::ToggleButton>("set-language-en").translate_coordinates(*scroll, 0, 0, x, y));
  EXPECT_TRUE(y >= 0 && y < scroll->get_allocated_height()) << "the choice stays in view: " << y;
  picture("settings_language_switched_en");
}

TEST_F(SettingsScreenTest, ANightChipSavesTheTimeAsTwoDigitHoursAndMinutes) {
  signInWith(Json::object());
  open();
  auto& start = keyed<TimeChip>("set-night-start");
  EXPECT_EQ(start.get_label(), "22:00");
  EXPECT_EQ(keyed<TimeChip>("set-night-end").get_label(), "07:00");
  service.clearLog();
  start.clicked();
  ASSERT_TRUE(pump([&] { return start.picker() != nullptr && start.picker()->get_mapped(); }));
  EXPECT_EQ(start.picker()->get_toplevel(), &window) << "the picker stands over the page, in the same window";
  settle();
  picture("settings_night_picker_vi");
  // Both values have one digit, so the expected "07:05" checks the leading zero in the hour and in
  // the minute. Setting the two spins must send nothing by itself, since a single write is counted
  // after the confirmation.
  start.hourSpin()->set_value(7);
  start.minuteSpin()->set_value(5);
  click("time-ok");
  ASSERT_TRUE(pump([&] { return start.get_label() == "07:05"; }));
  auto sent = service.requestsTo("PUT", "/api/v1/prefs/settings");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json(), (nlohmann::json{{"night_start", "07:05"}}));
}

// ---- What rows show ------------------------------------------------------------------------------

TEST_F(SettingsScreenTest, TheCardAboutBlockedAndVersionRowsShowTheAccountAsTheStateHasIt) {
  signInWith(Json{{"people_chat", true}});
  open();
  // The version is written out as a literal, so this line has to change together with the
  // application's version.
  EXPECT_EQ(keyed<Gtk::Label>("set-version").get_text(), "0.0.86");
  EXPECT_EQ(subtitleOf("set-blocked"), "Chưa chặn ai");
  EXPECT_EQ(subtitleOf("set-about"), "Vài dòng về anh/chị — ai xem hồ sơ cũng thấy");
  EXPECT_EQ(subtitleOf("set-my-qr"), std::string(kSiteHost) + "/u/bella");
  EXPECT_EQ(keyed<CopyableId>("copy-id").id(), state->user()->id);
  EXPECT_EQ(subtitleOf("set-wallpaper"), "Mặc định");
  // Text that looks like markup must come back character for character, which shows that the row
  // takes what the user wrote as plain text.
  runStep(state->accountPrefs().saveAbout("<b>not markup</b>"));
  idle();
  EXPECT_EQ(subtitleOf("set-about"), "<b>not markup</b>");
  auto other = service.createAccount("dora", "Dora");
  runStep(state->people().block(other.id));
  ASSERT_TRUE(pump([&] { return subtitleOf("set-blocked") == "1 người và bot"; }));
  picture("settings_page_vi");
}

// ---- Rows that open something ----------------------------------------------------------------------

TEST_F(SettingsScreenTest, TheUpdateCheckTellsWhetherANewVersionExists) {
  signInWith(Json::object());
  open();
  click("set-check-update");
  ASSERT_TRUE(pump([&] { return !noticeText().empty(); }));
  EXPECT_EQ(noticeText(), "Đang dùng bản mới nhất.");
  // The first notice is removed so that the second check can be met only by a notice from the
  // second click.
  TopNotice::clear();
  // The rule is added only after the first check, which ran on the double's usual answer. It
  // offers 0.0.99+1, which is above the 0.0.86 that the page shows as its own version.
  Rule newer;
  newer.method = "GET";
  newer.path = "/api/v1/desktop/linux";
  newer.status = 200;
  newer.body = nlohmann::json{{"version", "0.0.99+1"},
                              {"file", "plimochat_0.0.99_amd64.deb"},
                              {"url", service.url("/downloads/plimochat_0.0.99_amd64.deb")},
                              {"sha256", std::string(64, 'a')}};
  service.addRule(newer);
  click("set-check-update");
  ASSERT_TRUE(pump([&] { return noticeText() == "Có bản mới."; }));
}

TEST_F(SettingsScreenTest, ThePasswordRowOpensTheDialogAndASuccessShowsTheNotice) {
  signInWith(Json::object());
  open();
  click("set-password");
  settle();
  ASSERT_TRUE(showsKey("password-dialog"));
  keyed<Gtk::Entry>("pw-current").set_text("secret123");
  keyed<Gtk::Entry>("pw-new").set_text("brand-new-1");
  keyed<Gtk::Entry>("pw-again").set_text("brand-new-1");
  click("pw-save");
  ASSERT_TRUE(pump([&] { return noticeText() == "Đã đổi mật khẩu. Các thiết bị khác đã được đăng xuất."; }));
  settle();
  EXPECT_FALSE(showsKey("password-dialog"));
  EXPECT_TRUE(showsKey("settings-screen")) << "the settings stay under the dialog";
}

TEST_F(SettingsScreenTest, TheWallpaperPrivacyAndBlockedRowsPushTheirPagesOverThePanel) {
  signInWith(Json{{"people_chat", true}});
  open(900, 900);
  const struct {
    const char* row;
    const char* page;
  } cases[] = {{"set-wallpaper", "wallpaper-screen"}, {"set-privacy", "privacy-screen"}, {"set-blocked", "blocked-screen"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    // The depth is read for each row, and a page opened from these rows must add exactly one to
    // it. The storage page differs: the dialog's frame holds it in place of the settings page.
    const size_t depth = navigator.depth();
    click(c.row);
    settle();
    EXPECT_EQ(navigator.depth(), depth + 1);
    EXPECT_TRUE(showsKey(c.page));
    navigator.maybePop();
    settle();
    EXPECT_EQ(navigator.depth(), depth);
  }
}

TEST_F(SettingsScreenTest, TheAboutRowOpensItsDialogAndTheRowFollowsTheSavedText) {
  signInWith(Json{{"people_chat", true}});
  open();
  const size_t depth = navigator.depth();
  click("set-about");
  settle();
  auto* dialog = dynamic_cast<AboutDialog*>(key("about-dialog"));
  ASSERT_NE(dialog, nullptr) << "the dialog stands over the pages, in the same window";
  EXPECT_EQ(navigator.depth(), depth + 1);
  // The text goes straight into the buffer, without key events. The emoji checks that a character
  // outside the basic plane survives the save and comes back in the row.
  dialog->field().textView().get_buffer()->set_text("Xin chào 👋");
  picture("settings_about_dialog_vi");
  click("about-save");
  ASSERT_TRUE(pump([&] { return subtitleOf("set-about") == "Xin chào 👋"; }));
  EXPECT_EQ(service.requestsTo("PUT", "/api/v1/me/about").size(), 1u);
  settle();
  EXPECT_EQ(navigator.depth(), depth) << "a saved text closes the dialog";
}

TEST_F(SettingsScreenTest, DeletingTheAccountClosesThePageAndTellsItWasDeleted) {
  signInWith(Json::object());
  open();
  click("set-delete-account");
  settle();
  ASSERT_TRUE(showsKey("delete-password"));
  keyed<Gtk::Entry>("delete-password").set_text("secret123");
  click("delete-confirm");
  ASSERT_TRUE(pump([&] { return noticeText() == "Đã xoá tài khoản và toàn bộ dữ liệu."; }));
  EXPECT_EQ(state->user(), nullptr);
  settle();
  // A depth of one leaves only the home page, so both the password prompt and the settings page
  // have gone.
  EXPECT_EQ(navigator.depth(), 1u) << "the settings page is gone";
}

TEST_F(SettingsScreenTest, TheAvatarOpensTheEditorWhoseChoiceTheCardShows) {
  signInWith(Json::object());
  open(900, 900);
  click("settings-avatar");
  settle();
  ASSERT_TRUE(showsKey("avatar-editor-close"));
  ASSERT_TRUE(pump([&] { return key("preset-fox") != nullptr && shown(key("preset-fox")); })) << "the presets load";
  picture("settings_avatar_editor_vi");
  click("preset-fox");
  // Two steps are waited for in turn: the state takes the avatar "p-fox", then the card draws it.
  // The card's key holds the account and the avatar, as in "avatar-7-p-fox" for account 7, so
  // finding it proves the new picture is the one in place.
  ASSERT_TRUE(pump([&] { return state->user()->avatar == "p-fox"; }));
  ASSERT_TRUE(pump([&] { return key("avatar-" + std::to_string(state->user()->id) + "-p-fox") != nullptr; }))
      << "the card's live avatar follows";
  click("avatar-editor-close");
  settle();
  EXPECT_FALSE(showsKey("avatar-editor-close"));
  EXPECT_TRUE(showsKey("settings-screen")) << "the settings stay under the editor";
}

TEST_F(SettingsScreenTest, TheSavedMessagesRowClosesThePanelBeforeAskingForTheChat) {
  signInWith(Json::object());
  open();
  std::vector<int64_t> asked;
  size_t depthWhenAsked = 0;
  state->sections().openRequests().connect([&](int64_t id) {
    asked.push_back(id);
    // The depth is read inside the handler, at the moment of the request. Read after the click it
    // would be one in either order and would prove nothing.
    depthWhenAsked = navigator.depth();
  });
  click("settings-saved");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], state->user()->id) << "the saved chat's id is the account's";
  EXPECT_EQ(depthWhenAsked, 1u) << "the panel was gone first";
}

TEST_F(SettingsScreenTest, TheSavedMessagesRowCountsWhatIsSavedAndHintsWhileNothingIs) {
  signInWith(Json::object());
  open();
  EXPECT_EQ(subtitleOf("settings-saved"), "Ghi chú, tệp, tin đã lưu — chỉ mình anh/chị thấy");
  const int64_t saved = state->user()->id;
  // The message is addressed to the account's own id, which is the saved chat. Two texts without
  // files give a count of two and a size of 0 B.
  runStep(state->outbox().send(saved, "ghi nhớ một", {}));
  runStep(state->outbox().send(saved, "ghi nhớ hai", {}));
  ASSERT_TRUE(pump([&] { return subtitleOf("settings-saved") == "2 tin · 0 B"; })) << subtitleOf("settings-saved");
}

// ---- The panel -----------------------------------------------------------------------------------

TEST_F(SettingsScreenTest, From640WideThePanelIsALimitedDialogBelowItAFullPage) {
  signInWith(Json::object());
  struct Case {
    int width;
    int height;
    bool dialog;
    int panelWidth;
    int panelHeight;
  };
  // The dialog is limited to 560 by 760 and to 64 less than the window's height. A window 900 high
  // would allow 836, so the limit of 760 applies; one 700 high gives 636. At 639 wide the page
  // fills the window.
  const Case cases[] = {{640, 900, true, 560, 760}, {639, 900, false, 639, 900}, {1200, 700, true, 560, 636}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    open(c.width, c.height);
    EXPECT_TRUE(builtAsPanel) << "the builder is told it is a panel in both forms";
    EXPECT_TRUE(showsKey("settings-close"));
    EXPECT_FALSE(showsKey("settings-back"));
    auto* frame = dynamic_cast<PanelFrame*>(key("panel-frame"));
    EXPECT_EQ(frame != nullptr && shown(frame), c.dialog);
    Gtk::Widget& page = *key("settings-screen");
    // The frame draws one pixel on each side, so in a dialog 560 wide the page itself is 558 wide.
    // The full page has no frame and nothing to add.
    const int frameBorder = c.dialog ? 2 : 0;
    EXPECT_EQ(page.get_allocated_width() + frameBorder, c.panelWidth);
    EXPECT_EQ(page.get_allocated_height() + frameBorder, c.panelHeight);
    if (c.width == 640) picture("settings_panel_dialog_vi");
    click("settings-close");
    settle();
    EXPECT_TRUE(closed.settled()) << "the panel's future completes when it closes";
    EXPECT_EQ(navigator.depth(), 1u);
  }
}

// A storage page opened from the settings dialog takes the settings page's place: the dialog grows to
// the large size over 200 ms of the application's beat, Escape shrinks it back as gradually (from
// where it was, when it comes half way), and only a second Escape closes it. With reduced motion each
// size comes at once.
TEST_F(SettingsScreenTest, TheDialogGrowsForAStoragePageInPlaceAndShrinksBack) {
  // With the application's beat tied to the test clock, the size moves only when the clock is
  // advanced, so the dialog can be measured exactly half way.
  PacedBeat beat(clock);
  signInWith(Json::object());
  auto settings = Gtk::Settings::get_default();
  // The animation setting belongs to the whole process, so its value is kept here and put back at
  // the end for the tests that follow.
  const bool motionBefore = settings->property_gtk_enable_animations();
  using Size = std::pair<int, int>;
  const Size small{kPanelLimit.width, kPanelLimit.height};
  const Size large{kLargePanelLimit.width, kLargePanelLimit.height};
  for (const bool motion : {true, false}) {
    SCOPED_TRACE(motion ? "motion" : "reduced motion");
    settings->property_gtk_enable_animations() = motion;
    open(1200, 900);
    auto& frame = keyed<PanelFrame>("panel-frame");
    auto size = [&] {
      // Pending layout is run before measuring, because the allocation follows a new limit only
      // after the main loop has had its turn.
      idle();
      return Size{frame.get_allocated_width(), frame.get_allocated_height()};
    };
    // The size must lie strictly between the two ends in both directions. Taking the smaller and
    // the larger end lets the same check serve growing and shrinking.
    auto halfWay = [&](const Size& from, const Size& to) {
      const Size now = size();
      EXPECT_GT(now.first, std::min(from.first, to.first));
      EXPECT_LT(now.first, std::max(from.first, to.first));
      EXPECT_GT(now.second, std::min(from.second, to.second));
      EXPECT_LT(now.second, std::max(from.second, to.second));
    };
    EXPECT_EQ(size(), small);

    click("set-storage-account");
    ASSERT_EQ(frame.inPlace(), key("storage-screen"));
    if (motion) {
      EXPECT_EQ(size(), small) << "the growth starts from the settings page's size";
      clock.advance(std::chrono::milliseconds(100));
      halfWay(small, large);
      clock.advance(std::chrono::milliseconds(100));
    }
    // Two steps of 100 ms complete the 200 ms with motion. With reduced motion the clock has not
    // been advanced at all, and the same size is already required.
    EXPECT_EQ(size(), large);
    EXPECT_EQ(frame.shownLimit().width, kLargePanelLimit.width);

    EXPECT_TRUE(navigator.maybePop());
    idle();
    EXPECT_TRUE(showsKey("set-storage-account")) << "Escape brings the settings page back";
    if (motion) {
      clock.advance(std::chrono::milliseconds(100));
      halfWay(large, small);
      clock.advance(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(size(), small);
    if (motion) {
      // Escape half way: the dialog turns back from the size it had reached, without a jump.
      click("set-storage-account");
      clock.advance(std::chrono::milliseconds(100));
      const Size reached = size();
      halfWay(small, large);
      EXPECT_TRUE(navigator.maybePop());
      EXPECT_EQ(size(), reached);
      // The way back takes a full 200 ms from the size reached, not just the 100 ms spent growing:
      // after this step the dialog is still between the two sizes, and only the next one brings it
      // to the small size.
      clock.advance(std::chrono::milliseconds(100));
      halfWay(reached, small);
      clock.advance(std::chrono::milliseconds(100));
      EXPECT_EQ(size(), small);
    }
    // Every Escape so far went to the storage page, so the panel must still be open. Only the pop
    // that follows finds the settings page in front and closes it.
    EXPECT_FALSE(closed.settled());
    EXPECT_TRUE(navigator.maybePop());
    settle();
    EXPECT_TRUE(closed.settled()) << "a second Escape closes the dialog";
  }
  settings->property_gtk_enable_animations() = motionBefore;
}

TEST_F(SettingsScreenTest, EscapeClosesTheDialogForm) {
  signInWith(Json::object());
  open(900, 900);
  EXPECT_TRUE(navigator.maybePop());
  settle();
  EXPECT_TRUE(closed.settled());
}

// Other screens open the page at one of its sections: the section is scrolled to the top of the list,
// whether the page was already shown or opens afterwards.
TEST_F(SettingsScreenTest, ASeekScrollsTheAudioSectionToTheTopOfTheList) {
  signInWith(Json{{"tts", true}, {"stt", true}, {"voice_chat", true}});
  // No page exists yet, so the request has to be kept until one opens. The low window below leaves
  // enough of the page out of view for the section to reach the top.
  SettingsScreen::seekWhenShown("set-audio-section");
  open(560, 600);
  Gtk::Widget& section = keyed<Gtk::Widget>("set-audio-section");
  auto& scroll = *dynamic_cast<Gtk::ScrolledWindow*>(section.get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
  // The section's top edge measured from the top of the scrolled view: zero means that it stands
  // exactly at the top, a positive value that it lies further down.
  auto topOfSection = [&] {
    int x = 0, y = 0;
    section.translate_coordinates(scroll, 0, 0, x, y);
    return y;
  };
  ASSERT_TRUE(pump([&] { return scroll.get_vadjustment()->get_value() > 0; }));
  settle();
  EXPECT_EQ(topOfSection(), 0);
  // Shown already: it seeks at once.
  scroll.get_vadjustment()->set_value(0);
  settle();
  // Confirms that the section has moved away from the top, so the second seek has something to do
  // and the last check cannot pass by itself.
  EXPECT_GT(topOfSection(), 0);
  SettingsScreen::seekWhenShown("set-audio-section");
  settle();
  EXPECT_EQ(topOfSection(), 0);
}

TEST_F(SettingsScreenTest, TheEnglishPage) {
  signInWith(Json{{"people_chat", true}, {"tts", true}, {"stt", true}, {"voice_chat", true}});
  // The account's language and the language of the process are both set before the page is built,
  // so its rows are English from the start.
  runStep(state->accountPrefs().saveSettings(Json{{"language", "en"}}));
  setCurrentLanguage("en");
  // At 560 wide the page takes the full form, without the dialog's height limit, so the picture
  // can show 1400 pixels of it.
  open(560, 1400);
  EXPECT_EQ(subtitleOf("set-blocked"), "No one blocked");
  EXPECT_EQ(keyed<SettingsChoice>("set-tts-rate").segment("1.25")->get_label(), "1.25×");
  picture("settings_page_en");
}

TEST(SettingsRateLabelTest, RatesReadWithTheLanguagesDecimalMarkAndKeysKeepOneDecimal) {
  struct Case {
    double rate;
    const char* vi;
    const char* en;
    const char* key;
  };
  // Labels drop a needless zero while keys keep one decimal: 1.0 reads "1×" but has the key "1.0",
  // and 1.25 keeps both its decimals in each. The keys are part of widget names such as
  // "set-tts-rate-1.25", so they must not vary with the language.
  const Case cases[] = {{0.8, "0,8×", "0.8×", "0.8"},
                        {1.0, "1×", "1×", "1.0"},
                        {1.25, "1,25×", "1.25×", "1.25"},
                        {1.5, "1,5×", "1.5×", "1.5"},
                        {2.0, "2×", "2×", "2.0"}};
  // Neither follows the process's LC_NUMERIC: under a decimal comma locale the keys keep their point.
  for (bool commaLocale : {false, true}) {
    std::optional<CommaLocale> comma;
    // On a machine without such a locale the second pass is skipped with the reason. The plain
    // pass comes first, so its checks have already run by then.
    if (commaLocale && !comma.emplace().taken()) GTEST_SKIP() << comma->missing();
    for (const Case& c : cases) {
      setCurrentLanguage("vi");
      EXPECT_EQ(rateLabel(c.rate), c.vi);
      setCurrentLanguage("en");
      EXPECT_EQ(rateLabel(c.rate), c.en);
      EXPECT_EQ(rateKey(c.rate), c.key) << (commaLocale ? "under a comma locale" : "");
    }
  }
  // The language is shared by the whole process and this test has no fixture to set it, so it is
  // put back to Vietnamese here.
  setCurrentLanguage("vi");
}

}  // namespace
}  // namespace plimo::testing
