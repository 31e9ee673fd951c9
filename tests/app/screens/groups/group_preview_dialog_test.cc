// The group preview over a chat screen in a real window, against the service double: what the dialog
// reads, joining from an @mention of a group's public name, opening a group the user belongs to, and a
// refused join. Pictures go to <build>/shots.

#include "app/screens/groups/group_preview_dialog.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/message_list/rich_text.h"
#include "app/state/chats/chats_state.h"
#include "app/state/groups/groups_state.h"
#include "tests/app/screens/chat/chat_page_fixture.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

class GroupPreviewTest : public ChatPageTest {
 protected:
  // A public group of Minh's with the quiet bot in it; its chat id as members see it.
  int64_t publicGroup(const std::string& username) {
    const DevService::Account minh = service.createAccount("minh", "Minh Trần");
    const std::string auth = "Bearer " + minh.token;
    nlohmann::json made = service.call("POST", "/api/v1/groups", {{"title", "Nhóm Vui"}, {"members", {bot}}},
                                       {{"Authorization", auth}})
                              .json();
    const int64_t chat = made["group"]["id"].get<int64_t>();
    const int64_t groupId = -chat - 1000000000000;
    service.call("PUT", "/api/v1/groups/" + std::to_string(groupId) + "/settings",
                 {{"is_public", true}, {"username", username}}, {{"Authorization", auth}});
    return chat;
  }
  void mention(const std::string& name) {
    screen->tokens().tapped(message_list::LiveSpan{.kind = message_list::LiveSpan::Kind::Mention, .target = name});
  }
  Gtk::Widget* dialog() { return key("group-preview"); }
  // The texts the dialog shows, top to bottom, buttons left out.
  std::vector<std::string> dialogLines() {
    std::vector<std::string> lines;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& widget) {
      if (dynamic_cast<Gtk::Button*>(&widget) != nullptr) return;
      if (auto* label = dynamic_cast<Gtk::Label*>(&widget); label != nullptr && label->get_visible()) {
        lines.push_back(label->get_text());
      }
      if (auto* box = dynamic_cast<Gtk::Container*>(&widget)) {
        for (Gtk::Widget* child : box->get_children()) walk(*child);
      }
    };
    walk(*dialog());
    return lines;
  }
  std::string joinLabel() { return dynamic_cast<Gtk::Button*>(key("group-join"))->get_label(); }
  size_t joins() { return service.requestsTo("POST", "/api/v1/groups/join").size(); }
  chat::ChatScreen* topScreen() { return dynamic_cast<chat::ChatScreen*>(&navigator.top()->page()); }
  // Shows `preview` over the screen without an invite; `out` takes the answer once the step ends.
  void show(GroupPreview preview, std::optional<std::optional<BotInfo>>& out) {
    async::spawn(showing(*screen, *state, std::move(preview), out), "test");
  }
  static async::Task<void> showing(Gtk::Widget& context, AppState& state, GroupPreview preview,
                                   std::optional<std::optional<BotInfo>>& out, std::string invite = "") {
    out = co_await previewGroup(context, state, {}, std::move(preview), std::move(invite));
  }
};

// ---- From an @mention --------------------------------------------------------------------------------------

TEST_F(GroupPreviewTest, AMentionOfAPublicGroupPreviewsItAndJoiningOpensItsChatOnTop) {
  const int64_t group = publicGroup("nhom_vui");
  open(bot);
  mention("Nhom_Vui");
  ASSERT_TRUE(settle([&] { return shown(dialog()); }, 0ms, 5000ms));
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/bots/Nhom_Vui").size(), 1u);
  ASSERT_EQ(service.requestsTo("GET", "/api/v1/groups/find").size(), 1u);
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/groups/find")[0].path, "/api/v1/groups/find?username=nhom_vui&invite=");
  EXPECT_EQ(dialogLines(), (std::vector<std::string>{"Nhóm Vui", "@nhom_vui", "2 thành viên", "Bot trong nhóm: @helper"}));
  EXPECT_EQ(joinLabel(), "Tham gia");
  finishMotion();
  saveScreenshot(window, "group-preview-join");

  dynamic_cast<Gtk::Button*>(key("group-join"))->clicked();
  ASSERT_TRUE(settle([&] { return topScreen() != nullptr && topScreen()->chatId() == group; }, 0ms, 5000ms));
  const std::vector<LoggedRequest> posted = service.requestsTo("POST", "/api/v1/groups/join");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].json(), (nlohmann::json{{"username", "nhom_vui"}, {"invite", ""}}));
  EXPECT_EQ(state->chatsState().chats().front().info.id, group);
  EXPECT_NE(state->chatsState().bots().find(group), nullptr);
  EXPECT_FALSE(screen->tokens().lookingUp());
  finishMotion();
  saveScreenshot(window, "group-preview-joined");
}

