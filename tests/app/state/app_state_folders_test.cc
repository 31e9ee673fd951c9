// Chat folders against the service double: writes need the home socket, go one at a time, give up
// after 20 s of virtual time while a late answer still counts, try once more on top of another
// device's change and no more; an edit merges with what another device did meanwhile; a reorder shows
// at once; the sections offer the folders that hold their chats, with memoised badges.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/records/chat_id.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/folders/folders_state.h"
#include "app/state/health/connection_health.h"
#include "app/state/history/history_state.h"
#include "tests/app/state/app_state_fixture.h"
#include "tests/app/state/app_state_history_fixture.h"

namespace plimo::testing {
namespace {

// Answers three cases in these tests: the home socket is down, the connection is dropped on every
// try, or no answer comes within the write limit. The warnings are compared as whole strings, so a
// changed wording in the state has to be changed here too.
constexpr const char* kNeedNetwork = "Cần mạng để lưu thư mục";
// Expected once the second attempt in a row is refused because the list changed again; the first
// such refusal stays silent.
constexpr const char* kChangedTwice = "Thư mục vừa đổi ở thiết bị khác, thử lại";
// Expected when a save names a folder that the state's current list no longer holds.
constexpr const char* kGone = "Thư mục đã bị xoá ở thiết bị khác";

// Keeps the order of the list, so a comparison checks both which folders are there and how they
// are sorted.
std::vector<int64_t> folderIds(const std::vector<ChatFolder>& folders) {
  std::vector<int64_t> ids;
  for (const ChatFolder& folder : folders) ids.push_back(folder.id);
  return ids;
}

// Collects every warning text in `warned`, oldest first, so a test can check both the wording and
// that nothing was said twice.
class AppStateFoldersTest : public StateTest {
 protected:
  // The connection is made once, on the state the base constructor built. restart() makes a new
  // state and does not connect it, so a test that restarts cannot count on `warned` afterwards.
  AppStateFoldersTest() { listening = state->warnings().connect([this](const std::string& text) { warned.push_back(text); }); }
  // Runs before the base destructor tears down the state and before `warned` is destroyed. Without
  // it a warning raised during that teardown would be appended to a vector that no longer exists.
  ~AppStateFoldersTest() override { listening.disconnect(); }

  // Signed in with the home socket up and the folders loaded once.
  void connect() {
    signIn();
    // A folder write is refused on the spot while the home socket is down, so every test that
    // writes has to wait for the socket first.
    ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
    load();
    ASSERT_TRUE(state->folderState().foldersLoaded());
  }
  // Another device of the same account changes the folders; answers the new snapshot.
  Json otherDevice(const std::string& method, const std::string& path, const Json& body) {
    // Goes straight to the service double and not through folderState(), with the session token of
    // the state. That makes it the same account on another device, and it needs a state that is
    // signed in.
    Answer answer = service.call(method, path, body, {{"Authorization", "Bearer " + state->api().session().token}});
    EXPECT_LT(answer.status, 300u) << answer.body;
    return answer.json();
  }
  int64_t otherCreates(const std::string& title, const std::vector<int64_t>& chats) {
    // A write must name the version of the list it was built on, and an outdated one is refused.
    // Reading the version just before keeps this helper's own write from being refused, however
    // old the state's list is.
    Json before = otherDevice("GET", "/api/v1/folders", nullptr);
    Json created = otherDevice("POST", "/api/v1/folders",
                               Json{{"version", before["version"]}, {"title", title}, {"emoji", ""}, {"chats", chats}});
    return created["created_id"].get<int64_t>();
  }
  void otherSets(int64_t folderId, const std::string& title, const std::vector<int64_t>& chats) {
    // The version is read afresh for the same reason as in otherCreates(). Title, emoji and chats
    // are all sent, with the emoji always empty, which lets a test tell its own emoji from this
    // one.
    Json before = otherDevice("GET", "/api/v1/folders", nullptr);
    otherDevice("PUT", "/api/v1/folders/" + std::to_string(folderId),
                Json{{"version", before["version"]}, {"title", title}, {"emoji", ""}, {"chats", chats}});
  }
  void load() { runStep(state->folderState().loadFolders())->get(); }
  // Allows no virtual time, so a write that could only end through its time limit is reported as
  // "did not finish" instead of passing slowly.
  bool write(async::Task<bool> task) { return run(std::move(task))->get(); }
  // Counts from the last clearLog(), and includes the PUTs that otherSets() sends to the same
  // path.
  size_t puts(const std::string& path) { return service.requestsTo("PUT", path).size(); }
  // Waits for exactly `count` held requests, so one too many fails as well. The time limit test
  // relies on this wait using up nothing of the write limit: it advances the clock by the limit
  // less 1 ms afterwards and expects the write to be still open.
  bool waitHeld(size_t count) {
    return waitReal([&] { return service.held().size() == count; });
  }
  std::vector<int64_t> chatsOf(int64_t folderId) {
    // An unknown folder and an empty one both give an empty list, so an expectation of "no chats"
    // would not prove that the folder exists.
    const ChatFolder* folder = state->folderState().folderById(folderId);
    return folder ? folder->chats : std::vector<int64_t>{};
  }

