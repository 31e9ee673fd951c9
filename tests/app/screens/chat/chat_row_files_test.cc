// The file parts of the rows of an assembled chat screen in a real window over a real state signed in
// to the service double: a picture being sent shows from the picked file, a large file its upload
// share, a file deleted on the server its gone box (also a picture whose fetch answers 410), file
// tiles their size as the storage views write it, a reply that carries only its id the quote of the
// loaded message, a cut long message the bot it came through, and the seams of its segments.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/composer/composer_files.h"
#include "app/kit/base64.h"
#include "app/controls/download_button.h"
#include "app/localisation/size_text.h"
#include "app/localstores/incoming_file.h"
#include "app/screens/chat/rows/bubble_files.h"
#include "app/screens/chat/chat_screen.h"
#include "app/screens/chat/rows/message_bubble.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/search/chat_pictures.h"
#include "app/state/chats/chats_state.h"
#include "app/state/files/file_outbox.h"
#include "app/state/groups/groups_state.h"
#include "app/state/origins/origins_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/search/share_links_state.h"
#include "app/state/storage/storage_state.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/transfers/downloads.h"
#include "app/voice/voice_upload_queue.h"
#include "tests/app/screens/chat/chat_rows_fixture.h"
#include "tests/support/gtk/widget_probe.h"
#include "tests/support/test_picture.h"
#include "toolkit/control_key.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using chat::MessageBubble;

class ChatRowFilesTest : public ChatRowsTest {
 protected:
  // The texts of every label in the row.
  std::vector<std::string> textsIn(int64_t id) {
    std::vector<std::string> texts;
    if (bubble(id) == nullptr) return texts;
    findWidget(*bubble(id), [&](Gtk::Widget& w) {
      if (auto* label = dynamic_cast<Gtk::Label*>(&w); label != nullptr && shown(label)) texts.push_back(label->get_text());
      return false;
    });
    return texts;
  }
  std::string filesPath(int64_t chat) const { return "/api/v1/people/" + std::to_string(chat) + "/files"; }
  // The chat's staged message with a file, once there is one.
  std::optional<ChatMessage> staged(int64_t chat) {
    auto window = state->chatsState().history().find(chat);
    if (window == state->chatsState().history().end()) return std::nullopt;
    for (const ChatMessage& m : window->second) {
      if (m.pending && m.file) return m;
    }
    return std::nullopt;
  }
  // The chat's delivered message carrying a file named `name`.
  std::optional<ChatMessage> sentFile(int64_t chat, const std::string& name) {
    std::optional<ChatMessage> found;
    settle([&] {
      auto window = state->chatsState().history().find(chat);
      if (window == state->chatsState().history().end()) return false;
      for (const ChatMessage& m : window->second) {
        if (!m.pending && m.file && m.file->name == name) found = m;
      }
      return found.has_value();
    }, 2000ms);
    return found;
  }
  // Sends the file to the chat as Anna, at once; its delivered message.
  std::optional<ChatMessage> sendNow(int64_t chat, const std::string& name, const std::string& bytes,
                                     const std::string& mime) {
    runStep(state->fileOutbox().sendFiles(chat, {IncomingFile::fromBytes(name, bytes, mime)}, "", std::nullopt));
    return sentFile(chat, name);
  }
  // Picks the files in the composer and presses its send.
  void sendPicked(std::vector<std::shared_ptr<IncomingFile>> files) {
    screen->composer().addFiles(std::move(files));
    ASSERT_TRUE(settle([&] { return !screen->composer().pendingFiles().empty(); }, 1000ms));
    beginStep(screen->composer().send());
  }
};

// ---- Files on their way --------------------------------------------------------------------------------

TEST_F(ChatRowFilesTest, APictureBeingSentShowsFromThePickedFileUntilTheServerHasIt) {
  const int64_t chat = lan();
  open(chat);
  // The upload waits: the staged row stands for the picture meanwhile.
  service.holdNext("POST", filesPath(chat));
  sendPicked({IncomingFile::fromBytes("bien.png", testPicture("png", 120, 80), "image/png")});
  std::optional<ChatMessage> pending;
  ASSERT_TRUE(settle([&] {
    pending = staged(chat);
    return pending && !service.held().empty() && bubble(pending->id) != nullptr;
  }, 2000ms));
  EXPECT_EQ(pending->file->id, "");
  // The picked file is the send's now: it left the tray, and the row shows it, decoded.
  EXPECT_TRUE(screen->composer().pendingFiles().empty());
  auto* preview = dynamic_cast<chat::SendingPicture*>(inRow(pending->id, "sending-picture-" + std::to_string(pending->id)));
  ASSERT_NE(preview, nullptr) << "the row shows no preview of the picture it sends";
  ASSERT_TRUE(settle([&] { return preview->pictureShown(); }, 1000ms));
  // Nothing in the row asks the server for a picture that has no id yet.
  EXPECT_EQ(findWidget(*bubble(pending->id), [](Gtk::Widget& w) { return toolkit::controlKey(w).rfind("photo-", 0) == 0; }),
            nullptr);
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/files/").size(), 0u);

  service.release();
  std::optional<ChatMessage> sent = sentFile(chat, "bien.png");
  ASSERT_TRUE(sent);
  ASSERT_TRUE(settle([&] { return !staged(chat) && bubble(sent->id) != nullptr; }, 2000ms));
  EXPECT_EQ(findKey(bubble(sent->id), "sending-picture-" + std::to_string(sent->id)), nullptr);
}

