// The calls tab in a real window over a real state against the service double: pages of 30 with the
// "before" cursor, rows of neighbouring calls, the search with its contacts (fetched once), the
// optimistic deletion that reloads when the service refuses, clearing all, the seen mark, the person
// card, and the order reused rows stand in.

#include "app/screens/calls/calls_tab.h"

#include <gtest/gtest.h>

#include "app/controls/bottom_sheet.h"

#include "app/screens/calls/call_peer_card.h"
#include "app/state/calls/calls_state.h"
#include "app/state/health/connection_health.h"
#include "app/state/sections/home_sections.h"
#include "tests/app/screens/groups/group_screens_fixture.h"
#include "toolkit/control_key.h"

namespace plimo::testing {
namespace {

using calls_view::CallsTab;

// Drives a real CallsTab inside a navigator page and judges it by its keyed widgets, its counters
// and the requests logged by the service double. A test calls accounts(), then seed(), then
// showTab(): seed() files calls under bea.id, and showTab() signs in and waits for the first load.
// Since ids come back newest first, ids[0] is the call given last, and a row is looked up by the
// id of its newest call.
class CallsTabTest : public GroupScreensTest {
 protected:
  CallsTabTest() { window.set_default_size(480, 900); }
  // This body runs before the base class's members go, so the page and the tab in it, which refers
  // to *state, are freed while the state still exists. The child leaves the window first; a test
  // that has already reset the navigator finds none there, hence the check.
  ~CallsTabTest() override {
    if (window.get_child() != nullptr) window.remove();
    host.reset();
    navigator.reset();
  }