// Closing the preview and a join the server refuses both leave everything as it was; a refusal says
// the server's words.
TEST_F(GroupPreviewTest, ClosingThePreviewOrARefusedJoinOpensNothingAndAddsNoRow) {
  struct Case {
    const char* name;
    bool refused;
    size_t joinRequests;
    const char* notice;
  };
  const Case cases[] = {
      {"closed", false, 0, "<none>"},
      {"refused", true, 1, "Nhóm này không còn công khai."},
  };
  const int64_t group = publicGroup("nhom_vui");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearLog();
    open(bot);
    const size_t rows = state->chatsState().chats().size();
    if (c.refused) {
      service.failNext("POST", "/api/v1/groups/join", 403,
                       {}, {{"error", "Nhóm này không còn công khai."}, {"code", "not_public"}});
    }
    mention("nhom_vui");
    ASSERT_TRUE(settle([&] { return shown(dialog()); }, 0ms, 5000ms));
    dynamic_cast<Gtk::Button*>(key(c.refused ? "group-join" : "group-preview-close"))->clicked();
    settle([&] { return !screen->tokens().lookingUp(); }, 0ms, 5000ms);
    if (c.refused) ASSERT_TRUE(settle([&] { return notice() == c.notice; }, 1000ms)) << notice();
    idleFor(100ms);
    EXPECT_FALSE(shown(dialog()));
    EXPECT_EQ(joins(), c.joinRequests);
    EXPECT_EQ(notice(), c.notice);
    EXPECT_EQ(topScreen(), screen) << "no chat opened";
    EXPECT_EQ(state->chatsState().chats().size(), rows);
    EXPECT_EQ(state->chatsState().bots().find(group), nullptr);
    if (c.refused) {
      finishMotion();
      saveScreenshot(window, "group-preview-refused");
    }
    closeChat();
  }
}

TEST_F(GroupPreviewTest, AMentionOfNoBotAndNoGroupSaysNobodyIsFound) {
  open(bot);
  mention("Khong_Co");
  ASSERT_TRUE(settle([&] { return notice() == "Không tìm thấy @Khong_Co"; }, 2000ms)) << notice();
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/groups/find").size(), 1u);
  EXPECT_FALSE(shown(dialog()));
  EXPECT_FALSE(screen->tokens().lookingUp());
}

// ---- From an invite ----------------------------------------------------------------------------------------

// A group without a public name found by its invite code: the join carries the code and an empty name,
// and the chat map then holds the group.
TEST_F(GroupPreviewTest, AnInvitePreviewJoinsWithTheCodeAndAnEmptyName) {
  const DevService::Account minh = service.createAccount("minh", "Minh Trần");
  nlohmann::json made = service.call("POST", "/api/v1/groups", {{"title", "Nhóm Kín"}, {"members", nlohmann::json::array()}},
                                     {{"Authorization", "Bearer " + minh.token}})
                            .json();
  const int64_t group = made["group"]["id"].get<int64_t>();
  const std::string link = made["group"]["invite_link"].get<std::string>();
  const std::string code = link.substr(link.rfind('/') + 1);
  ASSERT_FALSE(code.empty());
  open(bot);
  std::optional<std::optional<BotInfo>> answer;
  async::spawn(showing(*screen, *state, GroupPreview{.id = group, .title = "Nhóm Kín", .memberCount = 1}, answer, code),
               "test");
  ASSERT_TRUE(settle([&] { return shown(dialog()); }, 0ms, 2000ms));
  EXPECT_EQ(joinLabel(), "Tham gia");
  dynamic_cast<Gtk::Button*>(key("group-join"))->clicked();
  ASSERT_TRUE(settle([&] { return answer.has_value(); }, 0ms, 5000ms));
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ((*answer)->id, group);
  const std::vector<LoggedRequest> posted = service.requestsTo("POST", "/api/v1/groups/join");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].json(), (nlohmann::json{{"username", ""}, {"invite", code}}));
  EXPECT_NE(state->chatsState().bots().find(group), nullptr);
}

