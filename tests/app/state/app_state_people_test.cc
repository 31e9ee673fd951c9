// Profiles, blocks, contacts and people, against the service double: a blocked bot's chat goes from
// the rows, the unread counts and the device store while a blocked person's chat stays; contacts and
// answers rewrite the person profile in the map and in its row; a person is fetched again at most once
// a minute (virtual clock); a person link opens the chat, the own name the saved chat.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <optional>
#include <string>
#include <vector>

#include "app/api/api_exception.h"
#include "app/records/chat_id.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/events/live_events.h"
#include "app/state/history/history_state.h"
#include "app/state/people/people_state.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "tests/app/state/app_state_fixture.h"
#include "tests/app/state/recording_store_recorder.h"

namespace plimo::testing {
namespace {

constexpr int64_t kGroup = -kGroupChatBase - 3;

// The marks are applied after the three base keys, so a mark can also overwrite one of them. The
// display name equals the user name, which lets a test spot a changed name: the fresh load below
// turns "bob" into "Robert".
BotInfo personProfile(int64_t id, const std::string& username, const Json& marks = Json::object()) {
  Json value{{"id", id}, {"username", username}, {"name", username}};
  for (const auto& [key, mark] : marks.items()) value[key] = mark;
  return BotInfo::fromPerson(value);
}

// Everything but the chat follows from the id, the date included (id 3 is three seconds after the
// clock's epoch). Two calls with the same arguments therefore give equal messages, and the
// contacts test relies on that to check that a row kept its last message.
ChatMessage messageIn(int64_t chat, int64_t id) {
  return ChatMessage{.id = id, .botId = chat, .fromBot = true, .text = "m", .date = Instant(std::chrono::seconds(id))};
}

class AppStatePeopleTest : public StateTest {
 protected:
  AppStatePeopleTest() {
    bob = service.createAccount("bob", "Bob");
    helper = service.createBot("helperbot");
  }
  // Rows of the helper bot, Bob and a group, each with unread messages; Bob is known as a person.
  void showRows() {
    BotInfo bot;
    bot.id = helper.id;
    bot.username = helper.username;
    BotInfo group;
    group.id = kGroup;
    group.isGroup = true;
    // Bob's profile goes into the map as well as into his row, because personIn() reads the map
    // and the contact tests check both places.
    state->chatsState().bots().set(personProfile(bob.id, "bob"));
    state->chatsState().setChats({ChatSummary{.info = bot, .lastMessage = messageIn(helper.id, 3)},
                     ChatSummary{.info = personProfile(bob.id, "bob"), .lastMessage = messageIn(bob.id, 2)},
                     ChatSummary{.info = group, .lastMessage = messageIn(kGroup, 1)}});
    // The triple is the own read id, the other side's read id and the unread count. Here 4 + 2 = 6
    // messages are unread in all, so 2 are left once the helper bot's chat goes.
    state->chatsState()._sawReads(helper.id, {0, 0, 4});
    state->chatsState()._sawReads(bob.id, {0, 0, 2});
  }
  std::vector<int64_t> rowIds() const {
    std::vector<int64_t> ids;
    for (const ChatSummary& row : state->chatsState().chats()) ids.push_back(row.info.id);
    return ids;
  }
  // The chat must already hold a person profile. The reference points into the profile that find()
  // returned, so fetch it anew after any step that may rewrite the profile, as the contacts test
  // does after removeContact().
  const PersonInfo& personIn(int64_t id) {
    const BotInfo* profile = state->chatsState().bots().find(id);
    EXPECT_NE(profile, nullptr);
    return *profile->person;
  }
  // get() rethrows what the task threw, so this is only for steps expected to succeed. A test that
  // expects a refusal calls runStep() itself and reads the error from the outcome.
  void step(async::Task<void> task) { runStep(std::move(task))->get(); }
  // The next start finds `snapshot` in Anna's JSON chat cache, bound to her session, and boots from it.
  void bootFrom(ChatCacheData snapshot) {
    FileChatCache& cache = leaveAnEarlierRun(anna.token, anna.token);
    // The snapshot is a copy, so callers leave user and origin empty and they are filled in here.
    // Both must be set before the write, since they tie the cache to Anna's account and server.
    snapshot.user = anna.id;
    snapshot.origin = state->api().origin.toString();
    finish(completed(cache.write(snapshot)));
    // The server's list would replace the restored rows at entry: it stays unanswered here.
    service.addRule(Rule{.method = "GET", .path = "/api/v1/chats", .times = 0, .status = 503});
    restart();
    runStep(state->boot())->get();
    // A fatal failure ends only this helper and not the calling test, and ASSERT_EQ needs a
    // function that returns void. Checking the row count here shows at once that the cache was
    // accepted, before a test looks at the details.
    ASSERT_EQ(state->chatsState().chats().size(), snapshot.chats.size());
  }

