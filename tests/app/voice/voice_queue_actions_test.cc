// What the person and the application do to queued voice messages: discard with an undo window,
// retry, dropping a chat's entries, closing the queue, and restoring the outbox after a restart.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/localisation/localisation.h"
#include "tests/app/voice/voice_queue_fixture.h"

namespace plimo::testing {
namespace {

using voice::OutboxState;

// The star covers the whole chat part of the path, so one rule catches uploads to the person chat
// and to the group alike.
constexpr const char* kVoicePath = "/api/v1/*/voice";

class VoiceQueueActionsTest : public VoiceQueueTest {
 protected:
  // Every upload fails for now: the chat's first entry fails, the rest wait behind it.
  void failEveryUpload() { service.addRule(Rule{.method = "POST", .path = kVoicePath, .times = 0, .status = 503u}); }
  // Two entries of the person chat: the first failed for now, the second waiting behind it.
  std::pair<Entry, Entry> failedAndWaiting() {
    // The rule must stand before the first add, because an added entry may start uploading at
    // once. With times = 0 it stays in force until clearRules.
    failEveryUpload();
    Entry first = add(1000);
    Entry second = add(2000);
    // EXPECT is used because ASSERT returns without a value, which does not compile in a helper
    // that returns the pair.
    EXPECT_TRUE(settles(first));
    return {first, second};
  }
  void holdEveryUpload() { service.addRule(Rule{.method = "POST", .path = kVoicePath, .times = 0, .hold = true}); }
  void TearDown() override {
    // Rules go first, so that a request arriving during the release is not held again. The base
    // class destroys the queue last, once no upload is stuck in the double.
    service.clearRules();
    service.release(0);
    VoiceQueueTest::TearDown();
  }
};

TEST_F(VoiceQueueActionsTest, UndoWithinTheWindowPutsTheEntryBackInItsPlace) {
  failEveryUpload();
  Entry first = add(1000);
  Entry second = add(2000);
  Entry third = add(3000);
  ASSERT_TRUE(settles(first));
  // Discarding takes the entry out of the live list and unstages it at once, while its clip stays
  // on disk until the window ends.
  queue->discard(second, Millis(5000));
  EXPECT_EQ(liveIds(), (std::vector<std::string>{first->clientId, third->clientId}));
  EXPECT_EQ(unstaged, (std::vector<std::string>{second->clientId}));

  // This stops 1 ms before the window's end but passes the 3 s back-off, so the first entry is
  // tried again and fails again. The wait below lets that second try finish.
  clock.advance(Millis(4999));
  ASSERT_TRUE(waitReal([&] { return first->state == OutboxState::failed; }));
  queue->undo(second);
  EXPECT_EQ(liveIds(), (std::vector<std::string>{first->clientId, second->clientId, third->clientId}));
  EXPECT_EQ(staged.back(), second->clientId);
  // The clock now stands at 5999 ms, past the 5000 ms window. A window timer that undo had left
  // running would have deleted the clip by now.
  clock.advance(Millis(1000));
  EXPECT_TRUE(std::filesystem::exists(*second->clipPath)) << "the ended window must not delete a restored clip";
  EXPECT_EQ(savedIds().size(), 3u);

  service.clearRules();
  // The second failure armed a 10 s pause at 3 s, so the next try is due at 13 s. The kick starts
  // it now, without moving the clock.
  queue->kick(true);
  ASSERT_TRUE(waitReal([&] { return first->done && second->done && third->done; }));
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{first->clientId, second->clientId, third->clientId}));
}

TEST_F(VoiceQueueActionsTest, WhenTheWindowEndsTheRecordAndClipGoAndUndoFindsNothing) {
  auto [first, second] = failedAndWaiting();
  const std::string secondClip = *second->clipPath;
  queue->discard(second, Millis(5000));
  // The window ends at exactly 5000 ms. The files are removed in real time, hence the wait after
  // the virtual step.
  clock.advance(Millis(5000));
  ASSERT_TRUE(waitReal([&] { return !std::filesystem::exists(secondClip); }));
  EXPECT_EQ(savedIds(), (std::vector<std::string>{first->clientId}));
  queue->undo(second);
  EXPECT_EQ(liveIds(), (std::vector<std::string>{first->clientId}));
}

