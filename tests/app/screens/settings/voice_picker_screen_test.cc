// The reading voice picker in a real window over a real state against the service double, its voice
// engine a scripted player: the sections and the chosen mark, a row press saving "tts_voice", the
// samples (one at a time, the sound output held exactly while one loads or plays, a failure told once),
// closing while a sample plays, and the two forms it opens in. Pictures go to
// <build>/screenshots/screens.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "app/state/account/account_prefs.h"
#include "app/screens/settings/settings_rows.h"
#include "app/screens/settings/settings_screen.h"
#include "app/screens/settings/show_panel.h"
#include "app/screens/settings/voice_picker_screen.h"
#include "app/state/people/people_state.h"
#include "app/state/voice/voice_state.h"
#include "app/voice/mpv_audio.h"
#include "app/voice/voice_names.h"
#include "tests/app/screens/settings/settings_window.h"
#include "tests/app/voice/fake_mpv_player.h"
#include "toolkit/control_key.h"
#include "toolkit/popup_route.h"

namespace plimo::testing {
namespace {

class VoicePickerTest : public SettingsWindowTest {
 protected:
  VoicePickerTest() {
    state->playback().makeVoiceEngine = [this] {
      voice::MpvAudio::Options options;
      options.makePlayer = voice::testing::fakeFactory(fake);
      return std::make_unique<voice::MpvAudio>(std::move(options));
    };
    runStep(state->boot());
    service.createAccount("vy", "Vy", Json{{"features", {{"tts", true}}}});
    signIn("vy");
  }
  // The picker as a page of its own over the home page.
  VoicePickerScreen& openPage(int width = 480, int height = 900) {
    showWindow(width, height);
    closed = openVoicePicker(*homePage, *state);
    settle();
    EXPECT_TRUE(pump([&] { return key("voice-row-mira_sol") != nullptr; })) << "the list did not load";
    settle();
    return keyed<VoicePickerScreen>("voice-picker");
  }
  std::vector<std::string> headings() {
    std::vector<std::string> texts;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
      if (auto* label = dynamic_cast<Gtk::Label*>(&w);
          label != nullptr && label->get_accessible()->get_role() == Atk::ROLE_HEADING) {
        texts.push_back(label->get_text());
      }
      if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
        for (auto* child : c->get_children()) walk(*child);
      }
    };
    walk(host);
    return texts;
  }
  // The voice the sample player has loaded last, "" when none.
  std::string loaded() {
    if (fake.loads.empty() || fake.loads.back().empty()) return "";
    return fake.loads.back().front().url;
  }
  // libmpv's word that the loaded sample cannot be opened.
  void sampleFails() {
    ASSERT_NE(fake.listener, nullptr);
    fake.listener->onLog("Failed to open " + loaded() + ".");
    idle();
  }

  voice::testing::FakeMpvPlayer::Shared fake;
  async::Deferred<void> closed;
};

TEST_F(VoicePickerTest, FemaleVoicesComeFirstAndTheStoredVoiceCarriesTheMark) {
  VoicePickerScreen& picker = openPage();
  EXPECT_EQ(headings(), (std::vector<std::string>{"Giọng đọc", "Giọng nữ", "Giọng nam"}));
  EXPECT_TRUE(showsKey("voices-note"));
  EXPECT_TRUE(showsKey("voices-back")) << "the home page lies below";
  EXPECT_EQ(key("voices-close"), nullptr) << "the page form has no cross";
  EXPECT_TRUE(showsKey("voice-picked-mira_sol")) << "the account's voice";
  EXPECT_EQ(key("voice-picked-beno_lak"), nullptr);
  auto& row = keyed<Gtk::ToggleButton>("voice-row-hana_vy");
  EXPECT_EQ(row.get_accessible()->get_name(), "Hana Vy, " + voice::voiceSubtitle(*state->playback().voiceList()->find("hana_vy"), "vi"));
  EXPECT_EQ(row.get_accessible()->get_role(), Atk::ROLE_RADIO_BUTTON);
  EXPECT_EQ(keyed<Gtk::Button>("voice-sample-hana_vy").get_tooltip_text(), "Nghe thử Hana Vy");
  picture("voice_picker_page");

  // A press saves the one key; the mark moves once the state has the answer.
  click("voice-row-beno_lak");
  ASSERT_TRUE(pump([&] { return state->accountPrefs().settings().ttsVoice == "beno_lak"; }));
  idle();
  const auto puts = service.requestsTo("PUT", "/api/v1/prefs/settings");
  ASSERT_FALSE(puts.empty());
  EXPECT_EQ(Json::parse(puts.back().body), (Json{{"tts_voice", "beno_lak"}}));
  EXPECT_TRUE(showsKey("voice-picked-beno_lak"));
  EXPECT_EQ(key("voice-picked-mira_sol"), nullptr);
  EXPECT_EQ(picker.sampling(), std::nullopt);
}

