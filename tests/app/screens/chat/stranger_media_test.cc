// A stranger's pictures in the message area of an open person chat, over a real state signed in to
// the service double, in a real window: held behind the tap-to-load placeholder until a tap, which
// the state keeps; a known contact's pictures show at once. Pictures go to <build>/shots.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include "app/localisation/localisation.h"
#include "app/screens/chat/chat_history_pane.h"
#include "app/screens/chat/rows/picture_album.h"
#include "app/screens/chat/rows/stranger_gate.h"
#include "app/state/files/file_outbox.h"
#include "app/state/people/people_state.h"
#include "tests/app/screens/avatar/dark_theme.h"
#include "tests/app/state/app_state_history_fixture.h"
#include "tests/support/gtk/widget_probe.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using chat::ChatHistoryPane;
using chat::StrangerGate;

// Builds a chat with one person from scripted messages, opens it in a ChatHistoryPane and checks
// which media widgets exist before and after a tap. lanSends() has to run before openPane(), which
// waits for rows made from the scripted store. The tests look widgets up by key and compare them
// with the set in fileOutbox().strangerFilesShown(). The state outlives a pane, so dropping the
// pane and calling openPane() again tells what is remembered outside the widgets.
class StrangerMediaTest : public HistoryTest {
 protected:
  // GTK has to be up before the fixture object exists, since the Gtk::Window member is built with
  // it; SetUp() would be too late.
  static void SetUpTestSuite() { initGtk(); }

  void SetUp() override {
    HistoryTest::SetUp();
    setCurrentLanguage("vi");
    // The id comes from the service double, so it is known only after the account is made; the
    // store, messages and files below all use it.
    lan = service.createAccount("lan", "Lan Phạm").id;
  }
  void TearDown() override {
    // The pane is taken out of the window while both still exist. A test that never opened one has
    // a null pane and skips this.
    if (pane) window.remove();
    pane.reset();
  }

  // Lan as the state knows her; her chat holds a text and an album of three pictures the server
  // marks as coming from a stranger (or not), all stored and live to the head.
  // The server answers her profile the same way when opening the chat fetches it again.
  void lanSeen(bool stranger) {
    const Json person{
        {"id", lan}, {"username", "lan"}, {"name", "Lan Phạm"}, {"kind", "person"}, {"stranger", stranger}};
    // A second call changes the answer, so the earlier rule is dropped first; otherwise two rules
    // for the same path would stand side by side.
    service.clearRules();
    service.addRule(Rule{.method = "GET", .path = "/api/v1/people/by-name/lan", .times = 0, .status = 200,
                         .body = Json{{"person", person}}});
    // Tells the state directly as well, so that it and the server's later answer agree on whether
    // she is a stranger.
    state->people().personSeen(BotInfo::fromPerson(person));
  }
  // The person's flag and the files' flag are set separately. Photos share one album name and so
  // form one row, while videos get none and stand alone. Message ids run 10 for the text, then 11
  // to 13 for the files pic-0 to pic-2.
  void lanSends(bool stranger, bool filesFromStranger, const std::string& kind = "photo") {
    lanSeen(stranger);
    ScriptedStore& store = useStore(lan, true);
    StoreWindow window;
    ChatMessage hello{.id = 10, .botId = lan, .fromBot = true, .text = "Chào bạn"};
    hello.date = *instantFromSeconds(1000);
    window.messages.push_back(hello.toJson());
    for (int i = 0; i < 3; ++i) {
      ChatMessage m{.id = 11 + i, .botId = lan, .fromBot = true, .text = ""};
      m.date = *instantFromSeconds(1010);
      if (kind == "photo") m.album = "trip";
      ChatFile file;
      file.id = "pic-" + std::to_string(i);
      file.botId = lan;
      file.kind = kind;
      file.name = "bien-" + std::to_string(i) + (kind == "video" ? ".mp4" : ".jpg");
      file.mime = kind == "video" ? "video/mp4" : "image/jpeg";
      // 400 KB counted in units of 1024. Three of them are 1228800 bytes, about 1.17 MB, which the
      // album's placeholder rounds to 1,2 MB.
      file.size = 409600;
      file.width = 800;
      file.height = 600;
      file.fromStranger = filesFromStranger;
      m.file = file;
      window.messages.push_back(m.toJson());
    }
    // With both ends reached, these four messages are the whole chat.
    window.reachesOldest = true;
    window.reachesHead = true;
    store.newest = window;
  }

