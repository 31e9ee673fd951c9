// The person profile in a real window over a real state against the service double: the shared
// lists' pages (a full page offers more, paging back from the smallest id; no chat yet reads as an
// empty list; a failed first page retries), the contact road (add, then rename through the alias
// dialog) and the first web link of a message text.

#include "app/screens/people/person_profile_screen.h"

#include <gtest/gtest.h>

#include "app/controls/app_text_field.h"
#include "tests/app/screens/groups/group_screens_fixture.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

class PersonProfileTest : public GroupScreensTest {
 protected:
  void SetUp() override {
    start();
    minh = service.createAccount("minh", "Minh Trần");
  }
  PersonProfileScreen* open() {
    openPersonProfile(*homePage, *state, PersonInfo{.id = minh.id, .username = "minh", .name = "Minh Trần"});
    settle();
    return top<PersonProfileScreen>();
  }
  std::string sharedPath() const { return "/api/v1/people/" + std::to_string(minh.id) + "/shared"; }
  // A page of `count` link messages, newest first, with ids from `lowest` up.
  Json linkPage(int count, int64_t lowest) const {
    Json messages = Json::array();
    for (int i = count - 1; i >= 0; --i) {
      messages.push_back({{"id", lowest + i},
                          {"bot_id", minh.id},
                          {"text", "xem https://example.org/" + std::to_string(i) + "."},
                          {"date", 1700000000 + i}});
    }
    return Json{{"messages", messages}};
  }
  void answerNext(const Json& body) {
    Rule rule{.method = "GET", .path = sharedPath(), .status = 200};
    rule.body = body;
    service.addRule(rule);
  }
  std::string labelText(const std::string& name) {
    auto* label = keyed<Gtk::Label>(name);
    return label != nullptr ? std::string(label->get_text()) : "<none>";
  }
  DevService::Account minh;
};

TEST_F(PersonProfileTest, AFullPageOffersMoreFromTheSmallestIdAndAShortOneDoesNot) {
  struct Case {
    int count;
    bool more;
  };
  for (const Case& c : {Case{50, true}, Case{49, false}}) {
    SCOPED_TRACE(c.count);
    service.clearLog();
    answerNext(linkPage(c.count, 1000));
    PersonProfileScreen* screen = open();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(waitFor([&] { return has("profile-link-1000"); }));
    EXPECT_EQ(has("profile-shared-more"), c.more);
    if (c.more) {
      // Nothing older: the button goes and the rows stay.
      answerNext(Json{{"messages", Json::array()}});
      click("profile-shared-more");
      ASSERT_TRUE(waitFor([&] { return !has("profile-shared-more"); }));
      std::vector<LoggedRequest> asked = service.requestsTo("GET", sharedPath());
      ASSERT_EQ(asked.size(), 2u);
      EXPECT_NE(asked[1].query.find("before=1000"), std::string::npos) << asked[1].query;
      EXPECT_NE(asked[1].query.find("type=media"), std::string::npos) << asked[1].query;
      EXPECT_EQ(screen->shared().pages.at("media").size(), 50u);
      EXPECT_TRUE(has("profile-link-1049"));
    }
    click("profile-close");
    ASSERT_EQ(top<PersonProfileScreen>(), nullptr);
  }
}

// A shared file's row reads its size as the storage views write theirs: a decimal comma in Vietnamese.
TEST_F(PersonProfileTest, AFileRowShowsItsSizeWithAVietnameseDecimalComma) {
  const Json file = {{"id", "f1"}, {"kind", "document"}, {"name", "bao-cao.pdf"}, {"size", 203366}};
  answerNext(Json{{"messages", Json::array({Json{{"id", 2000}, {"bot_id", minh.id}, {"text", ""},
                                                 {"date", 1700000000}, {"file", file}}})}});
  ASSERT_NE(open(), nullptr);
  ASSERT_TRUE(waitFor([&] { return has("profile-file-2000"); }));
  Gtk::Widget* size = findWidget(*key("profile-file-2000"), [](Gtk::Widget& w) {
    auto* label = dynamic_cast<Gtk::Label*>(&w);
    return label != nullptr && label->get_text().find(" · ") != Glib::ustring::npos;
  });
  ASSERT_NE(size, nullptr);
  const std::string text = static_cast<Gtk::Label*>(size)->get_text();
  EXPECT_EQ(text.substr(0, text.find(" · ")), "198,6 KB") << text;
}

