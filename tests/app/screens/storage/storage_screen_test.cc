// The account storage screen from the settings panel over a real state against the double: the
// storage row opens it in place, a kind opens the browser, and two picked files deleted with undo
// leave the rows, show the freed space at once and send nothing; without undo exactly those two ids
// reach the service once the undo time has passed.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>
#include <vector>

#include "app/screens/settings/settings_screen.h"
#include "app/screens/settings/show_panel.h"
#include "app/screens/storage/storage_confirm.h"
#include "app/screens/storage/storage_files_view.h"
#include "app/screens/storage/storage_screen.h"
#include "app/screens/storage/storage_settings_section.h"
#include "app/screens/storage/storage_thumb.h"
#include "app/screens/storage/storage_tile.h"
#include "app/state/people/people_state.h"
#include "app/state/storage/storage_files_state.h"
#include "tests/app/screens/settings/settings_window.h"
#include "tests/app/screens/storage/storage_seed.h"

namespace plimo::testing {
namespace {

constexpr const char* kDelete = "/api/v1/storage/delete";

class StorageScreenTest : public SettingsWindowTest {
 protected:
  StorageScreenTest() { runStep(state->boot()); }

  void enter() {
    auto me = service.createAccount("bella", "Bella Tran");
    auto lan = service.createAccount("lanx", "Lan");
    ids = seedPictures(service, me.id, lan.id, {3000, 2000, 1000});
    signIn("bella");
    showWindow(1000, 760);
    closed = showPanel(*homePage, [this](bool asPanel) {
      return std::make_unique<SettingsScreen>(*state, theme.controller,
                                              SettingsScreen::Inputs{{&state->people().avatarBook(), nullptr}, asPanel});
    });
    settle();
    ASSERT_TRUE(pump([&] { return showsKey("set-storage-account"); }));
  }
  storage::StorageScreen& screen() { return keyed<storage::StorageScreen>("storage-screen"); }
  StorageFilesState& files() { return screen().filesView()->model(); }
  void pick(int i) {
    auto& box = keyed<Gtk::CheckButton>("storage-pick-" + ids[i]);
    box.set_active(true);
    idle();
  }
  void deleteTwo() {
    pick(0);
    pick(1);
    click("storage-delete");
    ASSERT_TRUE(pump([&] { return storage::shownStorageConfirm() != nullptr; }));
    settle();
    click("storage-confirm-delete");
    ASSERT_TRUE(pump([&] { return files().pending(); }));
  }
  size_t deletes() { return service.requestsTo("POST", kDelete).size(); }

