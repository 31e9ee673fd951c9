// The new-message picker: the search waits 300 ms of no typing and sends one request for the text on
// screen, "@" included; a one-letter key sends nothing; a search that finds only the user says so;
// picking a person opens the chat as a known person chat; a pasted group or person link of this
// service finds what it names; the call picker has no "Thêm" rows and gives the picked person, or
// none when closed.

#include "app/screens/people/new_message_screen.h"
#include "app/state/chats/chats_state.h"
#include "app/state/sections/home_sections.h"

#include <gtest/gtest.h>

#include "tests/app/screens/groups/group_screens_fixture.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

// The result is stored before `done` is set, so a test that waits for `done` can read `out` at
// once, and an empty `out` then means that nobody was picked. Both pointers must outlive the task,
// which writes through them when the picker ends.
async::Task<void> callPick(Gtk::Widget* context, AppState* state, std::optional<PersonInfo>* out, bool* done) {
  *out = co_await pickPersonToCall(*context, *state);
  *done = true;
}

class NewMessageTest : public GroupScreensTest {
 protected:
  // Replaces the whole text, so each call gives the full query and not one more key. A missing
  // field ends this helper only: the assertion returns from here and the test body goes on.
  void type(const std::string& text) {
    auto* field = keyed<Gtk::Entry>("new-message-search");
    ASSERT_NE(field, nullptr);
    field->set_text(text);
    idle();
  }
  std::vector<LoggedRequest> searches() { return service.requestsTo("GET", "/api/v1/people/search"); }
  std::string noteText(const std::string& name) {
    auto* label = keyed<Gtk::Label>(name);
    return label != nullptr ? std::string(label->get_text()) : "<none>";
  }
};

