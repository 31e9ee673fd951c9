// The forward flow in a real window over a real state against the service double: the picker's
// targets and filter, one request per operation however many confirms join it, the client key kept
// for a retry within 600 s and made anew after, the failure texts in the dialog, the report with
// "Mở", the copy watch's failure notice whose retry forwards only the failed message, and the watch
// ending with the session and the state it listens to.

#include "app/screens/people/forward_flow.h"

#include <gtest/gtest.h>

#include "app/screens/people/forward_picker_screen.h"
#include "app/screens/people/forward_report.h"
#include "app/state/chats/chats_state.h"
#include "app/state/history/history_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/people/people_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "tests/app/screens/groups/group_screens_fixture.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

class ForwardFlowTest : public GroupScreensTest {
 protected:
  void SetUp() override {
    bob = service.createAccount("bob", "Bob Lê");
    carol = service.createAccount("carol", "Carol Vũ");
    start();
  }
  // A message from Anna to `peer` (or from the peer to her), as the server keeps it.
  int64_t say(const DevService::Account& peer, const std::string& text, bool byPeer = false) {
    // The token decides who writes and the path names who receives: with `byPeer`, Bob's token
    // posts to Anna's id; without it, Anna's token posts to Bob's.
    const std::string token = byPeer ? peer.token : anna.token;
    const int64_t to = byPeer ? anna.id : peer.id;
    // This goes straight to the service and past the application's state, so the state has to be
    // refreshed before its lists can be relied on.
    Answer answer = service.call("POST", "/api/v1/people/" + std::to_string(to) + "/messages", Json{{"text", text}},
                                 {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return answer.json()["message"]["id"].get<int64_t>();
  }
  // Two messages in Bob's chat and one in Carol's, both chats listed; Bob's two as the window holds
  // them, newest first.
  std::vector<ChatMessage> twoFromBob() {
    const int64_t first = say(bob, "một");
    const int64_t second = say(bob, "hai", true);
    say(carol, "chào");
    runStep(state->refresher().refreshChats());
    // Opening the chat fills the history read below. Without it, at(bob.id) would throw for a chat
    // that has no entry.
    runStep(state->historyState().openChat(bob.id));
    std::vector<ChatMessage> picked;
    // The outer loop fixes the order whatever order the history has: element 0 is Bob's newer
    // "hai", element 1 Anna's older "một". The tests lean on this when they name chosen[0] and
    // chosen[1]. Picking by id also leaves out messages of an earlier call in the same test.
    for (int64_t id : {second, first}) {
      for (const ChatMessage& message : state->chatsState().history().at(bob.id)) {
        if (message.id == id) picked.push_back(message);
      }
    }
    EXPECT_EQ(picked.size(), 2u);
    return picked;
  }
  // The flow is spawned and not awaited, because it goes on through the picker and the dialog
  // while the test clicks. `dones` counts its completion callback and is shared by every flow a
  // test starts, so two flows that both reported would make it 2.
  void forward(std::vector<ChatMessage> messages) {
    async::spawn(forwardMessages(*homePage, *state, std::move(messages), [this] { ++dones; }), "test");
    settle();
  }
  std::string target(const DevService::Account& who) const { return "forward-target-" + std::to_string(who.id); }
  std::string forwardPath(const DevService::Account& who) const {
    return "/api/v1/people/" + std::to_string(who.id) + "/forward";
  }
  std::vector<LoggedRequest> forwards(const DevService::Account& who) { return service.requestsTo("POST", forwardPath(who)); }
  std::string labelText(const std::string& name) {
    auto* label = keyed<Gtk::Label>(name);
    return label != nullptr && shown(label) ? std::string(label->get_text()) : "<none>";
  }
  std::string buttonName(const std::string& name) {
    auto* button = keyed<Gtk::Button>(name);
    return button != nullptr ? std::string(button->get_accessible()->get_name()) : "<none>";
  }
  void type(const std::string& text) {
    auto* field = keyed<Gtk::Entry>("forward-search");
    ASSERT_NE(field, nullptr);
    field->set_text(text);
    idle();
  }
  // Picks Carol and confirms.
  void toCarol() {
    click(target(carol));
    // A fatal assertion returns from this helper alone. The test that called it goes on, and its
    // own next wait or check has to notice that nothing was confirmed.
    ASSERT_TRUE(has("forward-confirm"));
    click("forward-confirm");
  }

  DevService::Account bob;
  DevService::Account carol;
  int dones = 0;
};

TEST_F(ForwardFlowTest, ForwardingToAPersonSendsOneRequestInIdOrderAndTellsItWithOpen) {
  const std::vector<ChatMessage> chosen = twoFromBob();
  std::vector<int64_t> opened;
  state->sections().openRequests().connect([&](int64_t chat) { opened.push_back(chat); });
  // Cleared after the messages are set up, so that their own requests are not in the log that is
  // examined below.
  service.clearLog();
  forward(chosen);
  ASSERT_TRUE(has("forward-target-saved"));
  ASSERT_TRUE(has(target(carol)));
  EXPECT_TRUE(has(target(bob)));
  picture("forward_picker");
  click(target(carol));
  EXPECT_EQ(buttonName("forward-confirm"), "Chuyển tiếp");
  picture("forward_confirm");
  click("forward-confirm");
  ASSERT_TRUE(waitFor([&] { return dones == 1; }));
  const std::vector<LoggedRequest> sent = forwards(carol);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json()["from_chat"], bob.id);
  // The messages were handed over newest first; the request lists the older id first, so the flow
  // puts them in order itself.
  EXPECT_EQ(sent[0].json()["ids"], (nlohmann::json{chosen[1].id, chosen[0].id}));
  EXPECT_FALSE(sent[0].json().value("client_id", "").empty());
  EXPECT_EQ(notice(), "Đã chuyển tiếp");
  EXPECT_EQ(key("forward-confirm"), nullptr);
  picture("forward_done");
  click("top-notice-action");
  // The notice's action does not open the chat directly: it asks through the sections' open
  // requests, which this test listens to.
  EXPECT_EQ(opened, std::vector<int64_t>{carol.id});
}

TEST_F(ForwardFlowTest, ThePickerOffersTheSavedChatUpToTwentyMessagesAndFiltersByNameOrUserName) {
  twoFromBob();
  // Made-up messages are enough here, because the test leaves the picker each time before anything
  // is sent.
  auto many = [&](size_t n, int64_t chat) {
    std::vector<ChatMessage> messages;
    for (size_t i = 0; i < n; ++i) messages.push_back(ChatMessage{.id = int64_t(100 + i), .botId = chat, .text = "x"});
    return messages;
  };
  struct Case {
    const char* name;
    size_t count;
    int64_t chat;
    bool saved;
  };
  // The limit is tested on both sides: 20 messages still get the saved chat, 21 do not. A message
  // whose chat is Anna's own id comes from the saved chat itself, so even a single one is not
  // offered that target.
  for (const Case& c : {Case{"twenty", 20, bob.id, true}, Case{"twenty-one", 21, bob.id, false},
                        Case{"from the saved chat", 1, anna.id, false}}) {
    SCOPED_TRACE(c.name);
    forward(many(c.count, c.chat));
    ASSERT_TRUE(has(target(carol)));
    EXPECT_EQ(has("forward-target-saved"), c.saved);
    click("forward-back");
    ASSERT_FALSE(has("forward-search"));
  }
  forward(many(1, bob.id));
  struct Filter {
    const char* typed;
    bool saved, bob, carol;
  };
  // Each filter leaves exactly one target. A leading "@" is accepted, surrounding spaces and case
  // are ignored ("  VŨ " finds Carol Vũ), and the saved chat is found by its own title.
  for (const Filter& f : {Filter{"@car", false, false, true}, Filter{"  VŨ ", false, false, true},
                          Filter{"lưu", true, false, false}, Filter{"@bob", false, true, false}}) {
    SCOPED_TRACE(f.typed);
    type(f.typed);
    EXPECT_EQ(has("forward-target-saved"), f.saved);
    EXPECT_EQ(has(target(bob)), f.bob);
    EXPECT_EQ(has(target(carol)), f.carol);
    EXPECT_FALSE(has("forward-none"));
  }
  type(" zzz ");
  // The message quotes the query as it was matched, with the spaces around it removed.
  EXPECT_EQ(labelText("forward-none"), "Không có chat nào cho \"zzz\".");
  click("forward-back");
}

TEST_F(ForwardFlowTest, BlockedPeopleAndTheUserAreNotOfferedNorGroupsWithoutGroupFiles) {
  twoFromBob();
  Answer made = service.call("POST", "/api/v1/groups", Json{{"title", "Nhóm"}, {"members", {carol.id}}},
                             {{"Authorization", "Bearer " + anna.token}});
  ASSERT_EQ(made.status, 200u) << made.body;
  const int64_t group = made.json()["group"]["id"].get<int64_t>();
  runStep(state->refresher().refreshChats());
  // The group must be known to the state first; otherwise its absence from the picker would prove
  // nothing.
  ASSERT_TRUE(state->chatsState().bots().find(group) != nullptr);
  // The block goes through the application's state, the same state the picker builds its targets
  // from.
  runStep(state->people().block(carol.id));
  forward({ChatMessage{.id = 7, .botId = bob.id, .text = "x"}});
  EXPECT_TRUE(has(target(bob)));
  EXPECT_FALSE(has(target(carol)));
  EXPECT_FALSE(has("forward-target-" + std::to_string(anna.id)));
  EXPECT_FALSE(has("forward-target-group-" + std::to_string(group)));
  click("forward-back");
}

TEST_F(ForwardFlowTest, ASecondConfirmWhileTheFirstRunsJoinsItAndOnlyTheNewerDialogReports) {
  const std::vector<ChatMessage> chosen = twoFromBob();
  service.clearLog();
  // Holding the answer keeps the first operation under way while its dialog is cancelled and a
  // second one is opened.
  service.holdNext("POST", forwardPath(carol));
  forward(chosen);
  toCarol();
  ASSERT_TRUE(waitFor([&] { return service.held().size() == 1; }));
  auto* confirm = keyed<Gtk::Button>("forward-confirm");
  ASSERT_NE(confirm, nullptr);
  EXPECT_FALSE(confirm->get_sensitive());
  // Cancelling closes the dialog but not the operation: the request is still held, and the next
  // confirm finds it running.
  click("forward-cancel");
  ASSERT_FALSE(has("forward-confirm"));

  forward(chosen);
  toCarol();
  // Both dialogs carry the same messages to the same person, so the second confirm attaches to the
  // running operation and the count stays at 1.
  EXPECT_EQ(forwards(carol).size(), 1u);
  service.release();
  ASSERT_TRUE(waitFor([&] { return dones == 1; }));
  // dones may reach 1 before a second report would come. Letting everything settle and checking
  // again catches a report from the cancelled dialog.
  settle();
  EXPECT_EQ(dones, 1);
  EXPECT_EQ(forwards(carol).size(), 1u);
  EXPECT_EQ(notice(), "Đã chuyển tiếp");
  // A finished operation has to leave the outbox, or a later forward of the same messages could
  // join something that is already over.
  EXPECT_TRUE(state->outbox().forwardOps().empty());
}

TEST_F(ForwardFlowTest, ARetryWithinTenMinutesKeepsTheClientKeyAndALaterOneMakesANewOne) {
  const std::vector<ChatMessage> chosen = twoFromBob();
  service.clearLog();
  // One round is a failed send whose dialog is then cancelled. Each round opens a new picker and
  // dialog, so a client key that survives from one to the next cannot be held by the dialog.
  auto failOnce = [&](bool shot = false) {
    // This failure has no code, so the dialog shows the server's own text; the coded failures in
    // the next test get the application's wording instead.
    service.failNext("POST", forwardPath(carol), 500, {}, Json{{"error", "Máy chủ bận."}});
    forward(chosen);
    toCarol();
    ASSERT_TRUE(waitFor([&] { return labelText("forward-error") == "Máy chủ bận."; }));
    EXPECT_EQ(buttonName("forward-confirm"), "Thử lại");
    if (shot) picture("forward_failed");
    click("forward-cancel");
  };
  failOnce(true);
  // Each step on screen lets a few hundred milliseconds of virtual time pass as well.
  clock.advance(590s);
  failOnce();
  // The first two tries lie about 590 s apart, within the 600 s. Ten more seconds, plus the time
  // the steps take, put the third try past 600 s from the first but only a little over 10 s from
  // the second. Its new key shows that the age runs from the first try and is not renewed by a
  // retry.
  clock.advance(10s);
  failOnce();
  const std::vector<LoggedRequest> sent = forwards(carol);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].json()["client_id"], sent[0].json()["client_id"]);
  EXPECT_NE(sent[2].json()["client_id"], sent[0].json()["client_id"]);
  // A failure followed by cancel must not run the completion callback, whose caller would take the
  // messages as forwarded.
  EXPECT_EQ(dones, 0);
}

