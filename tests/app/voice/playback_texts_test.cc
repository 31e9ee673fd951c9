// The texts and numbers of the playback views: the rate label in both languages, the now-playing
// title of each kind of item, the label of a saved voice file (numbers too large for 64 bits give
// none), the waveform's 100 columns and a bubble's played fraction.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/localisation/localisation.h"
#include "app/voice/playback_texts.h"

namespace plimo::voice {
namespace {

class PlaybackTextsTest : public ::testing::Test {
 protected:
  ~PlaybackTextsTest() override { setCurrentLanguage("vi"); }

  static ChatMessage voice(int64_t id, bool fromOther, std::string kind = "voice") {
    ChatMessage m{.id = id, .botId = 5, .fromBot = fromOther, .text = "", .date = Instant(std::chrono::seconds(0))};
    ChatFile file;
    file.id = "f" + std::to_string(id);
    file.kind = std::move(kind);
    file.voice = VoiceInfo{.durationMs = 4000};
    m.file = file;
    return m;
  }
};

TEST_F(PlaybackTextsTest, RateLabelDropsWholeDecimalsAndUsesTheLanguagesMark) {
  struct Case {
    double rate;
    const char* vi;
    const char* en;
  };
  for (const Case& c : std::vector<Case>{{1.0, "1×", "1×"}, {2.0, "2×", "2×"}, {1.5, "1,5×", "1.5×"},
                                         {1.25, "1,25×", "1.25×"}, {0.8, "0,8×", "0.8×"}}) {
    setCurrentLanguage("vi");
    EXPECT_EQ(rateLabel(c.rate), c.vi);
    setCurrentLanguage("en");
    EXPECT_EQ(rateLabel(c.rate), c.en);
  }
}

TEST_F(PlaybackTextsTest, SavedVoiceNamesGiveTheirLengthAndHugeNumbersGiveNone) {
  struct Case {
    std::string name;
    std::optional<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"Tin nhắn thoại 2 phút 5 giây.ogg", "🎤 2:05"},
      {"Tin nhắn thoại 45 giây.ogg", "🎤 0:45"},
      {"Tin nhắn thoại 90 phút.ogg", "🎤 1:30:00"},
      {"Tin nhắn thoại.ogg", "🎤"},
      {"  Tin nhắn thoại 3 phút.ogg \n", "🎤 3:00"},
      {"tin nhắn thoại 3 phút.ogg", std::nullopt},
      {"Tin nhắn thoại 5 giây 2 phút.ogg", std::nullopt},
      {"Tin nhắn thoại 2 phút.ogg.exe", std::nullopt},
      {"", std::nullopt},
      // Minutes whose milliseconds leave 64 bits, seconds that do not fit at all, and a sum that
      // overflows: none, never a wrapped or negative length.
      {"Tin nhắn thoại 153722867280913 phút.ogg", std::nullopt},
      {"Tin nhắn thoại 99999999999999999999 giây.ogg", std::nullopt},
      {"Tin nhắn thoại 153722867280912 phút 9223372036854 giây.ogg", std::nullopt},
      {"Tin nhắn thoại 153722867280912 phút.ogg", "🎤 " + formatVoiceDuration(153722867280912 * 60000)},
  };
  for (const Case& c : cases) EXPECT_EQ(voiceFromSavedName(c.name), c.shown) << c.name;
}

TEST_F(PlaybackTextsTest, WaveColumnsAreAlwaysAHundredRepeatedOrSampled) {
  EXPECT_EQ(waveColumnLevels({}), std::vector<int>(100, 0));
  EXPECT_EQ(waveColumnLevels({7}), std::vector<int>(100, 7));
  std::vector<int> fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back(i % 32);
  const std::vector<int> columns = waveColumnLevels(fifty);
  ASSERT_EQ(columns.size(), 100u);
  EXPECT_EQ(columns[0], 0);
  EXPECT_EQ(columns[1], 0);
  EXPECT_EQ(columns[2], 1);
  EXPECT_EQ(columns[99], 49 % 32);
  std::vector<int> many(300);
  for (int i = 0; i < 300; ++i) many[i] = i % 31;
  const std::vector<int> sampled = waveColumnLevels(many);
  EXPECT_EQ(sampled[1], 3 % 31);
  EXPECT_EQ(sampled[99], 297 % 31);
}

TEST_F(PlaybackTextsTest, NowPlayingTitleNamesEachKindOfItem) {
  setCurrentLanguage("vi");
  const Playable own = Playable::message(voice(1, false));
  const NowPlayingTitle line = nowPlayingTitle(own, "Bạn", 0, "");
  EXPECT_EQ(line.title, "Tin thoại · Bạn");
  EXPECT_EQ(line.time.size(), 5u);
  EXPECT_EQ(line.time[2], ':');

  ChatMessage song = voice(2, true, "audio");
  song.file->name = "";
  EXPECT_EQ(nowPlayingTitle(Playable::message(song), "Lan", 0, "").title, "Âm thanh · Lan");
  song.file->voice->title = "Bài ca";
  song.file->voice->performer = "Ca sĩ";
  EXPECT_EQ(nowPlayingTitle(Playable::message(song), "Lan", 0, "").title, "Bài ca · Ca sĩ");

  const Playable one = Playable::speech(voice(3, true)).withPlan(1, "v1");
  EXPECT_EQ(nowPlayingTitle(one, "", 0, "Mira").title, "Đang đọc bằng giọng Mira");
  const Playable three = Playable::speech(voice(3, true)).withPlan(3, "v1");
  EXPECT_EQ(nowPlayingTitle(three, "", 1, "Mira").title, "Đang đọc bằng giọng Mira · Đoạn 2/3");
  EXPECT_EQ(nowPlayingTitle(Playable::speech(voice(3, true), 0, "Đọc tin"), "", 0, "").title, "Đọc tin");
  EXPECT_EQ(nowPlayingTitle(Playable::preview(PlaySource{}), "", 0, "").time, "");
}

TEST_F(PlaybackTextsTest, PlayedFractionFollowsTheCurrentItemElseTheRememberedPlace) {
  const Playable item = Playable::message(voice(1, true));
  const Playable other = Playable::message(voice(2, true));
  // Current: the player's position over its duration.
  EXPECT_DOUBLE_EQ(playedState(item, &item, 1'000'000, 2'000'000, 0).fraction, 0.5);
  // Current with no duration yet: the message's own length.
  EXPECT_DOUBLE_EQ(playedState(item, &item, 1'000'000, 0, 0).fraction, 0.25);
  // Not current: the remembered place over the message's length.
  EXPECT_DOUBLE_EQ(playedState(item, &other, 9'000'000, 9'000'000, 3000).fraction, 0.75);
  ChatMessage bare = voice(3, true);
  bare.file->voice.reset();
  EXPECT_EQ(playedState(Playable::message(bare), nullptr, 0, 0, 500).fraction, 0);
}

}  // namespace
}  // namespace plimo::voice