  std::vector<std::string> warned;
  sigc::connection listening;
};

// ---- Loads ------------------------------------------------------------------------------------------

// Out of reach at sign-in: the folder load fails and the home socket cannot connect. Its first
// connection then loads the folders; after a load that did take them it asks nothing more.
TEST_F(AppStateFoldersTest, TheFirstConnectionLoadsTheFoldersOnlyWhenTheSignInLoadTookNone) {
  // `loads` is the number of folder requests by the end of the round: 2 when the sign-in load is
  // refused and the first connection repeats it, 1 when the sign-in load was taken.
  struct Case {
    const char* what;
    bool failsAtSignIn;
    size_t loads;
  };
  int n = 0;
  for (const Case& c : {Case{"failed at sign-in", true, 2}, Case{"taken at sign-in", false, 1}}) {
    SCOPED_TRACE(c.what);
    // A new account for each round, "lan1" and then "lan2": the folder made in the first round
    // must not show up in the second, which expects exactly one.
    const std::string name = "lan" + std::to_string(++n);
    DevService::Account account = service.createAccount(name, "Lan");
    const HeaderList auth{{"Authorization", "Bearer " + account.token}};
    Json before = service.call("GET", "/api/v1/folders", nullptr, auth).json();
    const Json folder{{"version", before["version"]}, {"title", "Việc"}, {"emoji", ""}, {"chats", Json::array()}};
    service.call("POST", "/api/v1/folders", folder, auth);
    // Drops the version request made above from the log; otherwise it would be counted among the
    // state's own loads.
    service.clearLog();
    // Set before the restart, so the new state cannot connect early and mix the connection's load
    // with the one of the sign-in. With `times` 0 it holds until clearRules().
    service.addRule(Rule{.path = "/api/v1/ws", .times = 0, .status = 503});
    if (c.failsAtSignIn) service.failNext("GET", "/api/v1/folders", 503);
    restart();
    signIn(name);
    auto answered = [&] {
      size_t count = 0;
      // A request logged with status 0 has no answer yet and is left out, so the wait below ends
      // only after the load was answered.
      for (const LoggedRequest& request : service.requestsTo("GET", "/api/v1/folders")) count += request.status != 0;
      return count;
    };
    // A refused load leaves nothing to wait for; a taken one shows once the state has it.
    ASSERT_TRUE(clock.runUntil([&] { return answered() == 1 && state->folderState().foldersLoaded() == !c.failsAtSignIn; }));

    service.clearRules();
    // The next connection attempt comes by the virtual clock, so this wait may move it by up to 60
    // s.
    ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp() && state->folderState().foldersLoaded(); }, Millis(60000)));
    // Gives a surplus load the chance to reach the log; counting at once could miss it.
    scope.settle(5);
    EXPECT_EQ(service.requestsTo("GET", "/api/v1/folders").size(), c.loads);
    ASSERT_EQ(state->folderState().folders().size(), 1u);
    EXPECT_EQ(state->folderState().folders().front().title, "Việc");
  }
}

// ---- Refused writes ---------------------------------------------------------------------------------

TEST_F(AppStateFoldersTest, AWriteWithTheHomeSocketDownWarnsAndSendsNothing) {
  // In force before the sign-in, so the socket never comes up and the state is signed in but
  // offline.
  service.addRule(Rule{.path = "/api/v1/ws", .times = 0, .status = 503});
  signIn();
  EXPECT_FALSE(state->health().homeSocketUp());
  // Creating answers an id, so its failure is an empty optional and not false.
  EXPECT_EQ(run(state->folderState().createFolder("Việc", "", {}))->get(), std::nullopt);
  // Folder 1 was never made, yet the warning expected below is the one about the network: the
  // connection is checked before the folder is looked up.
  EXPECT_FALSE(write(state->folderState().setFolderMember(1, 5, true)));
  EXPECT_EQ(warned, (std::vector<std::string>{kNeedNetwork, kNeedNetwork}));
  EXPECT_TRUE(service.requestsTo("POST", "/api/v1/folders").empty());
  EXPECT_TRUE(service.requestsTo("PUT", "/api/v1/folders/1/chats/5").empty());
}

TEST_F(AppStateFoldersTest, EachRefusalOfTheServerGivesFalseAndItsWarning) {
  // A row either sets `rule`, a fault of the double for the save, or `deletedElsewhere`, where the
  // double works normally and the folder is gone. `warning` is the only text allowed to appear.
  struct Case {
    const char* name;
    std::optional<Rule> rule;
    bool deletedElsewhere;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"another status shows the server's text",
       Rule{.method = "PUT", .path = "/api/v1/folders/*", .status = 400, .body = Json{{"error", "Tên quá dài."}}},
       false, "Tên quá dài."},
      {"no connection made", Rule{.method = "PUT", .path = "/api/v1/folders/*", .times = 0, .drop = true}, false,
       kNeedNetwork},
      {"folder deleted on another device", std::nullopt, true, kGone},
  };
  connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    warned.clear();
    const int64_t id = otherCreates("Việc", {});
    // The state must know the folder before it can save it; the other device's write did not go
    // through the state.
    load();
    if (c.deletedElsewhere) {
      Json now = otherDevice("GET", "/api/v1/folders", nullptr);
      otherDevice("DELETE", "/api/v1/folders/" + std::to_string(id) + "?version=" + std::to_string(now["version"].get<int64_t>()), nullptr);
      // After this load the state's own list lacks the folder, so the save fails on what the state
      // already knows.
      load();
    }
    if (c.rule) service.addRule(*c.rule);
    // The editor opened on no chats and the user chose chat 7, so this save has a real change to
    // send in every round.
    EXPECT_FALSE(write(state->folderState().saveFolder(id, {7}, "", {}, "Việc mới")));
    EXPECT_EQ(warned, (std::vector<std::string>{c.warning}));
    // The rule that drops connections has no end of its own and would still be in force in the
    // next round.
    service.clearRules();
  }
}