  // The pane gets its height before start(), and the rows are awaited before the scroll to the
  // end. A failed ASSERT here leaves just this helper, and the calling test runs on.
  void openPane() {
    window.set_default_size(600, 700);
    pane = std::make_unique<ChatHistoryPane>(*state, clock, lan, ChatHistoryPane::Hooks{});
    window.add(*pane);
    window.show_all();
    ASSERT_TRUE(settle([&] { return pane->list().list().viewportHeight() > 600; }));
    pane->start();
    // Which key appears depends on the case: photo tiles for a contact, a placeholder for held
    // files.
    ASSERT_TRUE(settle([&] {
      return !pane->opening() && (key("photo-pic-2") || key("file-pic-2") || key("stranger-load-pic-0"));
    }));
    pane->toEnd();
    // The condition is never true, so this wait runs out its limit on purpose, pumping GTK events
    // while the layout comes to rest.
    settle([] { return false; }, 0ms, 300ms);
  }
  // Pumps GTK before each look at the condition, so widget work and clock work advance together.
  // The result is whether the condition was met, which callers assert.
  bool settle(const std::function<bool()>& done, async::Millis maxVirtual = 0ms, async::Millis realLimit = 10000ms) {
    return clock.runUntil([&] {
      pump();
      return done();
    }, maxVirtual, realLimit);
  }
  Gtk::Widget* key(const std::string& name) { return findByKey(*pane, name); }
  // Being in the tree is not enough: a widget also has to be mapped to count as shown.
  bool shown(Gtk::Widget* widget) { return widget != nullptr && widget->get_mapped(); }
  // Finds the label by how its text begins, leaving the count and size to the caller's comparison.
  // Without such a label the result is empty and the comparison fails instead of crashing.
  std::string placeholderText(Gtk::Widget& placeholder) {
    Gtk::Widget* label = findWidget(placeholder, [](Gtk::Widget& w) {
      auto* l = dynamic_cast<Gtk::Label*>(&w);
      return l && l->get_text().find("Bấm để tải") == 0;
    });
    return label ? std::string(dynamic_cast<Gtk::Label*>(label)->get_text()) : "";
  }

  int64_t lan = 0;
  DarkTheme theme;
  Gtk::Window window;
  // Declared after the window and the theme, so it is destroyed before them.
  std::unique_ptr<ChatHistoryPane> pane;
};

TEST_F(StrangerMediaTest, AStrangersAlbumWaitsBehindThePlaceholderUntilATapThatTheStateKeeps) {
  lanSends(true, true);
  openPane();
  Gtk::Widget* placeholder = key("stranger-load-pic-0");
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholderText(*placeholder), "Bấm để tải 3 ảnh (1,2 MB)");
  // Held tiles must not be built at all; a hidden tile would fail here too.
  for (const char* tile : {"photo-pic-0", "photo-pic-1", "photo-pic-2"}) EXPECT_EQ(key(tile), nullptr) << tile;
  EXPECT_NE(key("stranger-load-pic-0"), nullptr);
  saveScreenshot(window, "stranger-media-held");

  // The greeting's bubble, remembered by address to tell later whether the tap rebuilt the other
  // rows.
  Gtk::Widget* textRow = findWidget(*pane, [](Gtk::Widget& w) {
    auto* b = dynamic_cast<chat::MessageBubble*>(&w);
    return b != nullptr && b->text() != nullptr;
  });
  ASSERT_NE(textRow, nullptr);
  click(*placeholder);
  ASSERT_TRUE(settle([&] { return key("photo-pic-2") != nullptr; }));
  for (const char* tile : {"photo-pic-0", "photo-pic-1", "photo-pic-2"}) EXPECT_TRUE(shown(key(tile))) << tile;
  EXPECT_EQ(key("stranger-load-pic-0"), nullptr);
  // One tap on the album's placeholder, keyed by its first file, lets through all three ids.
  EXPECT_EQ(state->fileOutbox().strangerFilesShown().value(), (std::set<std::string>{"pic-0", "pic-1", "pic-2"}));
  EXPECT_EQ(findWidget(*pane, [&](Gtk::Widget& w) { return &w == textRow; }), textRow)
      << "the other rows keep their widgets";
  saveScreenshot(window, "stranger-media-shown");

  // Drawn again (the chat opened anew), the same files stay shown.
  window.remove();
  // Nothing of the first pane is left, so tiles without a second tap can come only from what the
  // state kept.
  pane.reset();
  openPane();
  EXPECT_NE(key("photo-pic-0"), nullptr);
  EXPECT_EQ(key("stranger-load-pic-0"), nullptr);
}