  ThemeOnScreen theme;
  async::Deferred<void> closed;
  std::vector<std::string> ids;
};

TEST_F(StorageScreenTest, TwoPickedFilesLeaveAtOnceAndUndoSendsNothing) {
  enter();
  click("set-storage-account");
  settle();
  ASSERT_TRUE(pump([&] { return showsKey("storage-category-photo"); }));
  EXPECT_TRUE(showsKey("storage-quota-bar"));
  const int64_t before = screen().displayedSummary()->used;
  EXPECT_EQ(before, 6000);
  click("storage-category-photo");
  ASSERT_TRUE(pump([&] { return showsKey("storage-item-" + ids[0]) && !files().loading(); }));
  deleteTwo();
  idle();
  EXPECT_FALSE(showsKey("storage-item-" + ids[0]));
  EXPECT_FALSE(showsKey("storage-item-" + ids[1]));
  EXPECT_TRUE(showsKey("storage-item-" + ids[2]));
  EXPECT_EQ(keyed<Gtk::Label>("storage-notice").get_text(), "Đã xoá 2 tệp · giải phóng 4,9 KB");
  EXPECT_TRUE(showsKey("storage-undo"));
  EXPECT_EQ(screen().displayedSummary()->used, 1000) << "the quota shows the lower use at once";
  picture("storage_screen_pending");
  EXPECT_EQ(deletes(), 0u);

  click("storage-undo");
  EXPECT_TRUE(showsKey("storage-item-" + ids[0]));
  EXPECT_EQ(screen().displayedSummary()->used, before);
  clock.advance(std::chrono::milliseconds(6000));
  idle();
  EXPECT_EQ(deletes(), 0u);

  // Again, without undo: after the undo time exactly the two ids go.
  deleteTwo();
  clock.advance(StorageFilesState::kUndoTime);
  ASSERT_TRUE(pump([&] { return deletes() == 1 && !files().busy(); }));
  EXPECT_EQ(service.requestsTo("POST", kDelete)[0].body, (Json{{"file_ids", {ids[0], ids[1]}}}.dump()));
  ASSERT_TRUE(pump([&] { return screen().displayedSummary()->used == 1000; }));
  picture("storage_screen_deleted");
}

// The settings section: the account row's bar and almost-full mark, and the device row, whose screen
// opens in the panel's place and whose Back returns to the settings page.
TEST_F(StorageScreenTest, TheSettingsRowsShowTheFiguresAndOpenTheirScreens) {
  // A device with a real message store in the test's own folders.
  makeServices = [] { return AppState::Services{}; };
  restart();
  runStep(state->boot());
  service.control("POST", "/_control/storage", Json{{"quota", 6500}});
  enter();
  ASSERT_TRUE(pump([&] { return showsKey("storage-almost-full"); })) << "6000 of 6500 bytes in use";
  EXPECT_TRUE(showsKey("storage-account-bar"));
  ASSERT_TRUE(showsKey("set-storage-device")) << "the state keeps a message store here";
  auto& section = keyed<storage::StorageSettingsSection>("set-storage-section");
  ASSERT_TRUE(pump([&] { return section.deviceSubtitle().rfind("Tin nhắn đã lưu ", 0) == 0; })) << section.deviceSubtitle();
  for (Gtk::Widget* w = section.get_parent(); w != nullptr; w = w->get_parent()) {
    if (auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(w)) {
      int x = 0;
      int y = 0;
      if (section.translate_coordinates(*scroll->get_child(), 0, 0, x, y)) scroll->get_vadjustment()->set_value(y - 40);
      break;
    }
  }
  picture("storage_settings_rows");
  click("set-storage-device");
  settle();
  ASSERT_TRUE(pump([&] { return showsKey("device-cache-screen") && showsKey("device-cache-clear-all"); }));
  click("device-cache-back");
  settle();
  EXPECT_TRUE(pump([&] { return !showsKey("device-cache-screen") && showsKey("set-storage-device"); }));

  // The same screen from the account storage screen's device row, which stands where the settings
  // page stood: it opens all the same, over the storage screen.
  click("set-storage-account");
  settle();
  ASSERT_TRUE(pump([&] { return showsKey("storage-device-cache"); }));
  click("storage-device-cache");
  settle();
  ASSERT_TRUE(pump([&] { return showsKey("device-cache-screen") && showsKey("device-cache-clear-all"); }))
      << "the storage screen's device row opened nothing";
  // Back from there shows the storage screen it was opened from, and the next Back the settings.
  click("device-cache-back");
  settle();
  EXPECT_TRUE(pump([&] { return !showsKey("device-cache-screen") && showsKey("storage-device-cache"); }))
      << "Back from the device cache left the storage screen";
  EXPECT_FALSE(showsKey("set-storage-device"));
  click("storage-back");
  settle();
  EXPECT_TRUE(pump([&] { return !showsKey("storage-screen") && showsKey("set-storage-device"); }));
  EXPECT_FALSE(closed.settled()) << "the dialog stays";
}

// The browser's keys, in order on one grid: Delete with nothing picked and Escape outside selection
// pass on; Control+A selects everything the filter matches and the tiles in view show it at once;
// Escape clears; Delete with a pick asks first, and cancelling sends nothing.
TEST_F(StorageScreenTest, TheKeysSelectClearAndAskBeforeADelete) {
  enter();
  click("set-storage-account");
  settle();
  ASSERT_TRUE(pump([&] { return showsKey("storage-category-photo"); }));
  click("storage-category-photo");
  ASSERT_TRUE(pump([&] { return showsKey("storage-item-" + ids[0]) && !files().loading(); }));
  auto& view = *screen().filesView();
  auto press = [&](guint keyval, guint state) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(view.get_window()->gobj()));
    event->key.keyval = keyval;
    event->key.state = state;
    const bool handled = gtk_widget_event(GTK_WIDGET(view.gobj()), event);
    gdk_event_free(event);
    idle();
    return handled;
  };
  auto picks = [&] {
    int n = 0;
    for (const std::string& id : ids) n += keyed<Gtk::CheckButton>("storage-pick-" + id).get_active() ? 1 : 0;
    return n;
  };
  struct Step {
    const char* what;
    guint keyval;
    guint state;
    bool handled;
    bool selecting;
    int picked;  // pick boxes shown ticked
  };
  const Step steps[] = {
      {"Delete with nothing picked", GDK_KEY_Delete, 0, false, false, 0},
      {"Escape outside selection", GDK_KEY_Escape, 0, false, false, 0},
      {"Control+A", GDK_KEY_a, GDK_CONTROL_MASK, true, true, 3},
      {"Escape in selection", GDK_KEY_Escape, 0, true, false, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(press(step.keyval, step.state), step.handled);
    ASSERT_TRUE(pump([&] { return files().selecting() == step.selecting; }));
    EXPECT_EQ(picks(), step.picked);
    EXPECT_EQ(storage::shownStorageConfirm(), nullptr);
  }
  pick(1);
  EXPECT_TRUE(press(GDK_KEY_Delete, 0));
  ASSERT_TRUE(pump([&] { return storage::shownStorageConfirm() != nullptr; }));
  settle();
  picture("storage_keys_confirm");
  click("storage-confirm-cancel");
  ASSERT_TRUE(pump([&] { return storage::shownStorageConfirm() == nullptr; }));
  idle();
  EXPECT_FALSE(files().pending());
  EXPECT_TRUE(showsKey("storage-item-" + ids[1]));
  clock.advance(std::chrono::milliseconds(6000));
  idle();
  EXPECT_EQ(deletes(), 0u) << "a cancelled sheet sends nothing";
}

// A click on a file takes the chat file's road: the file is first probed on its server, so a file gone
// there reads the list again without a word, and a refusal shows the server's text in the notice.
TEST_F(StorageScreenTest, OpeningAFileProbesItFirstAndTellsWhatTheServerSays) {
  enter();
  click("set-storage-account");
  settle();
  ASSERT_TRUE(pump([&] { return showsKey("storage-category-photo"); }));
  click("storage-category-photo");
  ASSERT_TRUE(pump([&] { return showsKey("storage-item-" + ids[0]) && !files().loading(); }));
  const std::string path = "/api/v1/files/" + ids[0];
  auto listed = [&] { return service.requestsTo("GET", "/api/v1/storage/files").size(); };
  auto probes = [&] {
    size_t n = 0;
    for (const LoggedRequest& r : service.requestLog()) {
      n += r.method == "GET" && r.rawPath == path && headerIn(r.headers, "Range") == "bytes=0-0" ? 1 : 0;
    }
    return n;
  };

  const size_t before = listed();
  service.addRule(Rule{.method = "GET", .path = path, .status = 410,
                       .body = Json{{"error", "Tệp không còn trên máy chủ."}, {"gone", true}}});
  click("storage-item-" + ids[0]);
  ASSERT_TRUE(pump([&] { return listed() == before + 1 && !files().loading(); })) << "a gone file reads the list again";
  EXPECT_EQ(probes(), 1u);
  EXPECT_FALSE(showsKey("storage-notice"));

  service.addRule(Rule{.method = "GET", .path = path, .status = 403, .body = Json{{"error", "Không có quyền xem tệp."}}});
  click("storage-item-" + ids[0]);
  ASSERT_TRUE(pump([&] { return showsKey("storage-notice"); }));
  EXPECT_EQ(keyed<Gtk::Label>("storage-notice").get_text(), "Không có quyền xem tệp.");
  EXPECT_EQ(probes(), 2u);
  EXPECT_EQ(listed(), before + 1);
}

// A press near a pill, on nothing clickable, opens it; nothing happens while a delete is pending.
TEST_F(StorageScreenTest, APressNearAPillOpensIt) {
  enter();
  click("set-storage-account");
  settle();
  ASSERT_TRUE(pump([&] { return showsKey("storage-category-photo"); }));
  click("storage-category-photo");
  ASSERT_TRUE(pump([&] { return showsKey("storage-item-" + ids[0]) && !files().loading(); }));
  auto& view = *screen().filesView();
  auto& pill = keyed<Gtk::ComboBoxText>("storage-age-filter");
  auto pressNear = [&](int dy) {
    int x = 0;
    int y = 0;
    ASSERT_TRUE(pill.translate_coordinates(view, pill.get_allocated_width() / 2, 0, x, y));
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.window = GDK_WINDOW(g_object_ref(view.get_window()->gobj()));
    event->button.button = 1;
    event->button.x = x;
    event->button.y = y + dy;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(GTK_WIDGET(view.gobj()), event);
    gdk_event_free(event);
    idle();
  };
  // The reach is 48 high at least: a pill lower than that takes presses up to half the difference above.
  const int reach = std::max(1, (48 - pill.get_allocated_height()) / 2);
  pressNear(-40);
  EXPECT_FALSE(pill.property_popup_shown().get_value()) << "too far above";
  pressNear(-reach);
  EXPECT_TRUE(pump([&] { return pill.property_popup_shown().get_value(); }));
  pill.popdown();
  ASSERT_TRUE(pump([&] { return !pill.property_popup_shown().get_value(); }));
  idle();

  // While a delete waits for its undo time, a press near the pill is left alone.
  deleteTwo();
  idle();
  pressNear(-reach);
  EXPECT_FALSE(pill.property_popup_shown().get_value());
  EXPECT_FALSE(pill.get_sensitive());
  click("storage-undo");
}

}  // namespace
}  // namespace plimo::testing

