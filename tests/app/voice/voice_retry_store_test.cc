/*
 * Checks how the retry store combines two kinds of saved marks, composer and held, with the outbox
 * records they belong to. Each test drives a VoiceRetryStore over a fake key-value store and a
 * fake outbox that log into one journal, so the order of steps across both can be compared line by
 * line. A restart is played by building a second VoiceRetryStore over the same two fakes and
 * calling load, which brings back only what was written. The last test slows the writes down to
 * show which changes wait for each other.
 */
#include "app/voice/voice_retry_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/async/sleep.h"
#include "app/async/virtual_clock.h"
#include "app/localisation/localisation.h"
#include "tests/app/localstores/local_test_support.h"

namespace plimo::voice {
namespace {

// A store and an outbox that write every step into one shared log, and can be made slow so that
// changes overlap.
struct Journal {
  std::vector<std::string> lines;
};

class LoggingStore final : public LocalStore {
 public:
  explicit LoggingStore(Journal& journal) : _journal(journal) {}
  async::Task<std::optional<std::string>> read(std::string key) override { co_return memory.get(key); }
  async::Task<void> write(std::string key, std::string value) override {
    // Without a clock a write completes at once. With one, the line is logged only after 10 ms, so
    // the journal shows when writes finish, not when they start.
    if (clock) co_await async::sleepFor(*clock, async::Millis(10));
    _journal.lines.push_back("write " + key + "=" + value);
    memory.set(key, value);
  }
  async::Task<void> removeLegacyUploads() override { co_return; }

  MemoryStore memory;
  async::Clock* clock = nullptr;

 private:
  Journal& _journal;
};

class FakeOutbox final : public VoiceOutboxStore {
 public:
  explicit FakeOutbox(Journal& journal) : _journal(journal) {}
  std::vector<OutboxEntry> load() override { return entries; }
  void put(OutboxEntry& entry) override {
    _journal.lines.push_back("put " + entry.clientId);
    // A put replaces the record with the same client id, so saving an entry twice leaves one
    // record, now last in the list.
    std::erase_if(entries, [&](const OutboxEntry& e) { return e.clientId == entry.clientId; });
    entries.push_back(entry);
  }
  void remove(const OutboxEntry& entry) override {
    _journal.lines.push_back("remove " + entry.clientId);
    std::erase_if(entries, [&](const OutboxEntry& e) { return e.clientId == entry.clientId; });
  }

  std::vector<OutboxEntry> entries;

 private:
  Journal& _journal;
};

// The default account 7 is the number seen in the expected keys, as in "held.7.a".
OutboxEntry entry(std::string clientId, int64_t account = 7) {
  OutboxEntry e;
  e.account = account;
  e.clientId = std::move(clientId);
  e.chat = 3;
  return e;
}

std::shared_ptr<OutboxEntry> shared(std::string clientId, int64_t account = 7) {
  return std::make_shared<OutboxEntry>(entry(std::move(clientId), account));
}

class VoiceRetryStoreTest : public testing::LocalTest {
 protected:
  // The order of these members matters: the fakes keep references to the journal, and the retry
  // store is built from both fakes, so each must exist before its user.
  Journal journal;
  LoggingStore store{journal};
  FakeOutbox outbox{journal};
  VoiceRetryStore retry{store, outbox};
};

TEST_F(VoiceRetryStoreTest, KeysCarryAccountAndClientId) {
  EXPECT_EQ(VoiceRetryStore::composerKey(entry("c-1", 42)), "plimochat.voice_retry.composer.42.c-1");
  EXPECT_EQ(VoiceRetryStore::heldKey(entry("c-1", 42)), "plimochat.voice_retry.held.42.c-1");
}

TEST_F(VoiceRetryStoreTest, EnableAloneWritesNothingAndDoesNotSurviveARestart) {
  retry.enable(entry("a"));
  EXPECT_TRUE(retry.enabled(entry("a")));
  // The same client id under account 8 is a different entry, because marks are looked up by
  // account and id together.
  EXPECT_FALSE(retry.enabled(entry("a", 8)));
  EXPECT_TRUE(journal.lines.empty());
  outbox.entries.push_back(entry("a"));
  VoiceRetryStore restarted(store, outbox);
  wait(restarted.load());
  EXPECT_FALSE(restarted.enabled(entry("a")));
}

// With the mark written first, a run that ends between the two steps leaves a mark without a
// record, not a record that has lost its composer mode. Entry "b" was never enabled, so its put
// writes no mark.
TEST_F(VoiceRetryStoreTest, PutOfAnEnabledEntryWritesTheComposerMarkBeforeTheOutbox) {
  retry.enable(entry("a"));
  wait(retry.put(shared("a")));
  wait(retry.put(shared("b")));
  EXPECT_EQ(journal.lines,
            (std::vector<std::string>{"write plimochat.voice_retry.composer.7.a=1", "put a", "put b"}));
  VoiceRetryStore restarted(store, outbox);
  wait(restarted.load());
  EXPECT_TRUE(restarted.enabled(entry("a")));
  EXPECT_FALSE(restarted.enabled(entry("b")));
}

TEST_F(VoiceRetryStoreTest, HeldEntryLoadsFailedForGood) {
  setCurrentLanguage("vi");
  wait(retry.put(shared("a")));
  // The hold touches only the mark. The failed state, the permanent flag and the text are filled
  // in by load, since the record was saved without them.
  wait(retry.hold(entry("a")));
  auto loaded = wait(retry.load());
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].state, OutboxState::failed);
  EXPECT_TRUE(loaded[0].permanent);
  EXPECT_EQ(loaded[0].errorText, "Chưa gửi được");
}