TEST_F(ForwardFlowTest, AGoneOriginalIsSaidInTheDialogAndADeletedOneCountsAsDone) {
  const std::vector<ChatMessage> chosen = twoFromBob();
  service.clearLog();
  // The server's text is a bare "x", so the sentence awaited below can only have been chosen by
  // the code "message_gone".
  service.failNext("POST", forwardPath(carol), 404, {}, Json{{"error", "x"}, {"code", "message_gone"}});
  forward(chosen);
  toCarol();
  ASSERT_TRUE(waitFor([&] { return labelText("forward-error") == "Tin gốc không còn"; }));
  // "Thử lại" in the same dialog: the same client key, and a deleted original closes it as done.
  service.failNext("POST", forwardPath(carol), 410, {}, Json{{"error", "x"}, {"code", "message_deleted"}});
  click("forward-confirm");
  // The answer is an error status, 410, yet the flow completes: the code "message_deleted" is
  // treated as success and gives the usual notice.
  ASSERT_TRUE(waitFor([&] { return dones == 1; }));
  EXPECT_EQ(notice(), "Đã chuyển tiếp");
  const std::vector<LoggedRequest> sent = forwards(carol);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].json()["client_id"], sent[0].json()["client_id"]);
}

TEST_F(ForwardFlowTest, AFailedCopyOffersARetryThatForwardsOnlyThatMessageUnderANewKey) {
  const std::vector<ChatMessage> chosen = twoFromBob();
  // `low` is the older message and `high` the newer one. Below, the copy of `high` arrives and the
  // copy of `low` fails.
  const int64_t low = chosen[1].id;
  const int64_t high = chosen[0].id;
  service.clearLog();
  // The server copies both later.
  Rule later{.method = "POST", .path = forwardPath(carol), .status = 200};
  // An answer with no messages and `copying` at 2 is what makes the report say that two files are
  // still being copied and start a watch for them.
  later.body = Json{{"messages", Json::array()}, {"copying", 2}};
  service.addRule(later);
  forward(chosen);
  toCarol();
  ASSERT_TRUE(waitFor([&] { return notice() == "Đang chép 2 tệp…, tin sẽ hiện khi xong"; }));
  // A copy that arrives later is recognised by its client id, built as key, source chat and source
  // message joined by colons. The frame below uses this key with Bob's chat and `high`, so it
  // settles that one message.
  const std::string key = forwards(carol).at(0).json()["client_id"].get<std::string>();
  // One copy arrives; a failure for another chat or another source chat is not this watch's.
  service.pushFrame(Json{{"type", "message"},
                         {"message", {{"id", 9001}, {"bot_id", carol.id}, {"sender", "user"}, {"text", "hai"},
                                      {"date", 1700000000}, {"client_id", key + ":" + std::to_string(bob.id) + ":" +
                                                                             std::to_string(high)}}}},
                   anna.id);
  // Right message, wrong destination: the failure names Bob's chat, while the watch waits for
  // copies into Carol's.
  service.pushFrame(Json{{"type", "copy_failed"}, {"bot_id", bob.id}, {"source_id", low}}, anna.id);
  // Right destination and message id, but source chat 5 instead of Bob's. The id alone is not
  // enough to match.
  service.pushFrame(Json{{"type", "copy_failed"}, {"bot_id", carol.id}, {"source_id", low}, {"source_chat", 5}},
                    anna.id);
  // The frames need time to be handled; without this the unchanged notice would be checked before
  // they could have changed it.
  settle();
  EXPECT_EQ(notice(), "Đang chép 2 tệp…, tin sẽ hiện khi xong");
  // Now destination, source message and source chat all agree, and this one frame is enough to
  // raise the failure notice.
  service.pushFrame(Json{{"type", "copy_failed"}, {"bot_id", carol.id}, {"source_id", low}, {"source_chat", bob.id}},
                    anna.id);
  ASSERT_TRUE(waitFor([&] { return notice() == "Chưa chép được tệp — thử lại"; }));
  settle();
  picture("forward_copy_failed");
  click("top-notice-action");
  ASSERT_TRUE(waitFor([&] { return forwards(carol).size() == 2; }));
  const nlohmann::json again = forwards(carol)[1].json();
  // `high` has already arrived, so sending it again would give Carol a second copy; the retry
  // carries `low` alone.
  EXPECT_EQ(again["ids"], nlohmann::json::array({low}));
  // The old key stands for the operation with both messages. The retry has a different list, so it
  // goes out as an operation of its own.
  EXPECT_NE(again["client_id"], key);
  ASSERT_TRUE(waitFor([&] { return notice() == "Đã chuyển tiếp"; }));
}