namespace plimo::testing {
namespace {

// A 64 by 48 teal PNG, base64-encoded as the double takes file bytes.
std::string tealPng() {
  Glib::RefPtr<Gdk::Pixbuf> dot = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 64, 48);
  dot->fill(0x2ec4b6ff);
  gchar* buffer = nullptr;
  gsize length = 0;
  gdk_pixbuf_save_to_buffer(dot->gobj(), &buffer, &length, "png", nullptr, nullptr);
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(buffer), length);
  g_free(buffer);
  std::string out(encoded);
  g_free(encoded);
  return out;
}

// What the overview lists: kinds that hold files, the five biggest chats with a way to the rest, the
// warning once the account is almost full, and this device's cache when there is one.
class StorageOverviewTest : public SettingsWindowTest {
 protected:
  StorageOverviewTest() { runStep(state->boot()); }
  void fill(int chats, int64_t bigFile) {
    auto me = service.createAccount("bella", "Bella Tran");
    for (int i = 0; i < chats; ++i) {
      auto peer = service.createAccount("peer" + std::to_string(i), "Peer " + std::to_string(i));
      const int64_t size = i == 0 ? bigFile : 1000 + i;
      service.control("POST", "/_control/files",
                      Json{{"account", me.id}, {"peer", peer.id}, {"name", "p" + std::to_string(i) + ".png"},
                           {"mime", "image/png"}, {"size", size}});
    }
    signIn("bella");
  }
  storage::StorageScreen& openScreen(int width) {
    showWindow(width, 760);
    storage::openAccountStorage(*homePage, *state, {}, {std::nullopt, [this] { ++deviceOpens; }});
    settle();
    EXPECT_TRUE(pump([&] { return showsKey("storage-category-photo"); }));
    idle();
    return keyed<storage::StorageScreen>("storage-screen");
  }
  size_t chatRows() {
    size_t n = 0;
    const std::optional<StorageSummary> shown = keyed<storage::StorageScreen>("storage-screen").displayedSummary();
    for (const StorageChat& c : shown->chats) {
      n += showsKey("storage-chat-" + std::to_string(c.chatId)) ? 1 : 0;
    }
    return n;
  }
  // The list of other files, with one a recipient still holds, at that window width.
  void otherFilesAt(int width);
  int deviceOpens = 0;
};