// ---- Another device's changes ---------------------------------------------------------------------------

TEST_F(AppStateFoldersTest, TwoChangedRefusalsInARowGiveExactlyTwoPutsAndTheWarning) {
  connect();
  const int64_t id = otherCreates("Việc", {});
  load();
  // Holds both attempts before the double judges their version. That leaves room to create a
  // folder in between, so each attempt is outdated by the time it is let through.
  service.addRule(Rule{.method = "PUT", .path = "/api/v1/folders/*", .times = 2, .hold = true});
  auto saving = begin(state->folderState().saveFolder(id, {7}, "", {}, "Việc"));
  // Round one outdates the first PUT with "Nhà"; its refusal makes the state send a second PUT on
  // the newer list, and round two outdates that one with "Bạn". A third attempt must not follow.
  for (const char* title : {"Nhà", "Bạn"}) {
    ASSERT_TRUE(waitHeld(1));
    otherCreates(title, {});
    service.release();
  }
  ASSERT_TRUE(clock.runUntil([&] { return saving->done; }));
  EXPECT_FALSE(saving->get());
  EXPECT_EQ(puts("/api/v1/folders/" + std::to_string(id)), 2u);
  EXPECT_EQ(warned, (std::vector<std::string>{kChangedTwice}));
  // The second refusal's list is shown: both folders of the other device are there.
  EXPECT_EQ(state->folderState().folders().size(), 3u);
}

// The editor opened on `opened`; meanwhile another device left the folder holding `server`; the user
// saved `chosen`. The state holds the older list, so the first attempt is refused and the edit is
// merged into the newer one.
TEST_F(AppStateFoldersTest, AnEditMergesWithWhatAnotherDeviceDidMeanwhile) {
  // The merge compares `chosen` with `opened` to find what the user did, then applies that to
  // `server`. In the first case 2 was opened but not chosen, so it is removed, nothing was added,
  // and {2, 3, 1} becomes {3, 1}. In the third case 3 was already opened, so choosing it is no
  // addition and the other device's removal stands.
  struct Case {
    const char* name;
    std::vector<int64_t> opened;
    std::vector<int64_t> server;
    std::vector<int64_t> chosen;
    std::vector<int64_t> saved;
  };
  const std::vector<Case> cases = {
      {"added there, removed here", {2, 3}, {2, 3, 1}, {3}, {3, 1}},
      {"added here, appended in the chosen order", {2}, {2}, {2, 5, 4}, {2, 5, 4}},
      {"removed there, still chosen here, stays removed", {2, 3}, {2}, {2, 3}, {2}},
      {"added on both, kept once", {2}, {2, 4}, {2, 4}, {2, 4}},
      {"the server's order leads", {2, 3}, {3, 2}, {2, 3, 6}, {3, 2, 6}},
  };
  connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t id = otherCreates("Việc", c.opened);
    // The state takes the folder as it was when the editor opened; the change after it leaves this
    // list outdated.
    load();
    // In the second case this writes the same content again, and two PUTs are still expected: a
    // write moves the version on even when nothing in the folder differs.
    otherSets(id, "Việc", c.server);
    // Has to come after otherSets(), whose own PUT goes to the same path and would make the count
    // 3.
    service.clearLog();
    // A set is enough, because only membership matters here: the order of the result comes from
    // the server's list and then from `chosen`.
    const std::set<int64_t> opened(c.opened.begin(), c.opened.end());
    EXPECT_TRUE(write(state->folderState().saveFolder(id, c.chosen, "🏠", opened, "Việc")));
    EXPECT_EQ(chatsOf(id), c.saved);
    // The emoji is not merged: the other device left it empty and the value from the edit is kept.
    EXPECT_EQ(state->folderState().folderById(id)->emoji, "🏠");
    EXPECT_EQ(puts("/api/v1/folders/" + std::to_string(id)), 2u);
  }
  EXPECT_TRUE(warned.empty());
}

TEST_F(AppStateFoldersTest, OneChangedRefusalIsTriedAgainOnTheNewerList) {
  connect();
  const int64_t id = otherCreates("Việc", {});
  load();
  // Made after the load, so the state's version is now outdated and its next write is refused
  // once.
  otherCreates("Nhà", {});
  EXPECT_TRUE(write(state->folderState().setFolderMember(id, 9, true)));
  EXPECT_EQ(chatsOf(id), (std::vector<int64_t>{9}));
  // Both folders are there, so the newer list was taken over as well and not only the member
  // added.
  EXPECT_EQ(state->folderState().folders().size(), 2u);
  EXPECT_TRUE(warned.empty());
}

// ---- The queue and its time limit ---------------------------------------------------------------------

