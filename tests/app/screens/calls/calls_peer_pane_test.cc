// The person card of the Calls section in the real root view over a real state signed in to the
// double's demo world: in the wide layout a person's row shows the card in the home screen's right
// pane (the row marked), its message action puts the person's chat there; in the narrow layout the
// card opens in a bottom sheet over the tab. Pictures go to <build>/screenshots/screens.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/controls/bottom_sheet.h"
#include "app/screens/calls/calls_tab.h"
#include "app/state/sections/home_sections.h"
#include "tests/app/screens/home/home_fixture.h"
#include "toolkit/control_key.h"

namespace plimo::testing {
namespace {

const char* const kMinh = "Trần Văn Minh";
const char* const kLan = "Nguyễn Thị Lan";

class CallsPeerPaneTest : public HomeFixture {
 protected:
  int64_t accountNamed(const std::string& username) {
    const nlohmann::json all = service.control("GET", "/_control/accounts");
    for (const auto& account : all["accounts"]) {
      if (account["username"] == username) return account["id"].get<int64_t>();
    }
    ADD_FAILURE() << "no account " << username;
    return 0;
  }
  // Calls of the demo account with Minh and Lan, the last given the newest; their ids, newest first.
  std::vector<std::string> seedCalls() {
    minh = accountNamed("minh");
    lan = accountNamed("lan");
    const int64_t demo = accountNamed("demo");
    nlohmann::json list = nlohmann::json::array();
    // Newer than the demo world's own short history, so that no row of these joins one of its calls.
    double at = static_cast<double>(g_get_real_time()) / 1e6 - 1800;
    for (const auto& [peer, incoming, outcome, duration] :
         std::vector<std::tuple<int64_t, bool, std::string, int>>{{lan, true, "answered", 75},
                                                                  {minh, true, "missed", 0},
                                                                  {minh, false, "answered", 65}}) {
      list.push_back({{"peer", peer},
                      {"incoming", incoming},
                      {"outcome", outcome},
                      {"duration", duration},
                      {"started_at", at += 600}});
    }
    nlohmann::json answer = service.control("POST", "/_control/calls", {{"account", demo}, {"calls", list}});
    std::vector<std::string> ids;
    for (const auto& id : answer["ids"]) ids.insert(ids.begin(), id.get<std::string>());
    return ids;
  }
  calls_view::CallsTab* tab() { return dynamic_cast<calls_view::CallsTab*>(key("calls-tab")); }
  void showCalls() {
    state->sections().selectTab(HomeTab::calls);
    ASSERT_TRUE(pump([&] { return tab() != nullptr && tab()->loaded() && shown(tab()); }));
    idle();
  }
  // A secondary click on a row, as the mouse gives it.
  void secondaryClick(const std::string& rowKey) {
    Gtk::Widget* row = key(rowKey);
    ASSERT_NE(row, nullptr) << rowKey << " among " << tab()->callCount() << " calls";
    GdkEventButton release{};
    release.type = GDK_BUTTON_RELEASE;
    release.window = row->get_window()->gobj();
    release.button = 3;
    row->event(reinterpret_cast<GdkEvent*>(&release));
    idle();
  }
  // Whether the row's line carries the mark of the person the pane shows.
  bool marked(const std::string& swipeKey) {
    auto* swipe = dynamic_cast<Gtk::Bin*>(key(swipeKey));
    return swipe != nullptr && swipe->get_child() != nullptr &&
           swipe->get_child()->get_style_context()->has_class("calls-selected");
  }
  std::string paneHelp() {
    auto* label = dynamic_cast<Gtk::Label*>(key("empty-pane-help"));
    return label != nullptr && shown(label) ? std::string(label->get_text()) : "<none>";
  }
  std::string peerName() {
    auto* label = dynamic_cast<Gtk::Label*>(key("call-peer-name"));
    return label != nullptr && shown(label) ? std::string(label->get_text()) : "<none>";
  }

  int64_t minh = 0;
  int64_t lan = 0;
};

TEST_F(CallsPeerPaneTest, TheWideLayoutShowsTheCardInTheRightPaneAndItsMessageActionOpensTheChatThere) {
  open(1100);
  const std::vector<std::string> ids = seedCalls();
  showCalls();
  ASSERT_TRUE(showsKey("empty-pane"));
  EXPECT_EQ(paneHelp(), "chọn một người trong danh sách để xem các cuộc gọi và gọi lại")
      << "beside the calls the pane speaks of calls, not of bots";
  picture("calls_empty_pane_wide");
  secondaryClick("call-" + ids[0]);
  ASSERT_TRUE(pump([&] { return showsKey("call-peer-card"); }));
  idle();
  EXPECT_EQ(home()->callPeer(), minh);
  EXPECT_EQ(navigator().depth(), 1u) << "no page over the home screen";
  EXPECT_FALSE(showsKey("empty-pane"));
  EXPECT_EQ(peerName(), kMinh);
  EXPECT_TRUE(showsKey("call-recent-" + ids[0]));
  EXPECT_TRUE(showsKey("call-recent-" + ids[1]));
  EXPECT_FALSE(showsKey("call-recent-" + ids[2])) << "Lan's call";
  EXPECT_TRUE(marked("call-row-" + ids[0]));
  EXPECT_FALSE(marked("call-row-" + ids[2]));
  picture("calls_peer_pane_wide");

  // Another person's row: the pane follows, and so does the mark.
  secondaryClick("call-" + ids[2]);
  ASSERT_TRUE(pump([&] { return peerName() == kLan; }));
  EXPECT_FALSE(marked("call-row-" + ids[0]));
  EXPECT_TRUE(marked("call-row-" + ids[2]));

  // The card shows only beside the Calls section.
  state->sections().selectTab(HomeTab::bot);
  ASSERT_TRUE(pump([&] { return showsKey("empty-pane"); }));
  EXPECT_FALSE(showsKey("call-peer-card"));
  EXPECT_EQ(paneHelp(), "hoặc gõ tên bot vào ô tìm kiếm để bắt đầu");
  showCalls();
  ASSERT_TRUE(pump([&] { return peerName() == kLan; }));

  click("call-peer-message");
  ASSERT_TRUE(pump([&] { return home()->selectedChat() == lan; }));
  idle();
  EXPECT_EQ(home()->callPeer(), std::nullopt);
  EXPECT_TRUE(showsKey("chat-screen-" + std::to_string(lan)));
  EXPECT_FALSE(showsKey("call-peer-card"));
  EXPECT_FALSE(marked("call-row-" + ids[2]));
  picture("calls_peer_pane_message");
}

TEST_F(CallsPeerPaneTest, TheNarrowLayoutOpensTheCardInASheetOverTheTab) {
  open(600);
  const std::vector<std::string> ids = seedCalls();
  showCalls();
  secondaryClick("call-" + ids[0]);
  ASSERT_TRUE(pump([&] { return showsKey("call-peer-card"); }));
  settleRoutes();
  EXPECT_EQ(home()->callPeer(), std::nullopt);
  // A bottom sheet over the tab, not a page of its own.
  EXPECT_EQ(navigator().depth(), 1u);
  ASSERT_NE(BottomSheet::current(), nullptr);
  EXPECT_EQ(toolkit::controlKey(BottomSheet::current()->card()), "call-peer-sheet");
  EXPECT_EQ(peerName(), kMinh);
  EXPECT_FALSE(marked("call-row-" + ids[0])) << "no pane, no mark";
  picture("calls_peer_card_narrow");
}

}  // namespace
}  // namespace plimo::testing
