// The "message", "message_edited", "reaction", "calls" and "copy_failed" frames: what reaches the
// message streams, the desktop notifications a message asks for, and the reactions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/state/alerts/alerts_state.h"
#include "app/state/calls/calls_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/events/live_events.h"
#include "app/state/history/history_state.h"
#include "app/state/people/people_state.h"
#include "tests/app/state/app_state_events_fixture.h"

namespace plimo::testing {
namespace {

// Pushes frames into events().onEvent, whose second argument tells which server sent them, and
// checks the streams, notices and state that follow. A notice is not handed on inside onEvent but
// a little later, so frames sent in one turn can still be merged or withdrawn. Tests therefore
// call notices() where a turn should end, and where they do so is part of what they check. Frames
// about the whole account are also sent as coming from kNode, a further server, which must not
// change it.
class MessageEventsTest : public EventsTest {
 protected:
  std::vector<MessageNotice> notices() {
    // Notices go out only after the current turn, so the loop has to settle before they can be
    // read. The list is not emptied: a second call in the same test returns the earlier notices
    // too.
    scope.settle(5);
    return handedOn;
  }
};

// ---- Notifications ---------------------------------------------------------------------------------

struct NoticeCase {
  const char* name;
  // Runs against the state before the frame is sent, because the settings in force at that time
  // decide about the notice.
  std::function<void(AppState&)> setUp;
  std::string text;
  // None: no notification.
  std::optional<std::string> body;
};

// GoogleTest finds this by the type's namespace and prints the case by its name; without it a
// failure would show the bytes of the struct.
void PrintTo(const NoticeCase& c, std::ostream* out) { *out << c.name; }

class NoticeTest : public MessageEventsTest, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(NoticeTest, AFreshIncomingMessageNotifiesAsTheSettingsSay) {
  GetParam().setUp(*state);
  state->events().onEvent(messageFrame(101, 11, 1, 0, true, GetParam().text), "");
  const std::vector<MessageNotice> shown = notices();
  // A case without a body expects that nothing at all is handed on, not a notice with an empty
  // text.
  if (!GetParam().body) {
    EXPECT_TRUE(shown.empty());
    return;
  }
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].body, *GetParam().body);
  // The key is made from the chat, not the message. The same key is used later to take the notices
  // of that chat away.
  EXPECT_EQ(shown[0].key, "chat:101");
  EXPECT_EQ(shown[0].title, "Bot 101");
  EXPECT_EQ(shown[0].tab, HomeTab::bot);
}

