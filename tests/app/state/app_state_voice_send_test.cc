// Sending recorded clips as voice messages through the application state, against the service
// double: the pending message shows at once and gives way to the sent one, an echo settles only the
// entry whose client id it carries, a deleted message takes its pending copy along, the person's
// discard and undo move the pending copy, and the outbox survives a restart of the application.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/localisation/localisation.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/events/live_events.h"
#include "app/state/history/history_state.h"
#include "app/state/voice/voice_state.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/voice/file_voice_outbox.h"
#include "app/voice/playable.h"
#include "app/voice/voice_clip_files.h"
#include "tests/app/voice/voice_state_fixture.h"

namespace plimo::testing {
namespace {

using voice::OutboxState;

TEST_F(VoiceSendTest, TheClipShowsAtOnceAsPendingAndGivesWayToTheSentMessage) {
  // Holding the next voice POST keeps the upload in flight until release(0), so the checks in
  // between see an entry that is still being sent. Without the hold, a quick answer could settle
  // it before the pending message is looked at.
  service.holdNext("POST", kVoicePath);
  VoiceOutbox::VoiceEntry entry = send(2300);
  ASSERT_EQ(pendingVoice().size(), 1u);
  ChatMessage pending = pendingVoice()[0];
  EXPECT_EQ(pending.file->voice->durationMs, 2300);
  EXPECT_EQ(pending.file->name, "voice.ogg");
  // The handle equals the one send() returned: the message on screen leads back to the very queue
  // entry, not to a copy of it.
  EXPECT_EQ(state->voiceOutbox().outboxFor(pending), entry);
  ASSERT_TRUE(waitHeld());
  // Listened back while it waits, it plays from the clip the outbox keeps.
  std::optional<voice::PlaySource> source = state->playback().voiceSourceFor(voice::Playable::message(pending));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->url, *entry->clipPath);
  EXPECT_EQ(std::filesystem::path(source->url).parent_path(), environment->folders().data / "voice-outbox");
  EXPECT_FALSE(state->voiceOutbox().canDiscardVoice(pending)) << "an entry being sent cannot be discarded";
  // A refused discard is reported as null and leaves the entry alone, which is why the same entry
  // can still reach done once the upload is released.
  EXPECT_EQ(state->voiceOutbox().discardVoice(pending), nullptr);

  service.release(0);
  ASSERT_TRUE(clock.runUntil([&] { return entry->done; }));
  EXPECT_TRUE(pendingVoice().empty());
  EXPECT_TRUE(state->voiceOutbox().stagedVoice().empty());
  // Comparing with a one-element vector catches both a lost clip and one recorded twice, and ties
  // the record to the client id given at queueing time.
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{entry->clientId}));
  // The newest message is read straight from the service with Anna's token, past the application,
  // so its id can be checked independently against what the application shows.
  nlohmann::json messages = service.call("GET", "/api/v1/people/" + std::to_string(bob.id) + "/messages", nullptr,
                                         {{"Authorization", "Bearer " + anna.token}})
                                .json();
  EXPECT_TRUE(shows(messages["messages"].back()["id"].get<int64_t>()));
}

TEST_F(VoiceSendTest, ARecordersTakeLetsGoOfItsListenBackViewAndIsSent) {
  voice::ClipToSend take = clip(2200);
  bool released = false;
  voice::RecordedClip recorded;
  recorded.path = take.path;
  recorded.durationMs = take.durationMs;
  recorded.waveform = take.waveform;
  recorded.mime = take.mime;
  recorded.ext = take.ext;
  // The callback only raises a flag. The flag is checked before the clock is run to done, so the
  // view has to be released by the time sendVoiceClip returns its entry, not at some point after
  // the upload.
  recorded.preview = [&released] { released = true; };
  VoiceOutbox::VoiceEntry entry = run(state->voiceOutbox().sendVoiceClip(bob.id, recorded))->get();
  EXPECT_TRUE(released);
  EXPECT_EQ(entry->durationMs, 2200);
  ASSERT_TRUE(clock.runUntil([&] { return entry->done; }));
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{entry->clientId}));
}