// ---- A group the user belongs to ---------------------------------------------------------------------------

// A member's preview reads "Mở nhóm"; opening takes the profile from the chat map without a request,
// and asks the server only when the map lacks it.
TEST_F(GroupPreviewTest, AMembersPreviewOpensTheKnownGroupWithoutARequest) {
  const int64_t group = run(state->groups().createGroup("Của Anna", std::nullopt, {}))->get().id;
  open(bot);
  for (const bool known : {true, false}) {
    SCOPED_TRACE(known ? "in the chat map" : "not in the chat map");
    GroupPreview preview{.id = known ? group : group - 1, .title = "Của Anna", .memberCount = 1, .myRole = "owner"};
    std::optional<std::optional<BotInfo>> answer;
    show(preview, answer);
    ASSERT_TRUE(settle([&] { return shown(dialog()); }, 0ms, 2000ms));
    EXPECT_EQ(joinLabel(), "Mở nhóm");
    EXPECT_EQ(dialogLines(), (std::vector<std::string>{"Của Anna", "1 thành viên"}));
    dynamic_cast<Gtk::Button*>(key("group-join"))->clicked();
    ASSERT_TRUE(settle([&] { return answer.has_value(); }, 0ms, 5000ms));
    if (known) {
      ASSERT_TRUE(answer->has_value());
      EXPECT_EQ((*answer)->id, group);
      EXPECT_EQ(joins(), 0u);
    } else {
      // The double knows no group of that public name ("") nor invite: the join goes out and fails.
      EXPECT_FALSE(answer->has_value());
      EXPECT_EQ(joins(), 1u);
    }
    ASSERT_TRUE(settle([&] { return dialog() == nullptr; }, 1000ms));
  }
}

// ---- What the dialog reads ---------------------------------------------------------------------------------

TEST_F(GroupPreviewTest, TheDialogShowsOnlyTheLinesThePreviewHas) {
  struct Case {
    const char* name;
    GroupPreview preview;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {"everything",
       GroupPreview{.id = -1000000000077, .title = "Câu lạc bộ sách", .username = "doc_sach", .about = "Mỗi tuần một cuốn <b>hay</b>.",
                    .memberCount = 128, .bots = {"thu_vien_bot", "nhac_bot"}},
       {"Câu lạc bộ sách", "@doc_sach", "128 thành viên", "Bot trong nhóm: @thu_vien_bot, @nhac_bot",
        "Mỗi tuần một cuốn <b>hay</b>."}},
      {"bare", GroupPreview{.id = -1000000000078, .title = "Nhóm kín"}, {"Nhóm kín", "0 thành viên"}},
  };
  open(bot);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::optional<BotInfo>> answer;
    show(c.preview, answer);
    ASSERT_TRUE(settle([&] { return shown(dialog()); }, 0ms, 2000ms));
    EXPECT_EQ(dialogLines(), c.lines);
    EXPECT_EQ(joinLabel(), "Tham gia");
    if (std::string(c.name) == "everything") {
      finishMotion();
      saveScreenshot(window, "group-preview-full");
    }
    // Escape closes it with nothing, and nothing is sent.
    pressKey(window, GDK_KEY_Escape);
    ASSERT_TRUE(settle([&] { return answer.has_value(); }, 0ms, 2000ms));
    EXPECT_FALSE(answer->has_value());
    // The closing dialog leaves before the next one comes.
    ASSERT_TRUE(settle([&] { return dialog() == nullptr; }, 1000ms));
  }
  EXPECT_EQ(joins(), 0u);
}

}  // namespace
}  // namespace plimo::testing
