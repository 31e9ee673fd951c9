// The voice upload queue against the service double: one chat's entries leave in order, a temporary
// failure holds the chat behind the queue's back-off, a permanent one lets the next entry go, a
// deleted message ends its entry, a late try looks for a copy before it uploads, a send past its
// limit still settles its entry when it answers, and an echo settles only its own entry.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/localisation/localisation.h"
#include "tests/app/voice/voice_queue_fixture.h"

namespace plimo::testing {
namespace {

using voice::OutboxState;

constexpr const char* kVoicePath = "/api/v1/*/voice";

TEST_F(VoiceQueueTest, EntriesOfOneChatLeaveInOrderAndTheirRecordsAndClipsGo) {
  Entry first = add(1200);
  Entry second = add(3400);
  ASSERT_TRUE(waitReal([&] { return first->done && second->done; }));
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{first->clientId, second->clientId}));
  // Read straight after done is seen, with no further wait, so an entry must have left the list
  // and the outbox by the time it counts as done.
  EXPECT_TRUE(liveIds().empty());
  EXPECT_TRUE(savedIds().empty());
  EXPECT_FALSE(std::filesystem::exists(*first->clipPath));
  ASSERT_EQ(delivered.size(), 2u);
  ASSERT_TRUE(delivered[0].message);
  EXPECT_EQ(delivered[0].message->file->voice->durationMs, 1200);
  EXPECT_EQ(staged, (std::vector<std::string>{first->clientId, second->clientId}));
}

TEST_F(VoiceQueueTest, ATemporaryFailureHoldsTheChatUntilTheBackOffFiresThreeThenTenSeconds) {
  // Two failures let both pauses be measured: the tries at 0 s and 3 s fail, and the one at 13 s
  // passes.
  service.addRule(Rule{.method = "POST", .path = kVoicePath, .times = 2, .status = 503u});
  Entry first = add(1000);
  Entry second = add(2000);
  ASSERT_TRUE(settles(first));
  EXPECT_EQ(first->state, OutboxState::failed);
  EXPECT_FALSE(first->permanent);
  EXPECT_EQ(second->state, OutboxState::waiting);

  // Waiting in real time does not move the virtual clock, so the pause is counted from the failure
  // exactly: nothing at 2999 ms, a new try at 3000 ms.
  clock.advance(Millis(2999));
  EXPECT_EQ(first->state, OutboxState::failed) << "re-armed before 3 s";
  EXPECT_EQ(voiceRequests(), 1u);
  clock.advance(Millis(1));
  // The request count is needed beside the state, because the entry was already failed before this
  // try. Both together show that the second try has been answered.
  ASSERT_TRUE(waitReal([&] { return voiceRequests() == 2 && first->state == OutboxState::failed; }));
  EXPECT_EQ(second->state, OutboxState::waiting);

  clock.advance(Millis(9999));
  EXPECT_EQ(voiceRequests(), 2u) << "the second pause is 10 s";
  EXPECT_EQ(second->state, OutboxState::waiting);
  clock.advance(Millis(1));
  ASSERT_TRUE(waitReal([&] { return first->done && second->done; }));
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{first->clientId, second->clientId}));
}

TEST_F(VoiceQueueTest, APermanentFailureLetsTheNextEntryGoAtOnceAndKeepsTheServersText) {
  // Only the next request fails, so the second entry's upload succeeds while the first stays
  // failed.
  service.failNext("POST", kVoicePath, 400, {}, {{"error", "Tệp hỏng."}, {"code", "bad_clip"}});
  Entry first = add(1000);
  Entry second = add(2000);
  ASSERT_TRUE(waitReal([&] { return second->done; }));
  EXPECT_EQ(first->state, OutboxState::failed);
  EXPECT_TRUE(first->permanent);
  EXPECT_EQ(first->errorText, "Tệp hỏng.");
  EXPECT_EQ(first->errorCode, "bad_clip");
  EXPECT_EQ(voice::voiceOutboxProblem(*first), "Tệp hỏng.");
  // Zero covers the limits of the two finished sends as well, since those also run on this clock.
  EXPECT_EQ(clock.pendingTimers(), 0u) << "no back-off after a permanent failure";
  // A permanent failure keeps its record, so the person can still retry or discard it.
  EXPECT_EQ(savedIds(), (std::vector<std::string>{first->clientId}));

  // Retried by the person, it is sent in its turn.
  queue->retry(first);
  ASSERT_TRUE(waitReal([&] { return first->done; }));
  // The ledger follows the order of arrival, not of recording: the second entry got there while
  // the first stood failed.
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{second->clientId, first->clientId}));
}

