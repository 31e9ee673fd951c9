// A chat pushed as a page of its own in the narrow home screen, over a real state signed in to the
// double's demo world, whose chat goes away: the window says why and the chat's own page goes, and
// only that page; a page lying over it stays where it is.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/screens/chat/chat_screen.h"
#include "tests/app/screens/home/home_fixture.h"
#include "tests/support/gtk/top_notice_text.h"

namespace plimo::testing {
namespace {

const char* const kLan = "Nguyễn Thị Lan";
const char* const kGroup = "Nhóm bạn bè";

struct Case {
  const char* name;
  const char* gone;  // the chat that goes
  const char* over;  // a chat pushed over it, or null
  const char* reason;
  const char* notice;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class PushedChatGoneTest : public HomeFixture, public ::testing::WithParamInterface<Case> {
 protected:
  std::string noticeText() { return topNoticeText(*_root); }
  void push(int64_t chat) {
    home()->openChat(chat);
    settleRoutes();
    ASSERT_TRUE(pump([&] { return showsKey("chat-screen-" + std::to_string(chat)); }));
  }
  // The server tells the signed-in user that `chat` went, for `reason`.
  void goes(int64_t chat, const std::string& reason) {
    ASSERT_GT(service.pushFrame({{"type", "group_removed"}, {"bot_id", chat}, {"reason", reason}}, state->user()->id), 0);
  }
};

TEST_P(PushedChatGoneTest, AGoneChatTakesOnlyItsOwnPageAwayAndTheWindowSaysWhy) {
  const Case& c = GetParam();
  open(800);
  const int64_t gone = chatNamed(c.gone);
  push(gone);
  std::vector<int64_t> left;
  if (c.over != nullptr) {
    left.push_back(chatNamed(c.over));
    push(left.back());
  }
  const size_t depth = navigator().depth();
  toolkit::Route* top = navigator().top();
  goes(gone, c.reason);
  ASSERT_TRUE(pump([&] { return navigator().depth() == depth - 1; })) << "the gone chat's page stays";
  EXPECT_TRUE(pump([&] { return noticeText() == c.notice; })) << noticeText();
  settleRoutes();
  EXPECT_EQ(home()->pushedChats(), left);
  EXPECT_FALSE(showsKey("chat-screen-" + std::to_string(gone)));
  if (c.over != nullptr) {
    EXPECT_EQ(navigator().top(), top) << "the page over it stays on top";
    EXPECT_TRUE(showsKey("chat-screen-" + std::to_string(left.back())));
  }
  // Back now leaves only the home screen.
  while (navigator().maybePop()) settleRoutes();
  EXPECT_EQ(navigator().depth(), 1u);
  EXPECT_TRUE(showsKey("home-screen"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PushedChatGoneTest,
    ::testing::Values(Case{"RemovedFromTheGroup", kGroup, nullptr, "removed", "Anh/chị đã bị mời ra khỏi nhóm"},
                      Case{"GroupDeleted", kGroup, nullptr, "deleted", "Nhóm đã bị xoá"},
                      Case{"PersonsChatGone", kLan, nullptr, "", "Chat này không còn"},
                      Case{"UnderAnotherChatsPage", kGroup, kLan, "deleted", "Nhóm đã bị xoá"},
                      Case{"UnderTheGroupsPage", kLan, kGroup, "", "Chat này không còn"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plimo::testing
