// The calls-soon page: which contacts a query shows, no contacts request without the people feature,
// and one reload per change of the contacts while the calls tab is shown (caught up on return from
// another tab).

#include "app/screens/people/calls_soon.h"
#include "app/state/people/people_state.h"

#include <gtest/gtest.h>

#include "app/state/health/connection_health.h"
#include "app/state/sections/home_sections.h"
#include "app/state/storage/storage_state.h"
#include "tests/app/screens/groups/group_screens_fixture.h"
#include "tests/app/screens/unrelated_changes.h"

namespace plimo::testing {
namespace {

TEST(CallsSoonShownTest, AQueryMatchesNamesAndUserNamesInAnyCaseAndWithoutMarks) {
  // Contact 2 has an alias beside the name and contact 3 is deleted; the cases below depend on
  // both, since each changes which text a query is held against.
  const std::vector<PersonInfo> contacts{
      {.id = 1, .username = "huong", .name = "Nguyễn Thu Hương"},
      {.id = 2, .username = "minh", .name = "Minh Trần", .alias = "Anh Minh"},
      {.id = 3, .username = "gone", .name = "Lan", .deleted = true},
  };
  struct Case {
    std::string query;
    std::vector<int64_t> ids;
  };
  // "trần" finds nobody although contact 2 is named "Minh Trần": with an alias set, "Anh Minh" is
  // matched in place of the name, so "anh m" finds it. The deleted contact answers to "tài khoản"
  // and no longer to "lan". A lone "@" counts as an empty query and keeps the list whole and in
  // order.
  const Case cases[] = {
      {"", {1, 2, 3}},     {"nguyen", {1}},    {"NGUYỄN", {1}}, {"@MINH", {2}},   {"anh m", {2}},
      {"trần", {}},        {"tài khoản", {3}}, {"lan", {}},     {"hương", {1}},   {"@", {1, 2, 3}},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> ids;
    for (const PersonInfo& person : callsSoonShown(contacts, c.query)) ids.push_back(person.id);
    EXPECT_EQ(ids, c.ids) << c.query;
  }
}

class CallsSoonTest : public GroupScreensTest {
 protected:
  // The tab is selected before the page is built, since the page reloads contacts while the calls
  // tab is shown. Waiting for the home socket first keeps its connecting out of what a test counts
  // afterwards.
  void showPage(const std::string& username) {
    signIn(username);
    ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
    state->sections().selectTab(HomeTab::calls);
    page = std::make_unique<CallsSoon>(*state, [this](const BotInfo& profile) { opened.push_back(profile.id); });
    show(*page);
    settle();
  }
  // Counts since the last clearLog(), so a test clears the log before showPage() to have the
  // page's first load included.
  size_t contactRequests() { return service.requestsTo("GET", "/api/v1/contacts").size(); }
  void type(const std::string& text) {
    keyed<Gtk::Entry>("calls-search")->set_text(text);
    idle();
  }
  // `page` belongs to this class and would be destroyed before the window it is shown in, which is
  // inherited. The window therefore lets go of its child first, then `host` goes, and the page
  // last, while the state it refers to is still alive.
  ~CallsSoonTest() override {
    if (window.get_child() != nullptr) window.remove();
    host.reset();
    page.reset();
  }
  std::unique_ptr<CallsSoon> page;
  std::vector<int64_t> opened;
};

TEST_F(CallsSoonTest, WithoutThePeopleFeatureOnlyTheCardShowsAndNothingIsAsked) {
  service.clearLog();
  showPage("anna");
  EXPECT_TRUE(has("calls-soon"));
  EXPECT_EQ(contactRequests(), 0u);
  type("ai");
  EXPECT_EQ(std::string(keyed<Gtk::Label>("calls-no-match")->get_text()), "Không có liên hệ nào cho \"ai\".");
  picture("calls_soon_no_people");
}

TEST_F(CallsSoonTest, AContactsChangeReloadsOnceOnTheCallsTabAndOnReturnFromAnother) {
  // The feature flag is what sets this account apart from the sign-in of the test above: with it
  // the page asks for contacts.
  service.createAccount("bea", "Bea", Json{{"features", {{"people_chat", true}}}});
  const DevService::Account huong = service.createAccount("huong", "Nguyễn Hương");
  const DevService::Account minh = service.createAccount("minh", "Minh Trần");
  service.clearLog();
  showPage("bea");
  ASSERT_TRUE(waitFor([&] { return !page->loading(); }));
  EXPECT_EQ(contactRequests(), 1u);

  runStep(state->people().addContact(huong.id))->get();
  // Waiting for the row and for the end of loading means the count below is read after the reload
  // is over, not in the middle of it.
  ASSERT_TRUE(waitFor([&] { return has("contact-" + std::to_string(huong.id)) && !page->loading(); }));
  EXPECT_EQ(contactRequests(), 2u);
  type("nguyen");
  EXPECT_TRUE(has("contact-" + std::to_string(huong.id)));
  click("contact-" + std::to_string(huong.id));
  EXPECT_EQ(opened, std::vector<int64_t>{huong.id});
  type("");

  // On another tab nothing is asked; the first notification back on the calls tab catches up once.
  state->sections().selectTab(HomeTab::people);
  // The contact is added while the people tab is shown, so the count has to stay at 2 even after
  // everything has settled.
  runStep(state->people().addContact(minh.id))->get();
  settle();
  EXPECT_EQ(contactRequests(), 2u);
  state->sections().selectTab(HomeTab::calls);
  ASSERT_TRUE(waitFor([&] { return has("contact-" + std::to_string(minh.id)) && !page->loading(); }));
  settle();
  // Three in all: one on opening, one for the first contact, one to catch up on return. The
  // settle() before it gives a surplus fourth request time to show.
  EXPECT_EQ(contactRequests(), 3u);
  picture("calls_soon_contacts");
}

// A bot's typing marks and pins and a storage load leave the page alone; a new contact reaches it.
TEST_F(CallsSoonTest, OnlyTheSessionTheContactsAndTheSectionsWakeThePage) {
  service.createAccount("bea", "Bea", Json{{"features", {{"people_chat", true}}}});
  const DevService::Account huong = service.createAccount("huong", "Nguyễn Hương");
  const int64_t bot = service.createBot("other", "quiet").id;
  showPage("bea");
  ASSERT_TRUE(waitFor([&] { return !page->loading(); }));
  expectNoWakes(*state, typingPinsAndStorage(*state, bot, [&] { runStep(state->storage().loadStorage())->get(); }),
                {[&] { return page->wakes(); }}, [&] { settle(); });
  // The baseline is taken after the quiet changes, so the increase below can come from the new
  // contact alone. Without this second half, a page that had stopped listening altogether would
  // pass too.
  const int64_t wakes = page->wakes();
  runStep(state->people().addContact(huong.id))->get();
  EXPECT_TRUE(waitFor([&] { return page->wakes() > wakes && has("contact-" + std::to_string(huong.id)); }));
}

}  // namespace
}  // namespace plimo::testing
