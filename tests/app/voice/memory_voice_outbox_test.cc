// The in-memory outbox: entries come back in the order first stored, with their clip paths, and an
// update keeps its place.

#include "app/voice/memory_voice_outbox.h"

#include <gtest/gtest.h>

namespace plimo::voice {
namespace {

OutboxEntry entry(const std::string& id, int64_t seq) {
  auto e = *OutboxEntry::fromJson(
      Json{{"client_id", id}, {"account", 1}, {"chat", 2}, {"seq", seq}, {"mime", "audio/ogg"}, {"ext", "ogg"}});
  e.clipPath = "/clips/" + id + ".ogg";
  return e;
}

TEST(MemoryVoiceOutboxTest, EntriesComeBackInFirstStoredOrderWithTheirClipPaths) {
  MemoryVoiceOutbox outbox;
  auto late = entry("late", 9'000'000);
  auto early = entry("early", 1'000'000);
  auto middle = entry("middle", 5'000'000);
  for (auto* e : {&late, &early, &middle}) outbox.put(*e);
  late.durationMs = 1234;
  late.clipPath = "/clips/moved.ogg";
  outbox.put(late);
  outbox.remove(middle);

  auto loaded = outbox.load();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].clientId, "late") << "nothing is sorted; an update keeps its place";
  EXPECT_EQ(loaded[0].durationMs, 1234);
  EXPECT_EQ(loaded[0].clipPath, "/clips/moved.ogg");
  EXPECT_EQ(loaded[1].clientId, "early");
  EXPECT_EQ(loaded[1].clipPath, "/clips/early.ogg");
  EXPECT_NO_THROW(outbox.remove(middle));
}

}  // namespace
}  // namespace plimo::voice
