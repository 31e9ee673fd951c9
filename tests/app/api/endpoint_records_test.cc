// The records the endpoint operations read, and the path segments they build.

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "app/api/endpoint_paths.h"
#include "app/records/account.h"
#include "app/records/forward_reply.h"
#include "app/records/prefs.h"

namespace plimo::testing {
namespace {

// Just `id` and `username` are given, so the other expectations show the fallbacks: `name` takes
// the username, and the file limit becomes 52428800 bytes (50 * 1024 * 1024). The features count
// as known even with no features member, in contrast to a placeholder account.
TEST(AccountRecordTest, MinimalAccountFillsItsDefaults) {
  Account a = Account::fromJson(Json{{"id", 7}, {"username", "an"}});
  EXPECT_EQ(a.name, "an");
  EXPECT_EQ(a.avatar, "");
  EXPECT_EQ(a.about, "");
  EXPECT_TRUE(a.features.known);
  EXPECT_FALSE(a.features.stt || a.features.calls || a.features.groupFiles);
  EXPECT_EQ(a.limits.fileBytes, 52428800);
  EXPECT_FALSE(a.limits.store);
}

TEST(AccountRecordTest, LooseAndStrictMembers) {
  EXPECT_EQ(Account::fromJson(Json{{"id", 7}, {"username", "an"}, {"about", 5}}).about, "");
  // `about` above forgives a wrong type, but these members fail the whole record. 7.0 is refused
  // though it equals 7, because the JSON value is a float and not an integer.
  for (Json bad : {Json{{"id", 7}, {"username", "an"}, {"avatar", 5}}, Json{{"id", "7"}, {"username", "an"}},
                   Json{{"id", 7}}, Json{{"id", 7.0}, {"username", "an"}}, Json::array()}) {
    EXPECT_THROW(Account::fromJson(bad), FormatError) << bad;
  }
}

TEST(AccountRecordTest, FeaturesCountOnlyExactlyTrue) {
  // `raw` keeps members that have no field of their own, which is how flag() can answer for
  // `quick_login`. The 1 and the 3 show that a non-zero number is not taken as true.
  ServerFeatures f = ServerFeatures::fromJson(Json{{"stt", 1}, {"calls", true}, {"x", 3}, {"quick_login", true}});
  EXPECT_FALSE(f.stt);
  EXPECT_TRUE(f.calls);
  EXPECT_EQ(f.raw["x"], 3);
  EXPECT_TRUE(f.flag("quick_login"));
  EXPECT_FALSE(f.flag("x"));
  ServerFeatures none = ServerFeatures::fromJson(Json::array({true}));
  EXPECT_TRUE(none.known);
  EXPECT_TRUE(none.raw.empty());
}

TEST(AccountRecordTest, LimitsFallBackPerMember) {
  EXPECT_EQ(AccountLimits::fromJson(Json{{"file_bytes", 0}}).fileBytes, 52428800);
  // One bad member does not spoil its neighbour: the store with an empty url is dropped while
  // 1048576 is kept.
  AccountLimits l = AccountLimits::fromJson(Json{{"file_bytes", 1048576}, {"store", Json{{"url", ""}}}});
  EXPECT_EQ(l.fileBytes, 1048576);
  EXPECT_FALSE(l.store);
  Json store{{"url", "https://store.example"}, {"chunk", 4}};
  EXPECT_EQ(AccountLimits::fromJson(Json{{"store", store}}).store, store);
  EXPECT_EQ(AccountLimits::fromJson("x").fileBytes, 52428800);
}

TEST(AccountRecordTest, PlaceholderIsNotKnown) {
  // `known` tells a placeholder from an account that was read and offers nothing. The size limit
  // still holds the default, so code that compares sizes has a number to use.
  Account p = Account::placeholder(7, "an", "Ân");
  EXPECT_FALSE(p.features.known);
  EXPECT_EQ(p.limits.fileBytes, 52428800);
  EXPECT_EQ(p.withAbout("x").about, "x");
  EXPECT_EQ(p.withAvatar("preset:fox").avatar, "preset:fox");
}

TEST(PrefsRecordTest, ReadsTheThreeSections) {
  Prefs p = Prefs::fromJson(Json{{"settings", Json{{"language", "en"}}},
                                 {"chats", Json{{"5", Json{{"pinned_at", 1700000000}}}, {"-1000000000001", Json{{"mute", "always"}}}}},
                                 {"drafts", Json{{"5", Json{{"text", "nháp"}}}, {"6", Json::object()}}}});
  EXPECT_EQ(p.settings.language, "en");
  ASSERT_TRUE(p.chatPref(5).pinnedAt);
  EXPECT_DOUBLE_EQ(*p.chatPref(5).pinnedAt, 1700000000.0);
  EXPECT_EQ(p.chatPref(5).mute, "");
  EXPECT_EQ(p.chatPref(-1000000000001).mute, "always");
  // Asking for a chat without an entry gives default preferences, so callers need not test for
  // presence first.
  EXPECT_EQ(p.chatPref(9), ChatPref{});
  EXPECT_EQ(p.drafts.at(5), "nháp");
  // A draft without text stays in the map as an empty string; at() would throw had the entry been
  // dropped.
  EXPECT_EQ(p.drafts.at(6), "");
  EXPECT_EQ(Prefs::fromJson(Json::object()), Prefs{});
  EXPECT_EQ(Prefs::fromJson(Json{{"settings", nullptr}}), Prefs{});
}

TEST(PrefsRecordTest, MalformedAnswersFailWhole) {
  // The key `5x` must not pass as 5: the whole key has to be a number. One bad entry fails all the
  // preferences, whereas a null section, as above, reads as absent.
  for (Json bad : {Json{{"chats", Json{{"x", Json::object()}}}}, Json{{"chats", Json{{"5x", Json::object()}}}},
                   Json{{"chats", Json{{"", Json::object()}}}}, Json{{"chats", Json{{"5", Json{{"mute", 1}}}}}},
                   Json{{"chats", Json{{"5", Json{{"pinned_at", "now"}}}}}}, Json{{"chats", Json{{"5", 1}}}},
                   Json{{"drafts", Json{{"5", Json{{"text", 1}}}}}}, Json{{"drafts", Json::array()}},
                   Json{{"settings", Json{{"sound", "on"}}}}, Json::array()}) {
    EXPECT_THROW(Prefs::fromJson(bad), FormatError) << bad;
  }
}

TEST(ForwardReplyRecordTest, CopyingCountsOnlyAsAnInteger) {
  EXPECT_EQ(ForwardReply::fromJson(Json{{"copying", 2}}).copying, 2);
  // 2.5 is not cut down to 2 but counts as 0.
  EXPECT_EQ(ForwardReply::fromJson(Json{{"copying", 2.5}, {"messages", nullptr}}).copying, 0);
  EXPECT_THROW(ForwardReply::fromJson(Json{{"messages", Json::array({5})}}), FormatError);
}

TEST(EndpointPathTest, GroupSegment) {
  EXPECT_EQ(groupSegment(-1000000000042), "42");
  // The segment is -1000000000000 minus the id, so -1000000000042 gives 42. Negating the smallest
  // int64 first would overflow; the difference itself, 9223371036854775808, still fits.
  EXPECT_EQ(groupSegment(std::numeric_limits<int64_t>::min()), "9223371036854775808");
  EXPECT_THROW(groupSegment(-1000000000000), std::invalid_argument);
  EXPECT_THROW(groupSegment(std::numeric_limits<int64_t>::max()), std::invalid_argument);
}

TEST(EndpointPathTest, UserNameSegment) {
  struct Case {
    const char* name;
    const char* segment;
  };
  // The first @ goes wherever it stands, so `a@b@c` becomes `ab@c` and the second one is escaped.
  // Blanks are trimmed after that removal too, as `@ name/x` shows. Names made of dots are escaped
  // because a bare `..` in a URL path means the parent directory.
  const Case cases[] = {
      {"lan", "lan"},           {"@lan", "lan"},           {"  @lan \t", "lan"}, {"@ name/x", "name%2Fx"},
      {"a@b@c", "ab%40c"},      {"an binh", "an%20binh"},  {"it's(ok)*!~", "it's(ok)*!~"},
      {"Hương", "H%C6%B0%C6%A1ng"}, {"..", "%2E%2E"},      {"@.", "%2E"},        {"a?b#c", "a%3Fb%23c"},
  };
  for (const Case& c : cases) EXPECT_EQ(userNameSegment(c.name), c.segment) << c.name;
}

}  // namespace
}  // namespace plimo::testing