TEST_F(AppStateFoldersTest, NoAnswerInTwentySecondsWarnsAndALateSuccessIsStillShown) {
  connect();
  const int64_t id = otherCreates("Việc", {});
  load();
  const std::string path = "/api/v1/folders/" + std::to_string(id);
  service.holdNext("PUT", path);
  auto saving = begin(state->folderState().saveFolder(id, {}, "", {}, "Việc mới"));
  ASSERT_TRUE(waitHeld(1));
  // Stops 1 ms short of the limit and then goes that last step, which pins the limit on both
  // sides.
  clock.advance(FoldersState::kFolderWriteLimit - Millis(1));
  EXPECT_FALSE(saving->done);
  clock.advance(Millis(1));
  ASSERT_TRUE(clock.runUntil([&] { return saving->done; }));
  // The answer false does not mean the server left the folder alone: the PUT is still held at the
  // double and may yet succeed.
  EXPECT_FALSE(saving->get());
  EXPECT_EQ(warned, (std::vector<std::string>{kNeedNetwork}));

  // The next write does not wait for the held answer.
  service.holdNext("PUT", path + "/chats/4");
  auto adding = begin(state->folderState().setFolderMember(id, 4, true));
  // Two held requests, the given-up save and this one, show that the time limit also freed the
  // queue.
  ASSERT_TRUE(waitHeld(2));

  // Lets only the old save through while the second write stays held, so the new title can come
  // from nothing but the late answer.
  service.release(service.requestsTo("PUT", path).front().seq);
  ASSERT_TRUE(clock.runUntil([&] { return state->folderState().folderById(id)->title == "Việc mới"; }));
  // Still the one warning from the time limit; the late success adds none and takes none back.
  EXPECT_EQ(warned, (std::vector<std::string>{kNeedNetwork}));
  service.release();
  ASSERT_TRUE(clock.runUntil([&] { return adding->done; }));
  // Only the end of this write is required here; its result is not compared.
  adding->get();
}

TEST_F(AppStateFoldersTest, WritesGoOneAtATimeEachOnTheAnswerOfTheOneBefore) {
  connect();
  const int64_t id = otherCreates("Việc", {});
  load();
  service.holdNext("PUT", "/api/v1/folders/" + std::to_string(id) + "/chats/1");
  auto first = begin(state->folderState().setFolderMember(id, 1, true));
  auto second = begin(state->folderState().setFolderMember(id, 2, true));
  ASSERT_TRUE(waitHeld(1));
  // The condition is never true, so this just runs the loop for a while without moving virtual
  // time. A second write that did not wait would show up in the log by then.
  clock.runUntil([] { return false; }, Millis(0), Millis(100));
  EXPECT_TRUE(service.requestsTo("PUT", "/api/v1/folders/" + std::to_string(id) + "/chats/2").empty());
  service.release();
  ASSERT_TRUE(clock.runUntil([&] { return first->done && second->done; }));
  EXPECT_TRUE(first->get());
  EXPECT_TRUE(second->get());
  EXPECT_EQ(chatsOf(id), (std::vector<int64_t>{1, 2}));
  // No refusal: the second write named the version the first one's answer brought.
  EXPECT_EQ(service.requestsTo("PUT", "/api/v1/folders/" + std::to_string(id) + "/chats/2").size(), 1u);
}

TEST_F(AppStateFoldersTest, WritesThatChangeNothingSendNothingAndSucceed) {
  connect();
  const int64_t id = otherCreates("Việc", {3});
  otherCreates("Nhà", {});
  load();
  // The three writes ask for what the loaded list already says: chat 3 is in the folder, chat 8 is
  // not, and the order is the present one. That is decided on the state's own list, so the load
  // has to come first.
  EXPECT_TRUE(write(state->folderState().setFolderMember(id, 3, true)));
  EXPECT_TRUE(write(state->folderState().setFolderMember(id, 8, false)));
  EXPECT_TRUE(write(state->folderState().orderFolders(folderIds(state->folderState().folders()))));
  EXPECT_TRUE(service.requestsTo("PUT", "/api/v1/folders/" + std::to_string(id) + "/chats/3").empty());
  EXPECT_TRUE(service.requestsTo("PUT", "/api/v1/folders/order").empty());
}

TEST_F(AppStateFoldersTest, CreatingGivesTheNewIdAndShowsTheFolder) {
  connect();
  std::optional<int64_t> id = run(state->folderState().createFolder("Việc", "💼", {4, 5}))->get();
  ASSERT_TRUE(id);
  ASSERT_NE(state->folderState().folderById(*id), nullptr);
  EXPECT_EQ(state->folderState().folderById(*id)->title, "Việc");
  EXPECT_EQ(chatsOf(*id), (std::vector<int64_t>{4, 5}));

  // Refused once because another device created one meanwhile: the id is the second attempt's.
  const int64_t theirs = otherCreates("Nhà", {});
  std::optional<int64_t> again = run(state->folderState().createFolder("Bạn", "", {}))->get();
  ASSERT_TRUE(again);
  // Counted over the whole test: the first create, the other device's create, then "Bạn" refused
  // once and sent again, which makes 4.
  EXPECT_EQ(service.requestsTo("POST", "/api/v1/folders").size(), 4u);
  EXPECT_NE(*again, theirs);
  ASSERT_NE(state->folderState().folderById(*again), nullptr);
  EXPECT_EQ(state->folderState().folderById(*again)->title, "Bạn");
  EXPECT_EQ(state->folderState().folders().size(), 3u);
}

// ---- Reordering ------------------------------------------------------------------------------------------

