// Voice messages sent from the composer and through the file store, against the service double on
// the virtual clock: a composer clip rides out temporary failures within one try, a run that gives up
// stays failed (also after a restart) until the person retries, a returning connection ends a pause,
// discard, undo, deletion and sign-out stop a run (an upload under way cannot be deleted), a stored
// upload that keeps moving outlives its budget and one cut by a restart continues on the server, the
// file store's size limit and its fallback to the direct upload, a stale echo on the socket settles
// nothing, and an echo in a catch-up difference settles only its own entry.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/records/delete_outcome.h"
#include "app/records/difference.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/difference/difference_apply.h"
#include "app/state/health/connection_health.h"
#include "app/state/origins/origins_state.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/voice/voice_retry_store.h"
#include "tests/app/voice/voice_state_fixture.h"

namespace plimo::testing {

namespace {

using voice::OutboxState;

class VoiceRetryTest : public VoiceSendTest {
 protected:
  std::string peoplePath() const { return "/api/v1/people/" + std::to_string(bob.id); }
  size_t reservations() { return service.requestsTo("POST", peoplePath() + "/uploads").size(); }
  // The voice posts the double saw, by form: multipart uploads and JSON receipt posts.
  std::vector<std::string> voicePostForms() {
    std::vector<std::string> forms;
    for (const LoggedRequest& r : service.requestsTo("POST", peoplePath() + "/voice")) {
      const std::string type = r.header("Content-Type").value_or("");
      if (type.rfind("multipart/", 0) == 0) {
        forms.push_back("multipart");
      } else if (r.json().is_object() && r.json().contains("file_receipt")) {
        forms.push_back("receipt");
      } else {
        forms.push_back(type);
      }
    }
    return forms;
  }
  std::optional<std::string> heldMark(const voice::OutboxEntry& entry) {
    return stored(voice::VoiceRetryStore::heldKey(entry));
  }
};

// ---- The mode -------------------------------------------------------------------------------------------

TEST_F(VoiceRetryTest, OnlyAComposerClipOutsideTheVoiceChatRidesOutAFailureWithinItsTry) {
  struct Case {
    const char* name;
    bool retryTemporary;
    bool voiceMode;
    bool composer;
  };
  const std::vector<Case> cases = {
      {"composer", true, false, true},
      {"queue", false, false, false},
      {"voice chat", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.failNext("POST", kVoicePath, 503);
    const size_t before = voicePosts();
    VoiceOutbox::VoiceEntry entry =
        run(state->voiceOutbox().sendVoiceClip(bob.id, clip(1400), std::nullopt, c.retryTemporary, c.voiceMode))->get();
    // A composer run waits inside its try; the queue's own try ends failed for now.
    ASSERT_TRUE(clock.runUntil([&] {
      return c.composer ? state->voiceOutbox().voiceRetryPausing(entry) : entry->state == OutboxState::failed;
    }));
    EXPECT_EQ(voicePosts(), before + 1);
    EXPECT_EQ(entry->state, c.composer ? OutboxState::sending : OutboxState::failed);
    EXPECT_EQ(stored(voice::VoiceRetryStore::composerKey(*entry)).value_or(""), c.composer ? "1" : "");
    ASSERT_EQ(pendingVoice().size(), 1u);
    EXPECT_EQ(state->voiceOutbox().voiceRetryActive(pendingVoice()[0]), c.composer);
    ASSERT_TRUE(clock.runUntil([&] { return entry->done; }, Millis(120000)));
  }
  EXPECT_EQ(ledgerIds().size(), cases.size());
}

TEST_F(VoiceRetryTest, AComposerClipRidesOutThreeUnavailableAnswersAndArrivesOnce) {
  service.addRule(Rule{.method = "POST", .path = kVoicePath, .times = 3, .status = 503u});
  VoiceOutbox::VoiceEntry entry = sendFromComposer(clip(1500));
  ASSERT_TRUE(clock.runUntil([&] { return voicePosts() == 2 && state->voiceOutbox().voiceRetryPausing(entry); },
                             Millis(60000)));
  ChatMessage pending = pendingVoice().at(0);
  EXPECT_EQ(entry->state, OutboxState::sending);
  EXPECT_TRUE(state->voiceOutbox().canDiscardVoice(pending)) << "a run between its attempts may be stopped";
  ASSERT_TRUE(clock.runUntil([&] { return entry->done; }, Millis(120000)));
  EXPECT_EQ(voicePosts(), 4u);
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{entry->clientId}));
  EXPECT_TRUE(pendingVoice().empty());
  EXPECT_TRUE(state->voiceOutbox().voiceQueue().entries().empty());
}

TEST_F(VoiceRetryTest, ComingBackToTheFrontEndsAComposerRunsPauseAfterALostConnection) {
  state->lifecycleChanged(AppLifecycle::paused);
  service.dropNext("POST", kVoicePath);
  VoiceOutbox::VoiceEntry entry = sendFromComposer(clip(1600));
  ASSERT_TRUE(clock.runUntil([&] { return state->voiceOutbox().voiceRetryPausing(entry); }));
  ASSERT_EQ(entry->state, OutboxState::sending);
  // No virtual time passes: only the wake can end the pause.
  state->lifecycleChanged(AppLifecycle::resumed);
  ASSERT_TRUE(clock.runUntil([&] { return entry->done; }));
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{entry->clientId}));
}