// The first case loses its bold marks, code marks and link target and keeps the words. An empty
// text is told as a file, and with previews off a general line hides the words. The last three
// each change one thing, a setting, a mute or the focus, that silences the message.
INSTANTIATE_TEST_SUITE_P(
    Settings, NoticeTest,
    ::testing::Values(
        NoticeCase{"PreviewIsPlainText", [](AppState&) {}, "**xin** `chào` [bạn](https://x.example)",
                   std::string("xin chào bạn")},
        NoticeCase{"NoTextSaysAFileCame", [](AppState&) {}, "", std::string("Đã gửi một tệp")},
        NoticeCase{"PreviewsOffHideTheText",
                   [](AppState& s) { editPrefs(s, [](Prefs& p) { p.settings.previews = false; }); }, "secret",
                   std::string("Tin nhắn mới")},
        NoticeCase{"NotificationsOff", [](AppState& s) { editPrefs(s, [](Prefs& p) { p.settings.notifications = false; }); },
                   "hi", std::nullopt},
        NoticeCase{"MutedChat", [](AppState& s) { editPrefs(s, [](Prefs& p) { p.chats[101].mute = "always"; }); }, "hi",
                   std::nullopt},
        NoticeCase{"FocusedWindow", [](AppState& s) { s.windowLifeChanged(WindowLife::focused); }, "hi",
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A call's line has neither text nor file: its notification tells the call as the chat shows it.
TEST_F(MessageEventsTest, ACallLineIsNotifiedAsTheCallItRecords) {
  struct Case {
    Json call;
    std::string body;
  };
  // A duration of 65 is told as 1:05. The missed and the declined call carry none, and their line
  // is the outcome alone.
  const std::vector<Case> cases{
      {{{"id", "c1"}, {"direction", "in"}, {"outcome", "missed"}}, "Cuộc gọi nhỡ"},
      {{{"id", "c2"}, {"direction", "in"}, {"outcome", "answered"}, {"duration", 65}}, "Cuộc gọi đến · 1:05"},
      {{{"id", "c3"}, {"direction", "in"}, {"outcome", "declined"}}, "Đã từ chối"},
  };
  // Raised before each use, giving 21, 22 and 23: a message that is not newer than the last one
  // notified in its chat would stay silent.
  int64_t id = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Json frame = messageFrame(101, ++id, 1, 0, true, "");
    frame["message"]["call"] = c.call;
    state->events().onEvent(frame, "");
    const std::vector<MessageNotice> shown = notices();
    ASSERT_FALSE(shown.empty());
    // The notices of the earlier cases are still in the list, so the last one belongs to this
    // case.
    EXPECT_EQ(shown.back().body, c.body);
  }
}

// On the desktop a message of another chat is told by a desktop notification: the in-app banner
// stays off, whether the window is in front or not.
TEST_F(MessageEventsTest, AFreshIncomingMessageRaisesNoInAppNote) {
  int notes = 0;
  sigc::connection listening = state->alerts().banners().connect([&](const InAppNote&) { ++notes; });
  state->events().onEvent(messageFrame(101, 11, 1, 0, true, "hi"), "");
  // Reading the notices here also lets the first one go out before the window gets the focus,
  // which would silence it.
  EXPECT_EQ(notices().size(), 1u);
  state->windowLifeChanged(WindowLife::focused);
  state->events().onEvent(messageFrame(102, 12, 1, 0, true, "chào"), "");
  // Gives a late banner the time to appear, so that the zero below means more than nothing yet.
  scope.settle(5);
  EXPECT_EQ(notes, 0);
  listening.disconnect();
}

TEST_F(MessageEventsTest, ABurstOfFramesIsHandedOnOnceWithTheNewestMessageOfEachChat) {
  std::vector<size_t> handOvers;
  state->events().noticesWanted().connect([&](const std::vector<MessageNotice>& batch) { handOvers.push_back(batch.size()); });
  state->events().onEvent(messageFrame(101, 11, 1, 0, true, "one"), "");
  state->events().onEvent(messageFrame(102, 12, 1, 0, true, "two"), "");
  state->events().onEvent(messageFrame(101, 13, 2, 0, true, "three"), "");
  const std::vector<MessageNotice> shown = notices();
  // Three frames in one turn make one hand-over of two notices: 13 takes the place of 11 for chat
  // 101, which keeps its position ahead of chat 102.
  EXPECT_EQ(handOvers, std::vector<size_t>{2});
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].messageId, 13);
  EXPECT_EQ(shown[0].body, "three");
  EXPECT_EQ(shown[1].messageId, 12);
  // The newest id is what is remembered, so neither 11 nor 13 can notify again.
  EXPECT_EQ(state->events().lastNotified().at(101), 13);
}

TEST_F(MessageEventsTest, AMessageAlreadyNotifiedNeverNotifiesAgainInALaterTurn) {
  state->events().onEvent(messageFrame(101, 11, 1), "");
  // Settling here sends the first notice out, so the frames below meet the remembered id and not a
  // notice that is still waiting.
  ASSERT_EQ(notices().size(), 1u);
  // A catch-up after a reconnect brings it again, then an older one it missed.
  state->events().onEvent(messageFrame(101, 11, 1), "");
  state->events().onEvent(messageFrame(101, 10, 1), "");
  // Still the one from before: 11 equals the last id notified and 10 lies below it.
  EXPECT_EQ(notices().size(), 1u);
}

TEST_F(MessageEventsTest, AGroupMessageShowsTheMembersAvatar) {
  const int64_t group = -1000000000005;
  BotInfo profile{.avatar = "group-pic", .id = group, .storedName = "Nhóm", .isGroup = true};
  // The profile has to be known before the frame comes, since the frame names the sender but not
  // the group.
  state->chatsState().bots().set(profile);
  Json m = message(group, 11, "chào");
  m["from"] = Json{{"id", 77}, {"username", "mai"}, {"name", "Mai"}, {"avatar", "mai-pic"}};
  state->events().onEvent(Json{{"type", "message"}, {"message", m}, {"unread", 1}}, "");
  const std::vector<MessageNotice> shown = notices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Nhóm");
  // Title and picture come from different places: the name is the group's, the avatar and its id
  // are those of the member who wrote.
  EXPECT_EQ(shown[0].avatarKey, "mai-pic");
  EXPECT_EQ(shown[0].avatarId, 77);
}

TEST_F(MessageEventsTest, AnOwnMessageReadElsewhereClearsTheChatsNotifications) {
  std::vector<std::string> cleared;
  state->historyState().notificationsForgotten().connect([&](const std::string& tag) { cleared.push_back(tag); });
  state->events().onEvent(messageFrame(101, 11, 2), "");
  // An own message with nothing unread shows that the chat was read on another device, so the read
  // mark moves to 12 and the waiting notices are taken away.
  state->events().onEvent(messageFrame(101, 12, 0, 0, false), "");
  EXPECT_EQ(cleared, std::vector<std::string>{"chat:101"});
  EXPECT_EQ(state->chatsState().readIds().at(101), 12);
}

