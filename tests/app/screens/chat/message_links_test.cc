// Links in the messages of an assembled chat screen, clicked with the pointer in a real window over a
// real state signed in to the service double: a group's invite link opens the group's preview, from
// which the user joins, whether it is clicked or opened from its own menu; a web address goes to the
// desktop's browser, and one the desktop cannot open says so.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <fstream>

#include "app/screens/chat/rows/message_bubble.h"
#include "app/screens/chat/rows/rich_text_view.h"
#include "app/state/chats/chats_state.h"
#include "app/state/sections/home_sections.h"
#include "tests/app/screens/chat/chat_rows_fixture.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

// Where the desktop's handler of https addresses notes each address it is asked to open.
std::filesystem::path browserRecord() { return std::filesystem::path(g_get_user_data_dir()) / "opened-links.txt"; }

class MessageLinksTest : public ChatRowsTest {
 protected:
  static void SetUpTestSuite() {
    ChatRowsTest::SetUpTestSuite();
    // The desktop's browser for https: a script that notes the address. Written before anything in
    // this process asks the desktop for a handler, which it then reads once.
    const std::filesystem::path data = g_get_user_data_dir();
    const std::filesystem::path config = g_get_user_config_dir();
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(config);
    const std::filesystem::path script = data / "record-open";
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> '" << browserRecord().string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::ofstream(data / "applications" / "plimo-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=plimo-test-browser.desktop\n";
  }

  // A group of Minh's that Anna is not in: its chat id and invite link.
  std::pair<int64_t, std::string> minhsGroup(const std::string& title) {
    if (_minh.id == 0) _minh = service.createAccount("minh", "Minh Trần");
    Answer made = service.call("POST", "/api/v1/groups", {{"title", title}, {"members", nlohmann::json::array()}},
                               {{"Authorization", "Bearer " + _minh.token}});
    EXPECT_EQ(made.status, 200u) << made.body;
    return {made.json()["group"]["id"].get<int64_t>(), made.json()["group"]["invite_link"].get<std::string>()};
  }
  // Lan writes Anna `text`; the message's id once its row shows.
  int64_t fromLan(const std::string& text) {
    const int64_t id = write(_lan, "/api/v1/people/" + std::to_string(anna.id) + "/messages", text);
    EXPECT_TRUE(settle([&] { return bubble(id) != nullptr && bubble(id)->get_mapped(); }, 1000ms));
    return id;
  }
  // The window's point on the first character of `word` in the row's text.
  std::pair<int, int> pointOn(int64_t id, const std::string& word) {
    Gtk::Label& label = *bubble(id)->text()->paragraphs().at(0);
    EXPECT_NE(label.get_text().raw().find(word), std::string::npos) << label.get_text();
    return pointOnText(window, label, word);
  }
  // Opens the link at `word` as the user asks: a left click, or "Mở liên kết" of its right-click menu.
  void openLink(int64_t id, const std::string& word, bool fromMenu) {
    const auto [x, y] = pointOn(id, word);
    if (!fromMenu) {
      clickAt(window, x, y);
      return;
    }
    clickAt(window, x, y, 3);
    chat::RichTextView* text = bubble(id)->text();
    ASSERT_TRUE(settle([&] { return text->spanMenu() != nullptr && text->spanMenu()->get_visible(); }, 0ms, 3000ms));
    auto* open = dynamic_cast<Gtk::MenuItem*>(findByKey(*text->spanMenu(), "link-open"));
    ASSERT_NE(open, nullptr);
    ASSERT_EQ(open->get_label(), "Mở liên kết");
    open->activate();
    text->spanMenu()->popdown();
  }
  std::string recorded() {
    std::ifstream in(browserRecord());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  DevService::Account _minh;
};

TEST_F(MessageLinksTest, AGroupsInviteLinkOpensItsPreviewByClickOrMenuAndJoinsIt) {
  const int64_t chat = lan();
  open(chat);
  std::vector<int64_t> opened;
  state->sections().openRequests().connect([&](int64_t c) { opened.push_back(c); });
  for (const bool fromMenu : {false, true}) {
    SCOPED_TRACE(fromMenu ? "Mở liên kết" : "left click");
    const auto [group, invite] = minhsGroup(fromMenu ? "Nhóm bơi" : "Nhóm leo núi");
    const std::string code = invite.substr(invite.rfind('/') + 1);
    const int64_t id = fromLan("vào nhóm nhé " + invite);
    service.clearLog();
    opened.clear();
    openLink(id, "http", fromMenu);
    ASSERT_TRUE(settle([&] { return key("group-preview") != nullptr; }, 1000ms, 5000ms)) << notice();
    const std::vector<LoggedRequest> found = service.requestsTo("GET", "/api/v1/groups/find");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].query, "username=&invite=" + code);
    EXPECT_EQ(dynamic_cast<Gtk::Button*>(key("group-join"))->get_label(), "Tham gia");
    finishMotion();
    if (!fromMenu) saveScreenshot(window, "chat-invite-link-preview");
    dynamic_cast<Gtk::Button*>(key("group-join"))->clicked();
    ASSERT_TRUE(settle([&] { return !opened.empty(); }, 1000ms, 5000ms)) << notice();
    EXPECT_EQ(opened, std::vector<int64_t>{group});
    const std::vector<LoggedRequest> joined = service.requestsTo("POST", "/api/v1/groups/join");
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].json(), (nlohmann::json{{"username", ""}, {"invite", code}}));
    EXPECT_NE(state->chatsState().bots().find(group), nullptr);
    EXPECT_EQ(recorded(), "") << "the browser was asked too";
    finishMotion();
  }
}

TEST_F(MessageLinksTest, AWebAddressGoesToTheBrowserAndOneThatCannotOpenSaysSo) {
  const int64_t chat = lan();
  open(chat);
  const int64_t id = fromLan("đọc https://example.vn/tin-moi nhé, còn https://?x thì hỏng");
  openLink(id, "https://example", false);
  ASSERT_TRUE(settle([&] { return recorded() == "https://example.vn/tin-moi\n"; }, 0ms, 10000ms)) << recorded();
  EXPECT_EQ(notice(), "<none>");
  EXPECT_EQ(key("group-preview"), nullptr);

  openLink(id, "https://?x", false);
  EXPECT_TRUE(settle([&] { return notice() == "Có lỗi ngoài dự kiến, anh/chị thử lại."; }, 500ms)) << notice();
  EXPECT_EQ(recorded(), "https://example.vn/tin-moi\n");
}

}  // namespace
}  // namespace plimo::testing
