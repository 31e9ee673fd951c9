// The seen-by sheet in a real window over a real state signed in to the service double: the readers it
// lists, one reload per burst of group-seen events, the receipts-off view, failures and a sign-out.
// Pictures go to <build>/shots.

#include "app/records/privacy.h"
#include "app/state/account/account_prefs.h"
#include "app/screens/chat/seen_by_sheet.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/localisation/localisation.h"
#include "app/state/chats/chats_state.h"
#include "app/state/events/live_events.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/app/state/app_state_fixture.h"
#include "tests/support/gtk/widget_probe.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using chat::SeenBySheet;
using message_list::SeenBody;

// Drives the seen-by sheet through its loading, readers, receipts-off, error and signed-out
// bodies, with the service double answering by rule and a virtual clock moving time. Tests that
// open the sheet set up its answers first, then pump widgets and clock together until the expected
// body appears. How often the sheet asked is read from the double's request log. The closing tests
// cover the rule that decides whether a group offers the list, and the dialog or bottom sheet
// around it.
constexpr int64_t kGroup = -1000000000042;
// The path names the group by 42 while kGroup is -1000000000042, and 11 is the message id given to
// the sheet. These must change together, or the rules and asked() match nothing.
constexpr const char* kSeenPath = "/api/v1/groups/42/messages/11/seen";

class SeenBySheetTest : public StateTest {
 protected:
  static void SetUpTestSuite() { initGtk(); }

  void SetUp() override {
    cara = service.createAccount("cara", "Cara", Json{{"features", {{"group_files", true}}}});
    signIn("cara");
    // Requests started by signing in finish here, so they cannot mix with what a test sets up
    // next.
    ASSERT_TRUE(clock.runUntil([&] { return state->api().runningRequests() == 0; }));
    setCurrentLanguage("vi");
    window.set_default_size(420, 460);
  }
  void TearDown() override {
    // The unique_ptr owns the sheet, so the window lets go of it before it is deleted. The pointer
    // is null when a test opened no sheet or already reset it.
    if (sheet) window.remove();
    sheet.reset();
  }

  // With times at 0 the rule keeps answering, so one call can serve a first load and a later
  // reload.
  void answer(Json readers, int times = 0) {
    service.addRule(Rule{.method = "GET", .path = kSeenPath, .times = times, .status = 200,
                         .body = Json{{"seen", std::move(readers)}}});
  }
  // Returns while the first load may still be running, which is how a test can see the loading
  // body. Wait with settle() before checking rows.
  void open() {
    sheet = std::make_unique<SeenBySheet>(*state, clock, kGroup, 11, SeenBySheet::Hooks{
        .close = [this] { ++closes; },
        .openPrivacy = [this](std::function<void()> back) { privacyBack = std::move(back); }});
    window.add(*sheet);
    window.show_all();
    pump();
  }
  // The default grants no virtual time, so a caller waiting on a timer, such as the delayed reload
  // after an event, must pass a budget.
  bool settle(const std::function<bool()>& done, async::Millis maxVirtual = 0ms) {
    return clock.runUntil([&] {
      pump();
      return done();
    }, maxVirtual, 5000ms);
  }
  // Lets `time` pass on the virtual clock with the loop running, for checks that nothing else happens.
  void idle(async::Millis time) {
    // The condition never holds, so the run ends only at its limits and its result means nothing.
    clock.runUntil([&] {
      pump();
      return false;
    }, time, 300ms);
  }
  // Hands the event straight to the state, so it adds no request to the log by itself.
  void groupSeen(int64_t upTo) {
    state->events().onEvent(Json{{"type", "group_seen"}, {"bot_id", kGroup}, {"up_to", upTo}, {"bot_read_id", 0}}, "");
  }
  // The count runs over the whole log. clearRules() does not reset it; clearLog() does.
  size_t asked() { return service.requestsTo("GET", kSeenPath).size(); }
  Gtk::Widget* find(const std::string& key) { return findByKey(*sheet, key); }