TEST_F(AppStateFoldersTest, AReorderShowsAtOnceAndOnlyTheLatestOneGivesTheOrderBack) {
  connect();
  const int64_t a = otherCreates("A", {});
  const int64_t b = otherCreates("B", {});
  const int64_t c = otherCreates("C", {});
  load();
  // Holds every order write until the rule is cleared, so the shown order can be checked while
  // nothing is confirmed.
  service.addRule(Rule{.method = "PUT", .path = "/api/v1/folders/order", .times = 0, .hold = true});
  auto first = begin(state->folderState().orderFolders({c, a, b}));
  // Checked with no run of the loop in between: the new order is in place before the write first
  // has to wait.
  EXPECT_EQ(folderIds(state->folderState().folders()), (std::vector<int64_t>{c, a, b}));
  ASSERT_TRUE(waitHeld(1));
  // This write queues behind the held one and sends nothing yet, but its order replaces the first
  // one on screen immediately.
  auto second = begin(state->folderState().orderFolders({b, c, a}));
  EXPECT_EQ(folderIds(state->folderState().folders()), (std::vector<int64_t>{b, c, a}));
  // The server's list taken meanwhile is still shown in the pending order.
  load();
  EXPECT_EQ(folderIds(state->folderState().folders()), (std::vector<int64_t>{b, c, a}));

  service.release(service.held().front().id);
  ASSERT_TRUE(clock.runUntil([&] { return first->done; }));
  EXPECT_TRUE(first->get());
  EXPECT_EQ(folderIds(state->folderState().folders()), (std::vector<int64_t>{b, c, a})) << "the first write's end undid the second";
  // Only now does the second order reach the double, since the first had to end before it.
  ASSERT_TRUE(waitHeld(1));
  service.release();
  ASSERT_TRUE(clock.runUntil([&] { return second->done; }));
  EXPECT_TRUE(second->get());
  EXPECT_EQ(folderIds(state->folderState().folders()), (std::vector<int64_t>{b, c, a}));
  service.clearRules();
}

TEST_F(AppStateFoldersTest, AFailedReorderFallsBackToTheServersOrder) {
  connect();
  const int64_t a = otherCreates("A", {});
  const int64_t b = otherCreates("B", {});
  load();
  service.failNext("PUT", "/api/v1/folders/order", 500, {}, Json{{"error", "Lỗi máy chủ."}});
  EXPECT_FALSE(write(state->folderState().orderFolders({b, a})));
  // The pending order {b, a} is dropped with the failure, and the list shows {a, b} as the server
  // has it.
  EXPECT_EQ(folderIds(state->folderState().folders()), (std::vector<int64_t>{a, b}));
}

TEST_F(AppStateFoldersTest, ReorderingTheShownFoldersKeepsHiddenOnesInPlace) {
  connect();
  const int64_t a = otherCreates("A", {});
  const int64_t hidden = otherCreates("Hidden", {});
  const int64_t c = otherCreates("C", {});
  load();
  // The list is a, hidden, c. The shown folders own the first and third place, and those are
  // refilled with c and a in turn; the hidden folder keeps the second place.
  EXPECT_TRUE(write(state->folderState().orderShownFolders({c, a})));
  EXPECT_EQ(folderIds(state->folderState().folders()), (std::vector<int64_t>{c, hidden, a}));
}

// ---- Taking snapshots ------------------------------------------------------------------------------------

FolderSnapshot snapshotOf(int64_t version, std::vector<int64_t> ids) {
  FolderSnapshot s;
  s.version = version;
  for (int64_t id : ids) s.folders.push_back(ChatFolder{.id = id, .title = "F" + std::to_string(id)});
  return s;
}

TEST_F(AppStateFoldersTest, AnOlderSnapshotIsIgnoredAndAnEqualOneIsTakenExceptFromAFrame) {
  signIn();
  // Handing in snapshots directly gives full control over the version. With 5 held, 4 is dropped,
  // while another 5 is taken because an answer to a request may repeat the version.
  state->folderState()._tookFolders(snapshotOf(5, {1, 2}));
  state->folderState()._tookFolders(snapshotOf(4, {9}));
  EXPECT_EQ(folderIds(state->folderState().folders()), (std::vector<int64_t>{1, 2}));
  state->folderState()._tookFolders(snapshotOf(5, {2, 1}));
  EXPECT_EQ(folderIds(state->folderState().folders()), (std::vector<int64_t>{2, 1}));
  // A frame has to be newer than the list: version 5 is ignored here and version 6 is taken below.
  // The folder carries nothing but an id, so the other fields may be missing.
  Json frame = Json{{"type", "folders"}, {"version", 5}, {"folders", Json::array({Json{{"id", 3}}})}};
  state->folderState().onFoldersFrame(frame);
  EXPECT_EQ(folderIds(state->folderState().folders()), (std::vector<int64_t>{2, 1}));
  frame["version"] = 6;
  state->folderState().onFoldersFrame(frame);
  EXPECT_EQ(folderIds(state->folderState().folders()), (std::vector<int64_t>{3}));
}

