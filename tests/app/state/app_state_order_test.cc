// Chat order, home sections and badges: pinned chats lead (the latest pinned first), each chat sits in
// the section its profile says, the people section leads with the saved chat, a badge is muted only
// when every unread chat is muted ("night" only inside the night window, on the virtual clock), and
// open requests wait for the home screen.

#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/records/chat_id.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/folders/folders_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/history/history_state.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

// Fills the state with five fixed chat rows, acts on its sections and compares the chat ids,
// badges and signals that come out. The small builders make profiles and rows, `showRows` hands
// them to the chats state, and `idsOf` turns a section's answer into ids that can be compared.
// Steps that end with the server's answer go through `save`, so what follows sees their result.
// Row order, badges and section lists all come from the same state, which is why several tests
// sign in and show the rows before they pin, mute or count.
constexpr int64_t kBotA = 501;
constexpr int64_t kBotB = 502;
constexpr int64_t kPerson = 77;
// Group ids are negative and lie below -kGroupChatBase, so they cannot meet the positive ids of
// the bots and the person.
constexpr int64_t kBotGroup = -kGroupChatBase - 1;
constexpr int64_t kPeopleGroup = -kGroupChatBase - 2;

BotInfo botProfile(int64_t id) {
  BotInfo p;
  p.id = id;
  p.username = "bot" + std::to_string(id);
  return p;
}

// A human member is in the group either way, so the bot is the only difference between the two
// kinds, and it alone decides the section: with kBotA the group belongs to bots, without it to
// people.
BotInfo groupProfile(int64_t id, bool withBot) {
  BotInfo p;
  p.id = id;
  p.isGroup = true;
  p.members.push_back(Member{.id = 9, .isBot = false});
  if (withBot) p.members.push_back(Member{.id = kBotA, .isBot = true});
  return p;
}

BotInfo personProfile(int64_t id) { return BotInfo::fromPerson(Json{{"id", id}, {"username", "p" + std::to_string(id)}}); }

// The date grows with the id, so a message with a higher id is also the later one and the two
// orders cannot disagree.
ChatMessage messageIn(int64_t chat, int64_t id) {
  return ChatMessage{.id = id, .botId = chat, .fromBot = true, .text = "m", .date = Instant(std::chrono::seconds(id))};
}

ChatSummary rowOf(BotInfo info, int64_t lastId) { return ChatSummary{.info = std::move(info), .lastMessage = messageIn(info.id, lastId)}; }

// A RowList holds pointers to rows; copying the ids out lets a test compare plain numbers in
// display order.
std::vector<int64_t> idsOf(const HomeSections::RowList& rows) {
  std::vector<int64_t> ids;
  for (const ChatSummary* row : rows) ids.push_back(row->info.id);
  return ids;
}

// Wall time at `hour`:`minute` local time on a January day (no daylight saving question).
int64_t localWallMs(int hour, int minute) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 15;
  t.tm_hour = hour;
  t.tm_min = minute;
  // With -1, mktime decides from the time zone whether summer time applies; 0 would give a time an
  // hour off where January is in summer time.
  t.tm_isdst = -1;
  // mktime counts seconds and the clock takes milliseconds; the cast comes before the
  // multiplication so that it is done in 64 bits.
  return static_cast<int64_t>(std::mktime(&t)) * 1000;
}

class AppStateOrderTest : public StateTest {
 protected:
  // Rows newest first: bot A, the bot group, the person, the people group, bot B.
  void showRows() {
    // The last message ids 50, 40, 30, 20 and 10 give the unpinned order that the expectations
    // below fall back to.
    state->chatsState().setChats({rowOf(botProfile(kBotA), 50), rowOf(groupProfile(kBotGroup, true), 40),
                     rowOf(personProfile(kPerson), 30), rowOf(groupProfile(kPeopleGroup, false), 20),
                     rowOf(botProfile(kBotB), 10)});
    state->chatsState().bots().set(personProfile(kPerson));
  }
  // Runs a step to its end before the test goes on; a test that must look at the state while the
  // answer is still out uses `begin` instead.
  void save(async::Task<void> step) { runStep(std::move(step))->get(); }
};