  // Bea takes calls and has people chat; Minh and Lan are her contacts.
  void accounts() {
    bea = service.createAccount("bea", "Bea", nlohmann::json{{"features", {{"calls", true}, {"people_chat", true}}}});
    minh = service.createAccount("minh", "Minh Trần");
    lan = service.createAccount("lan", "Lan Nguyễn");
    for (const DevService::Account* p : {&minh, &lan}) {
      // The contact is added with Bea's own authorization, so it lands in her list and not in the
      // peer's.
      service.call("PUT", "/api/v1/contacts/" + std::to_string(p->id), nlohmann::json::object(),
                   {{"Authorization", auth(bea)}});
    }
  }
  // Adds calls to Bea's history, the last one given the newest; answers their ids, newest first.
  std::vector<std::string> seed(const std::vector<nlohmann::json>& calls) {
    nlohmann::json list = nlohmann::json::array();
    double at = 1'704'000'000;
    for (nlohmann::json c : calls) {
      // Times are counted up before use: the first undated call gets 1704000060, the second
      // 1704000120. A call with its own time keeps it and does not move the counter. Every seed()
      // starts the counter anew, so a later batch is not newer by itself.
      if (!c.contains("started_at")) c["started_at"] = at += 60;
      list.push_back(c);
    }
    nlohmann::json answer = service.control("POST", "/_control/calls", {{"account", bea.id}, {"calls", list}});
    std::vector<std::string> ids;
    // Inserting at the front turns the answer's order around: calls given as a, b, c come back as
    // c, b, a.
    for (const auto& id : answer["ids"]) ids.insert(ids.begin(), id.get<std::string>());
    return ids;
  }
  nlohmann::json call(const DevService::Account& peer, bool incoming, const std::string& outcome, int64_t duration = 0) {
    return {{"peer", peer.id}, {"incoming", incoming}, {"outcome", outcome}, {"duration", duration}};
  }
  // `missed`: the state has learnt the missed count before the tab shows.
  void showTab(std::optional<int64_t> missed = std::nullopt, const std::string& who = "bea") {
    signIn(who);
    // Without `missed` only the socket is waited for. With it, the tab is not built until the
    // state holds that exact count, so the tab meets the count on its first showing.
    ASSERT_TRUE(clock.runUntil(
        [&] { return state->health().homeSocketUp() && (!missed || state->calls().missedCalls() == *missed); }));
    state->sections().selectTab(HomeTab::calls);
    navigator = std::make_unique<toolkit::Navigator>(clock);
    auto page = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    // This bar takes the place of a page header: the tab hands its two buttons to the callback
    // below, and they are packed here so that tests can click them.
    auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    page->pack_start(*bar, Gtk::PACK_SHRINK);
    tab = Gtk::make_managed<CallsTab>(
        *state, CallsTab::Inputs{.avatars = {},
                                 .guard = &guard,
                                 .header =
                                     [bar](Gtk::Widget& newCall, Gtk::Widget& menu) {
                                       // pack_end fills from the right edge inwards, so the menu,
                                       // packed first, stands outermost.
                                       bar->pack_end(menu, Gtk::PACK_SHRINK);
                                       bar->pack_end(newCall, Gtk::PACK_SHRINK);
                                     },
                                 .openChat = [this](const BotInfo& p) { opened.push_back(p.id); },
                                 .showDetails = {},
                                 .detailsId = {}});
    page->pack_start(*tab, Gtk::PACK_EXPAND_WIDGET);
    navigator->replaceAll(std::make_unique<toolkit::PageRoute>(std::move(page), false));
    show(*navigator);
    // The first page must be in before a test compares counts or looks up rows.
    ASSERT_TRUE(waitFor([&] { return tab->loaded(); }));
    settle();
  }
  void type(const std::string& text) {
    keyed<Gtk::Entry>("calls-search")->set_text(text);
    idle();
  }
  // The tab's asks for a page (the state asks for one call to learn the missed count).
  std::vector<LoggedRequest> historyAsks() {
    std::vector<LoggedRequest> pages;
    for (LoggedRequest& r : service.requestsTo("GET", "/api/v1/calls")) {
      // The limit tells the two kinds of ask apart; without this filter the missed-count ask would
      // be counted as a page.
      if (r.query.find("limit=30") != std::string::npos) pages.push_back(std::move(r));
    }
    return pages;
  }
  std::string title(const std::string& rowKey) {
    Gtk::Widget* row = key(rowKey);
    // A missing row or label gives a text instead of a null pointer, so the comparison in the test
    // fails with something readable.
    if (row == nullptr) return "<none>";
    auto* label = dynamic_cast<Gtk::Label*>(
        findWidget(*row, [](Gtk::Widget& w) { return dynamic_cast<Gtk::Label*>(&w) != nullptr &&
                                                      w.get_style_context()->has_class("group-title"); }));
    return label != nullptr ? std::string(label->get_text()) : "<none>";
  }
  bool missedLook(const std::string& rowKey) {
    Gtk::Widget* row = key(rowKey);
    // A missing row answers false as well, so a false result says something about the look only
    // when the row is known to be there, as the title checks beside it establish.
    return row != nullptr && findWidget(*row, [](Gtk::Widget& w) {
                               return w.get_style_context()->has_class("calls-missed");
                             }) != nullptr;
  }

