// The shared-links list: the expiry texts, a short first page pulling at most nine more pages, and a
// change of the links fetching again, from the top, as many pages as were loaded.

#include "app/screens/settings/shared_links_screen.h"

#include <gtest/gtest.h>

#include <gtkmm/adjustment.h>

#include "app/screens/settings/shared_link_thumb.h"
#include "app/state/health/connection_health.h"
#include "app/state/search/share_links_state.h"
#include "tests/support/gtk/spoken.h"
#include "tests/support/gtk/widget_probe.h"
#include "tests/support/test_picture.h"
#include "tests/app/screens/groups/group_screens_fixture.h"

namespace plimo::testing {
namespace {

// The same path serves three requests here: GET lists the links, POST makes one, and DELETE with
// "/" and an id added turns one off.
constexpr const char* kLinks = "/api/v1/share-links";

TEST(SharedLinkTextsTest, ExpiryReadsWholeDaysLeftRoundedUp) {
  // A fixed moment, so the cases can sit exactly on a day's edge and one step to either side of
  // it.
  const ShareTime now = ShareTime{std::chrono::seconds(1'800'000'000)};
  struct Case {
    std::optional<ShareTime> expires;
    std::string text;
  };
  // Any part of a day counts as a whole one: 48 hours read as 2 days, one second more as 3. A
  // single microsecond still reads as 1 day, so the time left may not be cut to whole seconds
  // before it is compared with zero. The moment of expiry itself already counts as expired.
  const Case cases[] = {
      {std::nullopt, "Không hết hạn"},
      {now + std::chrono::seconds(1), "Còn 1 ngày"},
      {now + std::chrono::microseconds(1), "Còn 1 ngày"},
      {now + std::chrono::hours(48), "Còn 2 ngày"},
      {now + std::chrono::hours(48) + std::chrono::seconds(1), "Còn 3 ngày"},
      {now, "Hết hạn"},
      {now - std::chrono::seconds(1), "Hết hạn"},
  };
  for (const Case& c : cases) EXPECT_EQ(sharedLinkExpiryText(c.expires, now), c.text);
}

// Puts the screen under test into the window of the group screens' fixture and takes it down
// again. The state, the service double and the clock come from the base, so they outlive the
// screen.
class SharedLinksScreenTest : public GroupScreensTest {
 protected:
  void showScreen() {
    // On a second call the new screen is built first, and the assignment then destroys the old one
    // before the new one is shown. The callback writes into `opened` through `this`, so the screen
    // must not outlive the fixture.
    page = std::make_unique<SharedLinksScreen>(*state, [this](const ShareLink& link) { opened.push_back(link.id); });
    show(*page);
    settle();
  }
  // A running count over the service's log, so a caller compares it with an earlier reading.
  size_t listRequests() { return service.requestsTo("GET", kLinks).size(); }
  ~SharedLinksScreenTest() override {
    // The order matters: the window lets go of its child, then the host goes, and the page last.
    // Left to the members' own destruction, `opened` would go before the page whose callback
    // writes to it, as it is declared after it.
    if (window.get_child() != nullptr) window.remove();
    host.reset();
    page.reset();
  }
  std::unique_ptr<SharedLinksScreen> page;
  std::vector<int64_t> opened;
};

// The id runs through the url, the title and the file id, so a test can work out a row's thumbnail
// path from it: link 500 has the file "f500". There is no expiry and no "thumb" here; the tests
// that need them add them.
Json linkJson(int64_t id) {
  return Json{{"id", id},          {"url", "https://s.example/" + std::to_string(id)},
              {"kind", "file"},    {"title", "tệp " + std::to_string(id) + ".pdf"},
              {"bot_id", 7},       {"file_id", "f" + std::to_string(id)},
              {"status", "active"}, {"views", 3},
              {"downloads", 1},    {"created_at", 1'700'000'000}};
}

TEST_F(SharedLinksScreenTest, AShortFirstPagePullsAtMostNineMorePages) {
  service.createAccount("sara", "Sara", Json{{"features", {{"share_links", true}}}});
  signIn("sara");
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  settle();
  // Every answer is one link older than the one before and says more follow, whoever asks.
  for (int k = 0; k < 40; ++k) {
    // Each rule answers once, so the ids fall by one per request: 1000, 999, 998. Forty are far
    // more than the ten pages expected, so it is not a lack of answers that stops the filling.
    service.addRule(Rule{.method = "GET", .path = kLinks, .times = 1, .status = 200,
                         .body = Json{{"links", Json::array({linkJson(1000 - k)})}, {"more", true}}});
  }
  showScreen();
  // The fill count alone is not enough, as the last page may still be on its way when it reaches
  // the limit.
  ASSERT_TRUE(waitFor([&] { return page->fills() == SharedLinksScreen::kMaxFills && !page->loading(); }));
  settle();
  // The first page and nine fills bring one link each. More are still on offer, so it was the
  // limit that ended the filling and not the end of the list.
  EXPECT_EQ(page->links().size(), 10u);
  EXPECT_EQ(page->pagesLoaded(), 10u);
  EXPECT_TRUE(page->hasMore());
  // The ids are compared with each other and not with 1000, 999 and so on, since another asker may
  // have used up some of the one-time answers.
  for (size_t i = 1; i < page->links().size(); ++i) EXPECT_GT(page->links()[i - 1].id, page->links()[i].id);
  EXPECT_TRUE(has("shared-link-" + std::to_string(page->links().front().id)));
  EXPECT_EQ(spokenName(*key("shared-links-back")), "Quay lại") << "the back arrow is read as going back";
  picture("shared_links_short_pages");
}

TEST_F(SharedLinksScreenTest, TheDaysLeftAreCountedFromTheApplicationsClock) {
  service.createAccount("sara", "Sara", Json{{"features", {{"share_links", true}}}});
  signIn("sara");
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  settle();
  // Two days and an hour from the application's own now, whatever the computer's clock says.
  Json link = linkJson(5);
  // 49 hours round up to 3 days. The hour beyond 48 gives the test room: the text stays the same
  // while the clock moves on by less than that.
  link["expires_at"] = clock.wallMs() / 1000 + 49 * 3600;
  // With `times` at 0 the rule keeps answering, however often the list is asked for.
  service.addRule(Rule{.method = "GET", .path = kLinks, .times = 0, .status = 200,
                       .body = Json{{"links", Json::array({link})}, {"more", false}}});
  showScreen();
  ASSERT_TRUE(waitFor([&] { return page->links().size() == 1u && !page->loading(); }));
  settle();
  Gtk::Widget* row = key("shared-link-5");
  ASSERT_NE(row, nullptr);
  // The label has no key of its own, so it is found by the separator before the creation date.
  auto* expiry = dynamic_cast<Gtk::Label*>(findWidget(*row, [](Gtk::Widget& w) {
    auto* label = dynamic_cast<Gtk::Label*>(&w);
    return label != nullptr && label->get_text().find(" · Tạo ") != Glib::ustring::npos;
  }));
  ASSERT_NE(expiry, nullptr);
  // Glib::ustring counts characters and not bytes, so 13 takes in the accented letters and the dot
  // and ends just before the creation date.
  EXPECT_EQ(expiry->get_text().substr(0, 13), "Còn 3 ngày · ");
}

// Pulling the list down past its top reloads it with a full refresh of the share links; the bottom
// edge does nothing of the kind. On a wide window the list stands in a centred 900 column.
TEST_F(SharedLinksScreenTest, PullingPastTheTopRefreshesTheLinksAndTheListKeepsItsColumn) {
  service.createAccount("sara", "Sara", Json{{"features", {{"share_links", true}}}});
  signIn("sara");
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  settle();
  showScreen();
  ASSERT_TRUE(waitFor([&] { return !page->loading() && !page->refreshing(); }));
  settle();
  auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(key("shared-links-scroll"));
  ASSERT_NE(scroll, nullptr);
  const size_t before = listRequests();
  // The signal is emitted by hand in place of a real scroll gesture. The bottom edge goes first,
  // while the count must still equal `before`.
  g_signal_emit_by_name(scroll->gobj(), "edge-overshot", GTK_POS_BOTTOM);
  settle();
  EXPECT_EQ(listRequests(), before);
  g_signal_emit_by_name(scroll->gobj(), "edge-overshot", GTK_POS_TOP);
  ASSERT_TRUE(waitFor([&] { return listRequests() >= before + 2 && !page->loading() && !page->refreshing(); }))
      << "the share links' own refresh and the list's first page";

  // On a wide window the tabs and the list stand in a centred column 900 wide.
  window.resize(1300, 700);
  // A resize takes effect only when GTK lays the window out again, so the sizes are read after the
  // page has its new width.
  ASSERT_TRUE(pump([&] { return page->get_allocated_width() == 1300; }));
  idle();
  EXPECT_EQ(scroll->get_allocated_width(), 900);
  int x = 0, y = 0;
  scroll->translate_coordinates(*page, 0, 0, x, y);
  // The space left over is split evenly: (1300 - 900) / 2 = 200.
  EXPECT_EQ(x, 200);
}

TEST_F(SharedLinksScreenTest, AChangeOfTheLinksFetchesAgainAsManyPagesAsWereLoaded) {
  const DevService::Account sara =
      service.createAccount("sara", "Sara", Json{{"features", {{"share_links", true}}}});
  const DevService::Account peer = service.createAccount("peer", "Peer");
  const HeaderList saraAuth{{"Authorization", "Bearer " + sara.token}};
  // Makes a file between the two accounts through the control endpoint, shares it as sara, and
  // returns the new link's id. Called in turn, it leaves the oldest link at the front of `ids` and
  // the newest at the back.
  auto share = [&](int n) {
    Json file = service.control("POST", "/_control/files", {{"account", sara.id}, {"peer", peer.id},
                                                          {"name", "tài liệu " + std::to_string(n) + ".pdf"},
                                                          {"side", "user"}, {"text", "x"}});
    Answer made = service.call("POST", kLinks, {{"bot_id", peer.id}, {"file_id", file["id"]}}, saraAuth);
    EXPECT_EQ(made.status, 200u) << made.body;
    return made.json()["link"]["id"].get<int64_t>();
  };
  std::vector<int64_t> ids;
  for (int n = 0; n < 45; ++n) ids.push_back(share(n));
  signIn("sara");
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  settle();
  showScreen();
  // Scrolled to the end until every page is there: 20, 20 and 5 links.
  ASSERT_TRUE(waitFor([&] {
    // The list is moved only between loads. Its upper end grows with each page, so it is read
    // afresh every time; GTK holds the value to the last full view.
    if (!page->loading()) {
      auto adjustment = keyed<Gtk::ScrolledWindow>("shared-links-scroll")->get_vadjustment();
      adjustment->set_value(adjustment->get_upper());
    }
    return !page->hasMore() && !page->loading();
  }));
  ASSERT_EQ(page->links().size(), 45u);
  ASSERT_EQ(page->pagesLoaded(), 3u);

  // The newest link turned off elsewhere and a new one made: the service tells the socket.
  service.clearLog();
  // The log was emptied first, so the requests counted below are only those that follow the two
  // writes.
  Answer off = service.call("DELETE", std::string(kLinks) + "/" + std::to_string(ids.back()), nullptr, saraAuth);
  ASSERT_EQ(off.status, 200u) << off.body;
  const int64_t fresh = share(99);
  // The virtual clock may move only once a refresh is waiting on it; moved earlier, the time would
  // pass with nothing scheduled to fall due.
  ASSERT_TRUE(clock.runUntil([&] { return state->shares().refreshScheduled(); }));
  clock.advance(ShareLinksState::kMaxWait);
  ASSERT_TRUE(waitFor([&] {
    return !page->loading() && !page->links().empty() && page->links().front().id == fresh;
  }));
  settle();
  // The two writes may reach the list as one change or as two: each fetches the three pages again.
  const std::vector<LoggedRequest> asked = service.requestsTo("GET", kLinks);
  ASSERT_TRUE(asked.size() == 3u || asked.size() == 6u) << asked.size();
  for (size_t i = 0; i < asked.size(); ++i) {
    // A request without "before=" starts from the top. With three pages to a round, those are
    // requests 0 and 3, while 1, 2, 4 and 5 carry on from an earlier page.
    EXPECT_EQ(asked[i].query.find("before=") == std::string::npos, i % 3 == 0) << asked[i].query;
  }
  // One link off and one new leave 45 again. The oldest link still stands last, which shows that
  // the third page came back too.
  EXPECT_EQ(page->links().size(), 45u);
  for (const ShareLink& link : page->links()) EXPECT_NE(link.id, ids.back());
  EXPECT_EQ(page->links().back().id, ids.front());
  picture("shared_links_after_change");
}

TEST_F(SharedLinksScreenTest, AFailedLoadShowsItsTextAndRetryWhileARateRefusalReadsAsUnreachable) {
  service.createAccount("sara", "Sara", Json{{"features", {{"share_links", true}}}});
  signIn("sara");
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  settle();
  struct Case {
    unsigned status;
    std::string code;
    std::string text;
  };
  // The first two cases share a code and differ only in status: a 429 reads as unreachable
  // whatever its code says, while a 403 takes the code's own text. An unknown code falls back to
  // the unreachable text.
  const Case cases[] = {
      {429, "share_off", "Không kết nối được máy chủ."},
      {403, "share_off", "Tính năng chưa mở cho tài khoản này."},
      {500, "no_such_code", "Không kết nối được máy chủ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The previous case's rule has no limit, so it is cleared before the next one is added.
    service.clearRules();
    service.addRule(Rule{.method = "GET", .path = kLinks, .times = 0, .status = c.status,
                         .body = Json{{"error", "x"}, {"code", c.code}}});
    showScreen();
    ASSERT_TRUE(waitFor([&] { return page->error().has_value() && !page->loading(); }));
    EXPECT_EQ(*page->error(), c.text);
    EXPECT_TRUE(has("shared-links-retry"));
    // A failed load must not pass for an account without links.
    EXPECT_FALSE(has("shared-links-empty"));
  }
  // Retry after the server came back loads the page and clears the text.
  service.clearRules();
  // With no rule left the service answers by itself, and sara has shared nothing, so the empty
  // text is the right outcome.
  click("shared-links-retry");
  ASSERT_TRUE(waitFor([&] { return !page->error() && !page->loading(); }));
  EXPECT_TRUE(has("shared-links-empty"));
}

TEST_F(SharedLinksScreenTest, OnlyTheRowsOnScreenFetchTheirThumbnailsAndTheOthersShowTheirIcon) {
  service.createAccount("sara", "Sara", Json{{"features", {{"share_links", true}}}});
  signIn("sara");
  ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
  settle();
  Json links = Json::array();
  for (int k = 0; k < 20; ++k) {
    Json link = linkJson(500 - k);
    // Link 499 is the one without a thumbnail. Link 498 gets a video's name with its extension in
    // capitals, to test the icon chosen from the title.
    link["thumb"] = k != 1;
    if (k == 2) link["title"] = "phim.MP4";
    links.push_back(link);
  }
  // Every list request answers the same page.
  service.addRule(Rule{.method = "GET", .path = kLinks, .times = 0, .status = 200,
                       .body = Json{{"links", links}, {"more", false}}});
  Rule thumbs{.method = "GET", .path = "/api/v1/files/*", .times = 0, .status = 200, .contentType = "image/png"};
  thumbs.bodyBytes = testPicture("png", 88, 88);
  service.addRule(thumbs);
  showScreen();
  // Looks the widget up anew on each call and gives null while the row is not there, so the first
  // wait checks for null before it asks about the picture.
  auto thumb = [&](int64_t id) { return dynamic_cast<SharedLinkThumb*>(key("shared-link-thumb-" + std::to_string(id))); };
  ASSERT_TRUE(waitFor([&] { return thumb(500) != nullptr && thumb(500)->showsPicture(); }));
  settle();
  // Link 500 is in view from the start, and its file is fetched once, not again as the screen
  // settles.
  const size_t asked = service.requestsTo("GET", "/api/v1/files/f500").size();
  EXPECT_EQ(asked, 1u);
  // This row is near the top as well, so it is the missing thumbnail and not its place that keeps
  // it from asking.
  EXPECT_FALSE(thumb(499)->asked());
  EXPECT_EQ(sharedLinkIcon(page->links()[1]), std::string("description"));
  EXPECT_EQ(sharedLinkIcon(page->links()[2]), std::string("movie"));
  // The last rows lie below the window and ask for nothing until they are scrolled to.
  EXPECT_FALSE(thumb(481)->asked());
  EXPECT_TRUE(service.requestsTo("GET", "/api/v1/files/f481").empty());
  // Link 481 is the last of the twenty (500 - 19), so going to the end brings its row into view.
  auto adjustment = keyed<Gtk::ScrolledWindow>("shared-links-scroll")->get_vadjustment();
  adjustment->set_value(adjustment->get_upper());
  ASSERT_TRUE(waitFor([&] { return thumb(481)->showsPicture(); }));
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/files/f481").size(), 1u);
  picture("shared_links_thumbs");
}

}  // namespace
}  // namespace plimo::testing
