// The device cache screen on the device's real message store in the test's own folders, with the
// key-value store on disk: the size shown is the store's files, a chat deleted on the screen leaves
// the database, clearing everything keeps the chat list, and a 100 MB limit on a larger store
// cleans it while every control waits, leaving it at 90 MB at most, the limit written to its file.

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/localstores/device_key_value_store.h"
#include "app/screens/storage/device_cache_screen.h"
#include "app/screens/storage/storage_confirm.h"
#include "app/screens/storage/storage_figures.h"
#include "app/state/chats/chats_state.h"
#include "app/state/copies/device_copies.h"
#include "app/state/history/history_state.h"
#include "app/state/storage/device_cache.h"
#include "app/state/storage/storage_state.h"
#include "app/store/sqlite_db.h"
#include "app/store/store_batch.h"
#include "tests/app/screens/settings/settings_window.h"
#include "tests/app/state/device_store_files.h"
#include "tests/app/store/store_test_support.h"

namespace plimo::testing {
namespace {

constexpr int64_t kMb = 1048576;

// The file-backed key-value store, made when the state first uses it: by then the test's private
// home is in place, so its files land there.
class DiskKeys final : public LocalStore {
 public:
  async::Task<std::optional<std::string>> read(std::string key) override { return disk().read(std::move(key)); }
  async::Task<void> write(std::string key, std::string value) override {
    return disk().write(std::move(key), std::move(value));
  }
  async::Task<void> removeLegacyUploads() override { return disk().removeLegacyUploads(); }
  DeviceKeyValueStore& disk() {
    if (!_disk) _disk = std::make_unique<DeviceKeyValueStore>();
    return *_disk;
  }

 private:
  std::unique_ptr<DeviceKeyValueStore> _disk;
};

class DeviceCacheStoreTest : public SettingsWindowTest {
 protected:
  DeviceCacheStoreTest() : SettingsWindowTest(std::make_unique<DiskKeys>()) {}

  // Anna, to whom Bob and Carol wrote, on a device with a real store; both chats opened, so the
  // store holds their history as the double serves it.
  void SetUp() override {
    bob = service.createAccount("bob", "Bob");
    carol = service.createAccount("carol", "Carol");
    for (int i = 0; i < 30; ++i) {
      write(bob, "tin của Bob " + std::to_string(i));
      write(carol, "tin của Carol " + std::to_string(i));
    }
    makeServices = [] { return AppState::Services{}; };
    restart();
    runStep(state->boot());
    signIn();
    ASSERT_TRUE(waitReal([&] { return state->copies().storeOn(); }));
    runStep(state->historyState().openChat(bob.id))->get();
    runStep(state->historyState().openChat(carol.id))->get();
    settleStore();
    ASSERT_GT(storedMessagesOf(bob.id), 0);
  }
  void write(const DevService::Account& from, const std::string& text) {
    Answer answer = service.call("POST", "/api/v1/people/" + std::to_string(anna.id) + "/messages", Json{{"text", text}},
                                 {{"Authorization", "Bearer " + from.token}});
    ASSERT_EQ(answer.status, 200u) << answer.body;
  }
  void settleStore() {
    state->copies().onPaused();
    finish(completed(state->copies().deviceStore().checkpoint()));
  }
  std::filesystem::path database() { return storeDatabase(*environment, service.origin(), anna.id); }
  int64_t onDisk() { return storeFilesBytes(database()); }
  int64_t rows(const std::string& sql) {
    store::SqliteDb db = store::SqliteDb::open(database().string(), SQLITE_OPEN_READONLY);
    return db.queryInt(sql).value_or(-1);
  }
  int64_t storedMessagesOf(int64_t chat) { return rows("SELECT count(*) FROM msg WHERE chat = " + std::to_string(chat)); }

  void open() {
    showWindow(900, 700);
    storage::DeviceCacheScreen::Inputs in;
    in.cache = &state->storage().deviceCache();
    in.panel = true;
    in.back = [] {};
    in.chatLookup = [this](int64_t chat) { return state->chatsState().bots().find(chat); };
    auto made = std::make_unique<storage::DeviceCacheScreen>(std::move(in));
    screen = made.get();
    navigator.push(std::make_unique<toolkit::PageRoute>(std::move(made), true));
    settle();
    ASSERT_TRUE(pump([&] { return screen->bytes().has_value() && showsKey("device-cache-clear-all"); }));
    idle();
  }
  void confirm(const std::string& key) {
    click(key);
    ASSERT_TRUE(pump([&] { return storage::shownStorageConfirm() != nullptr; }));
    settle();
    click("storage-confirm-delete");
    ASSERT_TRUE(pump([&] { return !screen->busy(); }));
  }
  bool listed(int64_t chat) {
    for (const StoreChatSize& s : screen->sizes().value_or(std::vector<StoreChatSize>{})) {
      if (s.chat == chat) return true;
    }
    return false;
  }
  // Every button of the screen (rows, chips, clear all) but the way out.
  std::vector<Gtk::Button*> controls() {
    std::vector<Gtk::Button*> found;
    std::vector<Gtk::Widget*> stack{screen};
    while (!stack.empty()) {
      Gtk::Widget* w = stack.back();
      stack.pop_back();
      const std::string name = w->get_name();
      if (auto* b = dynamic_cast<Gtk::Button*>(w); b != nullptr && shown(b) && name != "device-cache-back" &&
                                                      name != "device-cache-close") {
        found.push_back(b);
      }
      if (auto* c = dynamic_cast<Gtk::Container*>(w)) {
        for (Gtk::Widget* child : c->get_children()) stack.push_back(child);
      }
    }
    return found;
  }
  // Messages of `bytes` each in `chats` chats of its own, written through the store as a page of
  // history would be.
  void fillStore(int chats, int perChat, size_t bytes) {
    for (int c = 0; c < chats; ++c) {
      const int64_t chat = 900000 + c;
      for (int from = 0; from < perChat; from += 50) {
        PageOp page;
        page.chat = chat;
        page.live = true;
        page.sortDate = 1700000000 + c;
        for (int id = from + 1; id <= std::min(perChat, from + 50); ++id) {
          page.messages.push_back(message(id, chat, std::string(bytes, static_cast<char>('a' + id % 26)) + " " + std::to_string(id)));
        }
        page.hasOlder = from > 0;
        StoreBatch batch;
        batch.generation = static_cast<int64_t>(state->generation());
        batch.ops.push_back(std::move(page));
        state->copies().deviceStore().send(std::move(batch));
      }
    }
    finish(completed(state->copies().deviceStore().checkpoint()));
  }