  DarkTheme theme;
  DevService::Account cara;
  Gtk::Window window;
  std::unique_ptr<SeenBySheet> sheet;
  int closes = 0;
  std::function<void()> privacyBack;
};

Json reader(int64_t id, const std::string& name, const std::string& username = "") {
  return Json{{"id", id}, {"name", name}, {"username", username}, {"avatar", ""}};
}

TEST_F(SeenBySheetTest, ListsTheReadersButNeverTheUserAndCountsThem) {
  // The signed-in user sits between the two others, so three readers come in and two must be
  // listed.
  answer(Json::array({reader(501, "Minh Anh", "minhanh"), reader(cara.id, "Cara", "cara"), reader(502, "Quang")}));
  open();
  EXPECT_EQ(sheet->body(), SeenBody::loading);
  ASSERT_TRUE(settle([&] { return sheet->body() == SeenBody::readers; }));
  ASSERT_EQ(sheet->listed().size(), 2u);
  EXPECT_NE(find("seen-reader-501"), nullptr);
  EXPECT_NE(find("seen-reader-502"), nullptr);
  EXPECT_EQ(find("seen-reader-" + std::to_string(cara.id)), nullptr);
  auto* count = dynamic_cast<Gtk::Label*>(find("seen-count"));
  ASSERT_NE(count, nullptr);
  EXPECT_TRUE(count->get_visible());
  EXPECT_EQ(count->get_text(), "2");
  saveScreenshot(window, "seen-by-readers");
  click(*find("seen-close"));
  EXPECT_EQ(closes, 1);
}

TEST_F(SeenBySheetTest, ABurstOfGroupSeenEventsMakesOneReload) {
  answer(Json::array({reader(501, "Minh Anh")}));
  open();
  ASSERT_TRUE(settle([&] { return sheet->body() == SeenBody::readers; }));
  ASSERT_EQ(asked(), 1u);
  groupSeen(10);  // a read below the message: no reload
  // Longer than the 500 ms burst window, so a reload that was merely delayed would show up too.
  idle(600ms);
  EXPECT_EQ(asked(), 1u);
  // Rules are tried in the order added, so the old one-reader answer would otherwise still win.
  service.clearRules();
  answer(Json::array({reader(501, "Minh Anh"), reader(502, "Quang")}));
  groupSeen(11);
  // The events fall at 0, 200 and 400 ms, inside one window.
  clock.advance(200ms);
  groupSeen(12);
  clock.advance(200ms);
  groupSeen(15);
  ASSERT_TRUE(settle([&] { return sheet->listed().size() == 2; }, 2000ms));
  idle(1000ms);
  EXPECT_EQ(asked(), 2u) << "three events within 500 ms make one request";
}

TEST_F(SeenBySheetTest, ReceiptsOffShowTheirViewWithoutRetry) {
  struct Case {
    const char* name;
    bool receiptsOn;  // the user's own choice when the sheet opens
    size_t requests;  // the sheet asks only with receipts on
  };
  for (const Case& c : std::vector<Case>{{"answered receipts_off", true, 1}, {"switched off here", false, 0}}) {
    service.clearRules();
    // Without this the second case would also count the first case's request and see 1 instead of
    // 0.
    service.clearLog();
    service.addRule(Rule{.method = "GET", .path = kSeenPath, .times = 0, .status = 403,
                         .body = Json{{"error", "Đã tắt."}, {"code", "receipts_off"}}});
    // Stored before the sheet opens, because the choice at that moment decides whether it asks at
    // all.
    run(state->accountPrefs().putPrivacy(Json{{"read_receipts", c.receiptsOn}}))->get();
    open();
    ASSERT_TRUE(settle([&] { return sheet->body() == SeenBody::receiptsOff; }, 1000ms)) << c.name;
    idle(2000ms);
    EXPECT_EQ(asked(), c.requests) << c.name;
    EXPECT_NE(find("seen-privacy"), nullptr) << c.name;
    EXPECT_EQ(find("seen-retry"), nullptr) << c.name;
    EXPECT_FALSE(find("seen-count")->get_visible()) << c.name;
    saveScreenshot(window, std::string("seen-by-receipts-off-") + (c.receiptsOn ? "answered" : "chosen"));
    // A window holds one child, so it is emptied before the next case adds its sheet.
    window.remove();
    sheet.reset();
  }
}