TEST_F(VoiceSendTest, AnEchoSettlesTheQueuedEntryOnlyWhenItsClientIdMatches) {
  // With times = 0 the rule stays in force for every matching request instead of being used up. No
  // upload is released in this test, so only an echo can mark the entry done.
  service.addRule(Rule{.method = "POST", .path = kVoicePath, .times = 0, .hold = true});
  VoiceOutbox::VoiceEntry entry = send(1800);
  ASSERT_TRUE(waitHeld());
  ASSERT_EQ(entry->state, OutboxState::sending);

  // Another clip of the same length and levels, sent from another device of the account.
  state->events().onEvent(echoFrame(9001, 1800, std::string("0123456789abcdef0123456789abcdef")), "");
  // The foreign echo has the same 1800 ms as the queued clip. Matching by length would settle the
  // wrong entry here and take away a clip that has not been confirmed.
  EXPECT_FALSE(entry->done);
  EXPECT_EQ(pendingVoice().size(), 1u);

  state->events().onEvent(echoFrame(9002, 1800, entry->clientId), "");
  // The entry is settled inside onEvent itself: the clock is not run between the echo and these
  // checks.
  EXPECT_TRUE(entry->done);
  EXPECT_TRUE(pendingVoice().empty());
}

TEST_F(VoiceSendTest, ADeletedMessageTakesItsPendingCopyAlongAndRecordsNothing) {
  // A 410 with message_deleted ends the entry as done, not as failed, so it is not left for a
  // retry. The empty ledger is what tells this ending apart from a successful send.
  service.failNext("POST", kVoicePath, 410, {}, {{"error", "Tin đã xoá."}, {"code", "message_deleted"}});
  VoiceOutbox::VoiceEntry entry = send(900);
  ASSERT_TRUE(clock.runUntil([&] { return entry->done; }));
  EXPECT_TRUE(pendingVoice().empty());
  EXPECT_TRUE(ledgerIds().empty());
}

TEST_F(VoiceSendTest, DiscardTakesThePendingCopyAwayAndUndoBringsItBack) {
  service.addRule(Rule{.method = "POST", .path = kVoicePath, .times = 0, .status = 400u,
                       .body = nlohmann::json{{"error", "Tệp hỏng."}, {"code", "bad_clip"}}});
  VoiceOutbox::VoiceEntry entry = send(1200);
  ASSERT_TRUE(clock.runUntil([&] { return entry->state == OutboxState::failed; }));
  // The problem text is the error field of the refusal's body, passed through as the service
  // worded it.
  EXPECT_EQ(voice::voiceOutboxProblem(*entry), "Tệp hỏng.");
  ChatMessage pending = pendingVoice().at(0);
  ASSERT_TRUE(state->voiceOutbox().canDiscardVoice(pending));
  EXPECT_EQ(state->voiceOutbox().discardVoice(pending), entry);
  EXPECT_TRUE(pendingVoice().empty());

  // Four seconds after the discard the undo still works, and it brings back the same entry object,
  // as the outboxFor check below confirms.
  clock.advance(Millis(4000));
  state->voiceOutbox().undoDiscardVoice(entry);
  ASSERT_EQ(pendingVoice().size(), 1u);
  EXPECT_EQ(state->voiceOutbox().outboxFor(pendingVoice()[0]), entry);
  EXPECT_FALSE(entry->permanent) << "an undone entry is tried again";

  // The refusal stays in force until the restored entry has been checked, so it cannot be sent and
  // vanish from the pending list first. From here on the next try succeeds, under the client id
  // the entry had from the start.
  service.clearRules();
  ASSERT_TRUE(clock.runUntil([&] { return entry->done; }));
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{entry->clientId}));
}

TEST_F(VoiceSendTest, AnUnsentClipComesBackAtTheNextSignInAfterARestartAndIsSentOnce) {
  service.addRule(Rule{.method = "POST", .path = kVoicePath, .times = 0, .status = 503u});
  VoiceOutbox::VoiceEntry entry = send(3100);
  ASSERT_TRUE(clock.runUntil([&] { return entry->state == OutboxState::failed; }));
  // The id is copied because the handle is dropped before the restart. It is the only link between
  // this entry and the one read back from storage.
  const std::string clientId = entry->clientId;
  entry.reset();
  // The 503 rule is lifted before the restart, so the upload after signing in is free to succeed.
  service.clearRules();
  restart();
  signIn();
  // Both conditions are needed: the service can record the clip before the application has handled
  // the answer, and in that moment the staged copy is still there.
  ASSERT_TRUE(clock.runUntil([&] { return ledgerIds().size() == 1 && state->voiceOutbox().stagedVoice().empty(); }))
      << state->voiceOutbox().voiceQueue().entries().size() << " entries, " << state->voiceOutbox().stagedVoice().size()
      << " staged";
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{clientId}));
  EXPECT_TRUE(state->voiceOutbox().voiceQueue().entries().empty());
}

