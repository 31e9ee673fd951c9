// The voice settings kept on this device: a stored entry is taken only with a value of its type
// and range, since a kept value is laid over the account's own settings.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/state/account/account_prefs.h"
#include "app/state/voice/voice_state.h"
#include "app/voice/local_voice_settings.h"
#include "app/voice/voice_names.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

class AppStateVoiceSettingsTest : public StateTest {};

// Reduces the kept settings to their names, so one set comparison shows both a missing key and one
// that should have been dropped.
std::set<std::string> keptKeys(const AppState& state) {
  std::set<std::string> keys;
  for (const auto& [key, value] : state.playback().localVoiceSettings()) keys.insert(key);
  return keys;
}

TEST_F(AppStateVoiceSettingsTest, OnlyStoredSettingsOfTheRightTypeAndRangeAreKept) {
  // One good entry sits among an empty voice, a rate and a silence out of range, a text and a
  // number in place of booleans, and an unknown key. Bad entries must fall away one by one without
  // taking voice_autoread along. The text is stored before the restart because it is read at
  // start.
  store->set("plimochat.voice_settings", R"({
    "tts_voice": "", "tts_rate": 7, "voice_silence_ms": 99999, "voice_auto_text": "yes",
    "voice_hold_to_talk": 1, "wallpaper": "x", "voice_autoread": false})");
  restart();
  ASSERT_TRUE(waitReal([&] { return !state->playback().localVoiceSettings().empty(); }));
  EXPECT_EQ(keptKeys(*state), (std::set<std::string>{"voice_autoread"}));
  EXPECT_FALSE(state->accountPrefs().settings().voiceAutoread);
  // The dropped rate of 7 leaves 1.0 in effect, so a refused value does not reach the settings
  // laid over the account's.
  EXPECT_EQ(state->accountPrefs().settings().ttsRate, 1.0);
  EXPECT_EQ(state->accountPrefs().settings().voiceSilenceMs, UserSettings{}.voiceSilenceMs);
}

TEST(LocalVoiceSettingTest, EachKeyTakesOnlyItsTypeAndRange) {
  struct Case {
    const char* key;
    Json value;
    bool kept;
  };
  const Case cases[] = {
      {"tts_voice", "nela_pim", true},     {"tts_voice", "", false},          {"tts_voice", 3, false},
      {"tts_rate", 1.25, true},            {"tts_rate", 2, true},             {"tts_rate", 1.1, false},
      {"tts_rate", "1.5", false},          {"voice_silence_ms", 600, true},   {"voice_silence_ms", 2500, true},
      {"voice_silence_ms", 599, false},    {"voice_silence_ms", 2501, false}, {"voice_silence_ms", 1200.5, false},
      {"voice_auto_text", true, true},     {"voice_autoread", 0, false},      {"voice_hold_to_talk", "true", false},
      {"voice_autoread", nullptr, false},  {"theme", "dark", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(voice::isLocalVoiceSetting(c.key, c.value), c.kept) << c.key << " = " << c.value.dump();
  }
}

TEST_F(AppStateVoiceSettingsTest, TheServersVoicesLoadOnceForAllCallersAndAFailureKeepsTheList) {
  runStep(state->boot());
  signIn();
  // Requests made while signing in must not count towards the single GET expected below.
  service.clearLog();
  // Both calls are begun before either is awaited, so the second finds the first under way and
  // shares its request.
  auto first = begin(completed(state->playback().loadVoices()));
  auto second = begin(completed(state->playback().loadVoices()));
  ASSERT_TRUE(waitReal([&] { return first->done && second->done; }));
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/voices").size(), 1u);
  ASSERT_TRUE(state->playback().voiceList().has_value());
  EXPECT_FALSE(state->playback().voiceListFailed());
  // A copy, not a reference, so the list after the failed reload is compared with what was loaded
  // before it.
  const VoiceList loaded = *state->playback().voiceList();
  service.failNext("GET", "/api/v1/voices", 500);
  runStep(state->playback().loadVoices());
  EXPECT_TRUE(state->playback().voiceListFailed());
  EXPECT_EQ(state->playback().voiceList(), loaded);
  // An unknown voice is labelled like the default voice, while voiceName hands back the raw id.
  EXPECT_EQ(state->playback().voiceLabel("no_such_voice"), state->playback().voiceLabel(loaded.defaultVoice));
  EXPECT_EQ(state->playback().voiceName("no_such_voice"), "no_such_voice");
  EXPECT_EQ(state->playback()._voiceAlias("beno_lak"), "male");
  EXPECT_EQ(state->playback()._voiceAlias("no_such_voice"), "female");
  // A name that is itself an alias has no further alias, unlike an unknown voice, which falls back
  // to "female".
  EXPECT_EQ(state->playback()._voiceAlias("male"), std::nullopt);
}

TEST_F(AppStateVoiceSettingsTest, TheBargeInChoiceIsReadOnlyAsOnOrOff) {
  for (const auto& [text, on] : std::vector<std::pair<std::string, bool>>{{"on", true}, {"off", false}, {"yes", false}}) {
    store->set("plimochat.voice_barge_in", text);
    restart();
    // The condition is never true, so this is a plain short wait for the stored choice to be read.
    // Waiting for the value itself would not work for the false cases, which look the same before
    // and after reading.
    waitReal([] { return false; }, 30);
    EXPECT_EQ(state->playback().voiceBargeIn(), on) << text;
  }
  state->playback().setVoiceBargeIn(true);
  EXPECT_TRUE(waitReal([&] { return stored("plimochat.voice_barge_in") == "on"; }));
}

TEST(VoiceNamesTest, SubtitlesAndInitialsOfAVoice) {
  VoiceChoice north{"mira_sol", "Mira Sol", "female", "bac", ""};
  VoiceChoice plain{"x", "  ánh   dương  xanh ", "male", "", ""};
  VoiceChoice described{"y", "Y", "male", "", "Giọng trầm"};
  // A description replaces the subtitle built from gender and region; without a region only the
  // gender remains.
  EXPECT_EQ(voice::voiceSubtitle(north, "vi"), "Nữ miền Bắc");
  EXPECT_EQ(voice::voiceSubtitle(plain, "vi"), "Nam");
  EXPECT_EQ(voice::voiceSubtitle(described, "vi"), "Giọng trầm");
  EXPECT_EQ(voice::voiceInitials(north), "MS");
  // Runs of spaces are skipped, only the first two words count, and accented letters are raised
  // too: "ánh dương xanh" gives "ÁD".
  EXPECT_EQ(voice::voiceInitials(plain), "ÁD");
}

}  // namespace
}  // namespace plimo::testing