TEST_F(ChatRowFilesTest, ALargeFileGoingUpShowsItsShareInTheMetaLine) {
  service.control("POST", "/_control/accounts/" + std::to_string(anna.id) + "/limits",
                  {{"store", {{"url", service.origin()}}}, {"file_bytes", 4 * FileOutbox::kProgressFileBytes}});
  service.control("POST", "/_control/uploads/settings", {{"chunk", 8388608}});
  runStep(state->signOut());
  signIn();
  const int64_t chat = lan();
  open(chat);
  // Every chunk waits until the test lets it go.
  service.addRule(Rule{.method = "PUT", .path = "/api/v1/uploads/*", .times = 0, .hold = true});
  const int64_t size = FileOutbox::kProgressFileBytes + 1;
  sendPicked({IncomingFile::fromSource(
      "phim.bin", std::nullopt, "application/octet-stream", nullptr,
      [](int64_t start, int64_t end) -> async::Task<async::BytesPtr> {
        const std::string chunk(static_cast<size_t>(end - start), 'x');
        co_return async::BytesPtr::adopt(g_bytes_new(chunk.data(), chunk.size()));
      },
      size)});
  ASSERT_TRUE(settle([&] { return service.held().size() == 1; }, 5000ms));
  service.release();
  ASSERT_TRUE(settle(
      [&] { return service.held().size() == 1 && staged(chat) && state->fileOutbox().fileSendProgress(*staged(chat)); },
      5000ms));
  const ChatMessage going = *staged(chat);
  const double share = *state->fileOutbox().fileSendProgress(going);
  EXPECT_GT(share, 0.0);
  EXPECT_LT(share, 1.0);
  ASSERT_TRUE(settle([&] { return inRow(going.id, "file-upload-progress") != nullptr; }, 1000ms));
  EXPECT_EQ(labelIn(going.id, "file-upload-progress"), composer::uploadPercent(share));
  // A file without an id yet: its tile offers no fetch.
  EXPECT_EQ(labelIn(going.id, "file-detail-"), gbText(size) + " · BIN");

  service.clearRules();
  service.release();
  std::optional<ChatMessage> sent = sentFile(chat, "phim.bin");
  ASSERT_TRUE(settle([&] { return sent.has_value() || (sent = sentFile(chat, "phim.bin")).has_value(); }, 20000ms));
  ASSERT_TRUE(settle([&] { return bubble(sent->id) != nullptr; }, 2000ms));
  EXPECT_EQ(inRow(sent->id, "file-upload-progress"), nullptr);
}

// ---- Files on the server --------------------------------------------------------------------------------

TEST_F(ChatRowFilesTest, AFileTileSaysItsSizeAsStorageDoesAndItsKindPlainly) {
  const int64_t chat = lan();
  std::optional<ChatMessage> sent = sendNow(chat, "ghi-chu.txt", std::string(21, 'a'), "text/plain");
  open(chat);
  ASSERT_TRUE(sent);
  ASSERT_TRUE(settle([&] { return inRow(sent->id, "file-detail-" + sent->file->id) != nullptr; }, 1000ms));
  EXPECT_EQ(labelIn(sent->id, "file-detail-" + sent->file->id), "21 B · TXT · bấm để tải");
  // The tile's ring follows the file's download; idle, it asks for no frames.
  auto* ring = dynamic_cast<DownloadRing*>(inRow(sent->id, "download-ring-" + sent->file->id));
  ASSERT_NE(ring, nullptr);
  EXPECT_FALSE(ring->ticking());
}

TEST_F(ChatRowFilesTest, AFileTileOpenedOnceNoLongerOffersToFetchIt) {
  const int64_t chat = lan();
  std::optional<ChatMessage> sent = sendNow(chat, "so-tay.txt", std::string(21, 's'), "text/plain");
  open(chat);
  ASSERT_TRUE(sent);
  const std::string key = "file-detail-" + sent->file->id;
  ASSERT_TRUE(settle([&] { return inRow(sent->id, "file-" + sent->file->id) != nullptr; }, 1000ms));
  EXPECT_EQ(labelIn(sent->id, key), "21 B · TXT · bấm để tải");
  Gtk::Widget* tile = inRow(sent->id, "file-" + sent->file->id);
  int x = 0;
  int y = 0;
  ASSERT_TRUE(tile->translate_coordinates(window, tile->get_allocated_width() / 2, tile->get_allocated_height() / 2, x, y));
  clickAt(window, x, y, 1);
  // The download ends whatever the desktop then does with the file.
  ASSERT_TRUE(settle([&] { return labelIn(sent->id, key) == "21 B · TXT"; }, 5000ms)) << labelIn(sent->id, key);
}