  DevService::Account bob;
  DevService::Account carol;
  storage::DeviceCacheScreen* screen = nullptr;
};

TEST_F(DeviceCacheStoreTest, TheSizeIsTheStoresFilesAndDeletesReachTheDatabase) {
  open();
  const int64_t files = onDisk();
  ASSERT_GT(files, 0);
  EXPECT_EQ(*screen->bytes(), files);
  EXPECT_EQ(keyed<Gtk::Label>("device-cache-figure").get_text().rfind(storage::gbText(files), 0), 0u)
      << keyed<Gtk::Label>("device-cache-figure").get_text();
  ASSERT_TRUE(showsKey("device-cache-chat-" + std::to_string(bob.id)));
  picture("device_cache_real_store");

  const int64_t chatRows = rows("SELECT count(*) FROM chats");
  confirm("device-cache-chat-" + std::to_string(bob.id));
  ASSERT_TRUE(pump([&] { return !listed(bob.id) && !showsKey("device-cache-chat-" + std::to_string(bob.id)); }));
  settleStore();
  EXPECT_EQ(storedMessagesOf(bob.id), 0);
  EXPECT_GT(storedMessagesOf(carol.id), 0);
  EXPECT_TRUE(listed(carol.id));

  confirm("device-cache-clear-all");
  ASSERT_TRUE(pump([&] { return screen->sizes() && screen->sizes()->empty(); }));
  settleStore();
  EXPECT_EQ(rows("SELECT count(*) FROM msg"), 0);
  EXPECT_EQ(rows("SELECT count(*) FROM chats"), chatRows) << "the chat list stays";
  EXPECT_EQ(state->chatsState().chats().size(), 2u);
  idle();
  EXPECT_FALSE(keyed<Gtk::Button>("device-cache-clear-all").get_sensitive());
}

TEST_F(DeviceCacheStoreTest, AHundredMegabyteLimitCleansALargerStoreWhileEveryControlWaits) {
  fillStore(3, 400, 100 * 1024);
  ASSERT_GT(onDisk(), 110 * kMb) << "the store must outgrow the limit";
  open();
  ASSERT_GT(*screen->bytes(), 100 * kMb);
  // The cleaning's progress is followed while it runs: every state the screen shows is looked at.
  bool sawCleaning = false;
  bool allWaited = true;
  size_t controlsSeen = 0;
  keyed<Gtk::ToggleButton>("device-cache-limit-104857600").set_active(true);
  ASSERT_TRUE(pump(
      [&] {
        if (key("device-cache-cleaning") != nullptr && showsKey("device-cache-cleaning")) {
          if (!sawCleaning) picture("device_cache_cleaning");
          sawCleaning = true;
          for (Gtk::Button* b : controls()) {
            ++controlsSeen;
            allWaited = allWaited && !b->get_sensitive();
          }
        }
        return sawCleaning && !screen->busy() && screen->bytes() && *screen->bytes() <= 90 * kMb;
      },
      std::chrono::seconds(60)))
      << "bytes shown: " << screen->bytes().value_or(-1);
  EXPECT_TRUE(sawCleaning) << "\"Đang dọn…\" while it cleans";
  EXPECT_GT(controlsSeen, 0u);
  EXPECT_TRUE(allWaited) << "no control answers while the store is cleaned";
  settleStore();
  EXPECT_LE(onDisk(), 90 * kMb);
  EXPECT_EQ(state->storage().deviceCache().limitBytes(), 104857600);
  // The limit is on disk, in its own file.
  ASSERT_TRUE(pump([&] {
    std::ifstream file(static_cast<DiskKeys&>(environment->keyValues()).disk().fileFor(DeviceCache::kLimitKey));
    std::stringstream text;
    text << file.rdbuf();
    return text.str() == "104857600";
  }));
  idle();
  picture("device_cache_cleaned");
}

}  // namespace
}  // namespace plimo::testing
