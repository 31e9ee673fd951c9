// The member picker in a real window over a real state against the service double: which texts go
// to the server, what the results leave out, and that only the newest query's answer shows.

#include "app/screens/groups/member_picker.h"

#include <gtest/gtest.h>

#include "tests/app/screens/groups/group_screens_fixture.h"

namespace plimo::testing {
namespace {

// Drives a member picker through its search field, result rows and chips, checking both what it
// shows and which account searches reach the service double. A test calls showPicker first, since
// that signs in and builds the widget under test. Typing may start a search, which the tests wait
// out by pumping until the picker or the request log reaches the expected state. The picker edits
// the fixture's own list of picks and reports through a callback that bumps a counter. Late
// answers are staged by holding a request on the double and releasing it after the picker has
// moved on.
class MemberPickerTest : public GroupScreensTest {
 protected:
  void showPicker(std::set<int64_t> excluded = {}) {
    signInLive();
    picker = std::make_unique<MemberPicker>(*state, picked, [this] { ++changes; }, std::move(excluded));
    show(*picker);
  }
  // Returns without waiting for an answer, so a test can still look at the loading state or hold
  // the request.
  void type(const std::string& text) {
    picker->field().set_text(text);
    idle();
  }
  std::vector<std::string> queries() {
    std::vector<std::string> out;
    for (const LoggedRequest& r : service.requestsTo("GET", "/api/v1/accounts")) out.push_back(r.query);
    return out;
  }
  std::vector<std::string> shownUsernames() {
    std::vector<std::string> out;
    for (const Member& m : picker->shownResults()) out.push_back(m.username);
    return out;
  }

  // Declared before the picker, which works on this very list: members are destroyed in reverse
  // order, so the list outlives it.
  std::vector<Member> picked;
  int changes = 0;
  std::unique_ptr<MemberPicker> picker;
};

TEST_F(MemberPickerTest, ShortTextsSendNothingAndAnAtIsSentAsTyped) {
  service.createAccount("abby", "Abby Lê");
  showPicker();
  // Each has fewer than two characters once the at sign and outer spaces are set aside; "@ab"
  // below has two and is sent.
  for (const char* text : {"a", "@a", " a ", "@"}) {
    SCOPED_TRACE(text);
    type(text);
    EXPECT_FALSE(has("member-search-loading"));
    EXPECT_FALSE(has("member-search-empty"));
  }
  EXPECT_TRUE(queries().empty());
  type("@ab");
  ASSERT_TRUE(waitFor([&] { return !picker->searching(); }));
  ASSERT_EQ(queries(), (std::vector<std::string>{"q=%40ab"}));
  picture("member_picker_results");
}

TEST_F(MemberPickerTest, AnAnswerOfAnOlderQueryIsDropped) {
  service.createAccount("abby", "Abby Lê");
  service.createAccount("abcd", "Bình Abcd");
  showPicker();
  // Must come before typing, as it catches the next matching request. Only "ab" is held, so "abc"
  // can finish first.
  service.holdNext("GET", "/api/v1/accounts");
  type("ab");
  EXPECT_TRUE(has("member-search-loading"));
  ASSERT_TRUE(waitFor([&] { return service.held().size() == 1; }));
  type("abc");
  ASSERT_TRUE(waitFor([&] { return !picker->searching(); }));
  EXPECT_EQ(shownUsernames(), (std::vector<std::string>{"abcd"}));
  service.release();
  // Entry 0 is the held "ab" request, and its status stays 0 until answered. Without this wait the
  // check below could pass before the late answer arrived.
  ASSERT_TRUE(waitFor([&] { return service.requestsTo("GET", "/api/v1/accounts")[0].status != 0; }));
  idle();
  EXPECT_EQ(shownUsernames(), (std::vector<std::string>{"abcd"})) << "the answer for \"ab\" came late";
}

TEST_F(MemberPickerTest, APickClearsTheFieldAndDropsTheRunningAnswer) {
  const int64_t abby = service.createAccount("abby", "Abby Lê").id;
  service.createAccount("abcd", "Bình Abcd");
  showPicker();
  type("abby");
  ASSERT_TRUE(waitFor([&] { return has("pick-abby"); }));
  service.holdNext("GET", "/api/v1/accounts");
  type("ab");
  ASSERT_TRUE(waitFor([&] { return service.held().size() == 1; }));
  // The earlier row went with the new query; pick from the model as the row would.
  picker->pick(Member{.id = abby, .username = "abby", .name = "Abby Lê"});
  EXPECT_EQ(picker->field().get_text(), "");
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_TRUE(has("chip-abby"));
  service.release();
  // The log holds "abby" first and the held "ab" last, hence back().
  ASSERT_TRUE(waitFor([&] { return service.requestsTo("GET", "/api/v1/accounts").back().status != 0; }));
  idle();
  EXPECT_TRUE(picker->shownResults().empty());
  EXPECT_FALSE(has("pick-abcd"));
  EXPECT_FALSE(has("member-search-empty"));
  EXPECT_FALSE(has("member-search-loading"));
}

// The user, the excluded and the picked ones never show; when nobody is left, "Không có kết quả".
TEST_F(MemberPickerTest, ResultsLeaveOutTheUserTheExcludedAndThePicked) {
  const int64_t annie = service.createAccount("annie", "Annie").id;
  const int64_t anton = service.createAccount("anton", "Anton").id;
  showPicker({annie});
  type("an");
  ASSERT_TRUE(waitFor([&] { return has("pick-anton"); }));
  EXPECT_EQ(shownUsernames(), (std::vector<std::string>{"anton"}));
  dynamic_cast<Gtk::Button*>(key("pick-anton"))->clicked();
  idle();
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0].id, anton);
  // The same text searches again because the pick emptied the field. With annie excluded and anton
  // picked, nobody is left.
  type("an");
  ASSERT_TRUE(waitFor([&] { return !picker->searching(); }));
  EXPECT_TRUE(shownUsernames().empty());
  EXPECT_TRUE(has("member-search-empty"));
  // Removing the chip tells the screen and lets the result show again.
  dynamic_cast<Gtk::Button*>(key("chip-remove-anton"))->clicked();
  idle();
  EXPECT_TRUE(picked.empty());
  // One call for the pick and one for the removal.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(shownUsernames(), (std::vector<std::string>{"anton"}));
}

TEST_F(MemberPickerTest, AFailedSearchShowsTheServersTextAndTryAgainAsksOnce) {
  service.createAccount("abby", "Abby Lê");
  showPicker();
  service.failNext("GET", "/api/v1/accounts", 500, {}, {{"error", "Máy chủ bận."}, {"code", "busy"}});
  type("abby");
  ASSERT_TRUE(waitFor([&] { return has("member-search-retry"); }));
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(key("member-search-error"))->get_text(), "Máy chủ bận.");
  dynamic_cast<Gtk::Button*>(key("member-search-retry"))->clicked();
  ASSERT_TRUE(waitFor([&] { return has("pick-abby"); }));
  // The failed request plus one retry; only the first was set to fail.
  EXPECT_EQ(queries().size(), 2u);
  EXPECT_TRUE(picked.empty());
}

}  // namespace
}  // namespace plimo::testing