// The buttons of the mouse on a file tile, pressed and released through the X server: the primary
// one opens the file (its download starts), the secondary one shows the message's menu as on any
// bubble, the middle one does neither.
TEST_F(ChatRowFilesTest, OnlyThePrimaryButtonOpensAFileTileAndTheSecondaryShowsTheMessagesMenu) {
  const int64_t chat = lan();
  std::optional<ChatMessage> sent = sendNow(chat, "ke-hoach.txt", std::string(64, 'k'), "text/plain");
  open(chat);
  ASSERT_TRUE(sent);
  const std::string id = sent->file->id;
  ASSERT_TRUE(settle([&] { return inRow(sent->id, "file-" + id) != nullptr; }, 1000ms));
  auto menuOpen = [&] { return pane().openMenu() != nullptr && pane().openMenu()->isOpen(); };
  auto opened = [&] { return state->storage().downloads().watch(id) != nullptr; };

  struct Case {
    unsigned button;
    bool menu;
    bool opens;
  };
  for (const Case& c : {Case{2, false, false}, Case{3, true, false}, Case{1, false, true}}) {
    SCOPED_TRACE("button " + std::to_string(c.button));
    Gtk::Widget* tile = inRow(sent->id, "file-" + id);
    ASSERT_NE(tile, nullptr);
    int x = 0;
    int y = 0;
    ASSERT_TRUE(tile->translate_coordinates(window, tile->get_allocated_width() / 2, tile->get_allocated_height() / 2,
                                            x, y));
    clickAt(window, x, y, c.button);
    // The release has been handled when the click returns: an opening has started its download by now.
    EXPECT_EQ(opened(), c.opens);
    if (c.menu) {
      ASSERT_TRUE(settle(menuOpen, 0ms, 3000ms)) << "the message's menu did not open";
      pane().openMenu()->popdown();
      ASSERT_TRUE(settle([&] { return !menuOpen(); }, 1000ms));
    } else {
      EXPECT_FALSE(menuOpen());
    }
  }
  // Nothing is launched here: the test only needed the opening to begin.
  state->storage().downloads().cancel(id);
}

TEST_F(ChatRowFilesTest, AFileDeletedOnTheServerShowsItsGoneBoxAndNoTile) {
  const int64_t chat = lan();
  std::optional<ChatMessage> sent = sendNow(chat, "bao-cao.pdf", std::string(2048, 'p'), "application/pdf");
  open(chat);
  ASSERT_TRUE(sent);
  const std::string id = sent->file->id;
  ASSERT_TRUE(settle([&] { return inRow(sent->id, "file-" + id) != nullptr; }, 1000ms));
  state->chatsState().markFilesGone({id});
  ASSERT_TRUE(settle([&] { return inRow(sent->id, "gone-file-" + id) != nullptr; }, 1000ms));
  EXPECT_EQ(inRow(sent->id, "file-" + id), nullptr);
  const std::vector<std::string> texts = textsIn(sent->id);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Tệp đã xoá · 2 KB"), texts.end());
}

TEST_F(ChatRowFilesTest, APictureWhoseFetchAnswersGoneShowsItsGoneBox) {
  const int64_t chat = lan();
  std::optional<ChatMessage> sent = sendNow(chat, "anh.png", testPicture("png", 40, 30), "image/png");
  ASSERT_TRUE(sent);
  const std::string id = sent->file->id;
  service.addRule(Rule{.method = "GET", .path = "/api/v1/files/*", .times = 0, .status = 410,
                       .body = nlohmann::json{{"error", "gone"}, {"gone", true}}});
  open(chat);
  ASSERT_TRUE(settle([&] { return inRow(sent->id, "gone-file-" + id) != nullptr; }, 5000ms));
  const std::vector<std::string> texts = textsIn(sent->id);
  EXPECT_NE(std::find_if(texts.begin(), texts.end(), [](const std::string& t) { return t.rfind("Ảnh đã xoá · ", 0) == 0; }),
            texts.end());
}

// The picture a row's picture view draws now (its cover image's picture); null before it loads.
Glib::RefPtr<Gdk::Pixbuf> drawnPicture(Gtk::Widget* view) {
  if (view == nullptr) return {};
  Gtk::Widget* image = findWidget(*view, [](Gtk::Widget& w) { return dynamic_cast<Gtk::Image*>(&w) != nullptr; });
  return image != nullptr ? static_cast<Gtk::Image*>(image)->get_pixbuf() : Glib::RefPtr<Gdk::Pixbuf>();
}

// What the window shows, in device pixels, saved under the build's shots folder as `name`.
void saveDeviceShot(Gtk::Window& window, const std::string& name) {
  const std::filesystem::path file = saveScreenshot(window, name);
  const int factor = window.get_scale_factor();
  if (factor == 1) return;
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, window.get_allocated_width() * factor,
                                             window.get_allocated_height() * factor);
  cairo_surface_set_device_scale(surface->cobj(), factor, factor);
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
  surface->write_to_png(file.string());
}

// A picture from Lan's side, 1280 x 720, with the double's 160-pixel thumbnail (or the bytes of
// `thumb`: "" for the double's one-pixel stand-in); in `album` when given.
std::string lanPicture(DevService& service, int64_t anna, int64_t lan, const std::string& name,
                       const std::string& album = "", std::optional<std::string> thumb = std::nullopt) {
  nlohmann::json body{{"account", anna}, {"peer", lan}, {"name", name}, {"mime", "image/jpeg"},
                      {"bytes_base64", kit::base64Encode(linesJpeg(1280, 720))}, {"width", 1280},
                      {"height", 720}};
  if (!album.empty()) body["album"] = album;
  if (thumb) body["thumb_base64"] = kit::base64Encode(*thumb);
  return service.control("POST", "/_control/files", body)["id"];
}