TEST_F(VoiceRetryStoreTest, ReleaseClearsOnlyASetHeldMark) {
  // Nothing is held yet, so release must not write at all. After a hold it clears the mark by
  // writing an empty value under the same key.
  wait(retry.release(entry("a")));
  EXPECT_TRUE(journal.lines.empty());
  wait(retry.hold(entry("a")));
  wait(retry.release(entry("a")));
  EXPECT_EQ(store.memory.get("plimochat.voice_retry.held.7.a"), "");
  // The comma operator makes sure the record is in the outbox before load reads it.
  auto loaded = (outbox.entries.push_back(entry("a")), wait(retry.load()));
  EXPECT_FALSE(loaded[0].permanent);
}

// Removal runs in the reverse order of put: the record goes first and the composer mark after it,
// so a record never stands without its mark. An entry outside composer mode costs no mark write.
TEST_F(VoiceRetryStoreTest, RemoveClearsTheComposerMarkOnlyInComposerMode) {
  wait(retry.put(shared("plain")));
  wait(retry.remove(entry("plain")));
  EXPECT_EQ(journal.lines, (std::vector<std::string>{"put plain", "remove plain"}));
  journal.lines.clear();
  retry.enable(entry("composed"));
  wait(retry.put(shared("composed")));
  wait(retry.remove(entry("composed")));
  EXPECT_EQ(journal.lines, (std::vector<std::string>{"write plimochat.voice_retry.composer.7.composed=1",
                                                     "put composed", "remove composed",
                                                     "write plimochat.voice_retry.composer.7.composed="}));
  EXPECT_FALSE(retry.enabled(entry("composed")));
}

// Only the exact value "1" sets a mark, so "true" and "yes" leave the entry an ordinary one.
TEST_F(VoiceRetryStoreTest, MarkOtherThanOneCountsAsClear) {
  store.memory.set("plimochat.voice_retry.composer.7.a", "true");
  store.memory.set("plimochat.voice_retry.held.7.a", "yes");
  outbox.entries.push_back(entry("a"));
  auto loaded = wait(retry.load());
  EXPECT_FALSE(retry.enabled(entry("a")));
  EXPECT_FALSE(loaded[0].permanent);
}

TEST_F(VoiceRetryStoreTest, ChangesOfOneEntryRunInOrderAndLoadSeesThemAll) {
  async::VirtualClock clock;
  store.clock = &clock;  // every write takes 10 ms of virtual time
  outbox.entries.push_back(entry("a"));
  // All three changes start at 0 ms. The remove of "a" queues behind its hold, while the hold of
  // "b" runs beside them.
  async::Task<void> hold = retry.hold(entry("a"));
  async::Task<void> remove = retry.remove(entry("a"));
  async::Task<void> other = retry.hold(entry("b"));
  bool loaded = false;
  std::vector<OutboxEntry> result;
  // The lambda takes its references as parameters instead of captures, because the closure is a
  // temporary that dies while the coroutine is still suspended.
  auto loading = [](VoiceRetryStore& r, bool& done, std::vector<OutboxEntry>& out) -> async::Task<void> {
    out = co_await r.load();
    done = true;
  }(retry, loaded, result);
  // At 10 ms both holds have been written and the outbox remove, which takes no time, has
  // followed. Clearing the held mark of "a" needs another 10 ms, so load is still waiting.
  clock.advance(async::Millis(10));
  auto logged = [&](const std::string& line) {
    return std::find(journal.lines.begin(), journal.lines.end(), line) != journal.lines.end();
  };
  EXPECT_EQ(journal.lines.front(), "write plimochat.voice_retry.held.7.a=1");
  EXPECT_TRUE(logged("remove a"));
  // The other entry's change did not wait behind this entry's two.
  EXPECT_TRUE(logged("write plimochat.voice_retry.held.7.b=1"));
  EXPECT_FALSE(logged("write plimochat.voice_retry.held.7.a="));
  EXPECT_FALSE(loaded);
  clock.advance(async::Millis(50));
  EXPECT_TRUE(loaded);
  // The record was there when load was called. An empty result shows that load read the outbox
  // only after the remove.
  EXPECT_TRUE(result.empty());
  EXPECT_EQ(store.memory.get("plimochat.voice_retry.held.7.a"), "") << "a hold then a remove leaves no mark";
  EXPECT_EQ(journal.lines.back(), "write plimochat.voice_retry.held.7.a=");
}

}  // namespace
}  // namespace plimo::voice
