// The calls tab of an account with 3,000 calls and 500 contacts, in a real window over a real state
// signed in against the service double: the tab made to its first drawn frame with the first page of
// the history (fetched over HTTP), the whole history held (all pages fetched) rebuilt and drawn, and
// one keystroke of the search, which matches the calls and the contacts, to its drawn frame; medians
// of several rounds. Needs a display: run it with tests/support/with-display (the bench_calls_tab
// target does).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/screens/calls/calls_tab.h"
#include "app/state/health/connection_health.h"
#include "app/state/sections/home_sections.h"
#include "tests/app/screens/groups/group_screens_fixture.h"

namespace plimo::testing {
namespace {

using calls_view::CallsTab;
using Clock = std::chrono::steady_clock;

constexpr int kContacts = 500;
constexpr int kCalls = 3000;
constexpr int kRounds = 7;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

class CallsTabBench : public GroupScreensTest {
 protected:
  CallsTabBench() { window.set_default_size(480, 900); }
  ~CallsTabBench() override {
    if (window.get_child() != nullptr) window.remove();
    host.reset();
    navigator.reset();
  }

  // Bea with 500 contacts and 3,000 calls with them, neighbours never the same person.
  void seed() {
    bea = service.createAccount("bea", "Bea", nlohmann::json{{"features", {{"calls", true}, {"people_chat", true}}}});
    for (int i = 0; i < kContacts; ++i) {
      const DevService::Account p = service.createAccount("nguoi" + std::to_string(i), "Người số " + std::to_string(i));
      people.push_back(p.id);
      service.call("PUT", "/api/v1/contacts/" + std::to_string(p.id), nlohmann::json::object(),
                   {{"Authorization", auth(bea)}});
    }
    static const char* const outcomes[] = {"answered", "missed", "declined", "cancelled"};
    nlohmann::json list = nlohmann::json::array();
    double at = 1'704'000'000;
    for (int i = 0; i < kCalls; ++i) {
      list.push_back({{"peer", people[(i * 7) % kContacts]},
                      {"incoming", i % 3 != 0},
                      {"outcome", outcomes[i % 4]},
                      {"duration", i % 4 == 0 ? 30 + i % 600 : 0},
                      {"started_at", at += 90}});
    }
    service.control("POST", "/_control/calls", {{"account", bea.id}, {"calls", list}});
  }

  // Signed in as Bea on the calls tab, with an empty page in the navigator for the tab to go into.
  void start() {
    signIn("bea");
    ASSERT_TRUE(clock.runUntil([&] { return state->health().homeSocketUp(); }));
    state->sections().selectTab(HomeTab::calls);
    navigator = std::make_unique<toolkit::Navigator>(clock);
    auto page = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    this->page = page.get();
    bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    page->pack_start(*bar, Gtk::PACK_SHRINK);
    navigator->replaceAll(std::make_unique<toolkit::PageRoute>(std::move(page), false));
    show(*navigator);
  }
  CallsTab* makeTab() {
    for (Gtk::Widget* child : bar->get_children()) bar->remove(*child);
    auto* made = Gtk::make_managed<CallsTab>(
        *state, CallsTab::Inputs{.avatars = {},
                                 .guard = &guard,
                                 .header =
                                     [this](Gtk::Widget& newCall, Gtk::Widget& menu) {
                                       bar->pack_end(menu, Gtk::PACK_SHRINK);
                                       bar->pack_end(newCall, Gtk::PACK_SHRINK);
                                     },
                                 .openChat = {},
                                 .showDetails = {},
                                 .detailsId = {}});
    page->pack_start(*made, Gtk::PACK_EXPAND_WIDGET);
    made->show_all();
    return made;
  }
  void dropTab(CallsTab* tab) {
    page->remove(*tab);
    delete tab;
    idle();
  }
  // Lays the window out and paints it, as the frame after a change does.
  void paint() {
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, window.get_allocated_width(),
                                               window.get_allocated_height());
    auto cr = Cairo::Context::create(surface);
    gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
    gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
  }

  DevService::Account bea;
  std::vector<int64_t> people;
  Gtk::Box* page = nullptr;
  Gtk::Box* bar = nullptr;
};

TEST_F(CallsTabBench, Figures) {
  seed();
  start();

  // The tab made, its first page fetched and drawn.
  std::vector<double> first;
  for (int round = 0; round < kRounds; ++round) {
    const auto begin = Clock::now();
    CallsTab* tab = makeTab();
    ASSERT_TRUE(pump([&] { return tab->loaded(); }));
    paint();
    first.push_back(msSince(begin));
    ASSERT_FALSE(tab->failed());
    dropTab(tab);
  }

  // Every page fetched, then the whole history grouped again and its first rows made and drawn, as a
  // change of the history or the end of a search does.
  CallsTab* tab = makeTab();
  ASSERT_TRUE(pump([&] { return tab->loaded(); }));
  while (tab->hasMore()) {
    tab->loadMore();
    ASSERT_TRUE(pump([&] { return !tab->loadingMore(); }));
  }
  ASSERT_EQ(tab->callCount(), static_cast<size_t>(kCalls));
  auto* search = keyed<Gtk::Entry>("calls-search");
  ASSERT_NE(search, nullptr);
  std::vector<double> rebuilt;
  for (int round = 0; round < kRounds; ++round) {
    search->set_text("x");
    idle();
    const auto begin = Clock::now();
    search->set_text("");
    paint();
    rebuilt.push_back(msSince(begin));
  }

  // One keystroke of the search over the 3,000 calls and the 500 contacts (fetched by the first one).
  // A query that few calls match, so the contact's row is among the first made.
  search->set_text("nguoi so 499");
  ASSERT_TRUE(pump([&] { return has("call-contact-" + std::to_string(people[499])); }));
  idle();
  std::vector<double> keystroke;
  for (int round = 0; round < kRounds * 3; ++round) {
    const auto begin = Clock::now();
    search->set_text(round % 2 == 0 ? "nguoi so 12" : "nguoi so 1");
    paint();
    keystroke.push_back(msSince(begin));
    idle();
  }
  const size_t rows = tab->rowsMade();

  std::printf("calls tab made to its first drawn frame, first page of a 3,000-call history fetched: %.1f ms "
              "(median of %d; goal: under 150 ms)\n",
              median(first), kRounds);
  std::printf("3,000 calls held, regrouped with their first rows made and drawn: %.1f ms (median of %d; goal: "
              "under 50 ms)\n",
              median(rebuilt), kRounds);
  std::printf("one search keystroke over 3,000 calls and 500 contacts to its drawn frame: %.1f ms (median of %d; "
              "goal: one 16 ms frame), rows made: %zu\n",
              median(keystroke), kRounds * 3, rows);
}

}  // namespace
}  // namespace plimo::testing
