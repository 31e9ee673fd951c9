// Links from messages and bot buttons in the real root view: a safe link opens at once, any other
// only after the confirm dialog, and a button address that is not a web address never opens.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <optional>
#include <string>
#include <vector>

#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/link_opening.h"
#include "tests/app/controls/root_fixture.h"

namespace plimo::testing {
namespace {

using message_list::LiveSpan;

class LinkOpeningTest : public RootFixture {
 protected:
  LinkOpeningTest() {
    setCurrentLanguage("vi");
    page = &pushPage(std::make_unique<Gtk::Box>());
  }

  bool dialogShown() { return navigator().top() != nullptr && navigator().top()->isPopup(); }

  void answer(const char* key, const std::string& shot = "") {
    clock.advance(std::chrono::milliseconds(400));
    pump();
    ASSERT_TRUE(dialogShown());
    if (!shot.empty()) saveScreenshot(window, shot);
    click(*findByKey(*root, key));
    turn();
    clock.advance(std::chrono::milliseconds(400));
    turn();
  }

  chat::OpenAddress opener() {
    return [this](const std::string& url) { opened.push_back(url); };
  }

  Gtk::Box* page = nullptr;
  std::vector<std::string> opened;
};

LiveSpan link(std::string url, bool atOnce, bool directing = false) {
  return LiveSpan{LiveSpan::Kind::Link, url, url, url, atOnce, directing};
}

TEST_F(LinkOpeningTest, ASafeLinkOpensAtOnce) {
  async::Task<bool> task = chat::openMessageLink(*page, link("https://a.vn", true), opener());
  turn();
  EXPECT_FALSE(dialogShown());
  EXPECT_EQ(opened, std::vector<std::string>{"https://a.vn"});
}

TEST_F(LinkOpeningTest, AnAskingLinkOpensItsAddressOnlyWhenConfirmed) {
  {
    async::Task<bool> task = chat::openMessageLink(*page, link("https://a\u200b.vn", false), opener());
    answer("confirm-cancel", "link-open-question");
    EXPECT_TRUE(opened.empty());
  }
  async::Task<bool> task = chat::openMessageLink(*page, link("https://a\u200b.vn", false), opener());
  answer("confirm-ok");
  // The address itself opens, never its shown form with the hidden character spelled out.
  EXPECT_EQ(opened, std::vector<std::string>{"https://a\u200b.vn"});
}

TEST_F(LinkOpeningTest, AButtonOpensOnlyAWebAddressAndAlwaysAsks) {
  for (const char* refused : {"javascript:alert(1)", "file:///etc/passwd", "intent://x"}) {
    async::Task<bool> task = chat::openButtonLink(*page, refused, opener());
    turn();
    EXPECT_FALSE(dialogShown()) << refused;
  }
  EXPECT_TRUE(opened.empty());
  async::Task<bool> task = chat::openButtonLink(*page, "https://bot.example/pay", opener());
  answer("confirm-ok");
  EXPECT_EQ(opened, std::vector<std::string>{"https://bot.example/pay"});
}

}  // namespace
}  // namespace plimo::testing