// The socket hands both frames over in one turn: the notification asked for by the first is not out
// yet when the second takes the message back, and it never goes out.
TEST_F(MessageEventsTest, AMessageDeletedBeforeItsNotificationWentOutNeverShows) {
  state->events().onEvent(messageFrame(101, 11, 1), "");
  state->events().onEvent(messageFrame(102, 21, 1), "");
  // Sent before anything settled. Chat 102 has a notice waiting in the same batch, which shows
  // that the deletion withdraws one message and leaves the rest.
  state->events().onEvent(Json{{"type", "message_deleted"}, {"bot_id", 101}, {"id", 11}}, "");
  const std::vector<MessageNotice> shown = notices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].key, "chat:102");
}

// ---- Streams -------------------------------------------------------------------------------------

TEST_F(MessageEventsTest, OnlyNewMessagesReachTheIncomingStreamStaleOnesIncluded) {
  std::vector<int64_t> seen;
  state->events().incomingMessages().connect([&](const ChatMessage& m) { seen.push_back(m.id); });
  state->events().onEvent(messageFrame(101, 5, 0, 5), "");
  state->events().onEvent(Json{{"type", "message_edited"}, {"message", message(101, 5, "edited")}}, "");
  state->events().onEvent(messageFrame(101, 11, 1, 11), "");
  // The edit of message 5 in between adds nothing: the stream carries arrivals, and a listener
  // that counts them would otherwise count 5 twice.
  EXPECT_EQ(seen, (std::vector<int64_t>{5, 11}));
}

TEST_F(MessageEventsTest, AReactionChangesTheMessageOnlyWhenFreshWithAnIntegerId) {
  state->events().onEvent(messageFrame(101, 11, 1, 11), "");
  // Reads the window afresh on each call, as a frame may replace the message that a kept reference
  // would point to.
  const auto reaction = [&] { return chats_setup::windows(*state)[101].front().reaction; };
  state->events().onEvent(Json{{"type", "reaction"}, {"bot_id", 101}, {"id", "11"}, {"reaction", "👍"}}, "");
  // The id came as the text "11" and is not converted, so the frame is ignored.
  EXPECT_EQ(reaction(), "");
  state->events().onEvent(Json{{"type", "reaction"}, {"bot_id", 101}, {"id", 11}, {"reaction", "👍"}, {"pts", 4}, {"pts_count", 1}}, "");
  // A frame numbered pts 4 is taken as old here and ignored; the same reaction without a number is
  // applied just below.
  EXPECT_EQ(reaction(), "");
  state->events().onEvent(Json{{"type", "reaction"}, {"bot_id", 101}, {"id", 11}, {"reaction", "👍"}}, "");
  EXPECT_EQ(reaction(), "👍");
  state->events().onEvent(Json{{"type", "reaction"}, {"bot_id", 101}, {"id", 11}}, "");
  // A frame without the reaction field clears the one that was set.
  EXPECT_EQ(reaction(), "");
}

TEST_F(MessageEventsTest, CopyFailuresCarryASourceChatOnlyWhenItIsAnInteger) {
  std::vector<CopyFailed> failures;
  state->events().copyFailures().connect([&](const CopyFailed& f) { failures.push_back(f); });
  state->events().onEvent(Json{{"type", "copy_failed"}, {"bot_id", 101}, {"source_id", 4}, {"source_chat", "102"}}, "");
  state->events().onEvent(Json{{"type", "copy_failed"}, {"bot_id", 101}, {"source_id", 5}, {"source_chat", 102}, {"code", "gone"}}, "");
  state->events().onEvent(Json{{"type", "copy_failed"}, {"bot_id", 101}, {"source_id", "6"}}, "");
  // Three frames give two failures. A source chat sent as text is left out while the failure is
  // still told, but a source id sent as text makes the whole frame useless and it is dropped.
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].sourceChat, std::nullopt);
  EXPECT_EQ(failures[1].sourceChat, 102);
  EXPECT_EQ(failures[1].code, "gone");
}

TEST_F(MessageEventsTest, MissedCallsComeOnlyFromTheHomeServer) {
  state->events().onEvent(Json{{"type", "calls"}, {"missed", 4}, {"call", Json::object()}}, kNode);
  EXPECT_EQ(state->calls().missedCalls(), 0);
  // Both values must stay as they were: a revision raised without a new count would still tell
  // listeners that the call log had changed.
  EXPECT_EQ(state->calls().callLogRevision(), 0);
  state->events().onEvent(Json{{"type", "calls"}, {"missed", 4}, {"call", Json::object()}}, "");
  EXPECT_EQ(state->calls().missedCalls(), 4);
  EXPECT_EQ(state->calls().callLogRevision(), 1);
}