  DevService::Account bea, minh, lan;
  // Owned by the page that holds it, not by the fixture: the pointer is valid only until the
  // navigator is reset.
  CallsTab* tab = nullptr;
  // The ids passed to the tab's openChat callback, in the order of the calls.
  std::vector<int64_t> opened;
};

TEST_F(CallsTabTest, AFullPageOffersMoreWhichAsksForThePageBeforeTheLastCall) {
  accounts();
  std::vector<nlohmann::json> calls;
  // Peers take turns, so no two neighbours can share a row and each call can be looked up by its
  // own id.
  for (int i = 0; i < 31; ++i) calls.push_back(call(i % 2 == 0 ? minh : lan, i % 3 == 0, "answered", 30 + i));
  const std::vector<std::string> ids = seed(calls);
  // Only requests made from here on count, so the first page is the first entry of the log.
  service.clearLog();
  showTab();
  ASSERT_EQ(historyAsks().size(), 1u);
  EXPECT_EQ(historyAsks()[0].query.find("before"), std::string::npos);
  EXPECT_EQ(tab->callCount(), 30u);
  EXPECT_TRUE(has("calls-more"));
  EXPECT_TRUE(has("call-" + ids[0]));
  // ids[30] is the oldest of the 31 calls, the one that does not fit on a page of 30.
  EXPECT_FALSE(has("call-" + ids[30]));
  picture("calls_tab_page");

  click("calls-more");
  // Waiting for loadingMore() to end as well as for the count makes sure the button has been
  // settled before it is checked below.
  ASSERT_TRUE(waitFor([&] { return tab->callCount() == 31 && !tab->loadingMore(); }));
  settle();
  ASSERT_EQ(historyAsks().size(), 2u);
  const std::string query = historyAsks()[1].query;
  // ids[29] is the call made with i = 1, the second one stamped: 1704000000 + 2 * 60 = 1704000120.
  // Its id goes along as before_id, which keeps the cursor exact when calls share a time.
  EXPECT_NE(query.find("before=1704000120"), std::string::npos) << query;  // the 30th newest call
  EXPECT_NE(query.find("before_id=" + ids[29]), std::string::npos) << query;
  EXPECT_TRUE(has("call-" + ids[30]));
  EXPECT_FALSE(has("calls-more")) << "the second page held one call";
}

TEST_F(CallsTabTest, ALongHistoryMakesItsRowsAsTheListScrolls) {
  accounts();
  std::vector<nlohmann::json> calls;
  // 61 calls are two full pages and one more, so after the second page there are 60 calls and
  // still something to ask for.
  for (int i = 0; i < 61; ++i) calls.push_back(call(i % 2 == 0 ? minh : lan, true, "answered", 10));
  const std::vector<std::string> ids = seed(calls);
  showTab();
  click("calls-more");
  ASSERT_TRUE(waitFor([&] { return tab->callCount() == 60 && !tab->loadingMore(); }));
  settle();
  // Loading calls and making their rows are separate: 60 calls are held, but only the first batch
  // of widgets exists until the list is scrolled.
  EXPECT_EQ(tab->rowsMade(), CallsTab::kFirstRows);
  EXPECT_FALSE(has("calls-more")) << "the button comes after the rows not made yet";
  auto* list = keyed<Gtk::ScrolledWindow>("calls-list");
  ASSERT_NE(list, nullptr);
  // Each round scrolls to the end as it stands at that moment. The new rows make the list longer,
  // so the adjustment is read again each time; five rounds bound the loop if no rows come.
  for (int i = 0; i < 5 && tab->rowsMade() < 61; ++i) {
    Glib::RefPtr<Gtk::Adjustment> at = list->get_vadjustment();
    // An adjustment's largest value is its upper bound less one page, so this is the very end of
    // the list.
    at->set_value(at->get_upper() - at->get_page_size());
    settle();
  }
  // 60 rows and the button (or, when the end of the list fetched the last page already, 61 rows).
  EXPECT_EQ(tab->rowsMade(), 61u);
  EXPECT_TRUE(has("call-" + ids[59]));
}

TEST_F(CallsTabTest, TwentyNineCallsOfferNoMore) {
  accounts();
  std::vector<nlohmann::json> calls;
  // One call short of a page: a first page that is not full is taken as the end of the history.
  for (int i = 0; i < 29; ++i) calls.push_back(call(minh, i % 2 == 0, "answered", 10));
  seed(calls);
  showTab();
  EXPECT_EQ(tab->callCount(), 29u);
  EXPECT_FALSE(tab->hasMore());
  EXPECT_FALSE(has("calls-more"));
}

TEST_F(CallsTabTest, NeighbouringMissedCallsShareARowAndTheSearchListsContactsFetchedOnce) {
  accounts();
  // Oldest first: an answered call to Lan, three missed calls from Minh, then an answered one from him.
  const std::vector<std::string> ids = seed({call(lan, false, "answered", 65), call(minh, true, "missed"),
                                             call(minh, true, "missed"), call(minh, true, "missed"),
                                             call(minh, true, "answered", 125)});
  // Drops what the set-up asked for, so the contacts request counted at the end can only come from
  // the tab.
  service.clearLog();
  showTab();
  EXPECT_EQ(title("call-" + ids[0]), "Minh Trần");
  EXPECT_FALSE(missedLook("call-" + ids[0]));
  // ids[1], ids[2] and ids[3] are the three missed calls. They share one row, which goes by the
  // newest, ids[1], and shows the count. The answered call ids[0] has the same peer but a
  // different outcome and stands apart.
  EXPECT_EQ(title("call-" + ids[1]), "Minh Trần (3)");
  EXPECT_TRUE(missedLook("call-" + ids[1]));
  EXPECT_FALSE(has("call-" + ids[2]));
  EXPECT_EQ(title("call-" + ids[4]), "Lan Nguyễn");
  EXPECT_FALSE(has("call-contact-" + std::to_string(minh.id))) << "no contacts without a search";
  picture("calls_tab_rows");

  type("nguyen");
  // The contacts are asked for only when a search needs them, so the first search has to wait for
  // the answer; the later ones find them loaded and just settle.
  ASSERT_TRUE(waitFor([&] { return has("call-contact-" + std::to_string(lan.id)); }));
  EXPECT_TRUE(has("call-" + ids[4]));
  EXPECT_FALSE(has("call-" + ids[0]));
  EXPECT_FALSE(has("call-contact-" + std::to_string(minh.id)));
  // With a leading @ the search goes by account name: "@mi" finds minh, both his calls and his
  // contact row.
  type("@mi");
  settle();
  EXPECT_TRUE(has("call-" + ids[0]));
  EXPECT_TRUE(has("call-contact-" + std::to_string(minh.id)));
  EXPECT_FALSE(has("call-contact-" + std::to_string(bea.id))) << "never the own account";
  type("zz");
  settle();
  EXPECT_EQ(std::string(keyed<Gtk::Label>("calls-empty")->get_text()), "Không có cuộc gọi hay liên hệ nào cho \"zz\".");
  // Three different searches, one request: the contacts fetched for the first serve the others.
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/contacts").size(), 1u);
  type("");
  settle();
  EXPECT_FALSE(has("call-contact-" + std::to_string(minh.id)));
}

TEST_F(CallsTabTest, RowsThatShowTheSameAreReusedAcrossSearchesAndReloads) {
  accounts();
  const std::vector<std::string> ids = seed({call(lan, false, "answered", 65), call(minh, true, "missed"),
                                             call(lan, true, "missed"), call(minh, false, "answered", 30)});
  showTab();
  // rowsBuilt() counts every row ever made and does not go down when one is taken out, so an
  // unchanged number proves reuse.
  const size_t first = tab->rowsBuilt();
  ASSERT_TRUE(has("call-" + ids[0]));
  Gtk::Widget* minhRow = key("call-row-" + ids[0]);

  // Minh's rows stay the same widgets; only the contacts' part is new.
  type("minh");
  ASSERT_TRUE(waitFor([&] { return has("call-contact-" + std::to_string(minh.id)); }));
  EXPECT_EQ(key("call-row-" + ids[0]), minhRow);
  EXPECT_FALSE(has("call-" + ids[1])) << "Lan's";
  // Minh's two call rows stay as they are, so the search costs just two new widgets.
  EXPECT_EQ(tab->rowsBuilt(), first + 2) << "the heading and Minh's contact row";
  type("");
  settle();
  EXPECT_EQ(tab->rowsBuilt(), first + 2) << "the whole list again, from the rows taken out";
  EXPECT_TRUE(has("call-" + ids[1]));

  // A new call reloads the history: its row is the one made.
  seed({call(lan, true, "answered", 12)});
  const size_t before = tab->rowsBuilt();
  // The frame is what sets off the reload; its call carries nothing but an id that no seeded call
  // has. The count of 5 is the four earlier calls and the new one, read back from the service.
  service.pushFrame(Json{{"type", "calls"}, {"call", {{"id", "x"}}}}, bea.id);
  ASSERT_TRUE(waitFor([&] { return tab->callCount() == 5; }));
  settle();
  EXPECT_EQ(tab->rowsBuilt(), before + 1);
  // The same pointer, not just an equal row: Minh's widget has lived through the search and the
  // reload.
  EXPECT_EQ(key("call-row-" + ids[0]), minhRow);
}

// Rows taken up again in another order stand in the list's order on screen, for the Tab key and for
// assistive tools (which read the list's children in turn), not in the order they were made.
TEST_F(CallsTabTest, RowsTakenUpAgainStandInTheListsOrderForTheEyeTheKeyboardAndAssistiveTools) {
  accounts();
  // Newest first the peers run Minh, Lan, Minh, Lan, Minh, Lan: no neighbours merge, so there are
  // six rows, and hiding Minh's leaves gaps between Lan's that have to be filled again in the
  // right places.
  const std::vector<std::string> ids = seed({call(lan, false, "answered", 5), call(minh, true, "missed"),
                                             call(lan, true, "answered", 7), call(minh, false, "answered", 9),
                                             call(lan, true, "missed"), call(minh, true, "answered", 11)});
  showTab();
  const size_t made = tab->rowsBuilt();
  // Lan's rows lead the list while the search shows them alone; Minh's come back in between.
  type("lan");
  ASSERT_TRUE(waitFor([&] { return has("call-contact-" + std::to_string(lan.id)); }));
  type("");
  settle();
  ASSERT_EQ(tab->rowsBuilt(), made + 2) << "the heading and Lan's contact row; the calls' rows were reused";
  picture("calls_tab_taken_up_again");

  std::vector<Gtk::Widget*> rows;
  for (const std::string& id : ids) {
    rows.push_back(key("call-row-" + id));
    ASSERT_NE(rows.back(), nullptr) << id;
  }
  // The rows are direct children of the list box, so their positions and the accessible children
  // below are both measured against this parent.
  Gtk::Widget* list = rows[0]->get_parent();
  ASSERT_NE(list, nullptr);
  int lastBottom = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    int x = 0, y = 0;
    ASSERT_TRUE(rows[i]->translate_coordinates(*list, 0, 0, x, y));
    // A row may start where the one above ends but no higher, which rules out both a wrong order
    // and an overlap.
    EXPECT_GE(y, lastBottom) << "row " << i << " lies below the one before it";
    // A row without height would pass the position check anywhere, so each must take up space.
    EXPECT_GT(rows[i]->get_allocated_height(), 0) << "row " << i;
    lastBottom = y + rows[i]->get_allocated_height();
  }

