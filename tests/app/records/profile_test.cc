/*
 * Checks how bot, group, person, member and group preview records are read from JSON, which name
 * or status text they show, and how they are written back. Bot, group, member and preview readers
 * throw FormatError on a missing id or a wrongly typed member; person and status readers never
 * fail here and use defaults instead. BotInfo holds bots, groups, people and the saved chat in one
 * type, with flags telling them apart, so its three readers must be paired with the right JSON
 * form. The status tests depend on the time zone and run in a fixture that pins it to UTC.
 */
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "app/records/bot_info.h"
#include "app/records/group_preview.h"
#include "app/records/member.h"
#include "app/records/person_info.h"

namespace plimo {
namespace {

Json parse(const char* text) { return Json::parse(text); }

// Id and username are required. Without a name, name() shows the username, and "description" is
// stored as about. Missing command members become empty text, but a member of the wrong type fails
// the whole bot.
TEST(BotInfoBotForm, ReadsStrictly) {
  const BotInfo b = BotInfo::fromJson(parse(
      R"({"id": 7, "username": "helper", "description": "Giúp", "home": "https://b.example", "avatar": "a",
          "descriptions": {"en": "Helps", "fr": 5, "vi": ""}, "commands": [{"command": "start"}, {"description": "d"}]})"));
  EXPECT_EQ(b.name(), "helper");
  EXPECT_EQ(b.about, "Giúp");
  EXPECT_EQ(b.home, "https://b.example");
  // The entry "fr" is dropped because 5 is not text; "vi" is kept although empty.
  ASSERT_EQ(b.descriptions.size(), 2u);
  EXPECT_EQ(b.descriptions[0], std::make_pair(std::string("en"), std::string("Helps")));
  ASSERT_EQ(b.commands.size(), 2u);
  EXPECT_EQ(b.commands[0], (BotCommandInfo{"start", ""}));
  EXPECT_FALSE(b.isGroup || b.isPerson || b.isSavedChat);
  EXPECT_EQ(b.shownDescription("en"), "Helps");
  // An empty translation counts as missing and falls back to the general description, just like
  // the unknown language "de".
  EXPECT_EQ(b.shownDescription("vi"), "Giúp");
  EXPECT_EQ(b.shownDescription("de"), "Giúp");
  // Descriptions of the wrong type are ignored, whereas "commands": 5 below is an error.
  EXPECT_EQ(BotInfo::fromJson(parse(R"({"id": 7, "username": "h", "descriptions": [1]})")).descriptions.size(), 0u);

  for (const char* bad : {R"({"id": 7})", R"({"username": "h"})", R"({"id": 7, "username": 5})",
                          R"({"id": 7, "username": "h", "name": 5})", R"({"id": 7, "username": "h", "commands": 5})",
                          R"({"id": 7, "username": "h", "commands": [5]})",
                          R"({"id": 7, "username": "h", "commands": [{"command": 5}]})",
                          R"({"id": 7, "username": "h", "avatar": false})", "[]"}) {
    EXPECT_THROW(BotInfo::fromJson(parse(bad)), FormatError) << bad;
  }
}

TEST(BotInfoGroupForm, ReadsStrictlyAndCountsMembers) {
  BotInfo g = BotInfo::fromGroup(parse(
      R"({"id": -1000000000005, "title": "Nhóm", "members": [{"id": 1, "username": "a", "is_bot": true},
          {"id": 2, "name": "Bình", "role": "admin"}, {"id": 3}], "my_role": "leader", "is_public": true})"));
  EXPECT_TRUE(g.isGroup);
  EXPECT_EQ(g.name(), "Nhóm");
  // Taken from the length of the member list because member_count is missing. When given, it wins:
  // the group with an empty list and a count of 40 below reports 40.
  EXPECT_EQ(g.memberCount, 3);
  // Group ids are stored as -1000000000000 minus the group's own number, so -1000000000005 gives
  // 5.
  EXPECT_EQ(g.groupId(), 5);
  // Just "owner" and "admin" manage a group; an unknown role such as "leader" gives no rights.
  EXPECT_FALSE(g.managesGroup());
  ASSERT_EQ(g.botMembers().size(), 1u);
  // This member came without a name, so the username stands in. The third member came without a
  // role and reads as "member".
  EXPECT_EQ(g.botMembers()[0].name, "a");
  EXPECT_EQ(g.members[2].role, "member");
  EXPECT_EQ(BotInfo::fromGroup(parse(R"({"id": -1000000000005})")).memberCount, 0);
  EXPECT_EQ(BotInfo::fromGroup(parse(R"({"id": -1000000000005, "members": [], "member_count": 40})")).memberCount, 40);
  g.myRole = "owner";
  EXPECT_TRUE(g.managesGroup());
  g.myRole = "admin";
  EXPECT_TRUE(g.managesGroup());
  g.myRole = "member";
  EXPECT_FALSE(g.managesGroup());
  for (const char* bad : {R"({"title": "x"})", R"({"id": 1, "members": 5})", R"({"id": 1, "members": [5]})",
                          R"({"id": 1, "members": [{"id": 1, "role": 2}]})", R"({"id": 1, "is_public": "yes"})",
                          R"({"id": 1, "member_count": 1.5})"}) {
    EXPECT_THROW(BotInfo::fromGroup(parse(bad)), FormatError) << bad;
  }
}

// Compares the exact text, so moving a key in toJson fails here even though reading back would
// still work. Empty members of a bot are written as "" and not left out.
TEST(BotInfoForms, WriteInOrderAndReadBack) {
  const BotInfo bot = BotInfo::fromJson(parse(
      R"({"id": 7, "username": "helper", "name": "Trợ lý", "descriptions": {"en": "Helps"}, "commands": [{"command": "go", "description": "Đi"}]})"));
  EXPECT_EQ(bot.toJson().dump(),
            R"({"id":7,"username":"helper","name":"Trợ lý","description":"","descriptions":{"en":"Helps"},)"
            R"("home":"","avatar":"","commands":[{"command":"go","description":"Đi"}]})");
  EXPECT_EQ(BotInfo::fromJson(bot.toJson()), bot);

  const BotInfo group = BotInfo::fromGroup(parse(R"({"id": -1000000000009, "username": "g", "title": "G",
      "members": [{"id": 1, "username": "a", "name": "A", "is_bot": false, "role": "owner", "avatar": "x"}],
      "my_role": "owner", "avatar": "av", "is_public": true, "link": "l", "invite_link": "i", "member_count": 9})"));
  EXPECT_EQ(group.toJson().dump(),
            R"({"id":-1000000000009,"username":"g","title":"G","about":"","my_role":"owner","avatar":"av",)"
            R"("is_public":true,"link":"l","invite_link":"i","member_count":9,"members":[{"id":1,"username":"a",)"
            R"("name":"A","is_bot":false,"role":"owner","avatar":"x"}]})");
  EXPECT_EQ(BotInfo::fromGroup(group.toJson()), group);
}

// The saved-chat flag is not part of the JSON. After a round trip the record is an ordinary bot
// with the same id, name and home address, and the flag has to come from elsewhere.
TEST(BotInfoForms, SavedChatComesBackAsABot) {
  const BotInfo saved = BotInfo::saved(42, "https://h.example");
  EXPECT_TRUE(saved.isSavedChat);
  EXPECT_EQ(saved.name(), "Tin nhắn lưu trữ");
  const BotInfo back = BotInfo::fromJson(saved.toJson());
  EXPECT_FALSE(back.isSavedChat);
  EXPECT_EQ(back.id, 42);
  EXPECT_EQ(back.name(), "Tin nhắn lưu trữ");
  EXPECT_EQ(back.home, "https://h.example");
}

// For people, an alias takes precedence over the name.
TEST(BotInfoForms, PersonProfiles) {
  const BotInfo p = BotInfo::fromPerson(parse(
      R"({"id": 5, "username": "an", "name": "An", "alias": "Anh An", "about": "hi", "avatar": "v",
          "contact": true, "can_call": true, "status": {"online": true}})"));
  EXPECT_TRUE(p.isPerson);
  EXPECT_EQ(p.name(), "Anh An");
  EXPECT_EQ(p.about, "hi");
  ASSERT_TRUE(p.person);
  EXPECT_EQ(BotInfo::fromPerson(p.toJson()), p);

  // A person known by a few fields alone, without a PersonInfo behind it. It is still written in
  // the full person form, with false flags and a null status, so the result has the usual keys.
  BotInfo placeholder;
  placeholder.id = 6;
  placeholder.username = "b";
  placeholder.storedName = "Bình";
  placeholder.isPerson = true;
  EXPECT_EQ(placeholder.toJson().dump(),
            R"({"id":6,"username":"b","name":"Bình","avatar":"","about":"","kind":"person","alias":"",)"
            R"("contact":false,"blocked":false,"stranger":false,"needs_update":false,"status":null,"home":""})");

  const BotInfo deleted = BotInfo::fromPerson(parse(R"({"id": 5, "alias": "A", "deleted": true})"));
  // Deletion beats the alias.
  EXPECT_EQ(deleted.name(), "Tài khoản đã xoá");
  // JSON that is not an object gives an empty record with id 0, where the bot reader throws.
  EXPECT_EQ(BotInfo::fromPerson(Json(3)).id, 0);
}

// Clears one field after another to show the order: alias, then name, then username, with the
// deleted label above them. A fractional id is cut, 5.7 to 5.
TEST(PersonInfo, NamesAndWriting) {
  PersonInfo p = PersonInfo::fromJson(parse(R"({"id": 5.7, "username": "an", "name": "An", "alias": "Anh"})"));
  EXPECT_EQ(p.id, 5);
  EXPECT_EQ(p.shownName(), "Anh");
  p.alias = "";
  EXPECT_EQ(p.shownName(), "An");
  p.name = "";
  EXPECT_EQ(p.shownName(), "an");
  p.alias = "X";
  p.deleted = true;
  EXPECT_EQ(p.shownName(), "Tài khoản đã xoá");
  EXPECT_EQ(PersonInfo::fromJson(parse(R"({"username": "u"})")).name, "u");
  // Values of the wrong type count as missing, so neither the name nor its fallback has anything
  // to offer.
  EXPECT_EQ(PersonInfo::fromJson(parse(R"({"username": 4, "name": 5})")).name, "");

  const PersonInfo full = PersonInfo::fromJson(parse(
      R"({"id": 9, "username": "c", "name": "C", "avatar": "a", "about": "b", "alias": "d", "contact": true,
          "blocked": true, "stranger": true, "needs_update": true, "deleted": true, "partial": true,
          "can_call": true, "status": {"hidden": true, "last_seen": 100}, "kind": "x", "home": "y"})"));
  // Kind and home do not come from the input: "x" and "y" are replaced by "person" and "".
  // Deleted, partial and can_call are written here because they are true; the placeholder above
  // has none of them.
  EXPECT_EQ(full.toJson().dump(),
            R"({"id":9,"username":"c","name":"C","avatar":"a","about":"b","kind":"person","alias":"d",)"
            R"("contact":true,"blocked":true,"stranger":true,"needs_update":true,"deleted":true,"partial":true,)"
            R"("status":{"hidden":true,"last_seen":100},"home":"","can_call":true})");
  EXPECT_EQ(PersonInfo::fromJson(full.toJson()), full);
}

// Null stands for an unknown status, while an empty object is a known one without a time. The
// latter is written as last_seen 0, which must read back as "no time" and not as 1970 for the
// round trip to hold. Negative and out-of-range times are dropped as well.
TEST(PersonStatus, ReadsAndWrites) {
  EXPECT_EQ(PersonStatus::fromJson(Json("x")), PersonStatus::empty());
  EXPECT_TRUE(PersonStatus::empty().toJson().is_null());
  const PersonStatus known = PersonStatus::fromJson(Json::object());
  EXPECT_TRUE(known.known);
  EXPECT_FALSE(known.lastSeen);
  EXPECT_EQ(known.toJson().dump(), R"({"last_seen":0})");
  EXPECT_EQ(PersonStatus::fromJson(known.toJson()), known);
  EXPECT_EQ(PersonStatus::fromJson(parse(R"({"last_seen": 1.5})")).lastSeen, instantFromMs(1500));
  EXPECT_FALSE(PersonStatus::fromJson(parse(R"({"last_seen": -1})")).lastSeen);
  EXPECT_FALSE(PersonStatus::fromJson(parse(R"({"last_seen": 1e300})")).lastSeen);
}

// Pins the time zone to UTC, since an old visit is shown as a local calendar date, and restores
// the previous setting after the test.
class StatusText : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    _hadTz = tz != nullptr;
    // Copied before setenv, which may invalidate the pointer returned by getenv.
    if (_hadTz) _savedTz = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (_hadTz) {
      setenv("TZ", _savedTz.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // A negative argument gives a time after kNow, as from a clock that runs ahead.
  static PersonInfo seenAgo(int64_t msAgo) {
    PersonInfo p;
    p.status.known = true;
    p.status.lastSeen = instantFromMs(kNow - msAgo);
    return p;
  }

  static constexpr int64_t kNow = 1'741'132'800'000;  // 2025-03-05T00:00:00Z
  bool _hadTz = false;
  std::string _savedTz;
};

// Units are cut, not rounded: 59 min 59 s is still 59 minutes, and 6 days 23 hours is 6 days. From
// exactly 7 days on, a date replaces the count: 5 March 2025 minus 7 days is 26/02/2025. A visit 5
// s in the future reads as just now.
TEST_F(StatusText, Thresholds) {
  const Instant now = *instantFromMs(kNow);
  const std::pair<int64_t, const char*> cases[] = {
      {-5'000, "vừa truy cập"},
      {59'999, "vừa truy cập"},
      {60'000, "truy cập 1 phút trước"},
      {(59 * 60 + 59) * 1000LL, "truy cập 59 phút trước"},
      {3'600'000, "truy cập 1 giờ trước"},
      {86'399'999, "truy cập 23 giờ trước"},
      {86'400'000, "truy cập 1 ngày trước"},
      {172'800'000, "truy cập 2 ngày trước"},
      {(6 * 24 + 23) * 3'600'000LL, "truy cập 6 ngày trước"},
      {7 * 86'400'000LL, "truy cập 26/02/2025"},
  };
  for (const auto& [ago, text] : cases) EXPECT_EQ(personStatusText(seenAgo(ago), now), text) << ago;
}

// Sets one more flag at a time, and the newest wins: deleted beats hidden, hidden beats online,
// online beats the last visit. An unknown status and a deleted account give empty text.
TEST_F(StatusText, FlagsComeFirst) {
  const Instant now = *instantFromMs(kNow);
  PersonInfo p;
  EXPECT_EQ(personStatusText(p, now), "");
  p.status.known = true;
  EXPECT_EQ(personStatusText(p, now), "truy cập đã lâu");
  p.status.online = true;
  EXPECT_EQ(personStatusText(p, now), "đang hoạt động");
  p.status.hidden = true;
  EXPECT_EQ(personStatusText(p, now), "truy cập gần đây");
  p.deleted = true;
  EXPECT_EQ(personStatusText(p, now), "");
  PersonInfo far = seenAgo(0);
  // The extreme clocks check that the age does not wrap round: the highest must still read as long
  // ago and the lowest as a visit in the future.
  EXPECT_EQ(personStatusText(far, Instant::max()), "truy cập 05/03/2025");
  EXPECT_EQ(personStatusText(far, Instant::min()), "vừa truy cập");
}

// Null texts are accepted, but is_bot must be a real boolean, so 1 fails. A null list means no
// members, and one bad element rejects the whole list.
TEST(MemberJson, StrictReaderAndList) {
  EXPECT_EQ(Member::fromJson(parse(R"({"id": 1, "username": "a"})")).name, "a");
  EXPECT_EQ(Member::fromJson(parse(R"({"id": 1, "username": null, "name": null})")).name, "");
  EXPECT_THROW(Member::fromJson(parse(R"({"username": "a"})")), FormatError);
  EXPECT_THROW(Member::fromJson(parse(R"({"id": 1, "is_bot": 1})")), FormatError);
  EXPECT_TRUE(membersFromJson(Json()).empty());
  EXPECT_EQ(membersFromJson(parse(R"([{"id": 1}, {"id": 2}])")).size(), 2u);
  EXPECT_THROW(membersFromJson(parse(R"({"id": 1})")), FormatError);
  EXPECT_THROW(membersFromJson(parse(R"([{"id": 1}, 2])")), FormatError);
}

// Having a role in the group is what makes joined() true. Null bots read as an empty list, while a
// single entry that is not text fails the preview.
TEST(GroupPreviewJson, ReadsStrictly) {
  const GroupPreview g = GroupPreview::fromJson(
      parse(R"({"id": -1000000000003, "title": "T", "bots": ["a", "b"], "member_count": 4, "my_role": "member"})"));
  EXPECT_EQ(g.bots, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(g.joined());
  EXPECT_FALSE(GroupPreview::fromJson(parse(R"({"id": 1, "bots": null})")).joined());
  for (const char* bad : {R"({"title": "T"})", R"({"id": 1, "bots": ["a", 1]})", R"({"id": 1, "bots": "a"})",
                          R"({"id": 1, "about": 1})", R"({"id": 1, "member_count": "4"})"}) {
    EXPECT_THROW(GroupPreview::fromJson(parse(bad)), FormatError) << bad;
  }
}

}  // namespace
}  // namespace plimo