// Both cases answer 410, so the code decides. With "message_deleted" the entry is done and
// reported as delivered without a message, and its clip goes. With "chat_gone" it stays in the
// queue as a permanent failure.
TEST_F(VoiceQueueTest, AGoneAnswerEndsTheEntryOnlyWhenTheMessageWasDeleted) {
  struct Case {
    std::string code;
    bool ends;
  } cases[] = {{"message_deleted", true}, {"chat_gone", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    delivered.clear();
    service.failNext("POST", kVoicePath, 410, {}, {{"error", "Mất rồi."}, {"code", c.code}});
    Entry entry = add(1500);
    ASSERT_TRUE(settles(entry));
    EXPECT_EQ(entry->done, c.ends);
    EXPECT_EQ(deliveredId(entry->clientId), c.ends);
    if (c.ends) {
      EXPECT_FALSE(delivered.back().message);
      EXPECT_FALSE(std::filesystem::exists(*entry->clipPath));
    } else {
      EXPECT_TRUE(entry->permanent);
      // The failed entry would otherwise stay in the chat after its case.
      queue->dropChat(person);
    }
  }
  EXPECT_TRUE(ledgerIds().empty());
}

TEST_F(VoiceQueueTest, AReplyTargetTheServerLostIsDroppedAndSaved) {
  service.failNext("POST", kVoicePath, 400, {}, {{"error", "Không thấy tin."}, {"code", "reply_not_found"}});
  voice::VoiceAddOptions options;
  options.replyTo = 77;
  Entry entry = finish(queue->add(me, person, clip(900), options));
  // The try itself still fails. What changes is the entry: its reply target is cleared, so a later
  // try goes out as a plain message.
  ASSERT_TRUE(settles(entry));
  EXPECT_FALSE(entry->replyTo);
  // The record may be rewritten a little after the entry fails, hence the wait. Checking for an
  // empty outbox first keeps the index valid.
  ASSERT_TRUE(waitReal([&] { return !outbox.load().empty() && !outbox.load()[0].replyTo; }));
  queue->retry(entry);
  ASSERT_TRUE(waitReal([&] { return entry->done; }));
}

// The limit is inclusive: 539000 ms after the first try uploads without looking, 540000 ms looks
// first.
TEST_F(VoiceQueueTest, ATryFrom540SecondsAfterTheFirstLooksForADeliveredCopyFirst) {
  struct Case {
    Millis ago;
    int64_t durationMs;  // each case its own, so no case finds another's copy
    bool copyOnServer;
    int lookups;
    size_t uploads;
  } cases[] = {
      {Millis(539000), 4001, true, 0, 1},   // too early to look: uploaded again (the server answers the copy)
      {Millis(540000), 4002, true, 1, 0},   // found: settled without an upload
      {Millis(540000), 4003, false, 1, 1},  // looked, not found: uploaded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ago.count());
    service.clearLog();
    lookups = 0;
    delivered.clear();
    Entry saved = savedEntry(c.ago, c.durationMs);
    // Sent past the queue, this plays an earlier try that arrived without the queue learning of
    // it. It uses the same client id, so the server can recognise the next upload as a copy.
    if (c.copyOnServer) finish(send(saved, async::AbortTrigger()));
    // The log is cleared again so that the upload just made as preparation is not counted among
    // the queue's own.
    service.clearLog();
    queue = makeQueue();
    finish(completed(queue->restore(me)));
    ASSERT_TRUE(waitReal([&] { return savedIds().empty() && !delivered.empty(); }));
    EXPECT_EQ(lookups, c.lookups);
    EXPECT_EQ(voiceRequests(), c.uploads);
    ASSERT_TRUE(delivered.back().message);
    EXPECT_EQ(delivered.back().message->clientId, saved->clientId);
  }
  int repeats = 0;
  // Each case leaves one entry under its own client id, which gives three. The single repeat is
  // the first case, uploaded once in preparation and once by the queue.
  EXPECT_EQ(ledgerIds(&repeats).size(), 3u);
  EXPECT_EQ(repeats, 1) << "only the too-early try sent a copy twice";
}

TEST_F(VoiceQueueTest, ALookupThatHangsFailsTheTryForNowAfterItsLimitAndUploadsNothing) {
  Entry saved = savedEntry(Millis(600000), 4100);
  hangLookups = true;
  queue = makeQueue();
  finish(completed(queue->restore(me)));
  // The first try was 600 s ago, past the 540 s limit, so restoring goes straight into a lookup.
  ASSERT_EQ(lookups, 1);
  // The queue builds its own entry from the saved record, so the fixture's pointer would not show
  // its state changes.
  Entry entry = queue->byClientId(saved->clientId);
  ASSERT_TRUE(entry);
  clock.advance(voice::VoiceQueue::kFindPatience - Millis(1));
  // The entry counts as sending during the lookup too, before any upload has begun.
  EXPECT_EQ(entry->state, OutboxState::sending);
  clock.advance(Millis(1));
  EXPECT_EQ(entry->state, OutboxState::failed);
  EXPECT_FALSE(entry->permanent);
  // Uploading after a failed lookup could send a second copy, because it is still unknown whether
  // the first one arrived.
  EXPECT_EQ(voiceRequests(), 0u) << "no upload in a try whose lookup failed";
  hangLookups = false;
  // The back-off's try looks again, finds nothing and uploads.
  clock.advance(Millis(3000));
  ASSERT_TRUE(waitReal([&] { return entry->done; }));
  EXPECT_EQ(voiceRequests(), 1u);
  EXPECT_EQ(lookups, 2);
}

TEST_F(VoiceQueueTest, ASendPastItsLimitFailsForNowAndItsLateAnswerStillSettlesTheEntry) {
  patience = Millis(1000);
  // The upload ignores the queue's cancel, so the request stays open past the limit and can still
  // be answered.
  abortOnCancel = false;
  service.holdNext("POST", kVoicePath);
  Entry entry = add(1000);
  ASSERT_TRUE(waitHeld());
  clock.advance(Millis(1000));
  // Running out of time is a temporary failure, as the server may yet have taken the clip. The
  // entry therefore stays open for a late answer.
  EXPECT_EQ(entry->state, OutboxState::failed);
  EXPECT_FALSE(entry->permanent);
  EXPECT_FALSE(entry->done);
  service.release(0);
  ASSERT_TRUE(waitReal([&] { return entry->done; }));
  ASSERT_EQ(delivered.size(), 1u);
  ASSERT_TRUE(delivered[0].message);
  EXPECT_EQ(delivered[0].message->clientId, entry->clientId);
  EXPECT_TRUE(liveIds().empty());
  // The back-off that the time-out armed finds nothing left to send.
  clock.advance(Millis(3000));
  // The time-out at 1 s armed a pause ending at 4 s. The late answer settled the entry before
  // that, so the count stays at the one original request.
  EXPECT_EQ(voiceRequests(), 1u);
}

TEST_F(VoiceQueueTest, AnEchoSettlesOnlyTheEntryItsClientIdNames) {
  service.addRule(Rule{.method = "POST", .path = kVoicePath, .times = 0, .hold = true});
  Entry entry = add(2500);
  ASSERT_TRUE(waitHeld());
  ASSERT_EQ(entry->state, OutboxState::sending);
  auto echo = [&](std::optional<std::string> clientId) {
    ChatFile file;
    file.kind = "voice";
    file.voice = VoiceInfo{};
    file.voice->durationMs = 2500;
    file.voice->waveform = entry->waveform;
    return ChatMessage{.id = 901, .botId = person, .fromBot = false, .clientId = std::move(clientId), .text = "",
                       .date = Instant{}, .file = file};
  };
  // Length and levels are the same as the entry's, yet another client id is enough to refuse the
  // echo. The looser match applies only when the echo has no id.
  EXPECT_FALSE(queue->echoed(echo(std::string("another-clip"))));
  EXPECT_FALSE(entry->done);
  EXPECT_TRUE(queue->echoed(echo(entry->clientId)));
  EXPECT_TRUE(entry->done);

  // Without a client id the echo matches by chat, length and levels.
  Entry other = add(2500);
  // The echo settled the first entry while its request was still held, and that alone let the next
  // one start.
  ASSERT_TRUE(waitReal([&] { return other->state == OutboxState::sending; }));
  EXPECT_TRUE(queue->echoed(echo(std::nullopt)));
  EXPECT_TRUE(other->done);
  // The rule goes before the release so that no later upload is held anew.
  service.clearRules();
  service.release(0);
}

TEST_F(VoiceQueueTest, EntriesRecordedInTheSameMicrosecondGetIncreasingSeq) {
  // Held uploads keep the entries from completing while their numbers are compared.
  service.addRule(Rule{.method = "POST", .path = kVoicePath, .times = 0, .hold = true});
  Entry a = add(100);
  Entry b = add(100);
  Entry c = add(100);
  // The virtual clock stands still between the adds, so time alone would give all three the same
  // number. If the first gets S, the next two must get S + 1 and S + 2, which keeps their order
  // certain.
  EXPECT_EQ(b->seq, a->seq + 1);
  EXPECT_EQ(c->seq, b->seq + 1);
  service.clearRules();
  service.release(0);
}

}  // namespace
}  // namespace plimo::testing