// An incoming album stands at the left edge as every incoming bubble does, its box rounded.
TEST_F(ChatRowFilesTest, AnIncomingAlbumStandsWhereOtherIncomingBubblesStand) {
  window.set_default_size(1440, 900);
  window.resize(1440, 900);
  const int64_t chat = lan();
  lanPicture(service, anna.id, chat, "hai.jpg", "al9");
  lanPicture(service, anna.id, chat, "ba.jpg", "al9");
  const int64_t after = write(_lan, "/api/v1/people/" + std::to_string(anna.id) + "/messages", "ảnh đẹp không?");
  open(chat);
  Gtk::Widget* album = nullptr;
  ASSERT_TRUE(settle([&] {
    album = findKey(&pane(), "photo-album");
    return album != nullptr && shown(album) && bubble(after) != nullptr && bubble(after)->get_mapped() &&
           window.get_allocated_width() >= 1400;
  }, 3000ms));
  finishMotion();
  auto leftOf = [&](Gtk::Widget& w) {
    int x = 0, y = 0;
    w.translate_coordinates(window, 0, 0, x, y);
    return x;
  };
  Gtk::Widget* albumBubble = album;
  while (albumBubble != nullptr && albumBubble->get_name() != "bubble-theirs") albumBubble = albumBubble->get_parent();
  ASSERT_NE(albumBubble, nullptr);
  EXPECT_EQ(leftOf(*albumBubble), leftOf(bubble(after)->bubble())) << "album bubble against a text bubble";
  // Drawn alone, the box leaves its corners empty and covers its middle.
  Gtk::Widget* box = findKey(album, "photo-album");
  ASSERT_NE(box, nullptr);
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, box->get_allocated_width(), box->get_allocated_height());
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(GTK_WIDGET(box->gobj()), cr->cobj());
  surface->flush();
  auto alpha = [&](int x, int y) { return surface->get_data()[y * surface->get_stride() + x * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0) << "top left corner";
  EXPECT_EQ(alpha(box->get_allocated_width() - 1, box->get_allocated_height() - 1), 0) << "bottom right corner";
  EXPECT_GT(alpha(box->get_allocated_width() / 2, box->get_allocated_height() / 2), 0) << "the middle";
  EXPECT_GT(alpha(12, 0), 0) << "the top edge past the curve";
  saveDeviceShot(window, "chat-album-incoming-dark");
  theme.controller.choose(AppTheme::light);
  ASSERT_TRUE(settle([&] { return bubble(after) != nullptr && bubble(after)->get_mapped(); }, 2000ms));
  saveDeviceShot(window, "chat-album-incoming-light");
}