TEST_F(VoicePickerTest, OneSampleAtATimeHoldsTheSoundOutputWhileItPlays) {
  VoicePickerScreen& picker = openPage();
  voice::AppAudioOutput& output = state->playback().audioOutput();
  click("voice-sample-mira_sol");
  ASSERT_TRUE(pump([&] { return loaded().find("/api/v1/voices/mira_sol/sample") != std::string::npos; }));
  EXPECT_EQ(picker.sampling(), "mira_sol");
  EXPECT_EQ(output.count(), 1);
  picture("voice_picker_sampling");

  // Another voice's play button stops the first and plays the second.
  click("voice-sample-saro_vel");
  ASSERT_TRUE(pump([&] { return loaded().find("/api/v1/voices/saro_vel/sample") != std::string::npos; }));
  EXPECT_EQ(picker.sampling(), "saro_vel");
  EXPECT_GE(fake.stops, 1);
  EXPECT_EQ(output.count(), 1) << "the first sample's output ended";

  // Its stop button stops it and clears the mark.
  click("voice-sample-saro_vel");
  ASSERT_TRUE(pump([&] { return !picker.sampling(); }));
  EXPECT_EQ(output.count(), 0);

  // A sample that cannot be opened is told once and lets the output go.
  click("voice-sample-nela_pim");
  ASSERT_TRUE(pump([&] { return loaded().find("nela_pim") != std::string::npos && output.count() == 1; }));
  sampleFails();
  ASSERT_TRUE(pump([&] { return !picker.sampling(); }));
  EXPECT_EQ(noticeText(), "Chưa nghe thử được, thử lại sau");
  EXPECT_EQ(output.count(), 0);
}

TEST_F(VoicePickerTest, ClosingWhileASamplePlaysStopsItAndTellsNothing) {
  openPage();
  click("voice-sample-kora_dep");
  ASSERT_TRUE(pump([&] { return state->playback().audioOutput().count() == 1; }));
  navigator.pop();
  settle();
  ASSERT_TRUE(pump([&] { return closed.settled() && state->playback().audioOutput().count() == 0; }));
  EXPECT_GE(fake.stops, 1);
  EXPECT_EQ(noticeText(), "");
}

TEST_F(VoicePickerTest, TheDialogsCrossClosesThePanelBelowAndTheBackArrowOnlyThePicker) {
  showWindow(900, 900);
  // The settings panel, and the picker from its row.
  showSettings(*homePage, *state, theme.controller, {&state->people().avatarBook(), nullptr});
  settle();
  click("set-voice");
  settle();
  ASSERT_TRUE(pump([&] { return key("voice-row-mira_sol") != nullptr; }));
  settle();
  EXPECT_TRUE(showsKey("voices-close"));
  EXPECT_EQ(navigator.depth(), 3u);
  picture("voice_picker_dialog");
  click("voices-back");
  settle();
  EXPECT_EQ(navigator.depth(), 2u) << "the settings stay";
  click("set-voice");
  settle();
  ASSERT_TRUE(pump([&] { return key("voices-close") != nullptr; }));
  click("voices-close");
  settle();
  EXPECT_EQ(navigator.depth(), 1u) << "the settings closed too";
}

TEST_F(VoicePickerTest, TheSettingsRowNamesTheChosenVoice) {
  showWindow(560, 900);
  showSettings(*homePage, *state, theme.controller, {&state->people().avatarBook(), nullptr});
  settle();
  ASSERT_TRUE(pump([&] { return state->playback().voiceList().has_value() || keyed<SettingsLink>("set-voice").subtitle() != ""; }));
  EXPECT_EQ(keyed<SettingsLink>("set-voice").subtitle(), state->playback().voiceLabel("mira_sol"));
}

TEST(VoiceHueTest, TheSameIdAlwaysGetsTheSameSlot) {
  EXPECT_EQ(voiceHue(""), 0);
  EXPECT_EQ(voiceHue("a"), 97);
  EXPECT_EQ(voiceHue("ab"), 97 * 31 + 98);
  // Beyond the basic plane a character counts as its two UTF-16 units.
  EXPECT_EQ(voiceHue("\xF0\x9F\x94\x8A"), (0xD83D * 31 + 0xDD0A) % (1 << 30));
  // The modulus keeps long ids in range.
  const int64_t hue = voiceHue(std::string(200, 'z'));
  EXPECT_GE(hue, 0);
  EXPECT_LT(hue, int64_t{1} << 30);
}

}  // namespace
}  // namespace plimo::testing