TEST_F(VoiceSendTest, AServerWithoutTheVoiceUploadGetsTheClipAsAFileInTheSameTry) {
  // The 404 comes as plain text, as from a server that does not know the route, unlike the JSON
  // refusals with a code used in the other tests. It leads to the files route instead of a failed
  // entry.
  service.failNextText("POST", kVoicePath, 404, "no such route");
  VoiceOutbox::VoiceEntry entry = send(2100);
  ASSERT_TRUE(clock.runUntil([&] { return entry->done; }));
  // The file upload carries the same client id as the voice upload would have, so the ledger still
  // identifies the clip.
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{entry->clientId}));
  EXPECT_EQ(service.requestsTo("POST", "/api/v1/people/" + std::to_string(bob.id) + "/files").size(), 1u);
  EXPECT_TRUE(pendingVoice().empty());
}

TEST_F(VoiceSendTest, AnUploadWhoseAnswerIsLostIsSettledByItsEchoAndNotSentAgain) {
  // The upload lands but its answer is lost; any later upload would fail for now.
  service.addRule(Rule{.method = "POST", .path = kVoicePath, .times = 1, .dropAnswer = true});
  // The one-shot rule above takes the first upload and this one takes any repeat. A second upload
  // therefore could not succeed, which leaves the echo as the way for the entry to become done.
  service.addRule(Rule{.method = "POST", .path = kVoicePath, .times = 0, .status = 503u});
  VoiceOutbox::VoiceEntry entry = send(2700);
  ASSERT_TRUE(clock.runUntil([&] { return entry->done; }));
  // A minute of test time gives any retry still scheduled the chance to fire and show up as a
  // second POST.
  clock.advance(Millis(60000));
  EXPECT_EQ(service.requestsTo("POST", "/api/v1/people/" + std::to_string(bob.id) + "/voice").size(), 1u);
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{entry->clientId}));
  EXPECT_TRUE(pendingVoice().empty());
  EXPECT_TRUE(state->voiceOutbox().voiceQueue().entries().empty());
}

TEST_F(VoiceSendTest, AReplyTargetTheServerLostLeavesThePendingMessageToo) {
  // The pending copy quotes the answered message from the chat's window, so the window is loaded first.
  runStep(state->historyState().openChat(bob.id))->get();
  // Held until the pending copy was looked at: a quick refusal must not drop the quote first.
  service.addRule(Rule{.method = "POST", .path = kVoicePath, .times = 1, .hold = true, .status = 400u,
                       .body = nlohmann::json{{"error", "Không thấy tin."}, {"code", "reply_not_found"}}});
  auto out = run(state->voiceOutbox().sendVoiceClip(bob.id, clip(1300), helloId));
  VoiceOutbox::VoiceEntry entry = out->get();
  ASSERT_TRUE(pendingVoice().at(0).reply);
  ASSERT_TRUE(waitHeld());
  service.release(0);
  ASSERT_TRUE(clock.runUntil([&] { return entry->state == OutboxState::failed; }));
  // The refusal clears the reply target on the entry itself, and the pending message loses its
  // quote with it. The clip stays queued as failed, ready to go out as an ordinary message.
  EXPECT_FALSE(entry->replyTo);
  EXPECT_FALSE(pendingVoice().at(0).reply);
  // The refusing rule was good for one request and is used up, so this retry is handled normally,
  // now without a reply target.
  state->voiceOutbox().retryVoice(pendingVoice().at(0));
  ASSERT_TRUE(clock.runUntil([&] { return entry->done; }));
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{entry->clientId}));
}