// A picture alone and a page of an album show the thumbnail first and then the picture itself at the
// size they draw it in device pixels: a 160-pixel thumbnail stretched over the box is blurred.
TEST_F(ChatRowFilesTest, APictureShowsSharpAtTheSizeItIsDrawnAfterItsThumbnail) {
  const int64_t chat = lan();
  const std::string alone = lanPicture(service, anna.id, chat, "mot.jpg");
  lanPicture(service, anna.id, chat, "hai.jpg", "al7");
  const std::string paged = lanPicture(service, anna.id, chat, "ba.jpg", "al7");
  (void)paged;
  open(chat);
  struct Case {
    const char* name;
    std::function<Gtk::Widget*()> view;
  };
  const Case cases[] = {
      {"alone", [&] { return findKey(&pane(), "photo-" + alone); }},
      {"album page", [&] { return findKey(&pane(), "photo-album-page-0"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gtk::Widget* view = nullptr;
    ASSERT_TRUE(settle([&] { return (view = c.view()) != nullptr && shown(view); }, 3000ms));
    Glib::RefPtr<Gdk::Pixbuf> drawn;
    const auto sharp = [&] {
      view = c.view();
      drawn = drawnPicture(view);
      return drawn && drawn->get_width() == view->get_allocated_width() * view->get_scale_factor();
    };
    EXPECT_TRUE(settle(sharp, 5000ms)) << (drawn ? std::to_string(drawn->get_width()) : "nothing") << " drawn for "
                                       << (view ? view->get_allocated_width() * view->get_scale_factor() : 0);
    ASSERT_TRUE(drawn);
    EXPECT_GT(drawn->get_width(), 160) << "the thumbnail was never replaced";
  }
  const std::string scale = "x" + std::to_string(window.get_scale_factor());
  saveDeviceShot(window, "chat-pictures-dark-" + scale);
  theme.controller.choose(AppTheme::light);
  for (const Case& c : cases) {
    EXPECT_TRUE(settle([&] {
      Gtk::Widget* view = c.view();
      Glib::RefPtr<Gdk::Pixbuf> drawn = drawnPicture(view);
      return drawn && drawn->get_width() == view->get_allocated_width() * view->get_scale_factor();
    }, 5000ms)) << c.name << " in the light palette";
  }
  finishMotion();
  saveDeviceShot(window, "chat-pictures-light-" + scale);
}

// A picture Anna sends herself goes up by the multipart road: the double gives it its thumbnail too,
// and the row shows the picture, not an empty box.
TEST_F(ChatRowFilesTest, YourOwnSentPictureShowsItselfInItsRow) {
  const int64_t chat = lan();
  std::optional<ChatMessage> sent = sendNow(chat, "cua-toi.png", testPicture("png", 1200, 800), "image/png");
  ASSERT_TRUE(sent);
  const std::string id = sent->file->id;
  Answer thumb = service.call("GET", "/api/v1/files/" + id + "?thumb=1", nullptr, {{"Authorization", "Bearer " + anna.token}});
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(thumb.body.data()), thumb.body.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* small = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(small), 160) << "the upload has no thumbnail of its own";
  g_object_unref(loader);
  open(chat);
  Glib::RefPtr<Gdk::Pixbuf> drawn;
  const auto sharp = [&] {
    Gtk::Widget* view = findKey(&pane(), "photo-" + id);
    drawn = drawnPicture(view);
    return drawn && drawn->get_width() == view->get_allocated_width() * view->get_scale_factor();
  };
  EXPECT_TRUE(settle(sharp, 5000ms)) << (drawn ? std::to_string(drawn->get_width()) + "x" + std::to_string(drawn->get_height())
                                               : "nothing");
}

// A thumbnail that is empty (a one-pixel stand-in) or does not load gives way to the picture itself,
// in a row's picture and in an album's strip, which shows thumbnails only.
TEST_F(ChatRowFilesTest, AnEmptyOrBrokenThumbnailGivesWayToThePicture) {
  const int64_t chat = lan();
  // The double's stand-in for a thumbnail it has not made, and bytes that are no picture.
  lanPicture(service, anna.id, chat, "bon.jpg", "al9", "");
  lanPicture(service, anna.id, chat, "nam.jpg", "al9", "broken");
  open(chat);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    Glib::RefPtr<Gdk::Pixbuf> drawn;
    const auto picture = [&] {
      drawn = drawnPicture(findKey(&pane(), "photo-album-thumb-" + std::to_string(i)));
      return drawn && drawn->get_width() > 1;
    };
    EXPECT_TRUE(settle(picture, 5000ms)) << (drawn ? "a one-pixel thumbnail" : "nothing");
  }
}

// The server reports a shown picture gone: its decoded copies leave the state's picture cache with
// the report, not only when a row looks the picture up again.
TEST_F(ChatRowFilesTest, APictureReportedGoneLeavesTheDecodedPictures) {
  const int64_t chat = lan();
  std::optional<ChatMessage> sent = sendNow(chat, "anh.png", testPicture("png", 40, 30), "image/png");
  ASSERT_TRUE(sent);
  const std::string id = sent->file->id;
  open(chat);
  chat::FilePictureCache& pictures = state->attached<chat::FilePictureCache>();
  ASSERT_TRUE(settle([&] { return pictures.size() > 0; }, 5000ms)) << "the picture was never decoded";
  service.pushFrame(nlohmann::json{{"type", "files_gone"}, {"file_ids", {id}}}, anna.id);
  ASSERT_TRUE(settle([&] { return inRow(sent->id, "gone-file-" + id) != nullptr; }, 5000ms));
  EXPECT_EQ(pictures.size(), 0u);
}

TEST_F(ChatRowFilesTest, AFileWithARunningShareLinkCarriesTheLinkMarkWhichOpensItsSheet) {
  service.createAccount("cara", "Cara", nlohmann::json{{"features", {{"share_links", true}, {"group_files", true}}}});
  runStep(state->signOut());
  signIn("cara");
  ASSERT_TRUE(settle([&] { return state->api().runningRequests() == 0 && state->shares().enabled(); }, 2000ms));
  const DevService::Account minh = service.createAccount("minh", "Minh Trần");
  const int64_t chat = run(state->groups().createGroup("Nhóm tài liệu", std::nullopt, {minh.id}))->get().id;
  std::optional<ChatMessage> sent = sendNow(chat, "ke-hoach.pdf", std::string(300, 'k'), "application/pdf");
  ASSERT_TRUE(sent);
  open(chat);
  ASSERT_TRUE(settle([&] { return inRow(sent->id, "file-" + sent->file->id) != nullptr; }, 1000ms));
  EXPECT_EQ(inRow(sent->id, "share-mark"), nullptr) << "no link runs yet";
  // A link made elsewhere: the change comes over the socket and the row takes the mark.
  run(state->shares().client().createShareLink(false, chat, sent->file->id, std::nullopt, std::nullopt))->get();
  Gtk::Widget* mark = nullptr;
  ASSERT_TRUE(settle([&] { return (mark = inRow(sent->id, "share-mark")) != nullptr; }, 5000ms));
  dynamic_cast<Gtk::Button*>(mark)->clicked();
  ASSERT_TRUE(settle([&] { return findKey(&host, "share-sheet") != nullptr; }, 3000ms));
}

// ---- Quotes and long messages ------------------------------------------------------------------------------

TEST_F(ChatRowFilesTest, AReplyThatCarriesOnlyItsIdQuotesTheLoadedMessage) {
  const int64_t chat = lan();
  open(chat);
  const ChatMessage hello = [&] {
    for (const ChatMessage& m : state->chatsState().history().at(chat)) {
      if (m.text == "chào Anna") return m;
    }
    return ChatMessage{};
  }();
  ASSERT_NE(hello.id, 0);
  // The staged reply knows only the id of the message it answers.
  std::vector<ChatMessage> rows = state->fileOutbox().stageFiles(
      chat, {IncomingFile::fromBytes("tra-loi.txt", "ok", "text/plain")}, "trả lời", hello.id);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(rows[0].reply && rows[0].reply->idOnly);
  state->notifyListeners();
  ASSERT_TRUE(settle([&] { return inRow(rows[0].id, "reply-quote") != nullptr; }, 1000ms));
  const std::vector<std::string> texts = textsIn(rows[0].id);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "chào Anna"), texts.end()) << "the quote shows the replied text";

  // A reply to a message that is not loaded shows no quote at all.
  std::vector<ChatMessage> lost = state->fileOutbox().stageFiles(
      chat, {IncomingFile::fromBytes("mat.txt", "ok", "text/plain")}, "không rõ", hello.id + 100000);
  state->notifyListeners();
  ASSERT_TRUE(settle([&] { return bubble(lost[0].id) != nullptr; }, 1000ms));
  EXPECT_EQ(inRow(lost[0].id, "reply-quote"), nullptr);
  state->outbox().discardStaged(rows[0]);
  state->outbox().discardStaged(lost[0]);
}