TEST_F(ForwardFlowTest, CopiesThatArriveLaterEndTheWatchWithoutAnotherNotice) {
  const std::vector<ChatMessage> chosen = twoFromBob();
  service.control("POST", "/_control/copies", {{"forwards", 1}});
  forward(chosen);
  toCarol();
  ASSERT_TRUE(waitFor([&] { return notice() == "Đang chép 2 tệp…, tin sẽ hiện khi xong"; }));
  // Three messages are Carol's "chào" and the two copies. Waiting for them in the state's history
  // means the watch has had both arrivals before the late failure is pushed.
  ASSERT_TRUE(waitFor([&] {
    auto held = state->chatsState().history().find(carol.id);
    return held != state->chatsState().history().end() && held->second.size() >= 3;
  }));
  // The watch has ended: a late failure of one of them tells nothing.
  service.pushFrame(Json{{"type", "copy_failed"}, {"bot_id", carol.id}, {"source_id", chosen[0].id},
                         {"source_chat", bob.id}},
                    anna.id);
  // Gives the late failure the chance to show a notice, so that its absence below means something.
  settle();
  EXPECT_NE(notice(), "Chưa chép được tệp — thử lại");
}

TEST_F(ForwardFlowTest, ACopyWatchEndsWithTheSessionAndWithTheStateItListensTo) {
  // Bob's two messages went to Carol, their copies made later: one watch runs.
  auto watchCopies = [&] {
    // The report is called directly with a hand-made answer, no messages and two still copying
    // under the key "k1". No forward request is made and nothing will ever arrive, so the watch
    // can end only through what the test does next.
    reportForward(*host, *state, carol.id, twoFromBob(), ForwardDone{ForwardReply{{}, 2}, std::string("k1")});
    EXPECT_EQ(notice(), "Đang chép 2 tệp…, tin sẽ hiện khi xong");
    EXPECT_EQ(copyWatchesRunning(), 1u);
  };
  watchCopies();
  // Signing out leaves the state object in place, so this part covers the end of the session on
  // its own; the restart further down covers the end of the state.
  runStep(state->signOut());
  EXPECT_EQ(copyWatchesRunning(), 0u) << "the session it started in has ended";

  signIn();
  watchCopies();
  // The next start of the application: the state goes while the watch still waits.
  restart();
  EXPECT_EQ(copyWatchesRunning(), 0u) << "the state it listened to is gone";
  // Its life would have ended now; nothing of it is left to run.
  clock.advance(kCopyWatchLife + 1s);
  idle();
  EXPECT_EQ(copyWatchesRunning(), 0u);
}