// ---- Failed for good ------------------------------------------------------------------------------------

TEST_F(VoiceRetryTest, ARunThatFailsForGoodStaysFailedAcrossARestartUntilThePersonRetries) {
  service.addRule(Rule{.method = "POST", .path = kVoicePath, .times = 0, .status = 400u,
                       .body = nlohmann::json{{"error", "Tệp hỏng."}, {"code", "bad_clip"}}});
  VoiceOutbox::VoiceEntry entry = sendFromComposer(clip(1200));
  ASSERT_TRUE(clock.runUntil([&] { return entry->state == OutboxState::failed && entry->permanent; }));
  EXPECT_EQ(voice::voiceOutboxProblem(*entry), "Tệp hỏng.");
  ASSERT_TRUE(clock.runUntil([&] { return heldMark(*entry) == "1"; }));
  EXPECT_FALSE(state->voiceOutbox().voiceRetryActive(pendingVoice().at(0)));

  // The queue steps over it: the chat's next clip goes.
  service.clearRules();
  VoiceOutbox::VoiceEntry next = send(1300);
  ASSERT_TRUE(clock.runUntil([&] { return next->done; }, Millis(60000)));
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{next->clientId}));

  const std::string clientId = entry->clientId;
  entry.reset();
  restart();
  signIn();
  entry = state->voiceOutbox().voiceQueue().byClientId(clientId);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->state, OutboxState::failed);
  EXPECT_TRUE(entry->permanent);
  EXPECT_EQ(voice::voiceOutboxProblem(*entry), "Chưa gửi được");
  clock.advance(Millis(120000));
  EXPECT_EQ(voicePosts(), 2u) << "a held clip went again by itself";
  // The staged copy, as the chat shows it once it opens.
  ASSERT_EQ(state->voiceOutbox().stagedVoice().size(), 1u);
  const ChatMessage pending = state->voiceOutbox().stagedVoice().begin()->second;
  EXPECT_EQ(state->voiceOutbox().outboxFor(pending), entry);

  state->voiceOutbox().retryVoice(pending);
  ASSERT_TRUE(clock.runUntil([&] { return entry->done; }, Millis(60000)));
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{next->clientId, clientId}));
  EXPECT_EQ(heldMark(*entry).value_or(""), "");
  EXPECT_TRUE(state->voiceOutbox().stagedVoice().empty());
}