TEST_F(ChatRowFilesTest, AReplyToAPictureShowsItsThumbnailInTheQuote) {
  const int64_t chat = lan();
  std::optional<ChatMessage> picture = sendNow(chat, "bien.png", testPicture("png", 60, 40), "image/png");
  ASSERT_TRUE(picture);
  const int64_t reply = write(_lan, "/api/v1/people/" + std::to_string(anna.id) + "/messages", "đẹp quá", picture->id);
  Rule thumb{.method = "GET", .path = "/api/v1/files/" + picture->file->id, .times = 0, .bodyBytes = testPicture("png", 64, 64),
             .contentType = "image/png"};
  service.addRule(thumb);
  open(chat);
  Gtk::Widget* box = nullptr;
  ASSERT_TRUE(settle([&] { return (box = inRow(reply, "reply-quote-thumb")) != nullptr; }, 2000ms));
  // The picture sign gives way to the fetched thumbnail.
  ASSERT_TRUE(settle([&] {
    box = inRow(reply, "reply-quote-thumb");
    return box != nullptr && findWidget(*box, [](Gtk::Widget& w) { return dynamic_cast<Gtk::Image*>(&w) != nullptr; });
  }, 3000ms));
  // A reply to a text has no thumbnail.
  const int64_t hello = write(_lan, "/api/v1/people/" + std::to_string(anna.id) + "/messages", "thế à", reply);
  ASSERT_TRUE(settle([&] { return inRow(hello, "reply-quote") != nullptr; }, 2000ms));
  EXPECT_EQ(inRow(hello, "reply-quote-thumb"), nullptr);
}

TEST_F(ChatRowFilesTest, ACutLongMessageNamesItsBotOnTopAndItsSegmentsCoverTheirSeams) {
  post(1);
  open(bot);
  std::string text;
  for (int i = 0; i < 14; ++i) text += "Đoạn " + std::to_string(i) + ": " + std::string(280, 'x') + "\n\n";
  ChatMessage long_{.id = 9001, .botId = bot, .fromBot = true, .text = text, .via = "nhac_bot"};
  long_.date = *instantFromSeconds(2000000000);
  service.pushEvent({{"type", "message"}, {"message", long_.toJson()}}, anna.id);
  // Every segment row of the message, top to bottom: the rows joined to a neighbour.
  auto segments = [&] {
    std::vector<MessageBubble*> found;
    findWidget(*screen, [&](Gtk::Widget& w) {
      auto* row = dynamic_cast<MessageBubble*>(&w);
      if (row != nullptr && shown(row) && row->bubble().get_allocated_height() > 1 && !row->bubble().seams().empty()) {
        found.push_back(row);
      }
      return false;
    });
    return found;
  };
  ASSERT_TRUE(settle([&] { return segments().size() >= 2; }, 3000ms)) << segments().size();
  // The last segment shows at the newest end; a jump to the message brings its first one.
  auto named = [&]() -> MessageBubble* {
    for (MessageBubble* row : segments()) {
      if (findKey(row, "via-line") != nullptr) return row;
    }
    return nullptr;
  };
  // At the newest end: the last segment covers only its top seam, the one above it both of its own.
  MessageBubble* last = nullptr;
  MessageBubble* middle = nullptr;
  for (MessageBubble* row : segments()) {
    const std::vector<message_list::SeamStrip> seams = row->bubble().seams();
    if (seams.size() == 1 && seams[0].y == 0) last = row;
    if (seams.size() == 2) middle = row;
  }
  ASSERT_NE(last, nullptr);
  ASSERT_NE(middle, nullptr) << "a message of three segments";
  EXPECT_DOUBLE_EQ(middle->bubble().seams()[1].y, middle->bubble().get_allocated_height() - 1);
  std::vector<std::string> lastTexts;
  findWidget(*last, [&](Gtk::Widget& w) {
    if (auto* label = dynamic_cast<Gtk::Label*>(&w)) lastTexts.push_back(label->get_text());
    return false;
  });
  auto jumped = begin(pane().jumpTo(9001));
  ASSERT_TRUE(settle([&] { return jumped->done && named() != nullptr && named()->bubble().get_allocated_height() > 1; }, 3000ms));
  MessageBubble* first = named();
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(findKey(first, "via-line"))->get_text(), "qua nhac_bot");
  // The first segment covers only its bottom seam, a pixel high along its lower edge.
  const std::vector<message_list::SeamStrip> top = first->bubble().seams();
  ASSERT_EQ(top.size(), 1u);
  EXPECT_DOUBLE_EQ(top[0].y, first->bubble().get_allocated_height() - 1);
  // The last segment (its top seam covered) keeps its time, no longer with the bot.
  ASSERT_FALSE(lastTexts.empty());
  EXPECT_NE(std::find_if(lastTexts.begin(), lastTexts.end(), [](const std::string& t) { return t.size() == 5 && t[2] == ':'; }),
            lastTexts.end());
  for (const std::string& t : lastTexts) EXPECT_EQ(t.find("qua "), std::string::npos) << t;
}

