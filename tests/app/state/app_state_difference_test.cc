// Difference apply: a change set of one origin merged into the rows, the read state, the loaded
// windows, the device store and the pin bars; only chats the origin owns change. Against the service
// double on the virtual clock, with a device store whose recorder logs what it is told.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/api/api_exception.h"
#include "app/records/chat_id.h"
#include "app/records/difference.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/deletes/deletes_state.h"
#include "app/state/difference/difference_apply.h"
#include "app/state/groups/groups_state.h"
#include "app/state/history/history_state.h"
#include "app/state/origins/origins_state.h"
#include "app/state/pins/pins_state.h"
#include "app/state/server_sync.h"
#include "app/store/store_recorder.h"
#include "tests/app/state/app_state_history_fixture.h"

namespace plimo {
namespace testing {
namespace {

constexpr const char* kNode = "https://node.example";

// Logs the store operations the apply records, in order; holds the chats `held` names.
class LoggingRecorder : public NoStoreRecorder {
 public:
  std::map<int64_t, std::string> held;
  std::vector<std::string> log;

  std::optional<std::string> storeHome(int64_t chat) const override {
    auto found = held.find(chat);
    if (found == held.end()) return std::nullopt;
    return found->second;
  }
  void put(int64_t chat, const std::string& home, const Json& message, int64_t) override {
    note("put", chat, home, message.value("id", int64_t{0}));
  }
  void deleteMessage(int64_t chat, const std::string& home, int64_t id) override { note("delete", chat, home, id); }
  void wipeChat(int64_t chat, bool) override { log.push_back("wipe " + std::to_string(chat)); }
  void dropChat(int64_t chat) override { log.push_back("drop " + std::to_string(chat)); }
  void tooLong(int64_t chat, const std::string& home, bool known, const std::vector<int64_t>& stale) override {
    std::string line = "tooLong " + std::to_string(chat) + " '" + home + "' " + (known ? "known" : "unknown");
    for (int64_t id : stale) line += " -" + std::to_string(id);
    log.push_back(line);
  }
  void chatRow(int64_t chat, int64_t sortDate, const std::optional<Json>& summary,
               const std::optional<std::string>&) override {
    if (!summary) return;
    const Json& last = (*summary)["last_message"];
    log.push_back("row " + std::to_string(chat) + " last " +
                  (last.is_object() ? std::to_string(last.value("id", int64_t{0})) : "none") + " at " +
                  std::to_string(sortDate));
  }

 private:
  void note(const char* what, int64_t chat, const std::string& home, int64_t id) {
    log.push_back(std::string(what) + " " + std::to_string(chat) + " '" + home + "' " + std::to_string(id));
  }
};

class DifferenceTest : public HistoryTest {
 protected:
  // A real-looking store: open, with a recorder that logs.
  LoggingRecorder& useLoggingStore() {
    auto recorder = std::make_unique<LoggingRecorder>();
    LoggingRecorder& logged = *recorder;
    chats_setup::bindStore(*state, std::make_unique<ScriptedStore>(), std::move(recorder));
    return logged;
  }

  static ChatMessage messageIn(int64_t chat, int64_t id, bool fromBot = true) {
    ChatMessage m{.id = id, .botId = chat, .fromBot = fromBot, .text = "t" + std::to_string(id)};
    m.date = *instantFromSeconds(1000 + id);
    return m;
  }
  static ChatSummary rowOf(int64_t chat, std::optional<int64_t> lastId, ReadState read = {},
                           std::optional<int64_t> clearedSeconds = std::nullopt) {
    ChatSummary row;
    row.info.id = chat;
    row.info.storedName = "chat " + std::to_string(chat);
    if (chat < -kGroupChatBase) row.info.isGroup = true;
    if (lastId) row.lastMessage = messageIn(chat, *lastId);
    row.read = read;
    if (clearedSeconds) row.clearedAt = *instantFromSeconds(*clearedSeconds);
    return row;
  }