TEST_F(SeenBySheetTest, SwitchingReceiptsOnInThePrivacyScreenLoadsTheList) {
  run(state->accountPrefs().putPrivacy(Json{{"read_receipts", false}}))->get();
  answer(Json::array({reader(501, "Minh Anh")}));
  open();
  EXPECT_EQ(sheet->body(), SeenBody::receiptsOff);
  click(*find("seen-privacy"));
  ASSERT_TRUE(privacyBack);
  // The changed setting alone must load the list, before the user returns. That return then makes
  // the second request.
  run(state->accountPrefs().putPrivacy(Json{{"read_receipts", true}}))->get();
  ASSERT_TRUE(settle([&] { return sheet->body() == SeenBody::readers; }));
  privacyBack();
  idle(200ms);
  EXPECT_EQ(asked(), 2u) << "the change and the return from the privacy screen each load";
}

TEST_F(SeenBySheetTest, AServerErrorOffersRetryAndASignOutEndsTheSheet) {
  // Without times this rule answers once, then the rule added after it serves the retry. The order
  // of the two matters.
  service.addRule(Rule{.method = "GET", .path = kSeenPath, .status = 500, .body = Json{{"error", "Máy chủ bận."}}});
  answer(Json::array({reader(501, "Minh Anh")}));
  open();
  ASSERT_TRUE(settle([&] { return sheet->body() == SeenBody::error; }));
  ASSERT_NE(find("seen-retry"), nullptr);
  saveScreenshot(window, "seen-by-error");
  click(*find("seen-retry"));
  ASSERT_TRUE(settle([&] { return sheet->body() == SeenBody::readers; }));
  EXPECT_EQ(asked(), 2u);

  service.clearRules();
  // Keeps the reload unanswered, so the sign-out happens while it is in flight. Its two readers
  // arrive only at release().
  service.holdNext("GET", kSeenPath);
  answer(Json::array({reader(501, "Minh Anh"), reader(502, "Quang")}));
  groupSeen(11);
  ASSERT_TRUE(settle([&] { return asked() == 3; }, 1000ms));
  runStep(state->signOut());
  service.release(0);
  idle(500ms);
  EXPECT_EQ(sheet->body(), SeenBody::gone);
  EXPECT_TRUE(sheet->listed().empty()) << "the late answer changes nothing";
  saveScreenshot(window, "seen-by-gone");
}

// The group's profile as the state knows it: `people` members who are not bots and one bot, the
// list complete unless `listed` says fewer.
void knowGroup(AppState& state, int people, std::optional<int> listed = std::nullopt) {
  BotInfo profile;
  profile.id = kGroup;
  profile.isGroup = true;
  // The bot comes last: 3 people give ids 700 to 703, with 703 the bot. Listing 2 keeps 700 and
  // 701 while memberCount stays 4, which makes the list incomplete.
  for (int i = 0; i < people + 1; ++i) {
    if (listed && i >= *listed) break;
    Member member;
    member.id = 700 + i;
    member.name = "M" + std::to_string(i);
    member.isBot = i == people;
    profile.members.push_back(member);
  }
  profile.memberCount = people + 1;
  state.chatsState().bots().set(profile);
}

