// Reading and writing a voice outbox entry: what makes an entry unreadable, and how each field of
// a readable one is taken.

#include "app/voice/outbox_entry.h"

#include <gtest/gtest.h>

namespace plimo::voice {
namespace {

// Gives the smallest readable entry, which each test then changes: the first breaks one required
// field at a time, the second adds odd optional values, the third writes entries back out. Reading
// is strict with required fields, where a wrong one loses the whole entry, and lenient with
// optional ones, where only the bad value is dropped.
Json base() {
  return Json{{"client_id", "Ab_9-z"}, {"account", 1}, {"chat", 2},      {"seq", 1'700'000'000'123'456},
              {"mime", "audio/ogg"},   {"ext", "ogg"}};
}

TEST(OutboxEntryTest, AnEntryIsUnreadableWithoutItsRequiredFields) {
  struct Case {
    const char* name;
    const char* key;
    Json value;  // null: the key is removed
  } cases[] = {
      {"client id missing", "client_id", nullptr},
      {"client id with a slash", "client_id", "a/b"},
      {"client id of 65", "client_id", std::string(65, 'a')},
      {"client id empty", "client_id", ""},
      {"account as text", "account", "1"},
      {"chat as real", "chat", 2.0},
      {"seq missing", "seq", nullptr},
      {"ext upper-case", "ext", "OGG"},
      {"ext of nine", "ext", "abcdefghi"},
      {"mime not text", "mime", 5},
  };
  ASSERT_TRUE(OutboxEntry::fromJson(base()));
  // The limits from the passing side: 64 characters of id, eight of extension, digits in it and an
  // empty mime type. The cases fail with 65 and nine.
  EXPECT_TRUE(OutboxEntry::fromJson(Json{{"client_id", std::string(64, 'a')}, {"account", 1}, {"chat", 2},
                                         {"seq", 3}, {"mime", ""}, {"ext", "12345678"}}));
  for (const auto& c : cases) {
    // A fresh copy each time, so every case has exactly one fault.
    Json v = base();
    if (c.value.is_null()) v.erase(c.key);
    else v[c.key] = c.value;
    EXPECT_FALSE(OutboxEntry::fromJson(v)) << c.name;
  }
  EXPECT_FALSE(OutboxEntry::fromJson(Json::array()));
}

TEST(OutboxEntryTest, OptionalFieldsAreReadTolerantly) {
  Json v = base();
  v["waveform"] = Json::array({-3, 40, "7", 7, 2.5});
  v["reply_to"] = 0;
  v["voice_mode"] = "true";
  v["person"] = true;
  v["first_try"] = "soon";
  v["store_upload"] = Json::array();
  v["duration_ms"] = "long";
  auto e = OutboxEntry::fromJson(v);
  ASSERT_TRUE(e);
  // -3 and 40 are clamped to 0 and 31, while the text "7" and the real 2.5 are skipped.
  EXPECT_EQ(e->waveform, (std::vector<int>{0, 31, 7}));
  EXPECT_FALSE(e->replyTo);
  EXPECT_FALSE(e->voiceMode);
  EXPECT_TRUE(e->person);
  EXPECT_FALSE(e->firstTry);
  EXPECT_FALSE(e->storeUpload);
  EXPECT_EQ(e->durationMs, 0);
  // seq counts microseconds, so dividing by 1000 turns 1'700'000'000'123'456 into these
  // milliseconds.
  EXPECT_EQ(e->at, 1'700'000'000'123) << "without at, the time comes from seq";
  EXPECT_EQ(e->state, OutboxState::waiting);
  EXPECT_FALSE(e->clipPath);
  EXPECT_EQ(e->filename(), "voice.ogg");
}

TEST(OutboxEntryTest, WritingGivesTheKeysInOrderAndOptionalOnesOnlyWhenSet) {
  auto e = *OutboxEntry::fromJson(base());
  auto keysOf = [](const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
  };
  // Neither state nor clip path is written, so an entry read back is waiting and has no clip path
  // until its owner sets one.
  EXPECT_EQ(keysOf(e.toJson()),
            (std::vector<std::string>{"client_id", "account", "chat", "seq", "duration_ms", "waveform", "mime",
                                      "ext", "at"}));
  e.firstTry = 5;
  e.voiceMode = true;
  e.person = true;
  e.replyTo = 9;
  e.storeUpload = Json{{"upload_id", "u"}};
  EXPECT_EQ(keysOf(e.toJson()),
            (std::vector<std::string>{"client_id", "account", "chat", "seq", "duration_ms", "waveform", "mime",
                                      "ext", "at", "first_try", "voice_mode", "person", "reply_to",
                                      "store_upload"}));
  // Compared as JSON, so an optional field lost in reading would show.
  EXPECT_EQ(OutboxEntry::fromJson(e.toJson())->toJson(), e.toJson());
}

}  // namespace
}  // namespace plimo::voice