// ---- Voice messages between their tries -------------------------------------------------------------------

TEST_F(ChatRowFilesTest, AVoiceMessageWaitingBetweenItsTriesCanBeDiscardedFromItsRowAndComesBackOnUndo) {
  const int64_t chat = lan();
  open(chat);
  // The server keeps failing for now: the composer's run waits between its tries.
  service.addRule(Rule{.method = "POST", .path = "/api/v1/*/voice", .times = 0, .status = 503});
  voice::ClipToSend take;
  const std::filesystem::path folder = home.root() / "takes";
  std::filesystem::create_directories(folder);
  take.path = (folder / "take.ogg").string();
  std::ofstream(take.path, std::ios::binary) << "OggS-take";
  take.durationMs = 1400;
  take.waveform = {4, 8, 15, 16, 23, 31};
  take.mime = "audio/ogg";
  take.ext = "ogg";
  VoiceOutbox::VoiceEntry entry = run(state->voiceOutbox().sendVoiceClip(chat, take, std::nullopt, true))->get();
  ASSERT_TRUE(entry);
  std::optional<ChatMessage> pending;
  ASSERT_TRUE(settle([&] {
    pending.reset();
    for (const auto& [key, m] : state->voiceOutbox().stagedVoice()) pending = m;
    return pending && state->voiceOutbox().voiceRetryActive(*pending) &&
           !service.requestsTo("POST", "/api/v1/people/" + std::to_string(chat) + "/voice").empty();
  }, 5000ms));
  EXPECT_EQ(entry->state, voice::OutboxState::sending);
  const std::string discardKey = "voice-discard-" + std::to_string(pending->id);
  Gtk::Widget* discard = nullptr;
  ASSERT_TRUE(settle([&] { return (discard = inRow(pending->id, discardKey)) != nullptr; }, 1000ms))
      << "a voice message between its tries offers no discard " << (bubble(pending->id) != nullptr) << " "
      << (bubble(pending->id) && findKey(bubble(pending->id), discardKey) != nullptr) << " "
      << (bubble(pending->id) && findKey(bubble(pending->id), "voice-unsent-" + std::to_string(pending->id)) != nullptr);
  EXPECT_TRUE(discard->get_sensitive());
  EXPECT_EQ(findKey(bubble(pending->id), "voice-resend-" + std::to_string(pending->id)), nullptr)
      << "its retry runs already";
  dynamic_cast<Gtk::Button*>(discard)->clicked();
  ASSERT_TRUE(settle([&] { return bubble(pending->id) == nullptr; }, 1000ms));
  ASSERT_TRUE(settle([&] { return notice().rfind("Đã xoá tin thoại chưa gửi", 0) == 0; }, 1000ms)) << notice();
  EXPECT_TRUE(state->voiceOutbox().stagedVoice().empty());
  // The notice's undo puts the message back in its chat.
  auto* undo = dynamic_cast<Gtk::Button*>(findKey(&host, "top-notice-action"));
  ASSERT_NE(undo, nullptr);
  undo->clicked();
  ASSERT_TRUE(settle([&] { return !state->voiceOutbox().stagedVoice().empty(); }, 1000ms));
  const int64_t back = state->voiceOutbox().stagedVoice().begin()->second.id;
  ASSERT_TRUE(settle([&] { return bubble(back) != nullptr; }, 1000ms));
  // The server takes it once it answers again.
  service.clearRules();
  ASSERT_TRUE(settle([&] { return state->voiceOutbox().stagedVoice().empty(); }, 60000ms));
}


// ---- Files of a chat homed on another server ----------------------------------------------------------