TEST_F(VoiceQueueActionsTest, AnEntryBeingSentCanBeNeitherDiscardedNorRetriedNorDropped) {
  holdEveryUpload();
  Entry sending = add(1000);
  Entry waiting = add(2000);
  Entry elsewhere = add(3000, group);
  // Two uploads are held, one for each chat. The second person entry cannot be among them, since
  // it waits behind the first.
  ASSERT_TRUE(waitHeld(2));
  ASSERT_EQ(sending->state, OutboxState::sending);
  const int before = changes;
  queue->discard(sending, Millis(5000));
  queue->retry(sending);
  EXPECT_EQ(liveIds(), (std::vector<std::string>{sending->clientId, waiting->clientId, elsewhere->clientId}));
  // Refused calls must not send a change notice either, so the counter is compared as well as the
  // list.
  EXPECT_EQ(changes, before);

  // Dropping removes only what is not being sent: the waiting entry goes, the one in flight stays,
  // and the group chat is untouched. That is one notice for the whole call.
  queue->dropChat(person);
  EXPECT_EQ(liveIds(), (std::vector<std::string>{sending->clientId, elsewhere->clientId}));
  EXPECT_EQ(unstaged, (std::vector<std::string>{waiting->clientId}));
  EXPECT_EQ(changes, before + 1);
  ASSERT_TRUE(waitReal([&] { return !std::filesystem::exists(*waiting->clipPath); }));
  EXPECT_EQ(savedIds().size(), 2u);

  // A chat whose only entry is being sent: nothing changes, no notice.
  queue->dropChat(person);
  EXPECT_EQ(changes, before + 1);
}

TEST_F(VoiceQueueActionsTest, RetryOfAnEntryNoLongerQueuedDoesNothing) {
  auto [first, second] = failedAndWaiting();
  const std::string secondClip = *second->clipPath;
  queue->discard(second, Millis(5000));
  // The discarded entry is still within its undo window here, yet retry neither changes its state
  // nor lists it again.
  queue->retry(second);
  EXPECT_EQ(second->state, OutboxState::waiting);
  EXPECT_EQ(liveIds(), (std::vector<std::string>{first->clientId}));
}

TEST_F(VoiceQueueActionsTest, CloseStopsEverythingAndLetsDiscardedEntriesGoAtOnce) {
  auto [first, second] = failedAndWaiting();
  const std::string secondClip = *second->clipPath;
  queue->discard(second, Millis(5000));
  // The virtual clock does not move, so only close itself can end the undo window and delete the
  // clip.
  queue->close();
  ASSERT_TRUE(waitReal([&] { return !std::filesystem::exists(secondClip); }));
  EXPECT_EQ(clock.pendingTimers(), 0u) << "the back-off and the undo window end with the queue";
  queue->undo(second);
  EXPECT_EQ(liveIds(), (std::vector<std::string>{first->clientId}));

  service.clearRules();
  // Retry still turns the failed entry back to waiting on a closed queue, but no send follows. The
  // 60 s step is longer than both the 3 s and 10 s pauses, and the one request counted is the
  // first failed try.
  queue->retry(first);
  EXPECT_EQ(first->state, OutboxState::waiting);
  clock.advance(Millis(60000));
  EXPECT_EQ(first->state, OutboxState::waiting) << "a closed queue sends nothing";
  EXPECT_EQ(voiceRequests(), 1u);
  // The entry stays in the outbox for the next start.
  EXPECT_EQ(savedIds(), (std::vector<std::string>{first->clientId}));
}

TEST(VoiceOutboxProblemTest, TheServersTextShowsOnlyForAPermanentFailureWithOne) {
  // The fallback text is localised, so the language is fixed before comparing.
  setCurrentLanguage("vi");
  struct Case {
    bool permanent;
    std::string text;
    std::string shown;
  } cases[] = {{true, "Tệp hỏng.", "Tệp hỏng."}, {false, "Tệp hỏng.", "Chưa gửi được"}, {true, "", "Chưa gửi được"}};
  for (const Case& c : cases) {
    voice::OutboxEntry entry;
    entry.state = OutboxState::failed;
    entry.permanent = c.permanent;
    entry.errorText = c.text;
    EXPECT_EQ(voice::voiceOutboxProblem(entry), c.shown);
  }
}

TEST_F(VoiceQueueActionsTest, ARestartBringsBackTheSavedEntriesInOrderAndSendsThemOnce) {
  auto [first, second] = failedAndWaiting();
  const std::string secondClip = *second->clipPath;
  // The process ends without closing: only the outbox survives.
  queue.reset();
  service.clearRules();
  // Cleared so that the check after restore sees only what the new queue staged. The marks and the
  // outbox belong to the fixture and outlive the old queue.
  staged.clear();
  queue = makeQueue();
  finish(completed(queue->restore(me)));
  EXPECT_EQ(staged, (std::vector<std::string>{first->clientId, second->clientId}));
  ASSERT_TRUE(waitReal([&] { return savedIds().empty() && delivered.size() == 2; }));
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{first->clientId, second->clientId}));
}

TEST_F(VoiceQueueActionsTest, SignOutForgetsTheLiveEntriesButKeepsTheOutbox) {
  holdEveryUpload();
  Entry first = add(1000);
  ASSERT_TRUE(waitHeld());
  // Signing out during a send empties the live list and the account but leaves the record. Only
  // eraseAccount deletes it, and that works after the sign-out too.
  queue->signedOut();
  EXPECT_TRUE(liveIds().empty());
  EXPECT_FALSE(queue->account());
  EXPECT_EQ(savedIds(), (std::vector<std::string>{first->clientId}));
  finish(completed(queue->eraseAccount(me)));
  EXPECT_TRUE(savedIds().empty());
}

}  // namespace
}  // namespace plimo::testing