TEST_F(StorageOverviewTest, ListsKindsWithFilesAndTheFiveBiggestChats) {
  fill(6, 2000);
  openScreen(1000);
  EXPECT_FALSE(showsKey("storage-category-video")) << "a kind without files is not listed";
  EXPECT_FALSE(showsKey("storage-warning"));
  EXPECT_TRUE(showsKey("storage-chats-scroll")) << "the wide layout shows the chats on the right";
  EXPECT_EQ(chatRows(), 5u);
  ASSERT_TRUE(showsKey("storage-chats-all"));
  EXPECT_EQ(keyed<Gtk::Button>("storage-chats-all").get_label(), "Xem tất cả (6)");
  click("storage-chats-all");
  idle();
  EXPECT_EQ(chatRows(), 6u);
  EXPECT_FALSE(showsKey("storage-chats-all"));

  // The device row runs the action it was given, and says the size is still being read.
  ASSERT_TRUE(showsKey("storage-device-cache"));
  click("storage-device-cache");
  EXPECT_EQ(deviceOpens, 1);
  picture("storage_overview_wide");
}

// Thumbnails come for the tiles in view (and half a page around), from the file's own server, and
// more as the grid scrolls; a pick that rebuilds the tiles fetches nothing again.
TEST_F(StorageOverviewTest, ThumbnailsComeForTheTilesInView) {
  auto me = service.createAccount("bella", "Bella Tran");
  auto lan = service.createAccount("lanx", "Lan");
  const std::string encoded = tealPng();
  std::vector<std::string> files;
  for (int i = 0; i < 45; ++i) {
    Json file = service.control("POST", "/_control/files",
                                Json{{"account", me.id}, {"peer", lan.id}, {"name", "a" + std::to_string(i) + ".png"},
                                     {"mime", "image/png"}, {"bytes_base64", encoded}});
    files.push_back(file["id"].get<std::string>());
  }
  signIn("bella");
  auto& screen = openScreen(600);
  click("storage-category-photo");
  settle();
  ASSERT_TRUE(pump([&] { return screen.filesView() != nullptr && !screen.filesView()->model().loading(); }));
  auto thumbsAsked = [&] {
    size_t n = 0;
    for (const LoggedRequest& r : service.requestLog()) {
      n += r.method == "GET" && r.rawPath.rfind("/api/v1/files/", 0) == 0 && r.query == "thumb=1" ? 1 : 0;
    }
    return n;
  };
  auto pictures = [&] {
    size_t n = 0;
    for (const std::string& id : files) {
      auto* thumb = dynamic_cast<storage::StorageThumb*>(key("storage-thumb-" + id));
      n += thumb != nullptr && thumb->showsPicture() ? 1 : 0;
    }
    return n;
  };
  ASSERT_TRUE(pump([&] { return thumbsAsked() > 0 && pictures() == thumbsAsked(); }));
  idle();
  const size_t first = thumbsAsked();
  EXPECT_LT(first, files.size()) << "only the tiles in view and near it";
  picture("storage_thumbnails");

  // A pick rebuilds the tiles; their pictures come from what was fetched.
  click("storage-select");
  idle();
  EXPECT_EQ(thumbsAsked(), first);
  EXPECT_EQ(pictures(), first) << "the rebuilt tiles show what was fetched";

  auto& scroll = keyed<Gtk::ScrolledWindow>("storage-files-scroll");
  auto adj = scroll.get_vadjustment();
  adj->set_value(adj->get_upper() - adj->get_page_size());
  ASSERT_TRUE(pump([&] { return thumbsAsked() > first; })) << "scrolling asks for the tiles that come into view";
}