TEST_F(VoiceRetryTest, ARunOutOfBudgetShowsNotSentAndTheChatsNextClipGoesAtOnce) {
  service.addRule(Rule{.method = "POST", .path = kVoicePath, .times = 0, .status = 503u});
  VoiceOutbox::VoiceEntry first = sendFromComposer(clip(1700));
  VoiceOutbox::VoiceEntry second = send(1800);
  ASSERT_TRUE(clock.runUntil([&] { return first->state == OutboxState::failed && first->permanent; },
                             Millis(400000)));
  EXPECT_EQ(voice::voiceOutboxProblem(*first), "Chưa gửi được");
  // No virtual time passes: the next clip does not wait for a back-off.
  EXPECT_TRUE(clock.runUntil([&] { return second->firstTry.has_value(); }));
}

TEST_F(VoiceRetryTest, DiscardingARunBetweenAttemptsStopsItAndUndoSendsItAgain) {
  service.failNext("POST", kVoicePath, 503);
  VoiceOutbox::VoiceEntry entry = sendFromComposer(clip(1900));
  ASSERT_TRUE(clock.runUntil([&] { return state->voiceOutbox().voiceRetryPausing(entry); }));
  ChatMessage pending = pendingVoice().at(0);
  ASSERT_TRUE(state->voiceOutbox().canDiscardVoice(pending));
  EXPECT_EQ(state->voiceOutbox().discardVoice(pending), entry);
  EXPECT_TRUE(pendingVoice().empty());
  clock.advance(Millis(4000));
  EXPECT_EQ(voicePosts(), 1u) << "the discarded run went on";

  state->voiceOutbox().undoDiscardVoice(entry);
  ASSERT_TRUE(clock.runUntil([&] { return entry->done; }, Millis(60000)));
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{entry->clientId}));
  EXPECT_EQ(voicePosts(), 2u);
}

TEST_F(VoiceRetryTest, UndoingTheDiscardOfAClipThatFailedForGoodBringsItBackFailed) {
  service.addRule(Rule{.method = "POST", .path = kVoicePath, .times = 0, .status = 400u,
                       .body = nlohmann::json{{"error", "Tệp hỏng."}, {"code", "bad_clip"}}});
  VoiceOutbox::VoiceEntry entry = sendFromComposer(clip(2000));
  ASSERT_TRUE(clock.runUntil([&] { return entry->permanent; }));
  EXPECT_EQ(state->voiceOutbox().discardVoice(pendingVoice().at(0)), entry);
  state->voiceOutbox().undoDiscardVoice(entry);
  ASSERT_EQ(pendingVoice().size(), 1u);
  EXPECT_EQ(entry->state, OutboxState::failed);
  EXPECT_TRUE(entry->permanent);
  EXPECT_EQ(voice::voiceOutboxProblem(*entry), "Chưa gửi được");
  clock.advance(Millis(60000));
  EXPECT_EQ(voicePosts(), 1u);
}

TEST_F(VoiceRetryTest, SigningOutStopsARunBetweenAttemptsAndTheNextSignInSendsTheClip) {
  service.failNext("POST", kVoicePath, 503);
  VoiceOutbox::VoiceEntry entry = sendFromComposer(clip(2100));
  ASSERT_TRUE(clock.runUntil([&] { return state->voiceOutbox().voiceRetryPausing(entry); }));
  runStep(state->signOut())->get();
  clock.advance(Millis(60000));
  EXPECT_EQ(voicePosts(), 1u) << "a run went on after the sign-out";
  signIn();
  ASSERT_TRUE(clock.runUntil([&] { return ledgerIds().size() == 1; }, Millis(60000)));
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{entry->clientId}));
}

// ---- The older file route -------------------------------------------------------------------------------

