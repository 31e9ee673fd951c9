// The home search on screen, in a real window over a real state against the service double: typing
// shows the matching chats and found messages in place of the chat pages, a found message row opens
// its chat at the message with the words to mark, and clearing brings the pages back. Pictures go to
// <build>/screenshots/screens.

#include <gtest/gtest.h>

#include "app/screens/home/home_search_view.h"
#include "app/state/history/history_state.h"
#include "app/state/sections/home_sections.h"
#include "tests/app/screens/home/home_list_fixture.h"
#include "toolkit/control_key.h"

namespace plimo::testing {
namespace {

// Drives the home section's search through its own entry field and checks what the results list
// puts up. `type` sets the text and lets enough frames pass for both delayed searches, then `key`
// finds a widget for the test to read or click. Answers can come later than those frames, so the
// tests wait with `pump` before relying on a row. Each test signs in and shows a section first,
// because both helpers go through `section`.
class HomeSearchViewTest : public HomeListTest {
 protected:
  void type(const std::string& text) {
    section->search().field().set_text(text);
    // The names search after 250 ms, the message search after 300 ms.
    frames(std::chrono::milliseconds(320));
  }
  // Lays the list out first, so the lookup sees rows for the current results. The clear button is
  // looked for in the header and every other key in the results.
  Gtk::Widget* key(const std::string& wanted) {
    section->search().list().layoutNow();
    if (wanted == "search-clear") return findKey(&section->search().header(), wanted);
    return findKey(&section->search().results(), wanted);
  }
};

TEST_F(HomeSearchViewTest, TypingShowsChatsAndMessagesAndAFoundMessageOpensAtItsWords) {
  const auto bots = botsWithChats({"alpha", "beta"});
  post(bots[1], "hẹn gặp lúc chín giờ");
  signInLive();
  showSection(HomeTab::bot);
  std::vector<std::pair<int64_t, int64_t>> opened;
  // The signal hands over the chat alone, so the second number stays 0; the message to jump to is
  // read from the history state further down.
  sigc::connection listening = state->sections().openRequests().connect([&](int64_t chat) { opened.emplace_back(chat, 0); });

  type("alp");
  ASSERT_TRUE(pump([&] { return shown(key("chat-alpha")); })) << "the matching chat is listed";
  EXPECT_FALSE(shown(key("chat-beta")));
  EXPECT_TRUE(shown(key("search-clear")));
  // The tile's name marks the typed letters.
  auto* name = dynamic_cast<Gtk::Label*>(findWidget(section->search().results(), [](Gtk::Widget& w) {
    auto* label = dynamic_cast<Gtk::Label*>(&w);
    return label != nullptr && label->get_text() == "alpha";
  }));
  ASSERT_NE(name, nullptr);
  // The label keeps ownership of this list, while the iterator taken from it belongs to the test
  // and must be destroyed here.
  PangoAttrList* marks = gtk_label_get_attributes(name->gobj());
  ASSERT_NE(marks, nullptr);
  PangoAttrIterator* at = pango_attr_list_get_iterator(marks);
  // A new iterator stands on the first range of the text, so this looks at the marking where "alp"
  // begins in "alpha".
  EXPECT_NE(pango_attr_iterator_get(at, PANGO_ATTR_BACKGROUND), nullptr) << "the first letters are marked";
  pango_attr_iterator_destroy(at);
  picture("home_search_chats_vi");

  type("hẹn gặp");
  ASSERT_TRUE(pump([&] {
    auto view = section->search().search().shownView();
    return view && !view->loading && !view->hits.empty();
  }));
  // Copied, so the key and the later checks keep one hit even if the search replaces its view.
  const SearchHit hit = section->search().search().shownView()->hits.front();
  const std::string hitKey = "msg-hit-" + hit.server + "-" + std::to_string(hit.message.id);
  ASSERT_TRUE(pump([&] { return shown(key(hitKey)); }));
  picture("home_search_messages_vi");
  auto* row = dynamic_cast<Gtk::Button*>(key(hitKey));
  ASSERT_NE(row, nullptr);
  row->clicked();
  ASSERT_TRUE(pump([&] { return !opened.empty(); }));
  EXPECT_EQ(opened.back().first, hit.chat);
  EXPECT_EQ(state->historyState().takeJump(hit.chat), hit.message.id);
  // The words arrive split, in lower case and without Vietnamese marks: "hẹn gặp" gives "hen" and
  // "gap".
  EXPECT_EQ(state->historyState().takeOpenHighlight(hit.chat), (std::vector<std::string>{"hen", "gap"}));
  // The search stays for further hits.
  EXPECT_EQ(section->search().field().get_text(), "hẹn gặp");

  auto* clear = dynamic_cast<Gtk::Button*>(key("search-clear"));
  ASSERT_NE(clear, nullptr);
  clear->clicked();
  idle();
  EXPECT_EQ(section->search().field().get_text(), "");
  EXPECT_FALSE(section->search().search().running());
  ASSERT_TRUE(pump([&] { return shownChats().size() == 2u; })) << "the chat pages come back";
  // The slot writes to the local `opened` by reference, so it is cut off before that vector goes.
  listening.disconnect();
}

TEST_F(HomeSearchViewTest, OneCharacterWithoutAMatchAsksForOneMore) {
  botsWithChats({"alpha"});
  signInLive();
  showSection(HomeTab::bot);
  type("z");
  ASSERT_TRUE(pump([&] { return shown(key("search-none")); }));
  auto* note = dynamic_cast<Gtk::Label*>(key("search-none"));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->get_text(), "Gõ thêm một ký tự nữa để tìm trong tất cả bot.");
  // A single character must not reach the server's bot search.
  EXPECT_TRUE(service.requestsTo("GET", "/api/v1/bots").empty());
  type("!!");
  // Looked up afresh on every turn, since the note may be rebuilt when the text changes.
  ASSERT_TRUE(pump([&] {
    auto* text = dynamic_cast<Gtk::Label*>(key("search-none"));
    return text != nullptr && text->get_text() == "Không tìm thấy bot nào cho \"!!\".";
  }));
  picture("home_search_none_vi");
}

TEST_F(HomeSearchViewTest, TheFindBotLinkFocusesTheField) {
  botsWithChats({"alpha"});
  signInLive();
  state->sections().selectTab(HomeTab::bot);
  SearchFocusLink link;
  // Built by hand instead of through `showSection`, so that the section gets the address of
  // `link`.
  section = std::make_unique<ChatListSection>(*state, AvatarSources{}, beat, HomeTab::bot, &guard, &link);
  show(*section);
  ASSERT_TRUE(link.attached());
  link.focus();
  ASSERT_TRUE(pump([&] { return section->search().field().is_focus(); }));
  // The section belongs to the fixture and would outlive the local `link` it was given, so it is
  // dropped first; that must also detach the link.
  section.reset();
  EXPECT_FALSE(link.attached());
}

}  // namespace
}  // namespace plimo::testing