// A thumbnail shows what it can: the picture once fetched, a broken picture when the fetch fails, and
// a placeholder, without asking anything, for a file with no thumbnail to fetch (none, a stranger's,
// or on a server the app does not know).
TEST_F(StorageOverviewTest, AThumbnailShowsThePictureABrokenOneOrAPlaceholder) {
  auto me = service.createAccount("bella", "Bella Tran");
  auto lan = service.createAccount("lanx", "Lan");
  const std::string encoded = tealPng();
  std::vector<std::string> ids;
  for (const char* name : {"good.png", "bad.png"}) {
    Json file = service.control("POST", "/_control/files", Json{{"account", me.id}, {"peer", lan.id}, {"name", name},
                                                                {"mime", "image/png"}, {"bytes_base64", encoded}});
    ids.push_back(file["id"].get<std::string>());
  }
  signIn("bella");
  service.addRule(Rule{.method = "GET", .path = "/api/v1/files/" + ids[1], .status = 404, .body = Json{{"error", "no"}}});
  auto thumbsAsked = [&] {
    size_t n = 0;
    for (const LoggedRequest& r : service.requestLog()) n += r.method == "GET" && r.query == "thumb=1" ? 1 : 0;
    return n;
  };
  using Face = storage::StorageThumb::Face;
  struct Case {
    const char* what;
    std::string id;
    bool thumb;
    bool stranger;
    std::string home;
    Face face;
  };
  const Case cases[] = {
      {"fetched", ids[0], true, false, "", Face::picture},
      {"failed", ids[1], true, false, "", Face::broken},
      {"no thumbnail", ids[0], false, false, "", Face::placeholder},
      {"a stranger's", ids[0], true, true, "", Face::placeholder},
      {"unknown server", ids[0], true, false, "https://elsewhere.example", Face::placeholder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t asked = thumbsAsked();
    StorageItem item;
    item.fileId = c.id;
    item.category = "photo";
    item.thumb = c.thumb;
    item.fromStranger = c.stranger;
    item.home = c.home;
    storage::StorageThumb thumb(*state, item, {}, {});
    thumb.start();
    ASSERT_TRUE(pump([&] { return thumb.face() == c.face; }));
    EXPECT_EQ(thumbsAsked(), asked + (c.face == Face::picture || c.face == Face::broken ? 1 : 0));
  }
}

// In a narrow window the age and sort pills keep their whole text: the row scrolls sideways instead of
// cutting them.
TEST_F(StorageOverviewTest, TheNarrowPillRowScrollsRatherThanCutAPill) {
  fill(1, 2000);
  auto& screen = openScreen(360);
  click("storage-category-photo");
  ASSERT_TRUE(pump([&] { return screen.filesView() != nullptr && !screen.filesView()->model().loading(); }));
  screen.filesView()->model().changeAge(2592000);
  screen.filesView()->model().changeSort(StorageApi::Sort::oldest);
  ASSERT_TRUE(pump([&] { return !screen.filesView()->model().loading(); }));
  settle();
  for (const char* name : {"storage-age-filter", "storage-sort-filter"}) {
    SCOPED_TRACE(name);
    auto& pill = keyed<Gtk::ComboBoxText>(name);
    int minimum = 0;
    int natural = 0;
    pill.get_preferred_width(minimum, natural);
    EXPECT_GE(pill.get_allocated_width(), natural);
  }
  EXPECT_TRUE(pump([&] { return keyed<Gtk::ComboBoxText>("storage-age-filter").get_active_text() == "Cũ hơn 1 tháng"; }));
  EXPECT_TRUE(showsKey("storage-pills-scroll"));
}

// A long grid makes tiles only for the rows near the view, pulls each further page once as its end
// nears, and a pick made at the top shows again when its row comes back after a scroll to the end.
TEST_F(StorageOverviewTest, ALongGridMakesTilesOnlyNearTheViewAndKeepsItsPicks) {
  auto me = service.createAccount("bella", "Bella Tran");
  auto lan = service.createAccount("lanx", "Lan");
  std::vector<std::string> files;
  for (int i = 0; i < 150; ++i) {
    Json file = service.control("POST", "/_control/files",
                                Json{{"account", me.id}, {"peer", lan.id}, {"name", "b" + std::to_string(i) + ".png"},
                                     {"mime", "image/png"}, {"size", 1000 + i}});
    files.push_back(file["id"].get<std::string>());
  }
  signIn("bella");
  auto& screen = openScreen(1000);
  click("storage-category-photo");
  settle();
  ASSERT_TRUE(pump([&] { return screen.filesView() != nullptr && !screen.filesView()->model().loading(); }));
  idle();
  StorageFilesState& model = screen.filesView()->model();
  auto tiles = [&] {
    size_t n = 0;
    for (const std::string& id : files) n += key("storage-item-" + id) != nullptr ? 1 : 0;
    return n;
  };
  const std::string largest = files.back();
  ASSERT_NE(key("storage-item-" + largest), nullptr);
  keyed<Gtk::CheckButton>("storage-pick-" + largest).set_active(true);
  idle();
  ASSERT_TRUE(model.selecting());

  auto& scroll = keyed<Gtk::ScrolledWindow>("storage-files-scroll");
  auto adj = scroll.get_vadjustment();
  ASSERT_TRUE(pump([&] {
    adj->set_value(adj->get_upper() - adj->get_page_size());
    return !model.hasMore() && model.items().size() == files.size();
  }));
  idle();
  EXPECT_EQ(service.requestsTo("GET", "/api/v1/storage/files").size(), 3u) << "one request per page of 60";
  EXPECT_EQ(key("storage-item-" + largest), nullptr) << "the first row is far out of reach";
  EXPECT_NE(key("storage-item-" + files.front()), nullptr) << "the smallest file ends the grid";
  EXPECT_LT(tiles(), files.size() / 2);
  picture("storage_grid_end");

  adj->set_value(0);
  ASSERT_TRUE(pump([&] { return key("storage-item-" + largest) != nullptr; }));
  idle();
  EXPECT_TRUE(keyed<Gtk::CheckButton>("storage-pick-" + largest).get_active()) << "the pick shows again";
  EXPECT_TRUE(keyed<Gtk::Button>("storage-item-" + largest).get_style_context()->has_class("picked"));
  EXPECT_EQ(model.totals().count, 1);
  EXPECT_TRUE(showsKey("storage-delete"));
}

// Files that are not pictures make a list of full-width rows; a file a recipient still holds shows
// the kept sentence and cannot be picked; the narrow layout shows the pick boxes only once selecting.
void StorageOverviewTest::otherFilesAt(int width) {
  auto me = service.createAccount("bella", "Bella Tran");
  auto lan = service.createAccount("lanx", "Lan");
  std::vector<std::string> docs;
  for (int i = 0; i < 3; ++i) {
    Json file = service.control("POST", "/_control/files",
                                Json{{"account", me.id}, {"peer", lan.id}, {"name", "hop-dong-" + std::to_string(i) + ".pdf"},
                                     {"mime", "application/pdf"}, {"size", 4000 - i * 1000}});
    docs.push_back(file["id"].get<std::string>());
  }
  service.control("POST", "/_control/files",
                  Json{{"account", me.id}, {"peer", lan.id}, {"name", "anh.png"}, {"mime", "image/png"}, {"size", 500}});
  // Lan still holds the first one, which Bella deleted on her side.
  service.control("POST", "/_control/storage", Json{{"held", {docs[0]}}});
  Answer dropped = service.call("POST", "/api/v1/storage/delete", Json{{"file_ids", {docs[0]}}},
                                {{"Authorization", "Bearer " + me.token}});
  ASSERT_EQ(dropped.status, 200u) << dropped.body;
  signIn("bella");
  {
    auto& screen = openScreen(width);
    ASSERT_TRUE(showsKey("storage-category-file"));
    click("storage-category-file");
    settle();
    ASSERT_TRUE(pump([&] { return screen.filesView() != nullptr && !screen.filesView()->model().loading() &&
                                  showsKey("storage-item-" + docs[2]); }));
    idle();
    StorageFilesState& model = screen.filesView()->model();
    auto& list = keyed<Gtk::Widget>("storage-files-scroll");
    auto& row = keyed<Gtk::Widget>("storage-item-" + docs[1]);
    EXPECT_GE(row.get_allocated_width(), list.get_allocated_width() - 20) << "a row spans the list";
    ASSERT_TRUE(showsKey("storage-kept-" + docs[0]));
    EXPECT_EQ(keyed<Gtk::Label>("storage-kept-" + docs[0]).get_text(), storage::keptWords());
    const bool wide = width >= 640;
    EXPECT_EQ(showsKey("storage-pick-" + docs[1]), wide) << "pick boxes in the wide layout only, until selecting";
    if (!wide) click("storage-select");
    ASSERT_TRUE(showsKey("storage-pick-" + docs[0]));
    EXPECT_FALSE(keyed<Gtk::Widget>("storage-pick-" + docs[0]).get_sensitive()) << "a kept file cannot be picked";
    keyed<Gtk::CheckButton>("storage-pick-" + docs[1]).set_active(true);
    idle();
    EXPECT_EQ(model.totals().count, 1);
    picture(wide ? "storage_list_wide" : "storage_list_narrow");
  }
}

TEST_F(StorageOverviewTest, OtherFilesMakeAListWhereKeptFilesCannotBePicked) { otherFilesAt(1000); }
TEST_F(StorageOverviewTest, TheNarrowListShowsPickBoxesOnlyWhileSelecting) { otherFilesAt(600); }

// The narrow browser's page title and Back; widening the window past 640 switches it to the wide
// layout: no kind chips, six columns instead of three, every tile still there and the picks kept.
TEST_F(StorageOverviewTest, WideningTheWindowSwitchesTheGridToSixColumns) {
  auto me = service.createAccount("bella", "Bella Tran");
  auto lan = service.createAccount("lanx", "Lan");
  std::vector<std::string> files;
  for (int i = 0; i < 12; ++i) {
    Json file = service.control("POST", "/_control/files",
                                Json{{"account", me.id}, {"peer", lan.id}, {"name", "c" + std::to_string(i) + ".png"},
                                     {"mime", "image/png"}, {"size", 2000 - i}});
    files.push_back(file["id"].get<std::string>());
  }
  signIn("bella");
  auto& screen = openScreen(600);
  click("storage-category-photo");
  settle();
  ASSERT_TRUE(pump([&] { return screen.filesView() != nullptr && !screen.filesView()->model().loading() &&
                                showsKey("storage-item-" + files[0]); }));
  idle();
  auto& grid = keyed<toolkit::GridListView>("storage-files-scroll");
  EXPECT_EQ(grid.columns(), 3);
  EXPECT_TRUE(showsKey("storage-kind-photo"));
  // The narrow browser is a page: its title names the kind, or the picking; Back first ends picking.
  auto title = [&] { return std::string(keyed<Gtk::Label>("storage-files-title").get_text()); };
  EXPECT_EQ(title(), "Ảnh");
  click("storage-select");
  EXPECT_EQ(title(), "Chọn tệp");
  click("storage-files-back");
  EXPECT_FALSE(screen.filesView()->model().selecting());
  EXPECT_TRUE(shown(screen.filesView())) << "the first Back only ends picking";
  EXPECT_EQ(title(), "Ảnh");
  click("storage-select");
  keyed<Gtk::CheckButton>("storage-pick-" + files[1]).set_active(true);
  idle();

  // A resize only (showing the window again would show every hidden part too).
  window.resize(900, 760);
  ASSERT_TRUE(pump([&] { return host.get_allocated_width() == 900 && grid.columns() == 6; }));
  idle();
  EXPECT_FALSE(showsKey("storage-kind-photo")) << "no kind chips in the wide layout";
  for (const std::string& id : files) EXPECT_TRUE(showsKey("storage-item-" + id)) << id;
  EXPECT_TRUE(keyed<Gtk::CheckButton>("storage-pick-" + files[1]).get_active());
  auto& cell = keyed<Gtk::Widget>("storage-item-" + files[0]);
  EXPECT_NEAR(cell.get_allocated_width(), cell.get_allocated_height(), 2) << "square cells";
  settle();
  picture("storage_grid_widened");
}

TEST_F(StorageOverviewTest, AnAlmostFullAccountShowsTheWarningAndItsWayToTheLargestFiles) {
  fill(1, 9200);
  service.control("POST", "/_control/storage", Json{{"quota", 10000}});  // 92 % in use
  auto& screen = openScreen(600);
  ASSERT_TRUE(showsKey("storage-warning"));
  EXPECT_GE(screen.displayedSummary()->pct, 90);
  picture("storage_overview_warning");
  click("storage-largest");
  settle();
  ASSERT_TRUE(pump([&] { return screen.filesView() != nullptr; }));
}

// Beside the open files the usage card shrinks to one line: the ring scaled into 112 square with the
// quota bar's stacked texts at its side; closing the files gives back the full ring above the bar.
// From the settings dialog the storage screen takes the settings page's place, the dialog grown to the
// large size; Escape brings the settings page back at its own size, and only a second closes the dialog.
TEST_F(StorageScreenTest, FromTheSettingsDialogStorageShowsInPlaceAndEscapeReturns) {
  enter();
  PanelFrame* frame = nullptr;
  for (Gtk::Widget* w = key("set-storage-account"); w != nullptr && frame == nullptr; w = w->get_parent()) {
    frame = dynamic_cast<PanelFrame*>(w);
  }
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->limit().width, kPanelLimit.width);
  click("set-storage-account");
  settle();
  ASSERT_TRUE(pump([&] { return showsKey("storage-category-photo"); }));
  EXPECT_EQ(frame->inPlace(), &screen()) << "in the dialog, not a page above it";
  EXPECT_EQ(frame->limit().width, kLargePanelLimit.width);
  EXPECT_EQ(frame->limit().height, kLargePanelLimit.height);
  ASSERT_TRUE(pump([&] { return frame->get_allocated_width() > kPanelLimit.width; })) << "the dialog grew";
  EXPECT_FALSE(showsKey("set-storage-account"));

  toolkit::Navigator::near(*frame)->maybePop();  // what Escape in the dialog does
  settle();
  ASSERT_TRUE(pump([&] { return showsKey("set-storage-account"); }));
  EXPECT_FALSE(showsKey("storage-screen"));
  EXPECT_EQ(frame->inPlace(), nullptr);
  EXPECT_EQ(frame->limit().width, kPanelLimit.width);
  ASSERT_TRUE(pump([&] { return frame->get_allocated_width() <= kPanelLimit.width; })) << "back to its own size";
  EXPECT_FALSE(closed.settled()) << "the dialog stays";

  toolkit::Navigator::near(*frame)->maybePop();
  settle();
  ASSERT_TRUE(pump([&] { return closed.settled(); }));
}