TEST_F(SeenBySheetTest, FiftyPeopleOfferTheListAndFiftyOneOrAnIncompleteListDoNot) {
  struct Case {
    int people;
    std::optional<int> listed;
    bool offered;
  };
  // Fifty people and the bot make 51 members and still pass, so the bot does not count towards the
  // limit.
  for (const Case& c : std::vector<Case>{{50, std::nullopt, true}, {51, std::nullopt, false}, {3, 2, false}}) {
    knowGroup(*state, c.people, c.listed);
    EXPECT_EQ(chat::canShowSeenBy(*state, kGroup), c.offered) << c.people;
  }
}

// Wide windows show a 420 × 460 dialog, narrow ones a sheet of 65 % of the height along the bottom;
// closing it ends the wait.
TEST_F(SeenBySheetTest, ShownAsADialogInWideWindowsAndAlongTheBottomInNarrowOnes) {
  answer(Json::array({reader(501, "Minh Anh", "minhanh")}));
  knowGroup(*state, 3);
  struct Case {
    int width;
    const char* key;
    int sheetWidth;
    int sheetHeight;
  };
  for (const Case& c : std::vector<Case>{{700, "seen-by-dialog", 420, 460}, {500, "seen-by-bottom-sheet", 500, 520}}) {
    Gtk::Window shown;
    shown.set_default_size(c.width, 800);
    toolkit::Navigator navigator(clock);
    auto home = std::make_unique<Gtk::Label>("chat");
    // Taken before the move, since the route owns the label afterwards.
    Gtk::Label* chatPage = home.get();
    navigator.replaceAll(std::make_unique<toolkit::PageRoute>(std::move(home), false));
    shown.add(navigator);
    shown.show_all();
    ASSERT_TRUE(settle([&] { return shown.get_allocated_width() == c.width; }));
    bool ended = false;
    // The coroutine uses the lambda's captures after it suspends, so the lambda must outlive the
    // task.
    auto showing = [&]() -> async::Task<void> {
      co_await chat::showSeenBy(*chatPage, *state, clock, kGroup, 11);
      ended = true;
    };
    async::Task<void> task = showing();
    Gtk::Widget* frame = nullptr;
    ASSERT_TRUE(settle([&] {
      frame = findByKey(shown, c.key);
      // A height above 1 means the frame has been laid out, and the reader's row means the answer
      // has arrived.
      return frame && frame->get_allocated_height() > 1 && findByKey(*frame, "seen-reader-501");
    }, 1000ms)) << c.key;
    EXPECT_EQ(frame->get_allocated_width(), c.sheetWidth) << c.key;
    EXPECT_EQ(frame->get_allocated_height(), c.sheetHeight) << c.key;
    int x = 0;
    int y = 0;
    ASSERT_TRUE(frame->translate_coordinates(shown, 0, 0, x, y));
    // For a height of 800 the bottom sheet starts at 800 - 520 = 280 and the dialog at (800 - 460)
    // / 2 = 170.
    if (c.width < chat::kSeenByDialogFromWidth) {
      EXPECT_EQ(y + c.sheetHeight, 800) << "along the bottom";
    } else {
      EXPECT_EQ(y, (800 - c.sheetHeight) / 2) << "centred";
    }
    advance(clock, 300ms);  // past the route's entrance
    saveScreenshot(shown, std::string("seen-by-") + c.key);
    if (c.width < chat::kSeenByDialogFromWidth) {
      clickAt(shown, 250, 100);  // above the sheet, as on the barrier
    } else {
      click(*findByKey(*frame, "seen-close"));
    }
    ASSERT_TRUE(settle([&] { return ended; }, 1000ms)) << c.key;
    shown.remove();
  }
  knowGroup(*state, 51);
  bool ended = false;
  Gtk::Label alone("chat");
  auto refused = [&]() -> async::Task<void> {
    co_await chat::showSeenBy(alone, *state, clock, kGroup, 11);
    ended = true;
  };
  // No pump follows, so the refusal must finish within this call. The label is in no window or
  // navigator.
  async::Task<void> task = refused();
  EXPECT_TRUE(ended) << "a chat that does not offer the list shows nothing";
}

}  // namespace
}  // namespace plimo::testing
