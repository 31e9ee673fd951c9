// The read-aloud voice the server refused: saved again as its gender alias, the exact voice kept on
// this device; and the bounded records of read-aloud failures.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/state/account/account_prefs.h"
#include "app/records/bounded_records.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

// Hands the account preferences a refusal made up by the test, and compares the settings requests
// logged by the service double with what is kept in the device's store. The fixture signs in
// first, and each rescue then runs the alias save to its end, so sent requests can be checked at
// once, while the store is polled in real time. The last two tests need no state: they fill the
// bounded set and map past their limit of 200 entries.
constexpr const char* kSettingsPath = "/api/v1/prefs/settings";

class AppStateVoiceFallbackTest : public StateTest {
 protected:
  AppStateVoiceFallbackTest() {
    runStep(state->boot());
    signIn();
    // Drops the requests of booting and signing in, so saves() finds only what a test caused.
    service.clearLog();
  }
  // The result tells whether the refusal was handled, not whether the new save succeeded: a
  // refused alias gives true as well. The rate travels along to show that the other settings are
  // sent unchanged.
  bool rescue(const std::string& voice, ApiException refusal, std::optional<int64_t> account = std::nullopt) {
    Json settings{{"tts_voice", voice}, {"tts_rate", 1.0}};
    return run(state->accountPrefs()._savedAsAlias(settings, refusal, account.value_or(anna.id)))->get();
  }
  std::vector<LoggedRequest> saves() { return service.requestsTo("PUT", kSettingsPath); }
};

const ApiException kUnknownVoice(400, "Giọng đọc này chưa được hỗ trợ.");

TEST_F(AppStateVoiceFallbackTest, AnUnknownVoiceIsSavedAsItsGenderAndKeptHere) {
  struct Case {
    std::string voice;
    std::string alias;
  };
  // The last voice is one with no known gender, and it falls back to "female".
  for (const Case& c : std::vector<Case>{{"beno_lak", "male"}, {"nela_pim", "female"}, {"voice_from_elsewhere", "female"}}) {
    service.clearLog();
    EXPECT_TRUE(rescue(c.voice, kUnknownVoice)) << c.voice;
    const std::vector<LoggedRequest> sent = saves();
    ASSERT_EQ(sent.size(), 1u) << c.voice;
    EXPECT_EQ(sent[0].json()["tts_voice"], c.alias) << c.voice;
    EXPECT_EQ(sent[0].json()["tts_rate"], 1.0);
    EXPECT_TRUE(state->accountPrefs().prefsLoaded());
    ASSERT_TRUE(waitReal([&] { return stored("plimochat.voice_settings").has_value(); }));
    // Waiting for the key alone is not enough: from the second case on it still holds the voice of
    // the case before, so this waits for the value itself.
    EXPECT_TRUE(waitReal([&] {
      std::optional<Json> kept = kit::parseJsonObject(stored("plimochat.voice_settings").value_or(""));
      return kept && kit::optString(*kept, "tts_voice") == c.voice;
    })) << c.voice;
  }
}

TEST_F(AppStateVoiceFallbackTest, OtherRefusalsAreNotHandledAndNothingIsSentAgain) {
  struct Case {
    std::string name;
    std::string voice;
    ApiException refusal;
  };
  // Each case misses one condition of the rescue: the message text, the status 400, or a voice
  // that is not already an alias.
  const std::vector<Case> cases = {
      {"another 400", "beno_lak", ApiException(400, "Tốc độ đọc không hợp lệ.")},
      {"not a 400", "beno_lak", ApiException(500, "Giọng đọc lỗi máy chủ.")},
      {"the alias itself", "female", kUnknownVoice},
  };
  for (const Case& c : cases) EXPECT_FALSE(rescue(c.voice, c.refusal)) << c.name;
  EXPECT_TRUE(saves().empty());
}

TEST_F(AppStateVoiceFallbackTest, ARefusedAliasIsToldAsAnError) {
  std::vector<std::string> errors;
  state->errors().connect([&](const std::string& text) { errors.push_back(text); });
  // This answers the save of the alias; the first refusal is only the exception passed to rescue.
  service.failNextText("PUT", kSettingsPath, 400, R"({"error": "Không lưu được.", "code": "bad"})");
  EXPECT_TRUE(rescue("beno_lak", kUnknownVoice));
  EXPECT_EQ(errors, std::vector<std::string>{"Không lưu được."});
  EXPECT_EQ(stored("plimochat.voice_settings"), std::nullopt);
}

TEST_F(AppStateVoiceFallbackTest, AnAnswerForAnotherAccountKeepsNothing) {
  // The save was made for another account: the live socket of the one signed in hears nothing of it.
  service.closeSockets(1000, anna.id);
  const Prefs before = state->accountPrefs().prefs();
  // The id differs from the signed-in account's, so the answer counts as handled but must change
  // neither the preferences in memory nor the store.
  EXPECT_TRUE(rescue("beno_lak", kUnknownVoice, anna.id + 1000));
  EXPECT_EQ(state->accountPrefs().prefs(), before);
  EXPECT_EQ(stored("plimochat.voice_settings"), std::nullopt);
}

TEST(BoundedRecords, TheOldestEntryGoesAtTheBound) {
  BoundedSet<int64_t> failed;
  // With a bound of 200, the 201st insert pushes out 1 and leaves 2 as the oldest.
  for (int64_t id = 1; id <= 201; ++id) failed.insert(id);
  EXPECT_EQ(failed.size(), 200u);
  EXPECT_FALSE(failed.contains(1));
  EXPECT_TRUE(failed.contains(2));
  EXPECT_TRUE(failed.contains(201));
  // An entry already present keeps its place: it is not the newest afterwards.
  failed.insert(2);
  // Entry 2 was inserted again but kept its place as the oldest, so 202 pushes it out.
  failed.insert(202);
  EXPECT_FALSE(failed.contains(2));
}

TEST(BoundedRecords, ReaddingAKeyMovesItToTheNewestPlaceWithoutDroppingAnything) {
  BoundedMap<int64_t, std::string> reasons;
  for (int64_t id = 1; id <= 200; ++id) reasons.put(id, "x");
  // Unlike the set, the map moves a key that is put again to the newest place. The map is full,
  // yet nothing is dropped, and key 2 becomes the oldest, which is why 201 then pushes out 2 and
  // not 1.
  reasons.put(1, "again");
  EXPECT_EQ(reasons.size(), 200u);
  ASSERT_NE(reasons.find(1), nullptr);
  EXPECT_EQ(*reasons.find(1), "again");
  EXPECT_EQ(reasons.items().back().first, 1);
  reasons.put(201, "y");
  EXPECT_EQ(reasons.find(2), nullptr);
  EXPECT_NE(reasons.find(1), nullptr);
}

}  // namespace
}  // namespace plimo::testing