  AtkObject* column = list->get_accessible()->gobj();
  // The rows must be the first children in turn; other children may follow them, so the count is a
  // lower bound.
  ASSERT_GE(atk_object_get_n_accessible_children(column), static_cast<int>(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    AtkObject* child = atk_object_ref_accessible_child(column, static_cast<int>(i));
    EXPECT_EQ(gtk_accessible_get_widget(GTK_ACCESSIBLE(child)), GTK_WIDGET(rows[i]->gobj())) << "child " << i;
    // atk_object_ref_accessible_child hands out a reference that the caller has to give back.
    g_object_unref(child);
  }

  // From a row's message button the Tab key goes on to the row below, whichever was made first. The
  // window is told it is active, as a window manager would: GTK moves the focus in active windows only.
  GdkEventFocus active{};
  active.type = GDK_FOCUS_CHANGE;
  active.window = window.get_window()->gobj();
  active.in = TRUE;
  window.event(reinterpret_cast<GdkEvent*>(&active));
  // Stops one short of the end, because the last row has none below it to move to.
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    // The message button is the last stop within a row, so one Tab step from it has to leave the
    // row.
    key("call-message-" + ids[i])->grab_focus();
    ASSERT_TRUE(window.child_focus(Gtk::DIR_TAB_FORWARD));
    EXPECT_EQ(window.get_focus(), key("call-" + ids[i + 1])) << "after row " << i;
  }
}

TEST_F(CallsTabTest, RowsTakenOutAreFreedWithTheTab) {
  accounts();
  const std::vector<std::string> ids = seed({call(minh, true, "missed")});
  showTab();
  Gtk::Widget* row = key("call-row-" + ids[0]);
  ASSERT_NE(row, nullptr);
  GObject* gone = G_OBJECT(row->gobj());
  // GObject sets `gone` to null when the row is destroyed, which lets the test ask about the
  // widget without touching it.
  g_object_add_weak_pointer(gone, reinterpret_cast<gpointer*>(&gone));
  // Nothing matches "zz", so the row leaves the list but stays with the tab for a later search.
  type("zz");
  settle();
  ASSERT_FALSE(has("call-" + ids[0]));
  EXPECT_NE(gone, nullptr) << "kept for reuse while the tab lives";
  // Frees the page and the tab with it; `tab` must not be used from here on.
  navigator.reset();
  idle();
  EXPECT_EQ(gone, nullptr) << "the row taken out went with the tab";
  // `gone` is a local variable. If the row were still alive, GObject would later write to its
  // address, so the weak pointer is taken off before the test returns.
  if (gone != nullptr) g_object_remove_weak_pointer(gone, reinterpret_cast<gpointer*>(&gone));
}

TEST_F(CallsTabTest, AFailingSecondDeletionOfARowShowsTheErrorAndReloads) {
  accounts();
  // Two missed calls in a row from the same peer share one row, so deleting that row means two
  // requests.
  const std::vector<std::string> ids = seed({call(minh, true, "missed"), call(minh, true, "missed")});
  showTab();
  ASSERT_TRUE(has("call-" + ids[0]));
  // Only the deletion of the older call is refused; the newer one, asked for first, goes through.
  service.failNext("DELETE", "/api/v1/calls/" + ids[1], 500, {}, {{"error", "Không xoá được cuộc gọi."}});
  service.clearLog();
  Gtk::Widget* row = key("call-" + ids[0]);
  row->grab_focus();
  GdkEventKey press{};
  press.type = GDK_KEY_PRESS;
  press.window = window.get_window()->gobj();
  press.keyval = GDK_KEY_Delete;
  row->event(reinterpret_cast<GdkEvent*>(&press));
  // The log was cleared before the key press, so a single page request here is the reload that
  // follows the refusal.
  ASSERT_TRUE(waitFor([&] { return historyAsks().size() == 1 && tab->loaded(); }));
  settle();
  const auto deletes = service.requestLog();
  std::vector<std::string> order;
  for (const auto& r : deletes) {
    if (r.method == "DELETE") order.push_back(r.rawPath);
  }
  // One request per call, newest first, and the second is sent only as part of the same deletion
  // of the row.
  EXPECT_EQ(order, (std::vector<std::string>{"/api/v1/calls/" + ids[0], "/api/v1/calls/" + ids[1]}));
  EXPECT_EQ(notice(), "Không xoá được cuộc gọi.");
  // The row had vanished at once. The service really deleted ids[0] and kept ids[1], so after the
  // reload the row is back under the id of the remaining call.
  ASSERT_TRUE(waitFor([&] { return has("call-" + ids[1]); })) << "the service's view comes back";
  EXPECT_FALSE(has("call-" + ids[0]));
}

TEST_F(CallsTabTest, ClearingAllAsksFirstThenEmptiesTheHistory) {
  accounts();
  const std::vector<std::string> ids = seed({call(minh, false, "answered", 5)});
  showTab();
  click("calls-menu");
  ASSERT_TRUE(has("calls-clear-all"));
  click("calls-clear-all");
  ASSERT_TRUE(waitFor([&] { return has("confirm-ok"); }));
  picture("calls_tab_clear");
  // Cleared while the question is still open, so the one DELETE counted below was sent after the
  // confirmation.
  service.clearLog();
  click("confirm-ok");
  ASSERT_TRUE(waitFor([&] { return has("calls-empty"); }));
  EXPECT_EQ(service.requestsTo("DELETE", "/api/v1/calls").size(), 1u);
  EXPECT_FALSE(has("call-" + ids[0]));
  EXPECT_TRUE(state->calls().recentCalls().value().empty());
  // An empty history has its own text, different from the one for a search that finds nothing.
  EXPECT_EQ(std::string(keyed<Gtk::Label>("calls-empty")->get_text()),
            "Chưa có cuộc gọi nào. Bấm nút gọi ở đầu chat với một người để bắt đầu.");
}

TEST_F(CallsTabTest, ShowingTheTabWithMissedCallsMarksThemSeenOnce) {
  accounts();
  seed({call(minh, true, "missed")});
  service.clearLog();
  showTab(1);
  ASSERT_TRUE(waitFor([&] { return state->calls().missedCalls() == 0; }));
  // Gives a second request the time to show up; without it the count of one could be read too
  // early.
  settle();
  EXPECT_EQ(service.requestsTo("POST", "/api/v1/calls/seen").size(), 1u);
}

// Without rooms a pull past the list's top does nothing; with them it loads the history anew, once
// per pull however often the overshoot repeats while that load is on its way.
TEST_F(CallsTabTest, APullPastTheTopReloadsOnlyWithRoomsAndOncePerPull) {
  // Both rounds run in one window and one test. The second first takes down the page, signs Bea
  // out and signs in Cam, whose account has group_calls.
  for (const bool rooms : {false, true}) {
    SCOPED_TRACE(rooms);
    if (rooms) {
      if (window.get_child() != nullptr) window.remove();
      host.reset();
      navigator.reset();
      runStep(state->signOut())->get();
      service.createAccount("cam", "Cam", nlohmann::json{{"features", {{"calls", true}, {"group_calls", true}}}});
      showTab(std::nullopt, "cam");
    } else {
      accounts();
      seed({call(minh, true, "answered", 5)});
      showTab();
    }
    // The state offers room calls only to an account with that feature, which is what tells the
    // two rounds apart.
    ASSERT_EQ(state->calls().roomCalls() != nullptr, rooms);
    auto* list = key("calls-list");
    ASSERT_NE(list, nullptr);
    // The log is not cleared between rounds, so the checks compare against the number of page
    // requests so far.
    const size_t before = historyAsks().size();
    // Two overshoots at the top with no main loop run between them, so the second falls into the
    // load started by the first; the one at the bottom must not count as a pull. With rooms that
    // makes one request, without them none.
    g_signal_emit_by_name(list->gobj(), "edge-overshot", GTK_POS_TOP);
    g_signal_emit_by_name(list->gobj(), "edge-overshot", GTK_POS_TOP);
    g_signal_emit_by_name(list->gobj(), "edge-overshot", GTK_POS_BOTTOM);
    ASSERT_TRUE(waitFor([&] { return tab->loaded(); }));
    settle();
    EXPECT_EQ(historyAsks().size(), before + (rooms ? 1 : 0));
    // The next pull, after that load, loads again.
    g_signal_emit_by_name(list->gobj(), "edge-overshot", GTK_POS_TOP);
    // Only the round with rooms has a request to wait for; the other relies on the settle below to
    // let a stray one appear.
    if (rooms) ASSERT_TRUE(waitFor([&] { return historyAsks().size() == before + 2; }));
    settle();
    EXPECT_EQ(historyAsks().size(), before + (rooms ? 2 : 0));
  }
}

// A room entry that carries no time lists after every dated entry, an old call from before 1970
// too, and the call from the year before lists after the dated room.
TEST_F(CallsTabTest, ARoomEntryWithoutATimeListsAfterEveryDatedEntry) {
  bea = service.createAccount("bea", "Bea", nlohmann::json{{"features", {{"calls", true}, {"group_calls", true}}}});
  minh = service.createAccount("minh", "Minh Trần");
  nlohmann::json old = call(minh, true, "answered", 5);
  // One day before the epoch. Were a missing time read as 0, the room without one would count as
  // newer than this call and list above it, so this date exposes such a mix-up.
  old["started_at"] = -86400;  // 31 December 1969
  const nlohmann::json answer = service.control(
      "POST", "/_control/calls",
      {{"account", bea.id},
       {"calls", {old}},
       {"rooms", {{{"title", "Không giờ"}, {"started_at", nullptr}, {"duration", 60}, {"people", 2}},
                  {{"title", "Có giờ"}, {"started_at", 1'704'000'000}, {"duration", 60}, {"people", 2}}}}});
  // The ids answer the calls first and then the rooms in the order given. From here on `call` is
  // this id and hides the fixture's method of the same name.
  const std::string call = answer["ids"][0], timeless = answer["ids"][1], dated = answer["ids"][2];
  showTab();
  ASSERT_NE(state->calls().roomCalls(), nullptr);
  // Gives the row's top edge in window coordinates, or -1 when there is no such row; the
  // assertions for 0 or more therefore prove that the rows exist before their order is compared.
  const auto top = [&](const std::string& rowKey) {
    Gtk::Widget* row = key(rowKey);
    int x = 0, y = -1;
    if (row != nullptr) row->translate_coordinates(window, 0, 0, x, y);
    return y;
  };
  ASSERT_GE(top("room-call-row-" + dated), 0);
  ASSERT_GE(top("call-row-" + call), 0);
  ASSERT_GE(top("room-call-row-" + timeless), 0);
  EXPECT_LT(top("room-call-row-" + dated), top("call-row-" + call));
  EXPECT_LT(top("call-row-" + call), top("room-call-row-" + timeless));
}

TEST_F(CallsTabTest, TheSecondaryClickOpensThePersonCardWithTheRecentCalls) {
  accounts();
  const std::vector<std::string> ids =
      seed({call(lan, true, "answered", 5), call(minh, true, "missed"), call(minh, false, "answered", 65)});
  showTab();
  Gtk::Widget* row = key("call-" + ids[0]);
  ASSERT_NE(row, nullptr);
  GdkEventButton release{};
  release.type = GDK_BUTTON_RELEASE;
  release.window = row->get_window()->gobj();
  // Button 3 is the secondary button; the release alone is enough to open the card.
  release.button = 3;
  row->event(reinterpret_cast<GdkEvent*>(&release));
  ASSERT_TRUE(waitFor([&] { return has("call-peer-card"); }));
  settle();
  EXPECT_EQ(std::string(keyed<Gtk::Label>("call-peer-name")->get_text()), "Minh Trần");
  EXPECT_TRUE(has("call-recent-" + ids[0]));
  EXPECT_TRUE(has("call-recent-" + ids[1]));
  // The card lists the calls with this person only: ids[0] and ids[1] are Minh's, ids[2] is Lan's.
  EXPECT_FALSE(has("call-recent-" + ids[2]));
  EXPECT_FALSE(keyed<Gtk::Button>("call-peer-video")->get_sensitive());
  picture("calls_peer_card");
  // Without the wide layout's pane the card stands in a bottom sheet of three quarters of the height.
  BottomSheet* sheet = BottomSheet::current();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(toolkit::controlKey(sheet->card()), "call-peer-sheet");
  EXPECT_NE(findKey(&sheet->card(), "call-peer-card"), nullptr);
  EXPECT_EQ(navigator->depth(), 1u) << "the card opened a page";
  // Climbs from the card to the nearest scrolled window around it, which carries the sheet's
  // height, and ends at null if there is none.
  Gtk::Widget* body = findKey(&sheet->card(), "call-peer-card")->get_parent();
  while (body != nullptr && dynamic_cast<Gtk::ScrolledWindow*>(body) == nullptr) body = body->get_parent();
  ASSERT_NE(body, nullptr);
  int width = 0, height = 0;
  body->get_size_request(width, height);
  // Whole-number arithmetic: a window 900 high asks for 900 * 3 / 4 = 675.
  EXPECT_EQ(height, window.get_allocated_height() * 3 / 4);
  // The click may free the sheet. The weak pointer tells whether it is gone, and since `||` stops
  // at the first true side, closed() is asked only of a sheet that still exists.
  std::weak_ptr<bool> open = sheet->alive();
  click("call-peer-message");
  EXPECT_EQ(opened, std::vector<int64_t>{minh.id});
  EXPECT_TRUE(open.expired() || sheet->closed()) << "the message button left the sheet open";
}

}  // namespace
}  // namespace plimo::testing