TEST_F(ForwardFlowTest, SavingToTheSavedChatSaysSoAndCarriesAClientIdFromAPersonChat) {
  const std::vector<ChatMessage> chosen = twoFromBob();
  service.clearLog();
  forward(chosen);
  click("forward-target-saved");
  EXPECT_EQ(buttonName("forward-confirm"), "Lưu vào Lưu trữ");
  auto* dialog = key("forward-confirm-dialog");
  ASSERT_NE(dialog, nullptr);
  // The dialog's accessible name carries the number of messages, 2 here, so a screen reader
  // announces what is about to be saved.
  EXPECT_EQ(std::string(dialog->get_accessible()->get_name()), "Lưu 2 tin vào Tin nhắn lưu trữ?");
  click("forward-confirm");
  ASSERT_TRUE(waitFor([&] { return dones == 1; }));
  // Saving uses its own endpoint and names the source chat `chat`, where a forward to a person
  // uses `from_chat`.
  const std::vector<LoggedRequest> sent = service.requestsTo("POST", "/api/v1/saved/save");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json()["chat"], bob.id);
  EXPECT_FALSE(sent[0].json().value("client_id", "").empty());
  EXPECT_EQ(notice(), "Đã lưu vào Tin nhắn lưu trữ");
}

TEST_F(ForwardFlowTest, WithGroupFilesTheGroupsTheUserIsInAreOfferedWithTheirMemberCount) {
  const DevService::Account sara =
      service.createAccount("sara", "Sara", Json{{"features", {{"people_chat", true}, {"group_files", true}}}});
  // The features belong to the account, so the running session has to end before Sara's can begin.
  runStep(state->signOut());
  signIn("sara");
  Answer made = service.call("POST", "/api/v1/groups", Json{{"title", "Nhóm Sara"}, {"members", {carol.id, bob.id}}},
                             {{"Authorization", auth(sara)}});
  ASSERT_EQ(made.status, 200u) << made.body;
  const int64_t group = made.json()["group"]["id"].get<int64_t>();
  runStep(state->refresher().refreshChats());
  forward({ChatMessage{.id = 7, .botId = bob.id, .text = "x"}});
  const std::string row = "forward-target-group-" + std::to_string(group);
  ASSERT_TRUE(has(row));
  // The expected count is read from the state's own list rather than written here, and must be
  // above zero so that a group with no known count cannot pass.
  const int64_t members = state->chatsState().bots().find(group)->memberCount;
  EXPECT_GT(members, 0);
  bool counted = false;
  // The row is searched for a label with exactly the count text. The callback records a match in
  // `counted` and returns false for each widget, so its own result never reports a find.
  findWidget(*key(row), [&](Gtk::Widget& w) {
    auto* label = dynamic_cast<Gtk::Label*>(&w);
    counted = counted || (label != nullptr && label->get_text() == std::to_string(members) + " thành viên");
    return false;
  });
  EXPECT_TRUE(counted);
  // The title "Nhóm Sara" is found by a query in lower case, so groups go through the same kind of
  // filter as people.
  type("nhóm sara");
  EXPECT_TRUE(has(row));
  type("zzz");
  EXPECT_FALSE(has(row));
  click("forward-back");
}

}  // namespace
}  // namespace plimo::testing
