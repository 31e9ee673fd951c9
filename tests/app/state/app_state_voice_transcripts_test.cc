// Transcripts of voice messages in the application state against the service double: asking again
// after a failure, saving a correction, dropping an answer that a later request overtook, and
// closing a correction when its chat leaves the screen.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/api/api_exception.h"
#include "app/api/files_api.h"
#include "app/state/chats/chats_state.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/history/history_state.h"
#include "app/state/voice/voice_state.h"
#include "app/voice/playable.h"
#include "app/voice/voice_labels.h"
#include "tests/app/state/app_state_history_fixture.h"

namespace plimo::testing {
namespace {

class AppStateTranscriptsTest : public HistoryTest {
 protected:
  // A voice message of Anna's in the bot chat, loaded in the chat's window.
  ChatMessage sentVoice() {
    chatKey();
    ChatMessage sent = finish(FilesApi::sendVoice(state->api(), voiceTake(bot, 4000)));
    open(true);
    EXPECT_NE(loaded(sent.id), nullptr);
    return sent;
  }
  // The result points into the chat's loaded window, so it holds only while that window is
  // unchanged. The tests look the message up again after each step instead of keeping the pointer.
  const ChatMessage* loaded(int64_t id) const {
    for (const ChatMessage& m : state->chatsState().history().at(bot)) {
      if (m.id == id) return &m;
    }
    return nullptr;
  }
  // The message must be in the loaded window and carry a voice file, as nothing here is checked
  // for null. sentVoice() sees to the first by opening the chat.
  const Transcript& transcriptOf(int64_t id) const { return loaded(id)->file->voice->transcript; }
  // Matches any POST with "/transcript" in its path, so retries and corrections are both counted
  // and a zero rules out either.
  size_t transcriptPosts() {
    size_t n = 0;
    for (const auto& r : service.requestLog()) n += r.method == "POST" && r.rawPath.find("/transcript") != std::string::npos;
    return n;
  }
};

TEST_F(AppStateTranscriptsTest, ARetryThatFailsReachesTheCallerAndTheNextOneBringsTheWords) {
  const ChatMessage voice = sentVoice();
  service.failNext("POST", "*/transcript/retry", 503, {}, nlohmann::json{{"error", "busy"}});
  auto failed = runStep(state->playback().retryTranscript(voice));
  // The failure is kept in the finished step and read with errorAs, where get() would throw it.
  ASSERT_TRUE(failed->errorAs<ApiException>().has_value());
  EXPECT_EQ(failed->errorAs<ApiException>()->status, 503);
  EXPECT_EQ(transcriptOf(voice.id).status, "off") << "a failure changes nothing here";

  int notices = 0;
  // Listening starts only after the failed try, so the notices counted belong to the retry that
  // brings the words.
  sigc::connection listening = state->signalChanged().connect([&] { ++notices; });
  runStep(state->playback().retryTranscript(voice))->get();
  listening.disconnect();
  EXPECT_EQ(transcriptOf(voice.id).status, "ok");
  EXPECT_EQ(transcriptOf(voice.id).text, "Đây là bản chép lời thử.");
  EXPECT_GT(notices, 0);
  // The quote shows 4000 ms as 0:04 and adds the words only now that the transcript has them.
  EXPECT_EQ(voice::voiceQuote(*loaded(voice.id)), "🎤 Tin nhắn thoại 0:04 · «Đây là bản chép lời thử.»");

  ChatMessage staged = voice;
  staged.pending = true;
  service.clearLog();
  runStep(state->playback().retryTranscript(staged))->get();
  EXPECT_EQ(transcriptPosts(), 0u) << "a staged message has nothing on the server yet";
}

TEST_F(AppStateTranscriptsTest, ACorrectionOfAnOwnSentMessageIsSavedOnTheServer) {
  const ChatMessage voice = sentVoice();
  struct Case {
    const char* name;
    bool fromOther;
    bool pending;
  };
  // Each case breaks one condition of an own, sent message. The call must then end without an
  // error and without a request, which get() and the zero count check together.
  for (const Case& c : {Case{"the other side's message", true, false}, Case{"a staged message", false, true}}) {
    SCOPED_TRACE(c.name);
    ChatMessage m = voice;
    m.fromBot = c.fromOther;
    m.pending = c.pending;
    service.clearLog();
    runStep(state->playback().editTranscript(m, "không được gửi"))->get();
    EXPECT_EQ(transcriptPosts(), 0u);
  }

  service.clearLog();
  runStep(state->playback().editTranscript(voice, "Hẹn gặp lúc 9 giờ"))->get();
  const auto posts = service.requestsTo("POST", "/api/v1/chats/" + std::to_string(bot) + "/messages/" +
                                                    std::to_string(voice.id) + "/transcript");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].json(), (nlohmann::json{{"text", "Hẹn gặp lúc 9 giờ"}}));
  EXPECT_EQ(transcriptOf(voice.id).text, "Hẹn gặp lúc 9 giờ");
  EXPECT_TRUE(transcriptOf(voice.id).edited);

