/*
 * Pins the rules of the list of people who have seen a message: when a group offers it, who
 * appears in it, which body is shown and when it loads again. The first three are plain functions
 * checked on values. SeenReloads waits on a clock, so its test steps virtual time and counts the
 * loads.
 */
#include "app/message_list/seen_by_rules.h"

#include <gtest/gtest.h>

#include "app/async/virtual_clock.h"

namespace plimo::message_list {
namespace {

using namespace std::chrono_literals;

TEST(SeenByRulesTest, OnlyCompleteGroupsOfAtMostFiftyPeopleOfferTheList) {
  struct Case {
    const char* why;
    SeenByGroup group;
    bool offered;
  };
  // The largest group that still qualifies: all 53 members are listed and 50 of them are people.
  // The copies below each change one field, so a wrong answer points at one condition. The empty
  // group shows that equal counts are not enough, since 0 of 0 members are listed there.
  const SeenByGroup fifty{.groupFilesOn = true, .group = true, .memberCount = 53, .listedMembers = 53, .listedPeople = 50};
  SeenByGroup fiftyOne = fifty;
  fiftyOne.listedPeople = 51;
  SeenByGroup partial = fifty;
  partial.listedMembers = 52;
  SeenByGroup noFeature = fifty;
  noFeature.groupFilesOn = false;
  SeenByGroup notGroup = fifty;
  notGroup.group = false;
  const Case cases[] = {
      {"50 people and 3 bots", fifty, true},
      {"51 people", fiftyOne, false},
      {"member list not fully loaded", partial, false},
      {"no group features", noFeature, false},
      {"not a group", notGroup, false},
      {"empty member list", {.groupFilesOn = true, .group = true}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(canShowSeenBy(c.group), c.offered) << c.why;
}

TEST(SeenByRulesTest, TheUserAndBlockedPeopleAreNeverListed) {
  const SeenBy seen{{{.id = 1, .name = "Anna"}, {.id = 2, .name = "Bình"}, {.id = 3, .name = "Chi"}, {.id = 4, .name = "Dũng"}}};
  // The user is id 1 and the predicate blocks id 3, which leaves 2 and 4 in their original order.
  const std::vector<SeenEntry> listed = seenReaders(seen, 1, [](int64_t id) { return id == 3; });
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, 2);
  EXPECT_EQ(listed[1].id, 4);
}

TEST(SeenByRulesTest, TheBodyShowsTheFirstCaseThatApplies) {
  EXPECT_EQ(seenBody(false, true, true, true, true), SeenBody::gone);
  // Receipts off and an error are both set here, and receipts off wins.
  EXPECT_EQ(seenBody(true, true, true, false, false), SeenBody::receiptsOff);
  EXPECT_EQ(seenBody(true, false, true, false, false), SeenBody::error);
  EXPECT_EQ(seenBody(true, false, false, false, false), SeenBody::loading);
  EXPECT_EQ(seenBody(true, false, false, true, true), SeenBody::readers);
  EXPECT_EQ(seenBody(true, false, false, true, false), SeenBody::nobody);
  EXPECT_TRUE(receiptsOffAnswer("receipts_off"));
  EXPECT_FALSE(receiptsOffAnswer("forbidden"));
}

TEST(SeenByRulesTest, ABurstOfGroupSeenEventsMakesOneReload) {
  async::VirtualClock clock;
  int loads = 0;
  SeenReloads reloads(clock, -1000000000007, 50, [&] { ++loads; });
  // Events at 0, 200 and 400 ms share one load, made by 500 ms. Later events neither restart the
  // wait nor add a load.
  reloads.sawGroupSeen(-1000000000007, 50, true);
  clock.advance(200ms);
  reloads.sawGroupSeen(-1000000000007, 52, true);
  clock.advance(200ms);
  reloads.sawGroupSeen(-1000000000007, 60, true);
  clock.advance(100ms);
  EXPECT_EQ(loads, 1);
  clock.advance(1000ms);
  EXPECT_EQ(loads, 1);
  reloads.sawGroupSeen(-1000000000007, 49, true);
  reloads.sawGroupSeen(-1000000000008, 60, true);
  reloads.sawGroupSeen(-1000000000007, 60, false);
  clock.advance(1000ms);
  EXPECT_EQ(loads, 1) << "older messages, other chats and a sheet that no longer applies reload nothing";
  reloads.sawGroupSeen(-1000000000007, 61, true);
  // The event for 61 has just started a wait, so there is a pending load to cancel.
  reloads.cancel();
  clock.advance(1000ms);
  EXPECT_EQ(loads, 1) << "closing the sheet cancels the reload";
}

}  // namespace
}  // namespace plimo::message_list