// The same with the keyboard: the click that opened the storage left the focus on the settings row,
// which the screen took away; Escape still finds the dialog's Back, the focus comes back to the row,
// and a second Escape closes the dialog.
TEST_F(StorageScreenTest, EscapeKeyFromStorageInTheDialogReturnsToTheSettingsRow) {
  // To the window, as the keyboard's keys come: GTK hands them to the focus widget and up its parents.
  auto pressEscape = [this] {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->key.keyval = GDK_KEY_Escape;
    gtk_widget_event(GTK_WIDGET(window.gobj()), event);
    gdk_event_free(event);
  };
  enter();
  Gtk::Widget* row = key("set-storage-account");
  ASSERT_NE(row, nullptr);
  row->grab_focus();
  click("set-storage-account");
  settle();
  ASSERT_TRUE(pump([&] { return showsKey("storage-category-photo"); }));

  pressEscape();
  settle();
  ASSERT_TRUE(pump([&] { return showsKey("set-storage-account"); })) << "Escape did not bring the settings back";
  EXPECT_FALSE(showsKey("storage-screen"));
  EXPECT_EQ(window.get_focus(), key("set-storage-account")) << "the focus is back on the row";
  EXPECT_FALSE(closed.settled());

  pressEscape();
  settle();
  ASSERT_TRUE(pump([&] { return closed.settled(); }));
}

