/*
 * Pins down how settings and privacy choices are read from JSON. Most settings tests parse a
 * literal with read and compare fields, so both the parser and the field rules are exercised. A
 * bad value has one of two outcomes: strict keys throw FormatError, while tolerant keys quietly
 * take their default. The night window tests set the fields directly, and the voice tests apply a
 * second JSON object on top of settings already read.
 */
#include "app/records/user_settings.h"

#include <gtest/gtest.h>

#include "app/records/privacy.h"

namespace plimo {
namespace {

UserSettings read(const char* json) { return UserSettings::fromJson(Json::parse(json)); }

TEST(UserSettings, DefaultsFromAnEmptyObject) {
  const UserSettings s = read("{}");
  // Equality shows only that the reader and the member initialisers agree. The literals below pin
  // the values themselves, so changing a default in both places still fails here.
  EXPECT_EQ(s, UserSettings{});
  EXPECT_EQ(s.language, "vi");
  EXPECT_TRUE(s.notifications && s.sound && s.previews && s.enterSends);
  EXPECT_EQ(s.nightStart, "22:00");
  EXPECT_EQ(s.nightEnd, "07:00");
  EXPECT_EQ(s.theme, "dark");
  EXPECT_FALSE(s.themeGiven);
  EXPECT_EQ(s.ttsVoice, "mira_sol");
  EXPECT_EQ(s.ttsRate, 1.0);
  EXPECT_EQ(s.voiceSilenceMs, 1200);
  EXPECT_TRUE(s.voiceAutoText && s.voiceAutoread && s.peopleNotifications);
  EXPECT_FALSE(s.voiceHoldToTalk);
  EXPECT_TRUE(s.keys.empty());
}

TEST(UserSettings, StrictKeysFailOnAnotherKindAndTakeNullAsAbsent) {
  // The last two inputs are valid JSON but not objects, and they throw just like a strict key of
  // the wrong kind. Numbers are not taken as booleans: 1 for sound and 0 for enter_sends both
  // fail.
  for (const char* json :
       {R"({"notifications": "yes"})", R"({"language": 5})", R"({"sound": 1})", R"({"previews": "true"})",
        R"({"enter_sends": 0})", R"({"night_start": 2200})", R"({"night_end": false})", "[]", "5"}) {
    EXPECT_THROW(read(json), FormatError) << json;
  }
  const UserSettings nulls = read(R"({"language": null, "sound": null, "night_end": null})");
  EXPECT_EQ(nulls.language, "vi");
  EXPECT_TRUE(nulls.sound);
  EXPECT_EQ(nulls.nightEnd, "07:00");
}

TEST(UserSettings, TolerantKeysFallBack) {
  EXPECT_EQ(read(R"({"theme": 3})").theme, "dark");
  // themeGiven tells a usable theme from the default, so a theme of the wrong kind counts as not
  // given although the key was sent.
  EXPECT_FALSE(read(R"({"theme": 3})").themeGiven);
  EXPECT_EQ(read(R"({"theme": "light"})").theme, "light");
  EXPECT_TRUE(read(R"({"theme": "light"})").themeGiven);
  // An unusable wallpaper becomes empty; it does not borrow the light one.
  EXPECT_EQ(read(R"({"wallpaper": 1, "wallpaper_light": "w2"})").wallpaper, "");
  EXPECT_EQ(read(R"({"wallpaper_light": "w2"})").wallpaperLight, "w2");
  // The accepted range is 600 to 2500, both ends included. A value outside it goes back to 1200
  // and is not clamped, so 2501 gives 1200 and not 2500.
  EXPECT_EQ(read(R"({"voice_silence_ms": 599})").voiceSilenceMs, 1200);
  EXPECT_EQ(read(R"({"voice_silence_ms": 2501})").voiceSilenceMs, 1200);
  EXPECT_EQ(read(R"({"voice_silence_ms": 600})").voiceSilenceMs, 600);
  EXPECT_EQ(read(R"({"voice_silence_ms": 2500})").voiceSilenceMs, 2500);
  // 601.0 is in range but written as a floating point number, and only integers count. The next
  // value is too large for 64 bits and must fall back without throwing.
  EXPECT_EQ(read(R"({"voice_silence_ms": 601.0})").voiceSilenceMs, 1200);
  EXPECT_EQ(read(R"({"voice_silence_ms": 99999999999999999999})").voiceSilenceMs, 1200);
  // Lying between two accepted rates is not enough: 1.1 falls back although 0.8 and 2 are kept.
  // The integer 2 is accepted as 2.0.
  EXPECT_EQ(read(R"({"tts_rate": 1.1})").ttsRate, 1.0);
  EXPECT_EQ(read(R"({"tts_rate": 2})").ttsRate, 2.0);
  EXPECT_EQ(read(R"({"tts_rate": 0.8})").ttsRate, 0.8);
  EXPECT_EQ(read(R"({"tts_rate": "1.5"})").ttsRate, 1.0);
  // "male" and "female" are translated to voice names and an empty string takes the default;
  // another name passes through unchanged.
  EXPECT_EQ(read(R"({"tts_voice": "male"})").ttsVoice, "beno_lak");
  EXPECT_EQ(read(R"({"tts_voice": "female"})").ttsVoice, "mira_sol");
  EXPECT_EQ(read(R"({"tts_voice": ""})").ttsVoice, "mira_sol");
  EXPECT_EQ(read(R"({"tts_voice": "vi_an"})").ttsVoice, "vi_an");
  EXPECT_FALSE(read(R"({"voice_autoread": false})").voiceAutoread);
  EXPECT_TRUE(read(R"({"voice_autoread": 0})").voiceAutoread);
  EXPECT_FALSE(read(R"({"people_notifications": false})").peopleNotifications);
}

TEST(UserSettings, KeysListWhatTheServerSentWhateverTheValues) {
  // A key is listed even when its value is null, of the wrong kind or unknown, so a caller can
  // tell a key that was sent from one that was absent after both have ended at the default.
  EXPECT_EQ(read(R"({"tts_voice": 5, "voice_autoread": null, "x": 1})").keys,
            (std::set<std::string>{"tts_voice", "voice_autoread", "x"}));
}

struct NightCase {
  const char* start;
  const char* end;
  int hour;
  int minute;
  bool night;
};

TEST(UserSettings, NightWindow) {
  // The start minute is inside the window and the end minute outside. A start later than the end
  // wraps past midnight, so 22:00 to 07:00 holds 23:30 and 6:59 but not 7:00. Equal ends make an
  // empty window, not a full day. Single digits are accepted: "7:5" is five past seven.
  const NightCase cases[] = {
      {"22:00", "07:00", 23, 30, true},  {"22:00", "07:00", 6, 59, true},   {"22:00", "07:00", 7, 0, false},
      {"22:00", "07:00", 21, 59, false}, {"22:00", "07:00", 22, 0, true},   {"01:00", "05:00", 0, 30, false},
      {"01:00", "05:00", 1, 0, true},    {"01:00", "05:00", 5, 0, false},   {"08:00", "08:00", 8, 0, false},
      {"08:00", "08:00", 3, 0, false},   {"7:5", "9:00", 7, 5, true},
      // Not hours:minutes: never night, and never an exception.
      {"2200", "07:00", 23, 0, false},   {"22:00", "", 23, 0, false},      {"ab:cd", "07:00", 23, 0, false},
      {"22:", "07:00", 23, 0, false},    {"-1:00", "07:00", 3, 0, false},  {"22:00:00", "07:00", 23, 0, false},
      {"99999999999999999999:00", "07:00", 23, 0, false},
  };
  for (const NightCase& c : cases) {
    // Assigning the fields directly brings malformed text to isNight without going through the
    // reader.
    UserSettings s;
    s.nightStart = c.start;
    s.nightEnd = c.end;
    EXPECT_EQ(s.isNight(c.hour, c.minute), c.night) << c.start << "-" << c.end << " at " << c.hour << ":" << c.minute;
  }
}

TEST(UserSettings, WithVoiceChangesOnlyTheVoiceFields) {
  const UserSettings base = read(R"({"language": "en", "wallpaper_light": "w", "tts_rate": 1.5, "x": 1})");
  // An absent key keeps the base value, here a rate of 1.5.
  EXPECT_EQ(base.withVoice(Json::object()), base);
  EXPECT_EQ(base.withVoice(Json::parse(R"({"voice_silence_ms": "x"})")).voiceSilenceMs, 1200);
  EXPECT_EQ(base.withVoice(Json::parse(R"({"voice_silence_ms": 800})")).voiceSilenceMs, 800);

  // The patch mixes usable voice values, one of the wrong kind ("no", which gives the default
  // true) and two keys that are not voice fields and must be ignored.
  const UserSettings changed = base.withVoice(Json::parse(
      R"({"tts_voice": "male", "tts_rate": 2, "voice_auto_text": false, "voice_autoread": "no",
          "voice_hold_to_talk": true, "language": "vi", "theme": "light"})"));
  EXPECT_EQ(changed.ttsVoice, "beno_lak");
  EXPECT_EQ(changed.ttsRate, 2.0);
  EXPECT_FALSE(changed.voiceAutoText);
  EXPECT_TRUE(changed.voiceAutoread);
  EXPECT_TRUE(changed.voiceHoldToTalk);
  EXPECT_EQ(changed.language, "en");
  EXPECT_EQ(changed.theme, "dark");
  EXPECT_EQ(changed.wallpaperLight, "w");
  // The key set still describes the original object; names in the patch are not added.
  EXPECT_EQ(changed.keys, base.keys);
  // A null key is present, so it resets the rate to 1.0 where an absent one would have kept 1.5.
  EXPECT_EQ(base.withVoice(Json::parse(R"({"tts_rate": null})")).ttsRate, 1.0);
}

TEST(Privacy, ReadsTolerantlyAndWritesInOrder) {
  EXPECT_EQ(Privacy::fromJson(Json("x")), Privacy{});
  EXPECT_EQ(Privacy::fromJson(Json::parse(R"({"find": 5})")).find, "everyone");
  EXPECT_TRUE(Privacy::fromJson(Json::parse(R"({"read_receipts": "no"})")).readReceipts);
  // avatar comes first here and last in the output below, which shows that the written order is
  // fixed and does not follow the input.
  const Privacy p = Privacy::fromJson(Json::parse(
      R"({"avatar": "contacts", "find": "nobody", "message": "contacts", "call": "contacts_chatted",
          "p2p": "nobody", "last_seen": "contacts", "read_receipts": false})"));
  EXPECT_EQ(p.toJson().dump(),
            R"({"find":"nobody","message":"contacts","call":"contacts_chatted","p2p":"nobody",)"
            R"("last_seen":"contacts","read_receipts":false,"avatar":"contacts"})");
  EXPECT_EQ(Privacy::fromJson(p.toJson()), p);
}

}  // namespace
}  // namespace plimo