TEST_F(VoiceRetryTest, AFileUploadThatMayHaveLandedIsHeldNotRepeatedUntilThePersonRetries) {
  // The server lacks the voice upload; the first file upload loses its connection.
  service.addRule(Rule{.method = "POST", .path = kVoicePath, .times = 0, .status = 404u, .bodyText = "no such route"});
  const std::string files = peoplePath() + "/files";
  service.dropNext("POST", files);
  VoiceOutbox::VoiceEntry entry = sendFromComposer(clip(2200));
  ASSERT_TRUE(clock.runUntil([&] { return entry->state == OutboxState::failed && entry->permanent; }));
  clock.advance(Millis(120000));
  EXPECT_EQ(service.requestsTo("POST", files).size(), 1u) << "an upload that may have landed went again";
  EXPECT_EQ(heldMark(*entry), "1");
  EXPECT_TRUE(ledgerIds().empty());

  state->voiceOutbox().retryVoice(pendingVoice().at(0));
  ASSERT_TRUE(clock.runUntil([&] { return entry->done; }, Millis(60000)));
  EXPECT_EQ(service.requestsTo("POST", files).size(), 2u);
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{entry->clientId}));
}

TEST_F(VoiceRetryTest, AComposerLookupRidesOutUnavailableAnswersWithinItsBudgetThenSendsOnce) {
  const voice::OutboxEntry saved = leaveAnEarlierClip("00112233445566778899aabbccddeeff", 2300);
  store->set(voice::VoiceRetryStore::composerKey(saved), "1");
  const std::string history = peoplePath() + "/messages";
  service.addRule(Rule{.method = "GET", .path = history, .times = 2, .status = 503u});
  restart();
  signIn();
  VoiceOutbox::VoiceEntry entry = state->voiceOutbox().voiceQueue().byClientId(saved.clientId);
  ASSERT_TRUE(entry);
  // The lookup waits within the try instead of failing it.
  ASSERT_TRUE(clock.runUntil([&] { return state->voiceOutbox().voiceRetryPausing(entry); }));
  EXPECT_EQ(entry->state, OutboxState::sending);
  ASSERT_TRUE(clock.runUntil([&] { return entry->done; }, Millis(60000)));
  EXPECT_EQ(service.requestsTo("GET", history).size(), 3u);
  EXPECT_EQ(voicePosts(), 1u);
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{saved.clientId}));
}

// ---- The file store -------------------------------------------------------------------------------------

TEST_F(VoiceRetryTest, AStoredUploadThatKeepsMovingOutlivesTheBudget) {
  useFileStore();
  service.control("POST", "/_control/uploads/settings", {{"chunk", 100000}});
  service.addRule(Rule{.method = "PUT", .path = "/api/v1/uploads/*", .times = 0, .hold = true});
  VoiceOutbox::VoiceEntry entry = sendFromComposer(clip(60000, 200000));
  // Two chunks of 200 s each: the whole upload takes longer than one budget of 300 s.
  for (int chunk = 0; chunk < 2; ++chunk) {
    ASSERT_TRUE(waitHeld()) << "chunk " << chunk;
    clock.advance(Millis(200000));
    ASSERT_EQ(entry->state, OutboxState::sending) << "chunk " << chunk;
    service.release(0);
  }
  ASSERT_TRUE(clock.runUntil([&] { return entry->done; }));
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{entry->clientId}));
  EXPECT_EQ(voicePostForms(), (std::vector<std::string>{"receipt"}));
  EXPECT_EQ(reservations(), 1u);
}

TEST_F(VoiceRetryTest, AStoredUploadCutByARestartContinuesWhereTheServerStands) {
  useFileStore();
  service.control("POST", "/_control/uploads/settings", {{"chunk", 100000}});
  // The first chunk lands; the process ends during the second. The holds go in before the clip: its
  // upload starts as the queue takes it, and on a busy machine the loop turns that finish the send
  // may carry every chunk across before this test goes on.
  service.holdNext("PUT", "/api/v1/uploads/*");
  service.holdNext("PUT", "/api/v1/uploads/*");
  VoiceOutbox::VoiceEntry entry = sendFromComposer(clip(30000, 300000));
  ASSERT_TRUE(waitHeld());
  service.release(0);
  ASSERT_TRUE(waitHeld());
  ASSERT_TRUE(entry->storeUpload && entry->storeUpload->contains("upload_id"));
  const std::string clientId = entry->clientId;
  entry.reset();
  restart();
  service.clearRules();
  // The rest of the upload waits until the queue is seen to hold the clip again: a sign-in that takes
  // longer must not find it sent and gone.
  service.holdNext("PUT", "/api/v1/uploads/*");
  service.release(0);
  signIn();
  entry = state->voiceOutbox().voiceQueue().byClientId(clientId);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(waitHeld());
  service.release(0);
  // Nothing left waits on a timer: virtual time stays, so a late answer never meets its deadline.
  ASSERT_TRUE(clock.runUntil([&] { return entry->done; }));
  EXPECT_EQ(reservations(), 1u) << "the upload started over";
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{clientId}));
  EXPECT_EQ(voicePostForms(), (std::vector<std::string>{"receipt"}));
}