// A photo deleted from the storage page leaves the list as soon as the server says it is gone; its
// size line stays smaller than its name.
TEST_F(PersonProfileTest, APhotoDeletedFromStorageLeavesTheListAndItsSizeLineIsSmallerThanItsName) {
  const Json made = service.control("POST", "/_control/files",
                                    {{"account", anna.id}, {"peer", minh.id}, {"name", "bien.png"}, {"mime", "image/png"},
                                     {"kind", "photo"}, {"text", "png"}, {"side", "user"}});
  const std::string fileId = made["file"]["id"].get<std::string>();
  ASSERT_NE(open(), nullptr);
  std::string rowKey;
  ASSERT_TRUE(waitFor([&] {
    PersonProfileScreen* screen = top<PersonProfileScreen>();
    if (screen == nullptr) return false;
    auto media = screen->shared().pages.find("media");
    if (media == screen->shared().pages.end() || media->second.size() != 1) return false;
    rowKey = "profile-file-" + std::to_string(media->second[0].id);
    return has(rowKey);
  }));
  // The name and the size line under it, by the sizes their styles give them.
  std::vector<Gtk::Label*> labels;
  findWidget(*key(rowKey), [&](Gtk::Widget& w) {
    if (auto* label = dynamic_cast<Gtk::Label*>(&w); label != nullptr && !label->get_text().empty() &&
                                                      !label->get_style_context()->has_class("plimo-icon")) {
      labels.push_back(label);
    }
    return false;
  });
  ASSERT_EQ(labels.size(), 2u);
  auto sizeOf = [](Gtk::Label* label) { return label->get_style_context()->get_font().get_size(); };
  EXPECT_EQ(std::string(labels[0]->get_text()), "bien.png");
  EXPECT_LT(sizeOf(labels[1]), sizeOf(labels[0])) << "the size line reads smaller than the name";

  Answer deleted = service.call("POST", "/api/v1/storage/delete", {{"file_ids", Json::array({fileId})}},
                                {{"Authorization", "Bearer " + anna.token}});
  ASSERT_EQ(deleted.status, 200u) << deleted.body;
  ASSERT_TRUE(waitFor([&] { return !has(rowKey) && has("profile-shared-empty"); }));
  // Opened again, the server's list still names the message; its file is gone and no row stands for it.
  click("profile-close");
  ASSERT_NE(open(), nullptr);
  ASSERT_TRUE(waitFor([&] { return has("profile-shared-empty"); }));
  EXPECT_FALSE(has(rowKey));
}

TEST_F(PersonProfileTest, NoChatYetIsAnEmptyListAndAFailedPageRetries) {
  service.failNext("GET", sharedPath(), 404, {}, {{"error", "Không tìm thấy cuộc trò chuyện."}, {"code", "chat_not_found"}});
  PersonProfileScreen* screen = open();
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(waitFor([&] { return has("profile-shared-empty"); }));
  EXPECT_EQ(labelText("profile-shared-empty"), "Chưa có gì ở đây.");
  EXPECT_FALSE(has("profile-shared-retry"));
  picture("person_profile_empty");

  // Another 404 is a failure of the list, with a retry that fetches again.
  service.failNext("GET", sharedPath(), 404, {}, {{"error", "Không có"}, {"code", "other"}});
  click("profile-shared-files");
  ASSERT_TRUE(waitFor([&] { return has("profile-shared-retry"); }));
  answerNext(linkPage(3, 2000));
  click("profile-shared-retry");
  ASSERT_TRUE(waitFor([&] { return has("profile-link-2000"); }));
  // Back to a loaded tab: no new fetch.
  const size_t asked = service.requestsTo("GET", sharedPath()).size();
  click("profile-shared-media");
  click("profile-shared-files");
  EXPECT_EQ(service.requestsTo("GET", sharedPath()).size(), asked);
}

TEST_F(PersonProfileTest, AddingAndRenamingAContactShowsTheAlias) {
  PersonProfileScreen* screen = open();
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(has("profile-add-contact"));
  EXPECT_EQ(labelText("profile-name"), "Minh Trần");
  click("profile-add-contact");
  ASSERT_TRUE(waitFor([&] { return has("profile-edit-contact"); }));
  EXPECT_TRUE(has("profile-remove-contact"));
  EXPECT_FALSE(screen->busy());

  click("profile-edit-contact");
  auto* field = keyed<AppTextField>("contact-alias");
  ASSERT_NE(field, nullptr);
  field->set_text("  Minh A ");
  idle();
  click("contact-alias-save");
  ASSERT_TRUE(waitFor([&] { return labelText("profile-name") == "Minh A"; }));
  EXPECT_EQ(key("contact-alias"), nullptr);
  picture("person_profile_contact");
}

TEST_F(PersonProfileTest, AFailedAliasSaveKeepsTheDialogWithTheReason) {
  open();
  click("profile-add-contact");
  ASSERT_TRUE(waitFor([&] { return has("profile-edit-contact"); }));
  service.failNext("PUT", "/api/v1/contacts/" + std::to_string(minh.id), 400, {}, {{"error", "Tên quá dài."}});
  click("profile-edit-contact");
  click("contact-alias-save");
  ASSERT_TRUE(waitFor([&] { return has("contact-alias-error"); }));
  EXPECT_EQ(labelText("contact-alias-error"), "Tên quá dài.");
  EXPECT_TRUE(keyed<Gtk::Button>("contact-alias-save")->get_sensitive());
}

TEST_F(PersonProfileTest, AMessageOfAVeryLongLinkOpensItsRowWithoutExhaustingTheStack) {
  // Hundreds of thousands of link characters: a matcher that recurses per character overflows the
  // stack when the tab builds this row.
  const std::string huge = "https://example.org/" + std::string(400000, 'a');
  answerNext(Json{{"messages", Json::array({Json{{"id", 3000}, {"bot_id", minh.id}, {"text", "xem " + huge}, {"date", 1700000000}}})}});
  ASSERT_NE(open(), nullptr);
  ASSERT_TRUE(waitFor([&] { return has("profile-link-3000"); }));
}

TEST(SharedLinkTest, FindsTheFirstWebLinkWithoutTrailingPunctuation) {
  struct Case {
    std::string text;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {"xem https://example.org/a.", "https://example.org/a"},
      {"HTTP://Example.org/x?", "HTTP://Example.org/x"},
      {"(https://a.vn/b) và http://c.vn", "https://a.vn/b"},
      {"ftp://a.vn/b", std::nullopt},
      {"không có link", std::nullopt},
      {"https://", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sharedLink(c.text), c.link) << c.text;
}

}  // namespace
}  // namespace plimo::testing