  void apply(const std::string& origin, const Difference& difference) {
    runStep(state->differences().applyDifference(origin, difference))->get();
  }

  // One chat as the screens see it: its row (last message, cleared date), its marks and its home.
  std::string dump(int64_t chat) const {
    std::ostringstream out;
    const ChatSummary* row = nullptr;
    for (const ChatSummary& r : state->chatsState().chats()) {
      if (r.info.id == chat) row = &r;
    }
    if (!row) {
      out << "no row";
    } else {
      out << "last " << (row->lastMessage ? std::to_string(row->lastMessage->id) : "none");
      if (row->clearedAt) out << " cleared";
    }
    auto mark = [chat](const std::map<int64_t, int64_t>& marks) {
      auto found = marks.find(chat);
      return found == marks.end() ? std::string("-") : std::to_string(found->second);
    };
    out << " read " << mark(state->chatsState().readIds()) << " unread " << mark(state->chatsState().unreadCounts());
    return out.str();
  }
  std::string storeLog(const LoggingRecorder& recorder) const {
    std::string text;
    for (const std::string& line : recorder.log) text += (text.empty() ? "" : "; ") + line;
    return text;
  }
};

// ---- Rows and read state ---------------------------------------------------------------------------

struct RowCase {
  const char* name;
  const char* origin;
  // The state before the apply, besides the chat's row (last message 40, read 30, 2 unread) and its
  // stored history.
  std::function<void(AppState&, int64_t chat)> before;
  // The answer's row: last message, read state, cleared date (seconds).
  std::optional<int64_t> last;
  ReadState read;
  std::optional<int64_t> cleared;
  const char* expected;  // dump(chat)
  const char* expectedStore;
};

TEST_F(DifferenceTest, RowsFollowTheOwningOriginAndKeepWhatWasEditedHereAfterTheRequest) {
  auto editHere = [](AppState& s, int64_t chat) { s.chatsState()._chatEdited(chat); };
  auto homeOnNode = [](AppState& s, int64_t chat) { chats_setup::setHome(s, chat, kNode); };
  const std::vector<RowCase> cases = {
      {"a plain answer replaces the row and its count", "", nullptr, 45, {44, 44, 1}, {}, "last 45 read 44 unread 1", ""},
      {"a chat homed on another origin is ignored, read state included", "", homeOnNode, 45, {44, 44, 0}, {},
       "last 40 read 30 unread 2", ""},
      {"the chat's own further origin is heard", kNode, homeOnNode, 45, {44, 44, 0}, {}, "last 45 read 44 unread 0", ""},
      {"cleared on another device: stored messages wiped, the row stays", "", nullptr, {}, {40, 40, 0}, 5000,
       "last none cleared read 40 unread 0", "wipe"},
      {"neither message nor clearing removes the chat", "", nullptr, {}, {40, 40, 0}, {}, "no row read 40 unread 0",
       "drop"},
      {"neither, but edited here after the request: the chat stays", "", editHere, {}, {40, 40, 0}, {},
       "last 40 read 40 unread 2", ""},
      {"cleared elsewhere, but edited here after the request: the stored messages stay", "", editHere, {}, {40, 40, 0},
       5000, "last 40 cleared read 40 unread 2", ""},
      {"edited here after the request: the newer local message and the local count stay", "", editHere, 38,
       {35, 35, 9}, {}, "last 40 read 35 unread 2", ""},
      {"edited here after the request, but the answer's message is newer: it wins, the count stays", "", editHere, 41,
       {35, 35, 9}, {}, "last 41 read 35 unread 2", ""},
      {"edited here before the request: the answer wins", "",
       [](AppState& s, int64_t chat) {
         s.chatsState()._chatEdited(chat);
         s.differences().fetching("");
       },
       38, {35, 35, 9}, {}, "last 38 read 35 unread 9", ""},
      {"a recalled last message gives way to the newest loaded one", "",
       [](AppState& s, int64_t chat) {
         chats_setup::settle(s, chat, {messageIn(chat, 43), messageIn(chat, 44)}, false);
         s.historyState().markDeleted(chat, 45);
       },
       45, {44, 44, 0}, {}, "last 44 read 44 unread 0", ""},
  };
  int64_t chat = 500;
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    ++chat;
    LoggingRecorder& recorder = useLoggingStore();
    recorder.held[chat] = "";
    chats_setup::setRows(*state, {rowOf(chat, 40)});
    chats_setup::sawReads(*state, chat, ReadState{30, 30, 2});
    state->differences().fetching("");
    state->differences().fetching(kNode);
    if (c.before) c.before(*state, chat);

    Difference difference;
    difference.chats = {rowOf(chat, c.last, c.read, c.cleared)};
    apply(c.origin, difference);
    EXPECT_EQ(dump(chat), c.expected);
    const std::string store = *c.expectedStore ? std::string(c.expectedStore) + " " + std::to_string(chat) : "";
    EXPECT_EQ(storeLog(recorder), store);
  }
}

// A clearing this device asked for is finished here, up to the newest message it knows or the id it
// asked for, whichever is greater; the answer's cleared date is kept.
TEST_F(DifferenceTest, AClearingAskedHereIsFinishedWithTheAnswersDate) {
  const int64_t chat = 502;
  LoggingRecorder& recorder = useLoggingStore();
  chats_setup::setRows(*state, {rowOf(chat, 40)});
  chats_setup::settle(*state, chat, {messageIn(chat, 39), messageIn(chat, 40)}, false);
  // What clearHistory leaves when the server accepted the clearing for later.
  state->deletes()._clearAccepted(chat, 60);

  Difference difference;
  difference.chats = {rowOf(chat, std::nullopt, {}, 7000)};
  apply("", difference);

  EXPECT_EQ(state->deletes().clearedUpTo(chat), 60);
  EXPECT_TRUE(state->deletes().clearPending().empty());
  EXPECT_TRUE(state->chatsState().history().at(chat).empty());
  ASSERT_EQ(state->chatsState().chats().size(), 1u);
  EXPECT_EQ(state->chatsState().chats()[0].clearedAt, instantFromSeconds(7000));
  // Wiped once, by the clearing itself.
  EXPECT_EQ(storeLog(recorder), "wipe 502");
}

// The keeper's fetch writes the base: a chat edited after the request went out is newer here.
TEST_F(DifferenceTest, TheKeepersFetchRecordsTheChangeClockAsTheBase) {
  state->chatsState()._chatEdited(777);
  const int64_t before = state->chatsState().editedAt(777).value();
  ServerSync& keeper = state->origins().syncFor("");
  keeper.took(SyncMark{"e", 0});
  runStep(keeper.catchUp());
  EXPECT_EQ(state->differences().askedAt(""), before);
}

// ---- A change set with nothing in it ---------------------------------------------------------------

TEST_F(DifferenceTest, OnlyAMarkStillSortsSchedulesAWriteAndNotifies) {
  chats_setup::setRows(*state, {rowOf(601, 10), rowOf(602, 30), rowOf(603, 20)});
  runStep(state->copies().flushChatCache());
  ASSERT_FALSE(state->copies().cacheWritePending());
  int notified = 0;
  sigc::connection listening = state->signalChanged().connect([&notified] { ++notified; });

  Difference difference;
  difference.mark = SyncMark{"e", 9};
  apply("", difference);
  listening.disconnect();

  std::vector<int64_t> order;
  for (const ChatSummary& row : state->chatsState().chats()) order.push_back(row.info.id);
  EXPECT_EQ(order, (std::vector<int64_t>{602, 603, 601}));
  EXPECT_TRUE(state->copies().cacheWritePending());
  EXPECT_EQ(notified, 1);
}

// ---- Messages --------------------------------------------------------------------------------------

// A message older than the loaded window goes to the store only; one inside it joins the window.
TEST_F(DifferenceTest, AMessageOlderThanTheWindowGoesToTheStoreOnly) {
  const int64_t chat = 503;
  LoggingRecorder& recorder = useLoggingStore();
  recorder.held[chat] = "";
  chats_setup::setRows(*state, {rowOf(chat, 21)});
  chats_setup::settle(*state, chat, {messageIn(chat, 20), messageIn(chat, 21)}, false);
  state->historyState().markDeleted(chat, 6);

  Difference difference;
  // 5: older, stored; 6: older but recalled here; 22: newer, shown; 900: a chat nobody knows or stores.
  difference.messages = {messageIn(chat, 5), messageIn(chat, 6), messageIn(chat, 22), messageIn(504, 900)};
  apply("", difference);

  // 22 reaches the store through the window's own write.
  EXPECT_EQ(storeLog(recorder), "put 503 '' 5; put 503 '' 22");
  std::vector<int64_t> shown;
  for (const ChatMessage& m : state->chatsState().history().at(chat)) shown.push_back(m.id);
  EXPECT_EQ(shown, (std::vector<int64_t>{20, 21, 22}));
  EXPECT_FALSE(state->chatsState().history().contains(504));
}

// An own message seen in the change set is read up to itself; the count stays what it was.
TEST_F(DifferenceTest, AnOwnMessageMovesTheReadMark) {
  const int64_t chat = 505;
  chats_setup::setRows(*state, {rowOf(chat, 10)});
  chats_setup::settle(*state, chat, {messageIn(chat, 10)}, false);
  chats_setup::setUnread(*state, chat, 3);

  Difference difference;
  difference.messages = {messageIn(chat, 11, false)};
  apply("", difference);
  EXPECT_EQ(dump(chat), "last 11 read 11 unread 3");
}

// A message of a chat homed elsewhere is not taken from this origin, nor a deletion of it.
TEST_F(DifferenceTest, MessagesAndDeletionsOfAChatHomedElsewhereAreIgnored) {
  const int64_t chat = 506;
  chats_setup::setRows(*state, {rowOf(chat, 10)});
  chats_setup::settle(*state, chat, {messageIn(chat, 9), messageIn(chat, 10)}, false);
  chats_setup::setHome(*state, chat, kNode);

  Difference difference;
  difference.messages = {messageIn(chat, 11)};
  difference.deleted = {MessageKey{chat, 9}};
  apply("", difference);
  EXPECT_EQ(state->chatsState().history().at(chat).size(), 2u);

  apply(kNode, difference);
  std::vector<int64_t> shown;
  for (const ChatMessage& m : state->chatsState().history().at(chat)) shown.push_back(m.id);
  EXPECT_EQ(shown, (std::vector<int64_t>{10, 11}));
}

// ---- Removed groups --------------------------------------------------------------------------------

TEST_F(DifferenceTest, ARemovedGroupIsTakenOnlyFromTheHomeServer) {
  const int64_t group = -kGroupChatBase - 7;
  LoggingRecorder& recorder = useLoggingStore();
  chats_setup::setRows(*state, {rowOf(group, 10)});

  Difference difference;
  difference.removed = {group};
  apply(kNode, difference);
  EXPECT_EQ(dump(group), "last 10 read - unread -");
  EXPECT_EQ(storeLog(recorder), "");

  apply("", difference);
  EXPECT_EQ(dump(group), "no row read - unread -");
  EXPECT_EQ(storeLog(recorder), "drop " + std::to_string(group));
  EXPECT_TRUE(state->groups().isGone(group));
}

// ---- Too-long chats --------------------------------------------------------------------------------

// The open chat is loaded again from the server; a closed one forgets its window; both are told to the
// store with what it may keep.
TEST_F(DifferenceTest, ATooLongOpenChatIsReloadedAndAClosedOneLosesItsWindow) {
  post(3);
  open();
  const size_t asked = historyRequests();
  const int64_t closed = 507;
  chats_setup::settle(*state, closed, {messageIn(closed, 1)}, false);
  chats_setup::setRows(*state, {rowOf(closed, 1)});
  LoggingRecorder& recorder = useLoggingStore();
  state->historyState().markDeleted(bot, 1);

  Difference difference;
  difference.tooLong = {bot, closed};
  difference.tooLongKnown = {closed};
  difference.stale = {MessageKey{closed, 1}, MessageKey{bot, 99}, MessageKey{closed, 2}};
  apply("", difference);

  EXPECT_EQ(historyRequests(), asked + 1);
  EXPECT_EQ(windowIds().size(), 3u);
  EXPECT_FALSE(state->historyState().isDeleted(bot, 1)) << "the server's history holds again";
  EXPECT_FALSE(state->chatsState().history().contains(closed));
  EXPECT_EQ(storeLog(recorder),
            "tooLong " + std::to_string(bot) + " '' unknown -99; tooLong 507 '' known -1 -2");
}

// ---- Pins and plans --------------------------------------------------------------------------------

TEST_F(DifferenceTest, PinBarsShownAndPlansOfLoadedChatsAreReloadedOnce) {
  post(1);
  open();
  // The opening loads the pin bar beside the history.
  ASSERT_TRUE(clock.runUntil([&] { return state->pins().pinBars().contains(bot); }));
  const std::string pinPath = "/api/v1/chats/" + std::to_string(bot) + "/pinbar";
  const size_t asked = service.requestsTo("GET", pinPath).size();

  Difference difference;
  difference.pins = {bot, 508};  // 508: no pin bar here, nothing to reload
  difference.plans = {bot, 509};
  apply("", difference);
  EXPECT_EQ(service.requestsTo("GET", pinPath).size(), asked + 1);
  EXPECT_TRUE(service.requestsTo("GET", "/api/v1/chats/508/pinbar").empty());
  EXPECT_TRUE(service.requestsTo("GET", "/api/v1/chats/509/pinbar").empty());
}

// A numbered "pins" event the socket never delivered reaches the state through the difference.
TEST_F(DifferenceTest, APinChangeMissedByTheSocketReloadsThePinBarThroughTheDifference) {
  post(1);
  open();
  ASSERT_TRUE(clock.runUntil([&] { return state->pins().pinBars().contains(bot); }));
  service.addRule(Rule{.path = "/api/v1/ws", .times = 0, .status = 503});
  service.dropSockets(anna.id);
  nlohmann::json mark = service.control("POST", "/_control/sync", {{"account", anna.id}});
  ServerSync& keeper = state->origins().syncFor("");
  keeper.took(SyncMark{mark["epoch"].get<std::string>(), mark["pts"].get<int64_t>()});
  const std::string pinPath = "/api/v1/chats/" + std::to_string(bot) + "/pinbar";
  const size_t asked = service.requestsTo("GET", pinPath).size();

  service.pushEvent({{"type", "pins"}, {"bot_id", bot}, {"total", 0}}, anna.id);
  runStep(keeper.catchUp());
  EXPECT_EQ(service.requestsTo("GET", pinPath).size(), asked + 1);
  EXPECT_EQ(keeper.mark()->pts, mark["pts"].get<int64_t>() + 1);
}

// A too-long open chat whose reload fails fails the apply (its keeper then keeps its mark and retries);
// what was applied before stays.
TEST_F(DifferenceTest, AFailedReloadOfATooLongOpenChatFailsTheApplyAndKeepsWhatCameBefore) {
  post(1);
  open();
  service.addRule(Rule{.path = "/api/v1/ws", .times = 0, .status = 503});
  service.dropSockets(anna.id);
  service.addRule(Rule{.method = "GET", .path = "/api/v1/chats/*/messages", .times = 0, .status = 500});
  const int64_t other = 510;
  chats_setup::setRows(*state, {rowOf(other, 1)});

  Difference difference;
  difference.mark = SyncMark{"e", 5};
  difference.chats = {rowOf(other, 2)};
  difference.tooLong = {bot};
  auto out = runStep(state->differences().applyDifference("", difference));
  EXPECT_THROW(out->get(), ApiException);
  EXPECT_EQ(dump(other), "last 2 read 0 unread 0");
}

// ---- Saved messages --------------------------------------------------------------------------------

TEST_F(DifferenceTest, SavedMessagesAreStoredOnlyFromTheHomeServer) {
  LoggingRecorder& recorder = useLoggingStore();
  const int64_t own = anna.id;
  state->historyState().markDeleted(own, 3);
  SavedDiff saved;
  ChatMessage staged = messageIn(own, 4, false);
  staged.pending = true;
  saved.messages = {messageIn(own, 2, false), messageIn(own, 3, false), staged};
  saved.deleted = {1};
  saved.tooLong = true;
  saved.known = true;
  saved.stale = {7};
  saved.lastMessage = messageIn(own, 2, false);
  Difference difference;
  difference.saved = saved;

  apply(kNode, difference);
  EXPECT_EQ(storeLog(recorder), "");

  apply("", difference);
  const std::string a = std::to_string(own);
  EXPECT_EQ(storeLog(recorder), "put " + a + " '' 2; delete " + a + " '' 1; tooLong " + a + " '' known -7; row " + a +
                                    " last 2 at " + std::to_string((1000 + 2) * 1000));
}

// Without a real store nothing of the saved messages is recorded.
TEST_F(DifferenceTest, SavedMessagesNeedARealStore) {
  auto recorder = std::make_unique<LoggingRecorder>();
  LoggingRecorder& logged = *recorder;
  chats_setup::bindStore(*state, std::make_unique<NoDeviceStore>(), std::move(recorder));
  SavedDiff saved;
  saved.messages = {messageIn(anna.id, 2, false)};
  state->differences().storeSaved("", saved);
  EXPECT_TRUE(logged.log.empty());
}

// ---- End to end ------------------------------------------------------------------------------------

// A frame that skips a position makes the home keeper wait, then fetch the difference; the message
// that never came as a frame shows in the open chat's window.
TEST_F(DifferenceTest, AGapMakesTheKeeperFetchAMessageIntoTheOpenWindow) {
  post(2);
  open();
  // No live frames: what reaches the window comes through the difference.
  service.addRule(Rule{.path = "/api/v1/ws", .times = 0, .status = 503});
  service.dropSockets(anna.id);
  nlohmann::json mark = service.control("POST", "/_control/sync", {{"account", anna.id}});
  ServerSync& keeper = state->origins().syncFor("");
  keeper.took(SyncMark{mark["epoch"].get<std::string>(), mark["pts"].get<int64_t>()});
  const std::vector<int64_t> missed = post(1);
  const std::vector<int64_t> seen = post(1);
  const int64_t pts = mark["pts"].get<int64_t>();
  ASSERT_EQ(service.control("POST", "/_control/sync", {{"account", anna.id}})["pts"].get<int64_t>(), pts + 2)
      << "each posted message is one numbered event";

  // Only the second frame arrives: a hole at pts + 1.
  EXPECT_EQ(keeper.event(Json{{"type", "message"}, {"pts", pts + 2}, {"pts_count", 1}}), SyncVerdict::fresh);
  clock.advance(ServerSync::kGapWait);
  ASSERT_TRUE(clock.runUntil([&] {
    const std::vector<int64_t> ids = windowIds();
    return std::find(ids.begin(), ids.end(), missed[0]) != ids.end();
  })) << "the missed message never reached the window";
  const std::vector<int64_t> ids = windowIds();
  EXPECT_NE(std::find(ids.begin(), ids.end(), seen[0]), ids.end());
  ASSERT_TRUE(clock.runUntil([&] { return keeper.mark() && keeper.mark()->pts == pts + 2; }));
  EXPECT_FALSE(keeper.owes(ServerSync::kDifferenceJob));
}

}  // namespace
}  // namespace testing
}  // namespace plimo
