// Files dropped on a chat screen, and the reply card's picture, in a real window (overlay host,
// navigator, the chat screen as a page) over a real state signed in to the service double. Drops are
// delivered through the drop area's own drag signals with a URI list made by a selection owner in
// this process: a pointer drag in Xvfb without a window manager is not reliable. Pictures go to
// <build>/shots.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <fstream>

#include "app/screens/chat/composer/composer_reply_thumb.h"
#include "app/state/chats/chats_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/prefs/prefs_state.h"
#include "app/state/refresh/chat_list_refresh.h"
#include "tests/app/screens/chat/chat_page_fixture.h"
#include "tests/support/gtk/clipboard_uris.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

class ComposerDropTest : public ChatPageTest {
 protected:
  std::vector<std::string> trayNames() {
    std::vector<std::string> names;
    for (const composer::FilePtr& file : screen->composer().pendingFiles()) names.push_back(file->name());
    return names;
  }

  std::string file(const std::string& name, const std::string& bytes = "tệp") {
    const std::filesystem::path path = home.data() / name;
    std::ofstream(path) << bytes;
    return Glib::filename_to_uri(path.string());
  }
  std::string missing(const std::string& name) { return Glib::filename_to_uri((home.data() / name).string()); }

  // What GTK does on a drop onto `site`: the pointer leaves, then the data arrives as a URI list.
  void drop(Gtk::Widget& site, const std::vector<std::string>& uris) {
    GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern_static_string("PLIMO_TEST_DROP"));
    offerUris(clipboard, uris);
    GtkSelectionData* data =
        gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("text/uri-list"));
    ASSERT_NE(data, nullptr);
    g_signal_emit_by_name(site.gobj(), "drag-leave", nullptr, 0u);
    g_signal_emit_by_name(site.gobj(), "drag-data-received", nullptr, 100, 100, data, 0u, 0u);
    gtk_selection_data_free(data);
  }
};

// ---- Files dropped on the chat ----------------------------------------------------------------------------

TEST_F(ComposerDropTest, DraggingFilesOverTheChatCoversItWithTheHintUntilTheyLeave) {
  open(bot);
  gboolean handled = FALSE;
  g_signal_emit_by_name(screen->dropArea().gobj(), "drag-motion", nullptr, 200, 200, 0u, &handled);
  settle([&] { return screen->dropArea().hint().get_mapped(); }, 0ms, 2000ms);
  ASSERT_TRUE(screen->dropArea().hint().get_mapped());
  // The hint lies over the whole chat below the header: the list and the composer.
  int x = 0, y = 0;
  screen->composer().translate_coordinates(screen->dropArea(), 0, 0, x, y);
  EXPECT_GE(screen->dropArea().hint().get_allocated_height(), y + screen->composer().get_allocated_height());
  saveScreenshot(window, "chat-drop-hint");
  g_signal_emit_by_name(screen->dropArea().gobj(), "drag-leave", nullptr, 0u);
  idleFor(50ms);
  EXPECT_FALSE(screen->dropArea().hint().get_mapped());
  EXPECT_TRUE(screen->composer().pendingFiles().empty());
}

// A drop lands on the chat's body or on the composer's field, which takes text drags itself: files
// reach the tray either way, in the order dropped, without what cannot be read.
TEST_F(ComposerDropTest, DroppedFilesLandInTheTrayWithoutTheUnreadableOnes) {
  struct Case {
    const char* name;
    bool onField;
  };
  for (const Case& c : {Case{"chat body", false}, Case{"composer field", true}}) {
    SCOPED_TRACE(c.name);
    open(bot);
    Gtk::Widget& site =
        c.onField ? static_cast<Gtk::Widget&>(screen->composer().field().textView()) : screen->dropArea();
    drop(site, {file("a.txt", "một"), missing("mat.txt"), file("c.pdf", "ba")});
    ASSERT_TRUE(settle([&] { return !screen->composer().pendingFiles().empty(); }, 0ms, 5000ms));
    idleFor(50ms);
    EXPECT_EQ(trayNames(), (std::vector<std::string>{"a.txt", "c.pdf"}));
    EXPECT_TRUE(shown(key("pending-tray")));
    EXPECT_EQ(screen->composer().text(), "") << "no path is typed into the field";
    EXPECT_FALSE(screen->dropArea().hint().get_mapped());
    EXPECT_EQ(notice(), "<none>");
    if (!c.onField) saveScreenshot(window, "chat-drop-tray");
    closeChat();
  }
}

TEST_F(ComposerDropTest, TwelveDroppedFilesGiveTenInTheTrayAndTheCountNote) {
  open(bot);
  std::vector<std::string> uris;
  for (int i = 0; i < 12; ++i) uris.push_back(file("tep-" + std::to_string(i) + ".txt"));
  drop(screen->dropArea(), uris);
  ASSERT_TRUE(settle([&] { return !screen->composer().pendingFiles().empty(); }, 0ms, 5000ms));
  EXPECT_EQ(screen->composer().pendingFiles().size(), 10u);
  EXPECT_EQ(trayNames().back(), "tep-9.txt");
  ASSERT_TRUE(settle([&] { return notice() == "Một lần gửi tối đa 10 tệp."; }, 1000ms)) << notice();
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(key("pending-tray-caption"))->get_text(), "10 tệp sẽ gửi thành một album");
}