// Close goes back one step at a time: first it ends the picking, then it closes the file view beside
// the overview, and only then the screen.
TEST_F(StorageScreenTest, CloseEndsPickingThenClosesTheFilesThenTheScreen) {
  enter();
  click("set-storage-account");
  settle();
  ASSERT_TRUE(pump([&] { return showsKey("storage-category-photo"); }));
  click("storage-category-photo");
  ASSERT_TRUE(pump([&] { return showsKey("storage-item-" + ids[0]) && !files().loading(); }));
  pick(0);
  ASSERT_TRUE(files().selecting());

  click("storage-close");
  ASSERT_TRUE(pump([&] { return !files().selecting(); }));
  EXPECT_TRUE(showsKey("storage-item-" + ids[0])) << "the files stay open";

  click("storage-close");
  ASSERT_TRUE(pump([&] { return screen().filesView() == nullptr; }));
  EXPECT_TRUE(showsKey("storage-screen"));
  EXPECT_TRUE(showsKey("storage-chats-scroll")) << "the overview's chats are back beside it";

  click("storage-close");
  settle();
  ASSERT_TRUE(pump([&] { return !showsKey("storage-screen") && showsKey("set-storage-account"); }));
}

TEST_F(StorageScreenTest, TheUsageCardIsCompactBesideTheOpenFiles) {
  enter();
  click("set-storage-account");
  settle();
  ASSERT_TRUE(pump([&] { return showsKey("storage-category-photo") && screen().ring() != nullptr; }));
  auto usage = [&] {
    idle();
    int x = 0;
    int y = 0;
    screen().quotaBar()->translate_coordinates(*screen().ring(), 0, 0, x, y);
    return std::pair{x, y};
  };
  EXPECT_EQ(screen().ring()->get_allocated_width(), 156);
  EXPECT_FALSE(screen().quotaBar()->stacked());
  EXPECT_GT(usage().second, 0) << "the bar lies under the full ring";

  click("storage-category-photo");
  ASSERT_TRUE(pump([&] { return screen().filesView() != nullptr && !files().loading(); }));
  idle();
  ASSERT_TRUE(pump([&] { return screen().ring()->get_allocated_height() == 112; }))
      << "only a wide screen shows the files beside the overview";
  EXPECT_EQ(screen().ring()->get_allocated_width(), 112);
  EXPECT_TRUE(screen().quotaBar()->stacked());
  EXPECT_EQ(screen().quotaBar()->usedText(), "5,9 KB / 5 GB") << screen().quotaBar()->usedText();
  const auto [x, y] = usage();
  EXPECT_GE(x, 112 + 16) << "the bar stands beside the small ring";
  EXPECT_LT(y, 112);
  picture("storage_screen_compact_usage");

  click("storage-back");
  ASSERT_TRUE(pump([&] { return screen().filesView() == nullptr || !shown(screen().filesView()); }));
  ASSERT_TRUE(pump([&] { return screen().ring()->get_allocated_width() == 156; }));
  EXPECT_FALSE(screen().quotaBar()->stacked());
}

}  // namespace
}  // namespace plimo::testing