TEST_F(AppStateOrderTest, PinnedChatsLeadTheLatestPinnedFirstAndPinningAgainKeepsThePlace) {
  signIn();
  showRows();
  save(state->sections().setPinned(kBotB, true));
  save(state->sections().setPinned(kPerson, true));
  EXPECT_EQ(idsOf(state->sections().orderedChats()), (std::vector<int64_t>{kPerson, kBotB, kBotA, kBotGroup, kPeopleGroup}));
  // If pinning again took a new time, bot B would now be the latest pin and lead; the expected
  // order is the same as before.
  save(state->sections().setPinned(kBotB, true));
  EXPECT_EQ(idsOf(state->sections().orderedChats()), (std::vector<int64_t>{kPerson, kBotB, kBotA, kBotGroup, kPeopleGroup}));
  save(state->sections().setPinned(kPerson, false));
  EXPECT_FALSE(state->sections().isPinned(kPerson));
  // Unpinned, the person returns to the place its last message gives: 30 falls between the bot
  // group's 40 and the people group's 20.
  EXPECT_EQ(idsOf(state->sections().orderedChats()), (std::vector<int64_t>{kBotB, kBotA, kBotGroup, kPerson, kPeopleGroup}));
}

TEST_F(AppStateOrderTest, APinShowsAtOnceWithTheClocksTimeAndIsUndoneWhenTheServerRefuses) {
  signIn();
  showRows();
  std::vector<std::string> errors;
  sigc::connection listening = state->errors().connect([&](const std::string& text) { errors.push_back(text); });
  service.failNext("PUT", "/api/v1/prefs/chats/" + std::to_string(kBotB), 400, {}, Json{{"error", "Không ghim được."}});
  // Only begun, not waited for: the checks up to `runUntil` see the pin while the server's refusal
  // is still to come.
  auto pinning = begin(completed(state->sections().setPinned(kBotB, true)));
  ASSERT_TRUE(state->sections().isPinned(kBotB));
  // `pinnedAt` is in seconds with a fraction, the clock's wall time in milliseconds, hence the
  // division by 1000.0.
  EXPECT_DOUBLE_EQ(*state->accountPrefs().prefs().chatPref(kBotB).pinnedAt, static_cast<double>(clock.wallMs()) / 1000.0);
  EXPECT_EQ(idsOf(state->sections().orderedChats()).front(), kBotB);
  ASSERT_TRUE(clock.runUntil([&] { return pinning->done; }));
  pinning->get();
  EXPECT_FALSE(state->sections().isPinned(kBotB));
  // The refusal is reported through `errors()` with the server's own text, unchanged, and exactly
  // once.
  EXPECT_EQ(errors, (std::vector<std::string>{"Không ghim được."}));
  // The handler writes to a local of this test, while the state belongs to the fixture and
  // outlives the test's body, so the connection has to end here.
  listening.disconnect();
}

TEST_F(AppStateOrderTest, EachChatSitsInTheSectionItsProfileSays) {
  struct Case {
    const char* name;
    BotInfo profile;
    HomeTab tab;
  };
  const std::vector<Case> cases = {
      {"bot", botProfile(kBotA), HomeTab::bot},
      {"person", personProfile(kPerson), HomeTab::people},
      {"saved chat", BotInfo::saved(5), HomeTab::people},
      {"group holding a bot", groupProfile(kBotGroup, true), HomeTab::bot},
      {"group without bots", groupProfile(kPeopleGroup, false), HomeTab::people},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chatTab(c.profile), c.tab);
  }
  EXPECT_EQ(toString(HomeTab::people), "HomeTab.people");
  showRows();
  EXPECT_EQ(idsOf(state->sections().chatsInTab(HomeTab::bot)), (std::vector<int64_t>{kBotA, kBotGroup, kBotB}));
  EXPECT_TRUE(state->sections().chatsInTab(HomeTab::calls).empty());
  // The bot left the group: its refreshed profile moves the row to people.
  std::vector<ChatSummary> rows = state->chatsState().chats();
  // Index 1 is the bot group in the order of `showRows`. The id stays the same and only the bot
  // member is missing, so the move comes from the profile alone.
  rows[1].info = groupProfile(kBotGroup, false);
  state->chatsState().setChats(rows);
  EXPECT_EQ(idsOf(state->sections().chatsInTab(HomeTab::bot)), (std::vector<int64_t>{kBotA, kBotB}));
}