TEST_F(ComposerDropTest, ADropOfNothingReadableHereLeavesTheTrayEmpty) {
  open(bot);
  std::filesystem::create_directory(home.data() / "thu-muc");
  // A readable file here, named by a URI of another machine, is not this machine's file.
  const std::string elsewhere = "file://may-khac.example" + (home.data() / "co-that.txt").string();
  file("co-that.txt");
  drop(screen->dropArea(), {missing("mat.txt"), Glib::filename_to_uri((home.data() / "thu-muc").string()),
                            "https://example.org/anh.png", elsewhere});
  idleFor(300ms);
  EXPECT_TRUE(screen->composer().pendingFiles().empty());
  EXPECT_FALSE(shown(key("pending-tray")));
  EXPECT_EQ(notice(), "<none>");
}

// A file whose name the file system holds in Latin-1 (it takes any bytes) goes up like any other: the
// name comes in as UTF-8, the staged row is drawn while it goes up, and what the chat receives later
// still shows.
TEST_F(ComposerDropTest, AFileNamedInLatin1IsSentAndLaterMessagesStillShow) {
  // A chat in the list: its sends are staged and retried, so the row is drawn while the file goes up.
  post(1);
  runStep(state->refresher().refreshChats())->get();
  runStep(state->prefsState().giveConsent(bot))->get();
  open(bot);
  ASSERT_TRUE(state->outbox().canRetryComposer(bot));
  drop(screen->dropArea(), {file("b\xe1o c\xe1o caf\xe9.txt", "nội dung")});
  ASSERT_TRUE(settle([&] { return !screen->composer().pendingFiles().empty(); }, 0ms, 5000ms));
  const std::string name = trayNames().at(0);
  EXPECT_TRUE(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) << name;
  EXPECT_TRUE(name.ends_with(".txt")) << name;
  // The staged row is drawn while the upload waits.
  service.holdNext("POST", "/api/v1/chats/" + std::to_string(bot) + "/files");
  click(screen->composer().sendButton());
  ASSERT_TRUE(settle([&] { return !service.held().empty(); }, 0ms, 5000ms)) << "nothing goes up";
  EXPECT_TRUE(settle([&] { return shown(key("pending-mark")); }, 0ms, 2000ms)) << "the staged row is not drawn";
  service.release();
  auto sent = [&]() -> std::optional<ChatMessage> {
    for (const ChatMessage& m : state->chatsState().history().at(bot)) {
      if (m.file && !m.fromBot && !m.pending) return m;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(settle([&] { return sent().has_value(); }, 0ms, 10000ms)) << "the file never went up";
  EXPECT_EQ(sent()->file->name, name);
  for (const ChatMessage& m : state->chatsState().history().at(bot)) EXPECT_FALSE(m.pending) << "still waiting: " << m.id;
  EXPECT_TRUE(settle([&] { return shown(key("file-" + sent()->file->id)); }, 0ms, 5000ms));

  service.control("POST", "/_control/messages", {{"chat", chatKey()}, {"from", bot}, {"text", "Đã nhận tệp"}});
  auto later = [&] {
    return findWidget(host, [](Gtk::Widget& w) {
             auto* label = dynamic_cast<Gtk::Label*>(&w);
             return label != nullptr && label->get_mapped() && label->get_text() == "Đã nhận tệp";
           }) != nullptr;
  };
  EXPECT_TRUE(settle(later, 0ms, 5000ms)) << "a later message does not show in the open chat";
  saveScreenshot(window, "chat-drop-latin1-name");
}

// ---- The reply card's picture --------------------------------------------------------------------------

// A picture a person can make out at 36 pixels (a sun over the sea), as text: the double's rules carry
// bodies as JSON strings, which a PNG is not.
std::string seaPicture() {
  constexpr int kWidth = 24, kHeight = 16;
  std::string out = "P3\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool sun = (x - 16) * (x - 16) + (y - 5) * (y - 5) <= 9;
      out += sun ? "250 190 40 " : y < 9 ? "120 180 240 " : "20 70 150 ";
    }
    out += "\n";
  }
  // Served as PNG: the client decodes only the formats a server may send.
  auto loader = Gdk::PixbufLoader::create("pnm");
  loader->write(reinterpret_cast<const guint8*>(out.data()), out.size());
  loader->close();
  gchar* buffer = nullptr;
  gsize length = 0;
  loader->get_pixbuf()->save_to_buffer(buffer, length, "png");
  std::string png(buffer, length);
  g_free(buffer);
  return png;
}

// A message from the bot carrying a file, made on the double; the file's id.
std::string postFile(DevService& service, int64_t account, int64_t bot, const std::string& name,
                     const std::string& mime) {
  nlohmann::json answer = service.control(
      "POST", "/_control/files", {{"account", account}, {"peer", bot}, {"name", name}, {"mime", mime}, {"size", 64}});
  return answer["id"].get<std::string>();
}