TEST_F(AppStateFoldersTest, DeletingAFolderGoesThroughTheQueueAndNeedsNoRequestWhenItIsGone) {
  connect();
  const int64_t work = otherCreates("Việc", {});
  const int64_t home = otherCreates("Nhà", {});
  load();
  // Selected beforehand so that the deletion also has to clear the selection.
  state->folderState().selectFolder(work);
  service.clearLog();

  EXPECT_TRUE(write(state->folderState().deleteFolder(work)));
  EXPECT_EQ(folderIds(state->folderState().folders()), (std::vector<int64_t>{home}));
  EXPECT_EQ(state->sections().selectedFolder(), std::nullopt);
  EXPECT_EQ(service.requestsTo("DELETE", "/api/v1/folders/" + std::to_string(work)).size(), 1u);

  // Already gone: nothing is sent and the write counts as done.
  service.clearLog();
  EXPECT_TRUE(write(state->folderState().deleteFolder(work)));
  EXPECT_TRUE(service.requestsTo("DELETE", "/api/v1/folders/" + std::to_string(work)).empty());
  EXPECT_TRUE(warned.empty());
}

TEST_F(AppStateFoldersTest, ADeleteRefusedForAnOlderListIsSentAgainOnTheNewerOne) {
  connect();
  const int64_t work = otherCreates("Việc", {});
  load();
  // Without `times` the rule takes a single request, so the repeated DELETE passes freely and one
  // release is enough for the task to end.
  service.addRule(Rule{.method = "DELETE", .path = "/api/v1/folders/*", .hold = true});
  auto deleting = begin(state->folderState().deleteFolder(work));
  ASSERT_TRUE(waitHeld(1));
  // Moves the version on while the DELETE is held, which makes that DELETE outdated when it is let
  // through.
  const int64_t home = otherCreates("Nhà", {});
  service.release();
  ASSERT_TRUE(clock.runUntil([&] { return deleting->done; }));
  EXPECT_TRUE(deleting->get());
  EXPECT_EQ(service.requestsTo("DELETE", "/api/v1/folders/" + std::to_string(work)).size(), 2u);
  EXPECT_EQ(folderIds(state->folderState().folders()), (std::vector<int64_t>{home}));
}

TEST_F(AppStateFoldersTest, AFolderDeletedElsewhereIsUnselectedInEverySection) {
  signIn();
  state->folderState()._tookFolders(snapshotOf(1, {1, 2}));
  // Each section keeps its own selection: folder 1 is selected in the section shown at the start,
  // which is the bot one, and folder 2 in the people section.
  state->folderState().selectFolder(1);
  state->sections().selectTab(HomeTab::people);
  state->folderState().selectFolder(2);
  // No folder 77 exists, so the call changes nothing and 2 stays selected.
  state->folderState().selectFolder(77);
  EXPECT_EQ(state->sections().selectedFolder(), 2);
  state->folderState()._tookFolders(snapshotOf(2, {1}));
  EXPECT_EQ(state->sections().selectedFolder(), std::nullopt);
  state->sections().selectTab(HomeTab::bot);
  EXPECT_EQ(state->sections().selectedFolder(), 1);
  // Sent while the bot section is shown: its folder 1 disappears, and the people section must not
  // bring back its folder 2 either.
  state->folderState()._tookFolders(snapshotOf(3, {}));
  EXPECT_EQ(state->sections().selectedFolder(), std::nullopt);
  state->sections().selectTab(HomeTab::people);
  EXPECT_EQ(state->sections().selectedFolder(), std::nullopt);
}

// ---- Sections and badges ---------------------------------------------------------------------------------

constexpr int64_t kBot = 501;
constexpr int64_t kOtherBot = 502;
constexpr int64_t kPerson = 77;

BotInfo botProfile(int64_t id) {
  BotInfo p;
  p.id = id;
  p.username = "bot" + std::to_string(id);
  return p;
}

// The folder list is put in by hand and the double knows nothing of it. Tests on this fixture can
// therefore use queries and mutes, which are saved per chat, but no folder writes.
class FolderSectionsTest : public AppStateFoldersTest {
 protected:
  void SetUp() override {
    signIn();
    BotInfo person = BotInfo::fromPerson(Json{{"id", kPerson}, {"username", "p"}});
    state->chatsState().setChats({ChatSummary{.info = botProfile(kBot)}, ChatSummary{.info = botProfile(kOtherBot)},
                     ChatSummary{.info = person}});
    state->chatsState().bots().set(person);
    FolderSnapshot s;
    s.version = 1;
    // One folder for each kind of content: 1 has only a bot, 2 a person and a bot, 3 nothing, 4 a
    // chat that is not in the chat list, and 5 only a person.
    s.folders = {ChatFolder{.id = 1, .chats = {kBot}}, ChatFolder{.id = 2, .chats = {kPerson, kBot}},
                 ChatFolder{.id = 3}, ChatFolder{.id = 4, .chats = {12345}}, ChatFolder{.id = 5, .chats = {kPerson}}};
    state->folderState()._tookFolders(s);
  }
  // Sets the count without telling listeners; a test that wants them told calls notifyListeners()
  // itself.
  void unread(int64_t chat, int64_t count) { state->chatsState()._sawReads(chat, ReadState{0, 0, count}); }
  // `how` is "always", "night" or, to unmute, an empty string. The call returns once the change is
  // saved.
  void mute(int64_t chat, const std::string& how) { runStep(state->sections().setMute(chat, how))->get(); }
};