TEST_F(AppStateOrderTest, ThePeopleSectionLeadsWithTheSavedChatMadeUpOnlyWithoutAFolder) {
  signIn();
  showRows();
  // Folder 9 holds one chat of each section, so the same folder gives the person under people and
  // bot A under bots.
  state->sections().setFolderSnap(FolderSnapshot::fromJson(Json{{"version", 1}, {"folders", {{{"id", 9}, {"chats", {kPerson, kBotA}}}}}}));
  save(state->sections().setPinned(kPeopleGroup, true));
  // A saved message seen here gives the made-up row its last message.
  ChatMessage saved = messageIn(anna.id, 7);
  // The saved chat has the account's own id and no row in the list yet; the message is still
  // remembered for the row made up below.
  state->chatsState()._summarise(saved, true);

  HomeSections::RowList people = state->sections().chatsInTab(HomeTab::people);
  // The pin puts the people group (last message 20) before the person (30), yet the saved chat
  // stays ahead of both.
  EXPECT_EQ(idsOf(people), (std::vector<int64_t>{anna.id, kPeopleGroup, kPerson}));
  EXPECT_TRUE(people.front()->info.isSavedChat);
  EXPECT_EQ(people.front()->lastMessage, saved);
  EXPECT_EQ(people.front()->read, ReadState{});

  // With a known folder selected, the saved chat is not made up: it is not among folder 9's chats,
  // so the person stands alone.
  EXPECT_EQ(idsOf(state->sections().chatsInTab(HomeTab::people, 9)), (std::vector<int64_t>{kPerson}));
  EXPECT_EQ(idsOf(state->sections().chatsInTab(HomeTab::bot, 9)), (std::vector<int64_t>{kBotA}));
  // An unknown folder narrows nothing and makes nothing up.
  EXPECT_EQ(idsOf(state->sections().chatsInTab(HomeTab::people, 404)), (std::vector<int64_t>{kPeopleGroup, kPerson}));

  // A real saved row leads even behind a pinned chat, and nothing is made up beside it.
  std::vector<ChatSummary> rows = state->chatsState().chats();
  rows.push_back(ChatSummary{.info = BotInfo::saved(anna.id)});
  state->chatsState().setChats(rows);
  // The list is asked for again because `setChats` replaced the rows that the earlier pointers
  // were taken from.
  people = state->sections().chatsInTab(HomeTab::people);
  EXPECT_EQ(idsOf(people), (std::vector<int64_t>{anna.id, kPeopleGroup, kPerson}));
  // Compares addresses, not contents: the leading entry is the state's own row, which sits last in
  // the chat list, and not a made-up one.
  EXPECT_EQ(people.front(), &state->chatsState().chats().back());

  runStep(state->signOut());
  state->chatsState().setChats({rowOf(personProfile(kPerson), 1)});
  // Without an account there is no own id to make a saved chat for, so only the person's row is
  // left.
  EXPECT_EQ(idsOf(state->sections().chatsInTab(HomeTab::people)), (std::vector<int64_t>{kPerson}));
}