// Chat 77 is homed on a further origin that accepts this server's tickets; its history holds a link
// with a picture and a file.
class ChatRowFileElsewhereTest : public ChatRowsTest {
 protected:
  static constexpr int64_t kChat = 77;
  static constexpr const char* kFile = "f-77";
  std::string peerOrigin() { return kit::parseOrigin(peer.origin())->toString(); }
  void SetUp() override {
    ChatRowsTest::SetUp();
    const Json file{{"id", kFile}, {"kind", "document"}, {"name", "bao-cao.bin"},
                    {"mime", "application/octet-stream"}, {"size", 8}};
    const Json message{{"id", 9}, {"bot_id", kChat}, {"text", ""}, {"date", 1700000009}, {"sender", "bot"}, {"file", file}};
    // Before it, the user's own message with a picture link, whose picture shows under its text.
    const Json linked{{"id", 8}, {"bot_id", kChat}, {"text", "ảnh đây: https://pictures.example/a.png"},
                      {"date", 1700000008}, {"sender", "user"}};
    // The home server lists the further origin, and that origin lists the chat.
    service.addRule(Rule{.method = "GET", .path = "/api/v1/servers", .times = 0,
                         .body = Json{{"servers", {{{"url", peer.origin()}}}}}});
    const Json person{{"id", kChat}, {"username", "lan"}, {"name", "Lan"}};
    Json row = Json::object();
    row["person"] = person;
    row["last_message"] = message;
    row["read_id"] = 0;
    row["bot_read_id"] = 0;
    row["unread"] = 0;
    Json list = Json::object();
    list["chats"] = Json::array({row});
    peer.addRule(Rule{.method = "GET", .path = "/api/v1/chats", .times = 0, .status = 200, .body = list});
    bootWithAChatHomedAt(peerOrigin());
    // The chat's path is a person's once the further origin's list has said it is one.
    ASSERT_TRUE(settle([&] {
      return !state->origins().servers().empty() && state->origins().homeOf(kChat) == peerOrigin() && state->apiFor(kChat).isPerson(kChat);
    }, 5000ms));
    peer.addRule(Rule{.method = "GET", .path = state->apiFor(kChat).chatPath(kChat) + "/messages", .times = 0, .status = 200,
                      .body = Json{{"person", person}, {"messages", Json::array({linked, message})}}});
    for (DevService* server : {&service, &peer}) {
      server->addRule(Rule{.method = "GET", .path = std::string("/api/v1/files/") + kFile, .times = 0, .status = 200,
                           .bodyText = "12345678", .contentType = "application/octet-stream"});
    }
  }
  DevService peer{service.peerOptions("peer")};
};

TEST_F(ChatRowFileElsewhereTest, TappingTheFileFetchesItFromTheServerThatHomesTheChat) {
  open(kChat);
  ASSERT_TRUE(settle([&] { return inRow(9, std::string("file-") + kFile) != nullptr; }, 2000ms)) << [&] {
    std::string seen;
    for (const LoggedRequest& r : peer.requestLog()) seen += r.rawPath + " ";
    for (const LoggedRequest& r : service.requestLog()) seen += "home:" + r.rawPath + " ";
    return seen + " rows " + std::to_string(state->chatsState().history().count(kChat) ? state->chatsState().history().at(kChat).size() : 99);
  }();
  click(*inRow(9, std::string("file-") + kFile));
  // The file comes from the chat's server; what the desktop then does with it is not this test's.
  ASSERT_TRUE(settle([&] { return !peer.requestsTo("GET", std::string("/api/v1/files/") + kFile).empty(); }, 2000ms))
      << notice();
  ASSERT_TRUE(settle([&] { return state->api().runningRequests() == 0; }, 2000ms));
  EXPECT_EQ(peer.requestsTo("GET", std::string("/api/v1/files/") + kFile).size(), 1u);
  EXPECT_TRUE(service.requestsTo("GET", std::string("/api/v1/files/") + kFile).empty());
  EXPECT_NE(notice(), "Không kết nối được máy chủ.");
}

// A picture behind a link in a chat homed elsewhere comes through the account's home server, with
// the home server's credential; the chat's own server is never asked for it.
TEST_F(ChatRowFileElsewhereTest, ALinkPictureComesThroughTheHomeServer) {
  for (DevService* server : {&service, &peer}) {
    server->addRule(Rule{.method = "GET", .path = "/api/v1/linkimage", .times = 0, .status = 200,
                         .bodyBytes = testPicture("png", 60, 40), .contentType = "image/png"});
  }
  open(kChat);
  ASSERT_TRUE(settle([&] { return inRow(8, "link-picture-0") != nullptr; }, 2000ms));
  ASSERT_TRUE(settle([&] { return !service.requestsTo("GET", "/api/v1/linkimage").empty() ||
                                  !peer.requestsTo("GET", "/api/v1/linkimage").empty(); }, 5000ms));
  ASSERT_TRUE(settle([&] { return state->api().runningRequests() == 0; }, 2000ms));
  const std::vector<LoggedRequest> asked = service.requestsTo("GET", "/api/v1/linkimage");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].query.find("u=https%3A%2F%2Fpictures.example%2Fa.png"), std::string::npos) << asked[0].query;
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer " + state->api().session().token);
  EXPECT_TRUE(peer.requestsTo("GET", "/api/v1/linkimage").empty());
}

}  // namespace
}  // namespace plimo::testing