// The answer comes from the server the press went to, the chat's home, whichever server that is.
TEST_F(MessageEventsTest, CallbackAnswersShowOnlyNonEmptyTextsFromEveryServer) {
  std::vector<std::string> texts;
  state->events().noticeTexts().connect([&](const std::string& t) { texts.push_back(t); });
  for (const Json& frame : {Json{{"type", "callback_answer"}}, Json{{"type", "callback_answer"}, {"text", ""}},
                            Json{{"type", "callback_answer"}, {"text", "Đã lưu"}}}) {
    state->events().onEvent(frame, "");
    state->events().onEvent(frame, kNode);
  }
  // Six frames went in, three from each server. The ones with a missing or an empty text are
  // dropped, which leaves one text per server.
  EXPECT_EQ(texts, (std::vector<std::string>{"Đã lưu", "Đã lưu"}));
}

TEST_F(MessageEventsTest, TheOwnAvatarChangesOnlyFromTheHomeServer) {
  state->events().onEvent(Json{{"type", "avatar"}, {"id", anna.id}, {"avatar", "preset:7"}}, kNode);
  // The id matches the account in both frames, so the sender alone decides whether the avatar is
  // taken.
  EXPECT_EQ(state->user()->avatar, "");
  state->events().onEvent(Json{{"type", "avatar"}, {"id", anna.id}, {"avatar", "preset:7"}}, "");
  EXPECT_EQ(state->user()->avatar, "preset:7");
}


// ---- Replays and echoes are taken once ------------------------------------------------------------

TEST_F(MessageEventsTest, AReplayedDeletionIsAppliedOnce) {
  state->events().onEvent(messageFrame(101, 11, 1), "");
  state->events().onEvent(messageFrame(101, 12, 1), "");
  int told = 0;
  // Connected after the messages came in and before the first deletion, so that each deletion told
  // is counted.
  state->deletes().deletionsSeen().connect([&](const DeletedMessages&) { ++told; });
  for (int i = 0; i < 2; ++i) {
    state->events().onEvent(Json{{"type", "message_deleted"}, {"bot_id", 101}, {"id", 11}}, "");
    state->events().onEvent(Json{{"type", "messages_deleted"}, {"bot_id", 101}, {"ids", {12}}}, "");
  }
  // Four frames went in and two deletions were told. The second round finds 11 and 12 already
  // deleted, in the single form as well as in the list form.
  EXPECT_EQ(told, 2);
  EXPECT_TRUE(chats_setup::windows(*state)[101].empty());
}

TEST_F(MessageEventsTest, AReadEchoClearsTheNotificationsOnce) {
  std::vector<std::string> cleared;
  state->historyState().notificationsForgotten().connect([&](const std::string& tag) { cleared.push_back(tag); });
  state->events().onEvent(messageFrame(101, 11, 2), "");
  const Json read{{"type", "read"}, {"bot_id", 101}, {"read_id", 11}, {"unread", 0}};
  state->events().onEvent(read, "");
  state->events().onEvent(read, "");
  // The first read frame moves the mark to 11 and clears. The second brings the same mark and
  // count, so there is nothing to apply and no second clearing.
  EXPECT_EQ(cleared, std::vector<std::string>{"chat:101"});
}

TEST_F(MessageEventsTest, ABlocksEchoOfTheListHeldChangesNothing) {
  const Json blocks{{"type", "blocks"}, {"blocks", {Json{{"id", 101}, {"username", "bot101"}, {"is_bot", true}}}}};
  state->events().onEvent(blocks, "");
  ASSERT_TRUE(state->people().isBlocked(101));
  std::vector<int64_t> shown;
  int changes = 0;
  // Both listeners are connected after the list was first taken, so they hear the echo alone.
  state->chatsState().unreadShown().connect([&](int64_t total) { shown.push_back(total); });
  state->signalChanged().connect([&] { ++changes; });
  state->events().onEvent(blocks, "");
  // An equal list must not raise the change signal, or each echo would make the listeners do their
  // work again for nothing.
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(shown.empty());
  // The list is the account's: a further server cannot change it.
  state->events().onEvent(Json{{"type", "blocks"}, {"blocks", Json::array()}}, kNode);
  EXPECT_TRUE(state->people().isBlocked(101));
}

}  // namespace
}  // namespace plimo::testing