TEST_F(FolderSectionsTest, ASectionOffersFoldersWithItsChatsAndFoldersWithNoListedChat) {
  // Folders 3 and 4 have no listed chat that could tie them to a section, so both chat sections
  // offer them. The calls section offers none, not even those two.
  EXPECT_EQ(folderIds(state->folderState().foldersShownIn(HomeTab::bot)), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(folderIds(state->folderState().foldersShownIn(HomeTab::people)), (std::vector<int64_t>{2, 3, 4, 5}));
  EXPECT_TRUE(state->folderState().foldersShownIn(HomeTab::calls).empty());
}

TEST_F(FolderSectionsTest, AFolderBadgeCountsUnreadChatsAndAnyMuteMakesItMuted) {
  // The count adds up messages of the section's own chats: 2 + 3 = 5, leaving out the person's 4,
  // who belongs to another section. The flag is true only if both counted chats are muted, in
  // whichever way; with one of the two muted it stays false.
  struct Case {
    const char* name;
    std::string botMute;
    std::string otherMute;
    TabBadge badge;
  };
  const std::vector<Case> cases = {
      {"nothing muted", "", "", {5, false}},
      {"one of two muted", "always", "", {5, false}},
      {"night mutes count at any hour", "night", "night", {5, true}},
      {"mixed mutes", "always", "night", {5, true}},
  };
  state->folderState()._tookFolders(
      FolderSnapshot{.version = 2, .folders = {ChatFolder{.id = 9, .chats = {kBot, kOtherBot, kPerson}}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mute(kBot, c.botMute);
    mute(kOtherBot, c.otherMute);
    unread(kBot, 2);
    unread(kOtherBot, 3);
    unread(kPerson, 4);
    state->notifyListeners();
    EXPECT_EQ(state->folderState().folderUnreadIn(HomeTab::bot, 9), c.badge);
  }
  // Both bots are still muted from the last case, yet the flag is false: with nothing unread there
  // is nothing to mark as muted.
  unread(kBot, 0);
  unread(kOtherBot, 0);
  state->notifyListeners();
  EXPECT_EQ(state->folderState().folderUnreadIn(HomeTab::bot, 9), (TabBadge{0, false}));
}

// Both are memoised: a new list or new read marks must not leave a stale value behind.
TEST_F(FolderSectionsTest, BadgesAndShownFoldersFollowNewReadMarksAndANewListAtOnce) {
  // No notifyListeners() here on purpose of the check: the badge has to follow the read marks even
  // when no listener was told.
  unread(kBot, 2);
  EXPECT_EQ(state->folderState().folderUnreadIn(HomeTab::bot, 1).count, 2);
  unread(kBot, 7);
  EXPECT_EQ(state->folderState().folderUnreadIn(HomeTab::bot, 1).count, 7);

  EXPECT_EQ(state->folderState().foldersShownIn(HomeTab::bot).size(), 4u);
  // Shrinks the list to a folder with only a bot, so the people section, which offered four
  // folders, must now offer none.
  state->folderState()._tookFolders(FolderSnapshot{.version = 3, .folders = {ChatFolder{.id = 1, .chats = {kBot}}}});
  EXPECT_EQ(folderIds(state->folderState().foldersShownIn(HomeTab::bot)), (std::vector<int64_t>{1}));
  EXPECT_TRUE(state->folderState().foldersShownIn(HomeTab::people).empty());
}

TEST_F(FolderSectionsTest, AFolderIsAllMutedOnlyWithChatsThatAreAllMutedAlways) {
  // An empty folder does not count as all muted, although no chat in it is unmuted.
  EXPECT_FALSE(state->folderState().folderAllMuted(3));
  mute(kBot, "always");
  EXPECT_TRUE(state->folderState().folderAllMuted(1));
  // Folder 2 now has the bot muted always and the person muted at night; a night mute is not
  // enough.
  mute(kPerson, "night");
  EXPECT_FALSE(state->folderState().folderAllMuted(2));
}

TEST_F(FolderSectionsTest, MutingAFolderSavesOnlyTheChatsThatChangeAndRunsAfterTheFoldersPreviousMute) {
  mute(kOtherBot, "always");
  state->folderState()._tookFolders(FolderSnapshot{.version = 2, .folders = {ChatFolder{.id = 9, .chats = {kBot, kOtherBot}}}});
  service.clearLog();
  runStep(state->folderState().muteFolder(9, true))->get();
  EXPECT_TRUE(state->folderState().folderAllMuted(9));
  EXPECT_EQ(service.requestsTo("PUT", "/api/v1/prefs/chats/" + std::to_string(kBot)).size(), 1u);
  // This chat was muted already, so the folder's mute has nothing to save for it.
  EXPECT_TRUE(service.requestsTo("PUT", "/api/v1/prefs/chats/" + std::to_string(kOtherBot)).empty());

  // An unmute asked while the mute still runs waits for it, so the folder ends unmuted.
  mute(kBot, "");
  service.clearLog();
  // The other bot is still muted, so the coming mute sends just this one request, and holding it
  // keeps the whole mute open.
  service.holdNext("PUT", "/api/v1/prefs/chats/" + std::to_string(kBot));
  auto muting = beginStep(state->folderState().muteFolder(9, true));
  ASSERT_TRUE(waitHeld(1));
  auto unmuting = beginStep(state->folderState().muteFolder(9, false));
  clock.runUntil([] { return false; }, Millis(0), Millis(100));
  // The entire log is counted, so a request of the unmute for either chat would be noticed.
  EXPECT_EQ(service.requestLog().size(), 1u) << "the unmute did not wait for the mute";
  service.release();
  ASSERT_TRUE(clock.runUntil([&] { return muting->done && unmuting->done; }));
  EXPECT_EQ(state->accountPrefs().prefs().chatPref(kBot).mute, "");
  // Its mute dates from the start of the test and not from the held call: unmuting a folder covers
  // every chat in it, whoever muted it.
  EXPECT_EQ(state->accountPrefs().prefs().chatPref(kOtherBot).mute, "");
}

// ---- Reading a whole folder --------------------------------------------------------------------------------

class FolderReadTest : public HistoryTest {
 protected:
  // Passes all rows gathered so far each time, so a later call does not lose the earlier chats.
  // Without `last` the row has no last message.
  void showRow(int64_t chat, std::optional<int64_t> last, int64_t unread) {
    ChatSummary row{.info = botProfile(chat)};
    if (last) row.lastMessage = message(*last);
    rows.push_back(row);
    chats_setup::setRows(*state, rows);
    chats_setup::sawReads(*state, chat, ReadState{0, 0, unread});
  }
  size_t marks(int64_t chat) { return service.requestsTo("POST", "/api/v1/chats/" + std::to_string(chat) + "/read").size(); }
  std::vector<ChatSummary> rows;
};

TEST_F(FolderReadTest, ReadingAFolderMarksItsUnreadChatsReadUpToTheirLastMessage) {
  const std::vector<int64_t> ids = post(3);
  // Only this row's last message was really posted to the double. The ids 40 and 50 below are made
  // up, which works because no mark may be sent for those chats.
  showRow(bot, ids[2], 3);
  showRow(kOtherBot, 40, 0);
  showRow(kBot, 50, 4);
  state->folderState()._tookFolders(FolderSnapshot{.version = 1, .folders = {ChatFolder{.id = 9, .chats = {bot, kOtherBot}}}});
  std::vector<std::string> forgotten;
  sigc::connection listening =
      state->historyState().notificationsForgotten().connect([&](const std::string& tag) { forgotten.push_back(tag); });
  runStep(state->folderState().readFolder(9, HomeTab::bot))->get();
  ASSERT_EQ(marks(bot), 1u);
  // The mark names the id of the row's last message, the third one posted, so messages beyond what
  // the list shows are not covered by it.
  EXPECT_EQ(service.requestsTo("POST", "/api/v1/chats/" + std::to_string(bot) + "/read").front().json()["up_to"], ids[2]);
  EXPECT_EQ(marks(kOtherBot), 0u) << "nothing unread";
  EXPECT_EQ(marks(kBot), 0u) << "not in the folder";
  EXPECT_EQ(state->chatsState().unreadCounts().at(bot), 0);
  EXPECT_GE(state->chatsState().readIds().at(bot), ids[2]);
  EXPECT_EQ(forgotten, (std::vector<std::string>{"chat:" + std::to_string(bot)}));
  // The slot writes to a local vector by reference and must be gone before that vector is.
  listening.disconnect();
}

TEST_F(FolderReadTest, ARefusedMarkShowsTheServersTextAndKeepsTheCount) {
  const std::vector<int64_t> ids = post(1);
  showRow(bot, ids[0], 1);
  showRow(kBot, std::nullopt, 2);
  std::vector<std::string> errors;
  sigc::connection listening = state->errors().connect([&](const std::string& text) { errors.push_back(text); });
  service.failNext("POST", "/api/v1/chats/" + std::to_string(bot) + "/read", 403, {}, Json{{"error", "Không được."}});
  runStep(state->sections().readAll(bot))->get();
  // This chat has 2 unread but no last message to name, so it ends without a request and without
  // an error.
  runStep(state->sections().readAll(kBot))->get();
  EXPECT_EQ(errors, (std::vector<std::string>{"Không được."}));
  // The refused mark leaves the chat at 1 unread, so the list does not claim that it was read.
  EXPECT_EQ(state->chatsState().unreadCounts().at(bot), 1);
  EXPECT_EQ(marks(kBot), 0u) << "a row without a last message has nothing to mark";
  listening.disconnect();
}

// ---- Sign-out ----------------------------------------------------------------------------------------------

TEST_F(AppStateFoldersTest, AnAnswerAfterSignOutIsDroppedAndTheNextSessionsWritesDoNotWaitForIt) {
  connect();
  const int64_t id = otherCreates("Việc", {});
  load();
  service.holdNext("PUT", "/api/v1/folders/" + std::to_string(id));
  auto saving = begin(state->folderState().saveFolder(id, {}, "", {}, "Việc cũ"));
  ASSERT_TRUE(waitHeld(1));
  // Signing out may take up to 10 s of virtual time, which is below the 20 s write limit: the held
  // save cannot end by its own timeout here.
  runStep(state->signOut(), Millis(10000));
  EXPECT_TRUE(state->folderState().folders().empty());
  EXPECT_FALSE(state->folderState().foldersLoaded());

  signIn();
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  load();
  // The old save is still held at this point. As no virtual time is allowed, a write that queued
  // behind it would not finish.
  EXPECT_TRUE(write(state->folderState().setFolderMember(id, 3, true)));
  service.release();
  ASSERT_TRUE(clock.runUntil([&] { return saving->done; }));
  // The old save reports false whatever the server answered, and it neither renames the folder in
  // the new session's list nor warns.
  EXPECT_FALSE(saving->get());
  EXPECT_EQ(state->folderState().folderById(id)->title, "Việc");
  EXPECT_TRUE(warned.empty());
}

}  // namespace
}  // namespace plimo::testing