  DevService::Account bob;
  DevService::Account helper;
};

TEST_F(AppStatePeopleTest, BlockingABotTakesItsRowUnreadCountAndStoredChatWhileABlockedPersonKeepsTheirs) {
  RecordingStoreRecorder& store = watchStore(*state);
  signIn();
  showRows();
  std::vector<int64_t> shown;
  // Connected after showRows(), so the totals set up there are not recorded and the list holds
  // only what the block itself announces.
  sigc::connection listening = state->chatsState().unreadShown().connect([&](int64_t total) { shown.push_back(total); });

  step(state->people().block(helper.id));
  EXPECT_TRUE(state->people().isBlocked(helper.id));
  EXPECT_EQ(rowIds(), (std::vector<int64_t>{bob.id, kGroup}));
  EXPECT_FALSE(state->chatsState().unreadCounts().contains(helper.id));
  // One announcement, with the new total: 6 unread before, less the bot's 4. A second entry would
  // mean that the row and its count were taken away in separate, visible steps.
  EXPECT_EQ(shown, (std::vector<int64_t>{2}));
  EXPECT_EQ(store.blocked, (std::vector<std::vector<int64_t>>{{helper.id}}));
  EXPECT_EQ(store.dropped, (std::vector<int64_t>{helper.id}));
  // A later chat-list refresh that started before the block must not bring the chat back.
  EXPECT_TRUE(state->chatsState().removedAt(helper.id).has_value());

  // The same call for a person: the store hears of the block, but the row, the 2 unread messages
  // and the stored chat stay.
  step(state->people().block(bob.id));
  EXPECT_EQ(rowIds(), (std::vector<int64_t>{bob.id, kGroup}));
  EXPECT_EQ(state->chatsState().unreadCounts().at(bob.id), 2);
  // Each entry holds the ids of one call, not the whole list so far: the helper bot first, then
  // Bob alone.
  EXPECT_EQ(store.blocked, (std::vector<std::vector<int64_t>>{{helper.id}, {bob.id}}));
  EXPECT_EQ(store.dropped, (std::vector<int64_t>{helper.id}));
  EXPECT_EQ(store.unblockedAll, 0);

  // Unblocking anyone lets the store take group messages of every sender again.
  step(state->people().unblock(bob.id));
  EXPECT_FALSE(state->people().isBlocked(bob.id));
  EXPECT_TRUE(state->people().isBlocked(helper.id));
  EXPECT_EQ(store.unblockedAll, 1);
  listening.disconnect();
}

// Nothing orders a "blocks" frame against the answer of a block or unblock, but frames keep the
// server's order: a frame before the echo of the last answer taken is older than that answer.
TEST_F(AppStatePeopleTest, AnOlderBlocksFrameNeverTurnsTheListBackPastTheLastAnswer) {
  signIn();
  // Builds a "blocks" frame, which carries the whole list and not a change to it. An empty list
  // therefore means that nobody is blocked.
  const auto frame = [](const std::vector<int64_t>& ids) {
    Json list = Json::array();
    for (int64_t id : ids) list.push_back(Json{{"id", id}, {"username", "u" + std::to_string(id)}});
    return Json{{"type", "blocks"}, {"blocks", list}};
  };
  const auto members = [](const std::vector<int64_t>& ids) {
    std::vector<Member> list;
    for (int64_t id : ids) list.push_back(Member{.id = id});
    return list;
  };
  // Two answers are taken before any frame has come, so two echoes are outstanding: {helper}, then
  // {helper, bob}. Until the second arrives, a frame may describe a state older than the list
  // held.
  state->people().tookBlocksAnswer(members({helper.id}), 0);
  state->people().tookBlocksAnswer(members({helper.id, bob.id}), 0);
  // This matches the first answer only. Taking it as news would unblock Bob, although the second
  // answer already lists him.
  state->events().onEvent(frame({helper.id}), "");
  EXPECT_TRUE(state->people().isBlocked(bob.id)) << "the first answer's echo came after the second answer";
  state->events().onEvent(frame({}), "");
  EXPECT_TRUE(state->people().isBlocked(bob.id)) << "pushed before the second answer's echo";
  // This is the echo of the last answer. From here on the frames are newer than anything the
  // answers said, and the next one is taken as it stands.
  state->events().onEvent(frame({helper.id, bob.id}), "");
  EXPECT_TRUE(state->people().isBlocked(helper.id));
  EXPECT_TRUE(state->people().isBlocked(bob.id));

  // Every echo came: another device's unblock is taken.
  state->events().onEvent(frame({bob.id}), "");
  EXPECT_FALSE(state->people().isBlocked(helper.id));

  // An echo ahead of its answer is taken, and the answer then waits for no echo.
  state->events().onEvent(frame({bob.id, helper.id}), "");
  // The 4 matches the four "blocks" frames that came before the echo just above, as the 0 earlier
  // matched none. The echo names the same two ids in the other order, so the comparison must not
  // depend on order; otherwise the answer would go on waiting and the empty frame below would be
  // ignored.
  state->people().tookBlocksAnswer(members({helper.id, bob.id}), 4);
  EXPECT_TRUE(state->people().isBlocked(helper.id));
  state->events().onEvent(frame({}), "");
  EXPECT_TRUE(state->people().blocked().empty());
}

TEST_F(AppStatePeopleTest, BlocksAreLoadedSilentlyAndARefusedBlockChangesNothing) {
  signIn();
  // The block is made on the service with Anna's own token, past PeopleState::block(), so that the
  // load has something to find that the app did not do itself.
  service.call("PUT", "/api/v1/blocks/" + std::to_string(bob.id), nullptr,
               {{"Authorization", "Bearer " + state->api().session().token}});
  step(state->people().loadBlocks());
  EXPECT_TRUE(state->people().isBlocked(bob.id));
  // step() would rethrow a failure, so getting past it shows that loadBlocks() keeps the 500 to
  // itself. The list from the load before stays in place.
  service.failNext("GET", "/api/v1/blocks", 500, {}, Json{{"error", "Lỗi máy chủ."}});
  step(state->people().loadBlocks());
  EXPECT_TRUE(state->people().isBlocked(bob.id));

  showRows();
  // Blocking the own account is refused by the server. The outcome is kept instead of calling
  // get(), so the error text can be compared; errorAs() is asserted first because its result is
  // dereferenced next.
  auto refused = runStep(state->people().block(anna.id));
  ASSERT_TRUE(refused->errorAs<ApiException>());
  EXPECT_EQ(refused->errorAs<ApiException>()->error, "Không thể chặn chính mình.");
  // The one entry is Bob from the first load: the refused id was not added, and the helper bot's
  // row is still there.
  EXPECT_EQ(state->people().blocked().size(), 1u);
  EXPECT_EQ(rowIds(), (std::vector<int64_t>{helper.id, bob.id, kGroup}));
}

TEST_F(AppStatePeopleTest, ContactsRewriteTheKnownProfileInTheMapAndItsRow) {
  signIn();
  showRows();
  // Sets both marks, so that the rename has something to clear: a person who becomes a contact is
  // neither a stranger nor partial any more.
  state->chatsState().bots().set(personProfile(bob.id, "bob", {{"stranger", true}, {"partial", true}}));
  state->chatsState()._sawReads(bob.id, {2, 1, 2});
  // Later checks are relative to this value, as signing in may already have moved the revision.
  const int64_t revision = state->people().contactsRevision();

  step(state->people().renameContact(bob.id, "  Bobby  "));
  // The alias is trimmed before it is sent, "  Bobby  " becoming "Bobby", and the profile gets the
  // same trimmed text as the server.
  EXPECT_EQ(service.requestsTo("PUT", "/api/v1/contacts/" + std::to_string(bob.id)).back().json(),
            (nlohmann::json{{"alias", "Bobby"}}));
  const PersonInfo& named = personIn(bob.id);
  EXPECT_TRUE(named.contact);
  EXPECT_FALSE(named.stranger);
  EXPECT_FALSE(named.partial);
  EXPECT_EQ(named.alias, "Bobby");
  // Bob is the second row of showRows(). Only the profile in the row is rewritten; the last
  // message has to survive, since the contact's answer knows nothing of it.
  const ChatSummary& row = state->chatsState().chats()[1];
  EXPECT_EQ(row.info.person->alias, "Bobby");
  EXPECT_EQ(row.lastMessage, messageIn(bob.id, 2));
  EXPECT_EQ(state->people().contactsRevision(), revision + 1);

  step(state->people().removeContact(bob.id));
  EXPECT_FALSE(personIn(bob.id).contact);
  EXPECT_EQ(personIn(bob.id).alias, "");
  EXPECT_EQ(state->people().contactsRevision(), revision + 2);

  // Without a profile only the revision moves.
  DevService::Account carol = service.createAccount("carol", "Carol");
  // Carol was never a contact, yet the removal succeeds and counts as a change. It must not create
  // a profile for her in the map.
  step(state->people().removeContact(carol.id));
  EXPECT_FALSE(state->chatsState().bots().containsKey(carol.id));
  EXPECT_EQ(state->people().contactsRevision(), revision + 3);

  // An unknown person: the server's text reaches the caller, nothing changes.
  auto refused = runStep(state->people().addContact(helper.id));
  ASSERT_TRUE(refused->errorAs<ApiException>());
  EXPECT_EQ(refused->errorAs<ApiException>()->status, 404);
  EXPECT_EQ(state->people().contactsRevision(), revision + 3);
}

TEST_F(AppStatePeopleTest, APersonIsFetchedAgainAtMostOnceAMinute) {
  signIn();
  const std::string path = "/api/v1/people/by-name/bob";
  // Counts the requests logged so far. The path goes by user name, which is why a person without
  // one cannot be fetched this way.
  auto fetched = [&] { return service.requestsTo("GET", path).size(); };
  // Refreshes with the profile marked partial; a fetched answer clears the mark.
  auto refresh = [&] {
    state->chatsState().bots().set(personProfile(bob.id, "bob", {{"partial", true}}));
    state->people().refreshPerson(bob.id);
  };
  // Waits for the request and also for the cleared mark. The request is logged before its answer
  // is applied, so the count alone could let the test go on while an answer is still on its way.
  auto answered = [&](size_t count) {
    EXPECT_TRUE(clock.runUntil([&] { return fetched() == count && !personIn(bob.id).partial; }));
  };
  refresh();
  answered(1);
  // 59 seconds after the first fetch is still too early; the 1000 ms added further down make it a
  // full minute, and then the fetch goes out.
  clock.advance(Millis(59000));
  refresh();
  // Lets started work run first, so a request sent by mistake would be in the log before the count
  // is checked.
  scope.settle(5);
  EXPECT_EQ(fetched(), 1u);
  clock.advance(Millis(1000));
  refresh();
  answered(2);
  // Deleted persons, persons without a user name and chats of other kinds are never fetched.
  state->chatsState().bots().set(personProfile(bob.id, "bob", {{"deleted", true}}));
  // A full minute passes, so the time limit cannot be what holds these fetches back: Bob is
  // skipped for his deleted mark and the helper because it has no person profile.
  clock.advance(Millis(60000));
  state->people().refreshPerson(bob.id);
  state->people().refreshPerson(helper.id);
  scope.settle(5);
  EXPECT_EQ(fetched(), 2u);
}

// Opening a person chat fetches the person again, so a profile the chat list or the page left partial
// is completed (the chat stops being "stranger or unknown"); a partial page never replaces a complete
// profile; a partial page without a name reloads the chat list instead.
TEST_F(AppStatePeopleTest, OpeningAPersonChatCompletesAPartialProfile) {
  struct Case {
    const char* what;
    bool heldPartial;
    bool heldNamed;
    bool pageNamed;  // the page's person carries the user name (else the page has no person at all)
    // The number of requests by user name expected after the chat is opened. A complete profile is
    // fetched once too, since opening a chat always refreshes a person who has a name.
    size_t fetches;
    bool listReloaded;
  };
  signIn();
  int n = 0;
  for (const Case& c : {Case{"a partial profile and a partial page", true, true, true, 1, false},
                        Case{"a complete profile and a partial page", false, true, true, 1, false},
                        Case{"a nameless partial profile and page", true, false, false, 0, true}}) {
    SCOPED_TRACE(c.what);
    // Each case gets its own person (lan1, lan2, lan3), so neither the once-a-minute limit nor the
    // requests counted by path carry over from one case to the next.
    const std::string name = "lan" + std::to_string(++n);
    const int64_t id = service.createAccount(name, "Lan").id;
    Json held{{"partial", c.heldPartial}};
    state->chatsState().bots().set(personProfile(id, c.heldNamed ? name : "", held));
    const std::string path = "/api/v1/people/" + std::to_string(id) + "/messages";
    Json page{{"messages", Json::array()}};
    if (c.pageNamed) page["person"] = {{"id", id}, {"username", name}, {"name", "Lan"}, {"partial", true}};
    // Used with status 200, failNext() simply serves a prepared answer once, here a page with no
    // messages and, if the case asks for it, a partial person.
    service.failNext("GET", path, 200, {}, page);
    auto lists = [&] { return service.requestsTo("GET", "/api/v1/chats").size(); };
    // Sign-in and earlier cases may have asked for the list already, so only the difference is
    // checked.
    const size_t listsBefore = lists();

    step(state->historyState().openChat(id));
    const std::string byName = "/api/v1/people/by-name/" + name;
    // The fetch and the list reload go on after openChat() has returned, so the test waits for
    // their effects. For the nameless person it also waits until the refresher is idle, so that no
    // reload runs on into the checks.
    ASSERT_TRUE(clock.runUntil([&] {
      const BotInfo* profile = state->chatsState().bots().find(id);
      const bool listed = !c.listReloaded || (lists() == listsBefore + 1 && !state->refresher().refreshing());
      return service.requestsTo("GET", byName).size() == c.fetches && profile != nullptr && profile->person &&
             profile->person->partial == c.listReloaded && listed;
    }));
    // The wait above ends as soon as the counts fit. Settling gives a surplus fetch or reload time
    // to show up before the exact counts are compared.
    scope.settle(5);
    EXPECT_EQ(service.requestsTo("GET", byName).size(), c.fetches);
    EXPECT_EQ(lists(), listsBefore + (c.listReloaded ? 1 : 0));
    EXPECT_EQ(personIn(id).partial, c.listReloaded) << "only a person without a name stays partial";
    EXPECT_EQ(state->people().strangerOrUnknown(id), c.listReloaded);
  }
}

TEST_F(AppStatePeopleTest, AnAnswerClearsTheStrangerMarksAndKeepsTheUpdateMarkUnlessGiven) {
  struct Case {
    const char* name;
    Json marks;
    // Empty means that the answer says nothing about the update mark, which then stays as it was;
    // a value replaces it. With needs_update set and no value given, the mark is still true
    // afterwards.
    std::optional<bool> needsUpdate;
    bool notifies;
    bool stranger, partial, needsUpdateAfter;
  };
  const std::vector<Case> cases = {
      {"stranger cleared", {{"stranger", true}}, std::nullopt, true, false, false, false},
      {"partial cleared, update mark kept", {{"partial", true}, {"needs_update", true}}, std::nullopt, true, false, false, true},
      {"update mark given", Json::object(), true, true, false, false, true},
      {"nothing to change", {{"needs_update", true}}, true, false, false, false, true},
      {"deleted person untouched", {{"stranger", true}, {"deleted", true}}, false, false, true, false, false},
  };
  int heard = 0;
  sigc::connection listening = state->signalChanged().connect([&] { ++heard; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state->chatsState().bots().set(personProfile(bob.id, "bob", c.marks));
    // Reset after the profile is stored, because storing it may signal a change of its own. Only
    // signals from peerAnswered() should count.
    heard = 0;
    state->people().peerAnswered(bob.id, c.needsUpdate);
    EXPECT_EQ(heard > 0, c.notifies);
    EXPECT_EQ(personIn(bob.id).stranger, c.stranger);
    EXPECT_EQ(personIn(bob.id).partial, c.partial);
    EXPECT_EQ(personIn(bob.id).needsUpdate, c.needsUpdateAfter);
  }
  // No person profile: nothing happens.
  heard = 0;
  // The helper has no entry in the map, and an answer must not make one for it, even with an
  // update mark given.
  state->people().peerAnswered(helper.id, true);
  EXPECT_EQ(heard, 0);
  EXPECT_FALSE(state->chatsState().bots().containsKey(helper.id));
  listening.disconnect();
}

TEST_F(AppStatePeopleTest, StrangerOrUnknownHoldsForPersonChatsOnly) {
  signIn();
  const int64_t unknownPerson = 9001;
  // The request from the people tab is what makes 9001 a person chat, although no profile for it
  // is ever stored.
  state->sections().requestOpen(unknownPerson, std::nullopt, HomeTab::people);
  struct Case {
    const char* name;
    std::optional<BotInfo> profile;
    int64_t chat;
    // The two answers are not opposites: for a bot both are false, because each of them speaks
    // about person chats only. Code that needs a known person must not simply negate the first.
    bool strangerOrUnknown;
    bool knownNotStranger;
  };
  BotInfo bot;
  bot.id = helper.id;
  const std::vector<Case> cases = {
      {"person chat without a profile", std::nullopt, unknownPerson, true, false},
      {"bot", bot, helper.id, false, false},
      {"stranger", personProfile(bob.id, "bob", {{"stranger", true}}), bob.id, true, false},
      {"partial", personProfile(bob.id, "bob", {{"partial", true}}), bob.id, true, false},
      {"known person", personProfile(bob.id, "bob"), bob.id, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case without a profile leaves the map alone. The three Bob cases replace each other's
    // profile, so their marks do not add up.
    if (c.profile) state->chatsState().bots().set(*c.profile);
    EXPECT_EQ(state->people().strangerOrUnknown(c.chat), c.strangerOrUnknown);
    EXPECT_EQ(state->people().knownNotStranger(c.chat), c.knownNotStranger);
  }
}

TEST_F(AppStatePeopleTest, APersonLinkOpensThePersonsChatAndTheOwnNameTheSavedChat) {
  signIn();
  std::vector<int64_t> opened;
  sigc::connection listening = state->sections().openRequests().connect([&](int64_t chat) { opened.push_back(chat); });
  // Spaces and the @ are stripped before the lookup. The person has to be stored and known as a
  // person by the time the chat opens, because the request paths depend on it.
  step(state->people().openPersonLink(" @bob "));
  ASSERT_TRUE(state->chatsState().bots().containsKey(bob.id));
  EXPECT_TRUE(state->api().isPerson(bob.id));
  // The saved chat has the own account's id, so the request carries anna.id, and no person profile
  // may be stored under that id.
  step(state->people().openPersonLink("@anna"));
  EXPECT_FALSE(state->chatsState().bots().containsKey(anna.id));
  EXPECT_EQ(opened, (std::vector<int64_t>{bob.id, anna.id}));

  // The lookup fails before anything is opened: the server's text reaches the caller and the two
  // requests recorded above remain the only ones.
  auto missing = runStep(state->people().openPersonLink("@nobody"));
  ASSERT_TRUE(missing->errorAs<ApiException>());
  EXPECT_EQ(missing->errorAs<ApiException>()->error, "Không tìm thấy người này.");
  EXPECT_EQ(opened.size(), 2u);
  listening.disconnect();
}

TEST_F(AppStatePeopleTest, TheProfileScreensFreshLoadReplacesOnlyAKnownPersonAndAReportReachesTheServer) {
  signIn();
  PersonInfo fresh = PersonInfo::fromJson(Json{{"id", bob.id}, {"username", "bob"}, {"name", "Robert"}});
  // Without a profile in the map the fresh one is dropped, so looking at someone's profile screen
  // does not add that person to the known chats.
  state->people().rememberPerson(fresh);
  EXPECT_FALSE(state->chatsState().bots().containsKey(bob.id));
  state->chatsState().bots().set(personProfile(bob.id, "bob"));
  state->people().rememberPerson(fresh);
  EXPECT_EQ(state->chatsState().bots().find(bob.id)->name(), "Robert");

  // In the call the note comes before the reason, while the server gets them under their own keys.
  step(state->people().report(bob.id, bob.id, 12, "spam links", "spam"));
  EXPECT_EQ(service.requestsTo("POST", "/api/v1/reports").back().json(),
            (nlohmann::json{{"reason", "spam"}, {"chat_id", bob.id}, {"message_id", 12}, {"account_id", bob.id},
                            {"note", "spam links"}}));
}

TEST_F(AppStatePeopleTest, RestoredRowsFillTheChatMapThePersonSetAndTheReadMarks) {
  ChatCacheData snapshot;
  // Restored in the same order as a live read: 6 becomes the own read id, 5 the other side's, 2
  // the unread count. With the helper's 1 the total is 3.
  snapshot.chats = {ChatSummary{.info = personProfile(bob.id, "bob"), .read = {6, 5, 2}},
                    ChatSummary{.info = BotInfo::fromJson(Json{{"id", helper.id}, {"username", "helperbot"}}),
                                .read = {3, 3, 1}}};
  bootFrom(snapshot);
  // Being in the person set decides the path: Bob's requests must go to /people/ right after a
  // restore, before any list has come from the server.
  EXPECT_TRUE(state->api().isPerson(bob.id));
  EXPECT_EQ(state->api().chatPath(bob.id), "/api/v1/people/" + std::to_string(bob.id));
  EXPECT_TRUE(state->chatsState().bots().containsKey(helper.id));
  EXPECT_EQ(state->chatsState().readIds().at(bob.id), 6);
  EXPECT_EQ(state->chatsState().botReadIds().at(bob.id), 5);
  EXPECT_EQ(state->chatsState().totalUnread(), 3);
}

TEST_F(AppStatePeopleTest, ABlockedMembersMessagesLeaveGroupAndSavedWindowsButNotPersonChats) {
  DevService::Account carol = service.createAccount("carol", "Carol");
  auto from = [](const DevService::Account& sender, int64_t chat, int64_t id) {
    ChatMessage message = messageIn(chat, id);
    message.from = MessageSender{.id = sender.id, .username = sender.username, .name = sender.username};
    return message;
  };
  BotInfo group;
  group.id = kGroup;
  group.isGroup = true;
  ChatCacheData snapshot;
  snapshot.chats = {ChatSummary{.info = group}, ChatSummary{.info = personProfile(bob.id, "bob")},
                    ChatSummary{.info = BotInfo::saved(anna.id)}};
  // Bob wrote 1 and 3 and Carol wrote 2, so only 2 is left once Bob is blocked. In the saved chat,
  // his message 1 goes and message 2, which names no sender, stays.
  snapshot.messages[kGroup] = {from(bob, kGroup, 1), from(carol, kGroup, 2), from(bob, kGroup, 3)};
  snapshot.messages[bob.id] = {from(bob, bob.id, 1), messageIn(bob.id, 2)};
  snapshot.messages[anna.id] = {from(bob, anna.id, 1), messageIn(anna.id, 2)};
  bootFrom(snapshot);

  // Hands over a list as the server would give it, with no block request. The windows in memory
  // must be filtered on this way in as well.
  state->people().sawBlocks({Member{.id = bob.id, .username = "bob"}});
  auto ids = [&](int64_t chat) {
    std::vector<int64_t> out;
    for (const ChatMessage& message : state->chatsState().history().at(chat)) out.push_back(message.id);
    return out;
  };
  EXPECT_EQ(ids(kGroup), (std::vector<int64_t>{2}));
  EXPECT_EQ(ids(anna.id), (std::vector<int64_t>{2}));
  EXPECT_EQ(ids(bob.id), (std::vector<int64_t>{1, 2}));
  // Blocking a person filters messages but removes no row, neither the group's nor Bob's own.
  EXPECT_EQ(state->chatsState().chats().size(), 3u);
}

class AppStateReloadTest : public HistoryTest {};

TEST_F(AppStateReloadTest, AChatRebuiltOnTheServerIsWipedInTheStoreAndOpenedAgainOrForgotten) {
  RecordingStoreRecorder& store = watchStore(*state);
  open();
  const size_t opens = historyRequests();
  // Message 5 is marked as going away. The reload has to forget that mark, because in a rebuilt
  // chat the same id may belong to another message.
  state->historyState().startVanishing(bot, 5);
  int heard = 0;
  sigc::connection listening = state->signalChanged().connect([&] { ++heard; });
  runStep(state->refresher().reloadPersonChat(bot, ""))->get();
  EXPECT_EQ(historyRequests(), opens + 1);
  EXPECT_FALSE(state->historyState().isDeleted(bot, 5));
  EXPECT_GT(heard, 0);
  EXPECT_EQ(store.wiped, (std::vector<RecordingStoreRecorder::Wipe>{{bot, "", false}}));

  // A chat not opened in this session only loses its window.
  constexpr int64_t kUnopened = 777;
  // Puts a window in memory without openChat(), so the chat has history to lose but does not count
  // as opened. Its reload therefore sends no request, and the count stays at opens + 1.
  chats_setup::settle(*state, kUnopened, {ChatMessage{.id = 1, .botId = kUnopened, .fromBot = true, .text = "m"}}, true);
  runStep(state->refresher().reloadPersonChat(kUnopened, ""))->get();
  EXPECT_FALSE(state->chatsState().history().contains(kUnopened));
  EXPECT_EQ(historyRequests(), opens + 1);
  listening.disconnect();

  // A failing reload of an opened chat is swallowed.
  service.failNext("GET", "/api/v1/chats/" + std::to_string(bot) + "/messages", 500, {}, Json{{"error", "Lỗi."}});
  // The request does go out, as the next count shows, but the task ends without an error: nobody
  // who triggers such a reload is waiting to handle one.
  EXPECT_FALSE(runStep(state->refresher().reloadPersonChat(bot, ""))->error);
  EXPECT_EQ(historyRequests(), opens + 2);
}

}  // namespace
}  // namespace plimo::testing