TEST_F(VoiceSendTest, ALookupOfALateTryGivesUpAfterTwentySecondsWithoutUploading) {
  // A clip an earlier run began to send ten minutes ago.
  leaveAnEarlierClip("0123456789abcdef0123456789abcdef", 1900);
  const std::string history = "/api/v1/people/" + std::to_string(bob.id) + "/messages";
  // A clip whose sending began in an earlier run may already have arrived, so the late try first
  // looks through the chat's messages. Holding that request for good leaves the lookup without an
  // answer.
  service.addRule(Rule{.method = "GET", .path = history, .times = 0, .hold = true});
  restart();
  signIn();
  ASSERT_TRUE(clock.runUntil([&] { return !service.held().empty(); }));
  // This entry was restored from storage and not returned by send(), so it has to be found by its
  // client id.
  VoiceOutbox::VoiceEntry entry = state->voiceOutbox().voiceQueue().byClientId("0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(entry);
  // The limit is checked to the millisecond: one before it the entry is still sending, and at the
  // limit it has failed.
  clock.advance(VoiceOutbox::kVoiceLookupLimit - Millis(1));
  EXPECT_EQ(entry->state, OutboxState::sending);
  clock.advance(Millis(1));
  EXPECT_EQ(entry->state, OutboxState::failed);
  EXPECT_FALSE(entry->permanent);
  // No upload may follow the unanswered lookup, since the clip could then reach the chat twice.
  // The failure is not permanent, so a later try can look again.
  EXPECT_TRUE(service.requestsTo("POST", "/api/v1/people/" + std::to_string(bob.id) + "/voice").empty());
}

TEST_F(VoiceSendTest, ComingBackToTheFrontSendsAFailedClipWithoutWaitingForTheBackOff) {
  // Just one upload fails, so the try set off by the return to the front goes through.
  service.failNext("POST", kVoicePath, 503);
  state->lifecycleChanged(AppLifecycle::paused);
  VoiceOutbox::VoiceEntry entry = send(1700);
  ASSERT_TRUE(clock.runUntil([&] { return entry->state == OutboxState::failed; }));
  state->lifecycleChanged(AppLifecycle::resumed);
  ASSERT_TRUE(clock.runUntil([&] { return entry->done; }));
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{entry->clientId}));
}

TEST_F(VoiceSendTest, AGroupWithoutGroupFilesRefusesTheClipAtOnce) {
  nlohmann::json group = service.call("POST", "/api/v1/groups", nlohmann::json{{"title", "Nhóm"}, {"members", {bob.id}}},
                                      {{"Authorization", "Bearer " + anna.token}})
                             .json();
  ASSERT_TRUE(group.contains("group")) << group.dump();
  const int64_t groupId = group["group"]["id"].get<int64_t>();
  auto out = run(state->voiceOutbox().sendVoiceClip(groupId, clip(1000)));
  // The refusal comes out of the send call as an ApiException instead of becoming a failed entry,
  // so nothing is queued that could be retried later.
  auto refusal = out->errorAs<ApiException>();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->code, "group_files_unsupported");
  EXPECT_TRUE(state->voiceOutbox().voiceQueue().entries().empty());
}

TEST_F(VoiceSendTest, ADeletedBotTakesItsUnsentClipsAlongAndADeletedAccountLeavesNoneBehind) {
  // The rule outlasts the first clip on purpose: the second one below has to fail as well, so that
  // an unsent clip exists when the account is deleted.
  service.addRule(Rule{.method = "POST", .path = kVoicePath, .times = 0, .status = 400u,
                       .body = nlohmann::json{{"error", "Tệp hỏng."}, {"code", "bad_clip"}}});
  VoiceOutbox::VoiceEntry gone = send(1200);
  ASSERT_TRUE(clock.runUntil([&] { return gone->state == OutboxState::failed; }));
  state->deletes().botDeleted(bob.id);
  EXPECT_TRUE(state->voiceOutbox().voiceQueue().entries().empty()) << "the deleted chat's clip stayed queued";
  EXPECT_TRUE(state->voiceOutbox().stagedVoice().empty());

  VoiceOutbox::VoiceEntry kept = send(1300);
  ASSERT_TRUE(clock.runUntil([&] { return kept->state == OutboxState::failed; }));
  runStep(state->deleteAccount("secret123"))->get();
  // With the refusal lifted, a clip that survived the deletion could be uploaded and would then
  // show in the ledger.
  service.clearRules();
  restart();
  bool loaded = false;
  // The account can no longer sign in, so the restore is called directly with its id. The lambda
  // takes its data as parameters, not captures: the closure is a temporary, and captures would
  // dangle if the coroutine were resumed after this statement.
  runStep([](AppState& s, int64_t account, bool& loaded) -> async::Task<void> {
    co_await s.voiceOutbox().voiceQueue().restore(account);
    loaded = true;
  }(*state, anna.id, loaded));
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(state->voiceOutbox().voiceQueue().entries().empty()) << "the deleted account's clip came back";
  EXPECT_TRUE(ledgerIds().empty());
}

}  // namespace
}  // namespace plimo::testing
