/*
 * Checks how loosely typed JSON about pushes and replies becomes typed values, and how
 * PhoneReplies hands replies on. Bad input falls back to a fixed result, such as no tap or a
 * denied permission. Replies that come before a receiver is set are held for it, and ids already
 * seen are dropped.
 */
#include "app/desktop/phone_channels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plimo::desktop {
namespace {

TEST(PhoneChannelsTest, APushTapNamesItsChatAndSectionWhenItCan) {
  struct Case {
    const char* json;
    std::optional<PushTap> tap;
  };
  // The id may be a number or a string of digits, alone or under "bot_id"; without one there is no
  // tap. An explicit "tab" wins over "kind", and an unknown tab leaves the section empty but keeps
  // the chat.
  const Case cases[] = {
      {R"({"bot_id":"42","kind":"call"})", PushTap{42, HomeTab::calls}},
      {R"({"bot_id":42,"tab":"bot","kind":"person"})", PushTap{42, HomeTab::bot}},
      {R"({"bot_id":9,"kind":"person"})", PushTap{9, HomeTab::people}},
      {R"({"bot_id":9,"tab":"nowhere"})", PushTap{9, std::nullopt}},
      {R"({"tab":"calls"})", std::nullopt},
      {R"({"bot_id":"x9"})", std::nullopt},
      {R"("17")", PushTap{17, std::nullopt}},
      {R"(17)", PushTap{17, std::nullopt}},
      {R"(null)", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pushTapOf(Json::parse(c.json)), c.tap) << c.json;
}

TEST(PhoneChannelsTest, AnUnknownPermissionReadsDenied) {
  for (const char* json : {R"({"status":"maybe","sound":true})", R"("granted")", R"(null)"}) {
    const PushPermission p = PushPermission::fromMap(Json::parse(json));
    EXPECT_EQ(p.status, "denied") << json;
    EXPECT_FALSE(p.allowed());
    // The defaults differ: banners and lock screen read true when they are missing, the summary
    // reads false.
    EXPECT_TRUE(p.banners && p.lockScreen && !p.summary) << json;
  }
  EXPECT_TRUE(PushPermission::fromMap(Json::parse(R"({"status":"provisional","summary":true})")).allowed());
}

TEST(PhoneChannelsTest, AReplyIdBecomesASafeClientIdOfAtMost64Characters) {
  // With the prefix the id would be 6 + 35 + 4 + 31 = 76 characters, so the last 12 are cut. The
  // space and the slash each become an underscore.
  const PhoneReply reply{std::string(35, 'a') + " b/c" + std::string(31, 'z')};
  const std::string id = reply.clientId();
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(id.rfind("reply_", 0), 0u);
  EXPECT_EQ(id.substr(6 + 35, 4), "_b_c");
}

TEST(PhoneChannelsTest, EachReplyReachesTheReceiverOnceAndABlankOneIsDoneAtOnce) {
  std::vector<std::string> sent;
  PhoneReplies replies([&](const std::string& method, const Json& id) { sent.push_back(method + " " + id.get<std::string>()); });
  replies.launchReplies(Json::parse(R"([{"id":"r1","bot_id":5,"text":"ok","kind":"person"},{"id":"r2","bot_id":5,"text":"  "}])"));
  // r1 comes a second time while no receiver is set, so the waiting replies must be checked for
  // duplicates too.
  replies.replied(Json::parse(R"({"id":"r1","bot_id":5,"text":"ok"})"));
  EXPECT_EQ(sent, std::vector<std::string>{"replyDone r2"});
  std::vector<PhoneReply> got;
  replies.onReply([&](const PhoneReply& reply) { got.push_back(reply); });
  replies.replied(Json::parse(R"({"id":"r3","bot_id":"6","text":"later"})"));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, "r1");
  EXPECT_TRUE(got[0].person);
  EXPECT_EQ(got[1].botId, 6);
  // r1 was handed over long ago, so its id has to be remembered after delivery and not just while
  // it waits.
  replies.replied(Json::parse(R"({"id":"r1","bot_id":5,"text":"ok"})"));
  EXPECT_EQ(got.size(), 2u) << "the same id delivered again is dropped";
}

}  // namespace
}  // namespace plimo::desktop