TEST_F(VoiceRetryTest, TheFileStoreTakesAClipOfExactlyTheLargestSizeAndRefusesOneByteMore) {
  constexpr int64_t kLargest = 4000;
  useFileStore(kLargest);
  struct Case {
    bool composer;
    int64_t bytes;
  };
  const std::vector<Case> cases = {{true, kLargest}, {true, kLargest + 1}, {false, kLargest}, {false, kLargest + 1}};
  std::vector<std::string> sent;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.composer ? "composer " : "queue ") + std::to_string(c.bytes));
    const size_t reserved = reservations();
    voice::ClipToSend take = clip(1000, static_cast<size_t>(c.bytes));
    VoiceOutbox::VoiceEntry entry =
        c.composer ? sendFromComposer(take) : run(state->voiceOutbox().sendVoiceClip(bob.id, take))->get();
    ASSERT_TRUE(clock.runUntil([&] { return entry->done || (entry->state == OutboxState::failed && entry->permanent); }));
    if (c.bytes > kLargest) {
      EXPECT_FALSE(entry->done);
      EXPECT_EQ(voice::voiceOutboxProblem(*entry), "Tệp vượt kích thước cho phép.");
      EXPECT_EQ(reservations(), reserved) << "nothing of a clip too large goes up";
    } else {
      EXPECT_TRUE(entry->done);
      EXPECT_EQ(reservations(), reserved + 1);
      sent.push_back(entry->clientId);
    }
  }
  EXPECT_EQ(ledgerIds(), sent);
  EXPECT_EQ(voicePostForms(), (std::vector<std::string>{"receipt", "receipt"}));
}

TEST_F(VoiceRetryTest, AStoreThatCannotTakeTheClipLeavesItToTheDirectUpload) {
  useFileStore();
  service.control("POST", "/_control/uploads/settings", {{"reservations_left", 0}});
  std::vector<std::string> sent;
  for (bool composer : {true, false}) {
    SCOPED_TRACE(composer ? "composer" : "queue");
    voice::ClipToSend take = clip(1100);
    VoiceOutbox::VoiceEntry entry =
        composer ? sendFromComposer(take) : run(state->voiceOutbox().sendVoiceClip(bob.id, take))->get();
    ASSERT_TRUE(clock.runUntil([&] { return entry->done; }));
    sent.push_back(entry->clientId);
  }
  EXPECT_EQ(reservations(), 2u);
  EXPECT_EQ(voicePostForms(), (std::vector<std::string>{"multipart", "multipart"}));
  EXPECT_EQ(ledgerIds(), sent);
}

// ---- Deleting a staged clip ----------------------------------------------------------------------------