TEST_F(ComposerDropTest, TheReplyCardShowsAThumbnailForPicturesAndVideosAndAnIconOtherwise) {
  struct Case {
    const char* name;
    const char* mime;
    bool thumbFails;
    bool picture;      // the thumbnail shows
    const char* icon;  // what stands otherwise
    size_t thumbRequests;
  };
  const Case cases[] = {
      {"anh.png", "image/png", false, true, "", 1},
      {"phim.mp4", "video/mp4", false, true, "", 1},
      {"hong.png", "image/png", true, false, "image", 1},
      {"bao-cao.pdf", "application/pdf", false, false, "description", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fileId = postFile(service, anna.id, bot, c.name, c.mime);
    const std::string thumbPath = "/api/v1/files/" + fileId;
    Rule rule;
    rule.method = "GET";
    rule.path = thumbPath;
    rule.times = 0;
    if (c.thumbFails) {
      rule.status = 500;
    } else {
      // A thumbnail a person can see in the picture.
      rule.bodyBytes = seaPicture();
      rule.contentType = "image/png";
    }
    service.addRule(rule);
    open(bot);
    auto carrying = [&]() -> std::optional<ChatMessage> {
      for (const ChatMessage& message : state->chatsState().history().at(bot)) {
        if (message.file && message.file->id == fileId) return message;
      }
      return std::nullopt;
    };
    ASSERT_TRUE(settle([&] { return carrying().has_value(); }, 0ms, 5000ms));
    screen->composer().startReply(*carrying());
    ASSERT_TRUE(settle([&] { return shown(key("reply-card")); }, 0ms, 2000ms));
    auto thumbs = [&] {
      size_t answered = 0;
      for (const LoggedRequest& request : service.requestsTo("GET", thumbPath)) {
        if (request.path.find("thumb=1") != std::string::npos && request.status != 0) ++answered;
      }
      return answered;
    };
    // The message row shows a picture file itself too, with one fetch of its own thumbnail.
    const size_t expected = c.thumbRequests + (std::string(c.mime).rfind("image/", 0) == 0 ? 1 : 0);
    // Until what the card shows has settled: the picture, or the answer that leaves the icon.
    settle([&] { return (!c.picture || shown(key("reply-card-thumb"))) && thumbs() == expected; }, 0ms, 5000ms);
    idleFor(100ms);
    // The card is rebuilt on every change of the state: the picture is fetched once all the same.
    state->notifyListeners();
    idleFor(100ms);
    EXPECT_EQ(shown(key("reply-card-thumb")), c.picture);
    auto* icon = dynamic_cast<Gtk::Label*>(findWidget(*key("reply-card"), [](Gtk::Widget& w) {
      return w.get_style_context()->has_class("composer-card-leading");
    }));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(shown(icon) ? icon->get_text() : "", std::string(c.icon));
    EXPECT_EQ(thumbs(), expected);
    if (c.picture && std::string(c.mime) == "image/png") saveScreenshot(window, "composer-reply-card-thumb");
    service.clearRules();
    closeChat();
  }
}

// What leads the reply card for each kind of replied file, without a window: the icon, and whether a
// thumbnail is asked for (never for a file held back from a stranger).
TEST_F(ComposerDropTest, TheReplyCardsLeadingFollowsTheFilesKind) {
  struct Case {
    const char* name;
    ChatFile file;
    const char* icon;
    bool thumbnail;
  };
  const std::vector<Case> cases{
      {"no file", {}, "", false},
      {"photo", {.id = "f1", .kind = "photo", .name = "a.jpg", .mime = "image/jpeg"}, "image", true},
      {"video", {.id = "f2", .kind = "video", .name = "b.mp4", .mime = "video/mp4"}, "image", true},
      {"voice", {.id = "f3", .kind = "voice", .name = "c.ogg", .mime = "audio/ogg"}, "mic", false},
      {"document", {.id = "f4", .kind = "document", .name = "d.pdf", .mime = "application/pdf"}, "description", false},
      {"photo from a stranger", {.fromStranger = true, .id = "f5", .kind = "photo", .name = "e.jpg"}, "image", false},
      {"video from a stranger", {.fromStranger = true, .id = "f6", .kind = "video", .name = "f.mp4", .mime = "video/mp4"},
       "videocam", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyRef ref{.id = 7, .fromBot = true, .text = "x"};
    if (std::string(c.name) != "no file") ref.file = c.file;
    const chat::ReplyLeading leading = chat::replyLeading(*state, bot, ref);
    EXPECT_EQ(leading.icon, c.icon);
    EXPECT_EQ(leading.picture.source, c.thumbnail ? c.file.id : "");
    EXPECT_EQ(bool(leading.picture.load), c.thumbnail);
  }
  EXPECT_TRUE(service.requestsTo("GET", "/api/v1/files/f1").empty()) << "nothing is fetched before the card asks";
}

}  // namespace
}  // namespace plimo::testing