  // What the server keeps: a fresh load of the chat shows the correction too.
  chats_setup::windows(*state).clear();
  open(true);
  EXPECT_EQ(transcriptOf(voice.id).text, "Hẹn gặp lúc 9 giờ");
}

TEST_F(AppStateTranscriptsTest, AnAnswerThatALaterRequestOvertookIsDropped) {
  const ChatMessage voice = sentVoice();
  // The retry is carried out at once; its answer stays on the wire until released.
  Rule late{.method = "POST", .path = "*/transcript/retry"};
  late.stream = Rule::Stream{.parts = 1, .holdEnd = true};
  service.addRule(late);
  auto retry = beginStep(state->playback().retryTranscript(voice));
  ASSERT_TRUE(waitHeld());

  // The correction starts after the retry and finishes before the retry's answer is complete. That
  // order makes the retry's answer stale.
  runStep(state->playback().editTranscript(voice, "Bản đã sửa"))->get();
  service.release(0);
  ASSERT_TRUE(waitReal([&] { return retry->done; }));
  // Dropping the overtaken answer is not an error for the caller: get() would throw if the retry
  // had failed.
  retry->get();
  EXPECT_EQ(transcriptOf(voice.id).text, "Bản đã sửa") << "the retry was answered before the correction was made";
  EXPECT_TRUE(transcriptOf(voice.id).edited);
}

TEST_F(AppStateTranscriptsTest, ACorrectionClosesWhenItsChatLeavesTheScreenAndAtSignOut) {
  // Keys join chat id and message id with a colon. For a chat 12 these would be "12:5" and
  // "127:5", so a prefix test that left out the colon would close the other chat's correction too.
  const std::string own = std::to_string(bot) + ":5";
  const std::string longer = std::to_string(bot) + "7:5";  // another chat whose id starts the same
  struct Case {
    const char* name;
    std::string editing;
    bool onScreen;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"a correction in the chat", own, false, true},
      {"a correction in a chat whose id only begins alike", longer, false, false},
      {"the chat is still on another screen", own, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state->playback().transcriptEditing().set(c.editing);
    state->playback().transcriptDrafts() = {{c.editing, "đang sửa"}, {"42:1", "của chat khác"}};
    // chatOnScreen registers the chat as visible and returns the function that withdraws it. It is
    // called at the end of the round so the registration does not leak into later steps.
    std::function<void()> leave = c.onScreen ? state->historyState().chatOnScreen(bot, [] { return true; }) : nullptr;
    state->playback().closeVoiceEditing(bot);
    EXPECT_EQ(state->playback().transcriptEditing().value().has_value(), !c.closes);
    EXPECT_EQ(state->playback().transcriptDrafts().contains(c.editing), !c.closes);
    EXPECT_TRUE(state->playback().transcriptDrafts().contains("42:1"));
    if (leave) leave();
  }

  // The last case left its own draft and the one of chat 42 in place, so the empty map after
  // signing out shows that drafts go whatever chat they belong to.
  state->playback().transcriptEditing().set(own);
  runStep(state->signOut(), Millis(10000));
  EXPECT_FALSE(state->playback().transcriptEditing().value().has_value());
  EXPECT_TRUE(state->playback().transcriptDrafts().empty());
}

TEST_F(AppStateTranscriptsTest, DeletingAMessageClosesItsOpenCorrectionAndSaysWhy) {
  const ChatMessage voice = sentVoice();
  const ChatMessage other = sentVoice();
  const std::string key = voice::Playable::keyOf(bot, voice.id);
  std::vector<std::string> warnings;
  // Warnings are collected across both deletions: none may come from the unrelated message, and
  // exactly one from the message being corrected.
  sigc::connection listening = state->warnings().connect([&](const std::string& w) { warnings.push_back(w); });

  // Deleting another message leaves the correction alone.
  state->playback().transcriptEditing().set(key);
  state->playback().transcriptDrafts()[key] = "chưa lưu";
  run(state->deletes().deleteMessages(bot, {*loaded(other.id)}, true))->get();
  EXPECT_EQ(state->playback().transcriptEditing().value(), key);
  EXPECT_TRUE(warnings.empty());

  run(state->deletes().deleteMessages(bot, {*loaded(voice.id)}, true))->get();
  listening.disconnect();
  EXPECT_EQ(state->playback().transcriptEditing().value(), std::nullopt);
  EXPECT_FALSE(state->playback().transcriptDrafts().contains(key)) << "the unsaved text goes with it";
  EXPECT_EQ(warnings, (std::vector<std::string>{"Tin đã bị xoá."}));
}

}  // namespace
}  // namespace plimo::testing