TEST_F(StrangerMediaTest, AnAlbumDrawnAgainStaysOnItsPage) {
  lanSends(false, false);
  openPane();
  // Looked up anew on each call, because reopening the chat replaces the album and a kept pointer
  // would dangle.
  auto album = [&] {
    return dynamic_cast<chat::PictureAlbum*>(
        findWidget(*pane, [](Gtk::Widget& w) { return dynamic_cast<chat::PictureAlbum*>(&w) != nullptr; }));
  };
  ASSERT_NE(album(), nullptr);
  EXPECT_EQ(album()->page(), 0);
  album()->go(2);
  ASSERT_TRUE(settle([&] { return album()->page() == 2; }));
  // The chat opened anew builds the row and its album again.
  window.remove();
  pane.reset();
  openPane();
  ASSERT_NE(album(), nullptr);
  // Pages count from 0, so page 2 is the third picture and the label reads 3/3.
  EXPECT_EQ(album()->page(), 2);
  auto* count = dynamic_cast<Gtk::Label*>(findByKey(*album(), "photo-album-count"));
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->get_text(), "3/3");
}

TEST_F(StrangerMediaTest, AKnownContactsPicturesShowAtOnce) {
  lanSends(false, false);
  openPane();
  for (const char* tile : {"photo-pic-0", "photo-pic-1", "photo-pic-2"}) EXPECT_TRUE(shown(key(tile))) << tile;
  EXPECT_EQ(key("stranger-load-pic-0"), nullptr);
  // Pictures that were never held leave no entry in the set of allowed files.
  EXPECT_TRUE(state->fileOutbox().strangerFilesShown().value().empty());
  saveScreenshot(window, "stranger-media-contact");
}

TEST_F(StrangerMediaTest, EachOfAStrangersVideosWaitsBehindItsOwnPlaceholder) {
  lanSends(true, true, "video");
  openPane();
  // Without a shared album each video is held by itself, with its own size in the text: 409600 /
  // 1024 = 400 KB.
  for (const char* held : {"stranger-load-pic-0", "stranger-load-pic-1", "stranger-load-pic-2"}) {
    Gtk::Widget* placeholder = key(held);
    ASSERT_NE(placeholder, nullptr) << held;
    EXPECT_EQ(placeholderText(*placeholder), "Bấm để tải video (400 KB)") << held;
  }
  EXPECT_EQ(key("video-pic-1"), nullptr);
  // The middle video is tapped, so a neighbour on either side can show that it stays held.
  click(*key("stranger-load-pic-1"));
  ASSERT_TRUE(settle([&] { return key("video-pic-1") != nullptr; })) << "the video bubble, once let through";
  EXPECT_EQ(state->fileOutbox().strangerFilesShown().value(), (std::set<std::string>{"pic-1"}));
  EXPECT_NE(key("stranger-load-pic-0"), nullptr) << "the other videos stay held";
  EXPECT_NE(key("stranger-load-pic-2"), nullptr);
  saveScreenshot(window, "stranger-media-videos");
}

TEST_F(StrangerMediaTest, PicturesHeldFromAStrangerShowOnceThePersonIsKnown) {
  lanSends(true, true);
  openPane();
  ASSERT_NE(key("stranger-load-pic-0"), nullptr);
  // Changes the person alone: the stored files still carry fromStranger, yet they must appear
  // without a tap.
  lanSeen(false);
  ASSERT_TRUE(settle([&] { return key("photo-pic-2") != nullptr; }));
  EXPECT_EQ(key("stranger-load-pic-0"), nullptr);
  EXPECT_TRUE(state->fileOutbox().strangerFilesShown().value().empty()) << "nothing was allowed: nothing is held";
}

}  // namespace
}  // namespace plimo::testing