TEST_F(AppStateOrderTest, ABadgeIsMutedOnlyWhenEveryUnreadChatIsMutedWithNightMutesInsideTheWindow) {
  signIn();
  showRows();
  save(state->sections().setMute(kBotA, "always"));
  save(state->sections().setMute(kBotB, "night"));
  save(state->sections().setMute(kPerson, "night"));
  struct Case {
    const char* name;
    int64_t unreadA, unreadB, unreadPerson, unreadPeopleGroup;
    int hour;
    TabBadge bot, people;
  };
  // A section's badge adds up its unread chats and is muted only if none of them is unmuted. In
  // the last case the night-muted person has 4 and the unmuted people group 1 at 23:30, which
  // gives {5, false}. The first case shows that a count of zero is not muted either.
  const std::vector<Case> cases = {
      {"nothing unread", 0, 0, 0, 0, 23, {0, false}, {0, false}},
      {"only an always-muted chat", 3, 0, 0, 0, 12, {3, true}, {0, false}},
      {"a night mute by day counts as unmuted", 3, 2, 0, 0, 12, {5, false}, {0, false}},
      {"a night mute at night is muted", 3, 2, 0, 0, 23, {5, true}, {0, false}},
      {"a night mute before the window ends", 0, 2, 4, 0, 6, {2, true}, {4, true}},
      {"one unmuted unread chat unmutes the section", 0, 0, 4, 1, 23, {0, false}, {5, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The hour is set before the reads, since a badge does not follow the clock by itself. The
    // third and fourth cases have the same counts, 3 and 2, and differ only in the hour, so the
    // badge has to be worked out anew when the reads are given.
    clock.setWallMs(localWallMs(c.hour, 30));
    state->chatsState()._sawReads(kBotA, {0, 0, c.unreadA});
    state->chatsState()._sawReads(kBotB, {0, 0, c.unreadB});
    state->chatsState()._sawReads(kPerson, {0, 0, c.unreadPerson});
    state->chatsState()._sawReads(kPeopleGroup, {0, 0, c.unreadPeopleGroup});
    EXPECT_EQ(state->sections().tabBadge(HomeTab::bot), c.bot);
    EXPECT_EQ(state->sections().tabBadge(HomeTab::people), c.people);
    EXPECT_EQ(state->sections().tabBadge(HomeTab::calls), TabBadge{});
  }
}

TEST_F(AppStateOrderTest, TheNightWindowChangesABadgeOnlyAtTheNextNotification) {
  signIn();
  showRows();
  save(state->sections().setMute(kBotB, "night"));
  clock.setWallMs(localWallMs(21, 59));
  state->chatsState()._sawReads(kBotB, {0, 0, 2});
  EXPECT_EQ(state->sections().tabBadge(HomeTab::bot), (TabBadge{2, false}));
  clock.setWallMs(localWallMs(22, 0));
  // At 22:00 the two answers differ on purpose: `isMuted` goes by the clock at once, while the
  // badge keeps the value of 21:59 until listeners are notified.
  EXPECT_TRUE(state->sections().isMuted(kBotB));
  EXPECT_EQ(state->sections().tabBadge(HomeTab::bot), (TabBadge{2, false}));
  state->notifyListeners();
  EXPECT_EQ(state->sections().tabBadge(HomeTab::bot), (TabBadge{2, true}));
}

TEST_F(AppStateOrderTest, AnOpenRequestWaitsForTheHomeScreenAndIsTakenOnce) {
  signIn();
  // Nobody listens to `openRequests()` yet, so the chat, the message to jump to (33) and the
  // section are kept until they are taken.
  state->sections().requestOpen(kBotA, 33, HomeTab::bot);
  EXPECT_EQ(state->sections().takePendingOpen(), kBotA);
  EXPECT_EQ(state->sections().takePendingOpen(), std::nullopt);
  // Asking for another chat's jump gives nothing and uses nothing up: the next line still finds 33
  // for bot A.
  EXPECT_EQ(state->historyState().takePendingJump(kPerson), std::nullopt);
  EXPECT_EQ(state->historyState().takePendingJump(kBotA), 33);
  EXPECT_EQ(state->sections().takePendingTab(kBotA), HomeTab::bot);
  EXPECT_EQ(state->sections().takePendingTab(kBotA), std::nullopt);

  std::vector<int64_t> opened;
  int fronted = 0;
  sigc::connection listening = state->sections().openRequests().connect([&](int64_t chat) { opened.push_back(chat); });
  sigc::connection front = state->sections().frontWanted().connect([&] { ++fronted; });
  // With a listener connected the request is delivered at once, so nothing is left for
  // `takePendingOpen` afterwards; without a message id no jump is kept either.
  state->sections().requestOpen(kPerson, std::nullopt, HomeTab::people);
  state->sections().requestOpen(anna.id, std::nullopt, HomeTab::people);
  EXPECT_EQ(opened, (std::vector<int64_t>{kPerson, anna.id}));
  EXPECT_EQ(fronted, 2);
  EXPECT_EQ(state->sections().takePendingOpen(), std::nullopt);
  EXPECT_EQ(state->historyState().takePendingJump(kPerson), std::nullopt);
  // Found elsewhere and opened in people: addressed as a person chat from now on; the own id never.
  EXPECT_TRUE(state->api().isPerson(kPerson));
  // The own id was opened in people just like the person, but keeps the general chat path.
  EXPECT_EQ(state->api().chatPath(anna.id), "/api/v1/chats/" + std::to_string(anna.id));
  listening.disconnect();
  front.disconnect();
}

TEST_F(AppStateOrderTest, SelectingTheSelectedSectionDoesNothing) {
  int heard = 0;
  sigc::connection listening = state->signalChanged().connect([&] { ++heard; });
  // Bots is the section selected from the start, so this call changes nothing and must wake
  // nobody.
  state->sections().selectTab(HomeTab::bot);
  EXPECT_EQ(heard, 0);
  state->sections().selectTab(HomeTab::people);
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(state->sections().tab(), HomeTab::people);
  EXPECT_EQ(state->sections().selectedFolder(), std::nullopt);
  listening.disconnect();
}

// The sections tell their own listeners of a section's selection, a new folder snapshot and a folder's
// selection; the core's listeners are not woken by a section's selection. A sign-out goes back to the
// bots section with no folders and no selection.
TEST_F(AppStateOrderTest, TheSectionsTellTheirListenersAndASignOutForgetsThem) {
  signIn();
  int sections = 0;
  int core = 0;
  sigc::connection toSections = state->sections().changes().signalChanged().connect([&] { ++sections; });
  sigc::connection toCore = state->coreChanges().signalChanged().connect([&] { ++core; });

  state->sections().selectTab(HomeTab::people);
  EXPECT_EQ(sections, 1);
  EXPECT_EQ(core, 0);

  // Hands the state a folders frame directly, as the live socket would bring it, so no request to
  // the server is needed.
  state->folderState().onFoldersFrame(
      Json{{"type", "folders"}, {"version", 6}, {"folders", Json::array({Json{{"id", 3}}})}});
  EXPECT_EQ(sections, 2) << "a new folder snapshot";
  ASSERT_NE(state->sections().folderSnap().byId(3), nullptr);
  // The folder is selected while the people section is open, and it is this section that remembers
  // it through the change to bots and back.
  state->folderState().selectFolder(3);
  EXPECT_EQ(sections, 3) << "a folder's selection";
  EXPECT_EQ(state->sections().selectedFolder(), 3);
  state->sections().selectTab(HomeTab::bot);
  state->sections().selectTab(HomeTab::people);
  EXPECT_EQ(state->sections().selectedFolder(), 3) << "the people section remembers its folder";

  runStep(state->signOut())->get();
  // Three changes were counted above and the two section changes since make five, so the sign-out
  // has to add at least one; it may tell its listeners more than once.
  EXPECT_GE(sections, 6) << "the sign-out";
  EXPECT_EQ(state->sections().tab(), HomeTab::bot);
  EXPECT_EQ(state->sections().selectedFolder(), std::nullopt);
  EXPECT_EQ(state->sections().folderSnap().byId(3), nullptr);
  toSections.disconnect();
  toCore.disconnect();
}

TEST_F(AppStateOrderTest, PeopleNotificationsOffQuietPersonsAndPeopleGroupsButNeverTheSavedChat) {
  service.createAccount("quiet", "Quiet");
  signIn("quiet");
  showRows();
  // `showRows` puts only the person's profile into `bots()`; the groups' profiles, whose members
  // tell the two kinds apart, are added here.
  state->chatsState().bots().set(groupProfile(kPeopleGroup, false));
  state->chatsState().bots().set(groupProfile(kBotGroup, true));
  const int64_t own = state->user()->id;
  EXPECT_FALSE(state->sections()._peopleQuiet(kPerson));
  // Goes to the server past the state, with the session's own token, so the setting changes there
  // while the state still holds the old one.
  service.call("PUT", "/api/v1/prefs/settings", Json{{"people_notifications", false}},
               {{"Authorization", "Bearer " + state->api().session().token}});
  // Another device turned people notifications off: the next preference answer brings the setting.
  save(state->sections().setMute(kBotA, ""));
  // Stops the test here if the mute's answer did not bring the setting along; the cases below
  // would otherwise be checked against the old one.
  ASSERT_FALSE(state->accountPrefs().prefs().settings.peopleNotifications);
  struct Case {
    const char* name;
    int64_t chat;
    bool quiet;
  };
  // Quiet follows the section a chat belongs to, so the group with a bot is not quiet although
  // people are in it. The saved chat is the exception: it sits in people and still is not quiet.
  for (const Case& c : std::vector<Case>{{"person", kPerson, true},
                                         {"group without bots", kPeopleGroup, true},
                                         {"group with a bot", kBotGroup, false},
                                         {"bot", kBotA, false},
                                         {"saved chat", own, false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(state->sections()._peopleQuiet(c.chat), c.quiet);
  }
}

}  // namespace
}  // namespace plimo::testing