TEST_F(VoiceRetryTest, DeletingAStagedClipStopsItsRunAndAClipBeingUploadedCannotBeDeleted) {
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  // Between two attempts a run may still be taken back: deleting it stops it.
  service.failNext("POST", kVoicePath, 503);
  VoiceOutbox::VoiceEntry waiting = sendFromComposer(clip(2100));
  ASSERT_TRUE(clock.runUntil([&] { return state->voiceOutbox().voiceRetryPausing(waiting); }));
  ChatMessage pending = pendingVoice().at(0);
  EXPECT_TRUE(state->deletes().canDeleteMessage(bob.id, pending));
  EXPECT_EQ(run(state->deletes().deleteMessages(bob.id, {pending}, true))->get(), DeleteOutcome(DeleteDone{1}));
  EXPECT_TRUE(pendingVoice().empty());
  EXPECT_TRUE(state->voiceOutbox().voiceQueue().entries().empty());
  clock.advance(Millis(4000));
  EXPECT_EQ(voicePosts(), 1u) << "the deleted clip went on";

  // An upload under way cannot be called back: the selection is refused and left as it is.
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }, Millis(60000)));
  service.holdNext("POST", kVoicePath);
  VoiceOutbox::VoiceEntry sending = send(2200);
  ASSERT_TRUE(waitHeld());
  pending = pendingVoice().at(0);
  EXPECT_FALSE(state->deletes().canDeleteMessage(bob.id, pending));
  EXPECT_EQ(state->deletes().deleteBlockedReason(bob.id, {pending}),
            std::optional<std::string>("Tin thoại đang gửi, chờ gửi xong rồi xoá."));
  EXPECT_EQ(run(state->deletes().deleteMessages(bob.id, {pending}, true))->get(), DeleteOutcome(DeleteNotAllowed{}));
  EXPECT_EQ(pendingVoice().size(), 1u);
  service.release();
  ASSERT_TRUE(clock.runUntil([&] { return sending->done; }, Millis(60000)));
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{sending->clientId}));
}

// ---- Echoes on the socket --------------------------------------------------------------------------------

TEST_F(VoiceRetryTest, AStaleEchoOfAClipLikeAWaitingOneLeavesTheRunToItsNextAttempt) {
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  service.failNext("POST", kVoicePath, 503);
  VoiceOutbox::VoiceEntry entry = sendFromComposer(clip(2300));
  ASSERT_TRUE(clock.runUntil([&] { return state->voiceOutbox().voiceRetryPausing(entry); }));
  const std::optional<SyncMark> mark = state->origins().syncFor("").mark();
  ASSERT_TRUE(mark && mark->pts >= 1);
  // An older clip of the same length and levels, told again at a position already seen.
  Json frame = echoFrame(9003, 2300, std::nullopt);
  frame["pts"] = mark->pts;
  frame["pts_count"] = 1;
  service.pushFrame(frame, anna.id);
  ASSERT_TRUE(clock.runUntil([&] { return shows(9003); }));
  EXPECT_FALSE(entry->done);
  EXPECT_EQ(pendingVoice().size(), 1u);

  ASSERT_TRUE(clock.runUntil([&] { return entry->done; }, Millis(60000)));
  EXPECT_EQ(ledgerIds(), (std::vector<std::string>{entry->clientId}));
}

// ---- Echoes of the catch-up -----------------------------------------------------------------------------

TEST_F(VoiceRetryTest, AnEchoInADifferenceSettlesOnlyTheEntryItsClientIdNames) {
  service.addRule(Rule{.method = "POST", .path = kVoicePath, .times = 0, .hold = true});
  VoiceOutbox::VoiceEntry entry = send(1800);
  ASSERT_TRUE(waitHeld());
  ASSERT_EQ(entry->state, OutboxState::sending);

  // Another clip of the same length and levels, sent from another device of the account.
  Difference other;
  other.messages = {ownVoice(9001, 1800, std::string("0123456789abcdef0123456789abcdef"))};
  runStep(state->differences().applyDifference("", other))->get();
  EXPECT_FALSE(entry->done);
  EXPECT_EQ(pendingVoice().size(), 1u);

  Difference own;
  own.messages = {ownVoice(9002, 1800, entry->clientId)};
  runStep(state->differences().applyDifference("", own))->get();
  EXPECT_TRUE(entry->done);
  EXPECT_TRUE(pendingVoice().empty());
}

}  // namespace
}  // namespace plimo::testing