TEST_F(NewMessageTest, TheSearchWaitsForAPauseAndPickingOpensTheChat) {
  start();
  const DevService::Account huong = service.createAccount("huong", "Hương Lê");
  std::vector<int64_t> opened;
  state->sections().openRequests().connect([&](int64_t chat) { opened.push_back(chat); });
  // Spawned and not awaited, because the picker stays open while the test body types and clicks in
  // it.
  async::spawn(openNewMessage(*homePage, *state), "test");
  settle();
  ASSERT_TRUE(has("new-group"));
  EXPECT_TRUE(has("new-my-qr"));
  EXPECT_TRUE(has("new-invite"));
  service.clearLog();

  // One letter after the "@". The 400 ms go past the 300 ms wait, so an empty log means the text
  // was refused for its length and is not merely still waiting.
  type("@h");
  clock.advance(400ms);
  idle();
  EXPECT_TRUE(searches().empty());
  EXPECT_FALSE(has("new-message-searching"));

  // Each change starts the wait again. At the check below, 499 ms have passed since "hu" but only
  // 299 since "@hu"; a wait that was not restarted would have sent a request at 300. The last 1 ms
  // completes the pause.
  type("h");
  type("hu");
  clock.advance(200ms);
  type("@hu");
  clock.advance(299ms);
  idle();
  EXPECT_TRUE(searches().empty());
  // The searching note covers the wait too: it shows before any request has gone out.
  EXPECT_TRUE(has("new-message-searching"));
  clock.advance(1ms);
  ASSERT_TRUE(waitFor([&] { return has("new-person-" + std::to_string(huong.id)); }));
  std::vector<LoggedRequest> asked = searches();
  ASSERT_EQ(asked.size(), 1u);
  // "%40" is the URL-encoded "@": the text goes out as typed, and the single entry shows that "h"
  // and "hu" were dropped.
  EXPECT_EQ(asked[0].query, "q=%40hu");
  picture("new_message_results");

  click("new-person-" + std::to_string(huong.id));
  ASSERT_TRUE(waitFor([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<int64_t>{huong.id});
  // The chat is known under the account's own id, the same id the open request carried.
  const BotInfo* known = state->chatsState().bots().find(huong.id);
  ASSERT_NE(known, nullptr);
  EXPECT_EQ(known->name(), "Hương Lê");
  EXPECT_EQ(key("new-message-search"), nullptr);
}

TEST_F(NewMessageTest, FindingOnlyTheUserSaysNoOneWasFound) {
  start();
  async::spawn(openNewMessage(*homePage, *state), "test");
  settle();
  // The signed-in user's own account is the one that matches, and it is left out of the results,
  // so the outcome is the note for an empty search.
  type("anna");
  clock.advance(300ms);
  ASSERT_TRUE(waitFor([&] { return has("new-message-none"); }));
  EXPECT_EQ(noteText("new-message-none"),
            "Không tìm thấy ai cho \"anna\". Người ấy có thể đã tắt tìm bằng @tên — nhờ họ gửi liên kết.");
}

TEST_F(NewMessageTest, APastedGroupLinkFindsTheGroupWhosePreviewJoinsIt) {
  start();
  // Minh's group, which Anna is not in; Minh holds its invite link.
  const DevService::Account minh = service.createAccount("minh", "Minh Trần");
  // Made with Minh's token and no other members, so that Anna meets the group from outside and has
  // to join it.
  Answer made = service.call("POST", "/api/v1/groups", {{"title", "Nhóm leo núi"}, {"members", nlohmann::json::array()}},
                             {{"Authorization", "Bearer " + minh.token}});
  ASSERT_EQ(made.status, 200u) << made.body;
  const int64_t group = made.json()["group"]["id"].get<int64_t>();
  const std::string invite = made.json()["group"]["invite_link"].get<std::string>();
  // The code is what follows the last slash: a link ending in "/abc" gives "abc".
  const std::string code = invite.substr(invite.rfind('/') + 1);
  std::vector<int64_t> opened;
  state->sections().openRequests().connect([&](int64_t chat) { opened.push_back(chat); });
  async::spawn(openNewMessage(*homePage, *state), "test");
  settle();
  service.clearLog();

  // The spaces around the link stand for a careless paste; they must be gone before the text is
  // read as a link, or the code compared below would differ.
  type(" " + invite + " ");
  clock.advance(300ms);
  ASSERT_TRUE(waitFor([&] { return has("new-found-group"); })) << noteText("new-message-error");
  EXPECT_TRUE(searches().empty()) << "a link is no name to search for";
  const std::vector<LoggedRequest> found = service.requestsTo("GET", "/api/v1/groups/find");
  ASSERT_EQ(found.size(), 1u);
  // With an invite code the username is sent empty, not left out; the join request below keeps the
  // same shape.
  EXPECT_EQ(found[0].query, "username=&invite=" + code);
  EXPECT_EQ(std::string(key("new-found-group")->get_accessible()->get_name()), "Nhóm leo núi");
  picture("new_message_group_link");

  click("new-found-group");
  // A found group goes through its preview, where the join is what leads to the open request; a
  // picked person needs no such step.
  ASSERT_TRUE(waitFor([&] { return has("group-preview"); }));
  click("group-join");
  ASSERT_TRUE(waitFor([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<int64_t>{group});
  const std::vector<LoggedRequest> joined = service.requestsTo("POST", "/api/v1/groups/join");
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].json(), (nlohmann::json{{"username", ""}, {"invite", code}}));
}

TEST_F(NewMessageTest, APastedPersonLinkFindsThePersonAndAWebLinkIsSearchedAsText) {
  start();
  const DevService::Account huong = service.createAccount("huong", "Hương Lê");
  async::spawn(openNewMessage(*homePage, *state), "test");
  settle();
  // Built from the environment's own origin, so the link belongs to this service at whatever
  // address the double runs.
  type(state->environment().origin().toString() + "/u/huong");
  clock.advance(300ms);
  ASSERT_TRUE(waitFor([&] { return has("new-person-" + std::to_string(huong.id)); }));
  EXPECT_TRUE(searches().empty());

  // An address of another site names nobody here: it is searched for like any text.
  type("https://example.vn/u/huong");
  clock.advance(300ms);
  ASSERT_TRUE(waitFor([&] { return has("new-message-none"); }));
  // The log was not cleared after the first link, so a count of one also confirms that the person
  // link added no search.
  ASSERT_EQ(searches().size(), 1u);
  EXPECT_FALSE(has("new-found-group"));
}

TEST_F(NewMessageTest, TheCallPickerGivesThePickedPersonOrNone) {
  start();
  const DevService::Account minh = service.createAccount("minh", "Minh Trần");
  for (bool pickOne : {true, false}) {
    SCOPED_TRACE(pickOne);
    // The spawned task writes into these two locals, so a turn has to wait for `done` before they
    // go out of scope.
    std::optional<PersonInfo> picked;
    bool done = false;
    async::spawn(callPick(homePage, state.get(), &picked, &done), "test");
    settle();
    EXPECT_FALSE(has("new-group"));
    EXPECT_FALSE(has("new-invite"));
    if (pickOne) {
      type("minh");
      clock.advance(300ms);
      ASSERT_TRUE(waitFor([&] { return has("new-person-" + std::to_string(minh.id)); }));
      click("new-person-" + std::to_string(minh.id));
    } else {
      // Closing the picker must finish the task as well, with no person in it; otherwise the
      // caller would wait forever.
      click("new-message-back");
    }
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_EQ(picked.has_value(), pickOne);
    if (picked) EXPECT_EQ(picked->id, minh.id);
  }
}

}  // namespace
}  // namespace plimo::testing
