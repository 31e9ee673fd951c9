// Avatars of an open chat show the uploaded picture, not the letter tile: the bot's page and the
// viewer it opens, the pinner on a pin card and the bot on the started mark. Each picture is uploaded
// to the service double, which serves it, and its colour is read in the window.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/api/avatar_bytes.h"
#include "app/api/avatars_api.h"
#include "app/controls/avatar_view.h"
#include "app/screens/chat/chat_info_opener.h"
#include "tests/app/screens/chat/chat_page_fixture.h"
#include "tests/support/test_picture.h"
#include "app/state/people/people_state.h"
#include "app/state/pins/pins_state.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kPictureColour = 0x3366cc;  // testPicture's fill

class ChatAvatarPicturesTest : public ChatPageTest {
 protected:
  void SetUp() override {
    ChatPageTest::SetUp();
    pictures = std::make_unique<AvatarPictures>(service.origin(), PLIMO_BUILD_DIR);
    sources = AvatarSources{&state->people().avatarBook(), pictures.get()};
  }
  void TearDown() override {
    ChatPageTest::TearDown();
    pictures.reset();
  }
  // Uploads a one-colour picture as the avatar of `botId` (of Anna without it) and waits until the
  // state's book has learnt it from the service.
  void upload(std::optional<int64_t> botId) {
    const int64_t owner = botId.value_or(anna.id);
    const std::string avatar = run(AvatarsApi::uploadAvatar(state->api(), testPicture("png", 128, 128), botId))->get();
    ASSERT_FALSE(avatar.empty());
    ASSERT_TRUE(settle([&] { return state->people().avatarBook().of(owner, "") == avatar; })) << "the change is told";
  }
  // The first avatar under the widget of `key`, once it is mapped.
  Avatar* avatarUnder(const std::string& key) {
    Avatar* found = nullptr;
    settle([&] {
      Gtk::Widget* root = findByKey(window, key);
      if (root == nullptr) return false;
      found = dynamic_cast<Avatar*>(findWidget(*root, [](Gtk::Widget& w) { return dynamic_cast<Avatar*>(&w) != nullptr; }));
      return found != nullptr && found->get_mapped();
    });
    return found;
  }
  // Whether the avatar shows the uploaded picture: loaded, and its colour drawn at its centre.
  ::testing::AssertionResult showsPicture(Avatar* face) {
    if (face == nullptr) return ::testing::AssertionFailure() << "no avatar";
    if (!settle([&] { return face->showsPicture(); }, 0ms, 5000ms)) {
      return ::testing::AssertionFailure() << "the letter tile stays (" << face->shownAvatar() << ")";
    }
    finishMotion();  // an opening page fades in
    auto* top = dynamic_cast<Gtk::Window*>(face->get_toplevel());
    if (top == nullptr) return ::testing::AssertionFailure() << "not in a window";
    int x = 0, y = 0;
    face->translate_coordinates(*top, face->get_allocated_width() / 2, face->get_allocated_height() / 2, x, y);
    const uint32_t seen = pixelAt(*top, x, y);
    for (int shift : {0, 8, 16}) {
      if (std::abs(int((seen >> shift) & 0xFF) - int((kPictureColour >> shift) & 0xFF)) > 6) {
        return ::testing::AssertionFailure() << "drawn colour " << std::hex << seen;
      }
    }
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<AvatarPictures> pictures;
  AvatarSources sources;
};

TEST_F(ChatAvatarPicturesTest, TheBotsPageAndItsViewerShowTheBotsPicture) {
  post(1);
  upload(bot);
  chat::ChatScreen& chat = open(bot, {.avatars = sources});
  chat::openChatInfo(chat, *state, bot, sources);
  Avatar* page = avatarUnder("bot-info-avatar");
  EXPECT_TRUE(showsPicture(page)) << "the bot's page";
  saveScreenshot(window, "bot-info-picture");
  ASSERT_NE(findByKey(window, "bot-info-avatar"), nullptr);
  click(*findByKey(window, "bot-info-avatar"));
  finishMotion();
  EXPECT_TRUE(showsPicture(avatarUnder("avatar-viewer"))) << "the viewer the page opens";
}

TEST_F(ChatAvatarPicturesTest, ThePinnerOnAPinCardShowsTheirPicture) {
  const int64_t id = post(1).front();
  upload(std::nullopt);
  service.call("PUT", "/api/v1/chats/" + std::to_string(bot) + "/pins/" + std::to_string(id), Json{{"remember", false}},
               {{"Authorization", "Bearer " + anna.token}});
  runStep(state->pins().loadPinBar(bot))->get();
  open(bot, {.avatars = sources});
  Gtk::Widget* all = nullptr;
  // Once the pin bar has glided open: before, the button's middle may lie past the bar's edge.
  ASSERT_TRUE(settle([&] {
    Gtk::Widget* bar = findByKey(window, "pinbar");
    all = findByKey(window, "pinbar-all");
    int x = 0, y = 0;
    return all != nullptr && all->get_mapped() && all->translate_coordinates(*bar, 0, 0, x, y) &&
           y + all->get_allocated_height() <= bar->get_allocated_height();
  }, std::chrono::milliseconds(1000)));
  click(*all);
  EXPECT_TRUE(showsPicture(avatarUnder("pins-who-" + std::to_string(id))));
}

TEST_F(ChatAvatarPicturesTest, TheStartedMarkShowsTheBotsPicture) {
  post(1);
  service.control("POST", "/_control/messages", {{"chat", chatKey()}, {"from", anna.id}, {"texts", {"/start"}}});
  upload(bot);
  open(bot, {.avatars = sources});
  Gtk::Widget* mark = nullptr;
  ASSERT_TRUE(settle([&] {
    mark = findWidget(window, [](Gtk::Widget& w) {
      return std::string(w.get_name()).rfind("started-mark-", 0) == 0 && w.get_mapped();
    });
    return mark != nullptr;
  }));
  EXPECT_TRUE(showsPicture(dynamic_cast<Avatar*>(
      findWidget(*mark, [](Gtk::Widget& w) { return dynamic_cast<Avatar*>(&w) != nullptr; }))));
}

}  // namespace
}  // namespace plimo::testing
