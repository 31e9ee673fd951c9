// The device cache screen over a cache whose answers the test sets: the figures while loading and
// after, the bar's colour against the limit, chat names and size texts, deleting one chat or all
// behind the confirmation, a failed load with its retry, the limit chips, and Back.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/localstores/local_store.h"
#include "app/screens/storage/device_cache_screen.h"
#include "app/screens/storage/storage_confirm.h"
#include "app/state/storage/device_cache.h"
#include "tests/app/screens/settings/settings_window.h"

namespace plimo::testing {
namespace {

class FakeCache final : public DeviceCache {
 public:
  explicit FakeCache(LocalStore& keys) : DeviceCache(keys) {}
  async::Task<int64_t> messagesBytes() override {
    // Inside a coroutine the exception goes to the task's promise, so the screen meets the failure
    // through the task and not as a throw from the call itself.
    if (fail) throw std::runtime_error("store read failed");
    int64_t total = 0;
    for (const StoreChatSize& s : chats) total += s.bytes;
    co_return total;
  }
  async::Task<std::vector<StoreChatSize>> chatSizes() override {
    if (fail) throw std::runtime_error("store read failed");
    co_return chats;
  }
  async::Task<void> clearChat(int64_t chatId) override {
    cleared.push_back(chatId);
    // An id that is not in the list is still recorded in `cleared` but removes nothing.
    std::erase_if(chats, [&](const StoreChatSize& s) { return s.chat == chatId; });
    co_return;
  }
  async::Task<void> clear() override {
    // 0 marks a clearing of everything; no test here gives a chat that id, so the two kinds of
    // deletion stay distinct in one list.
    cleared.push_back(0);
    chats.clear();
    co_return;
  }

  std::vector<StoreChatSize> chats;
  std::vector<int64_t> cleared;
  bool fail = false;
};

using storage::DeviceCacheScreen;

constexpr int64_t kMb = 1048576;

// Walks with a stack, so the last child is visited first; the final reversal restores child order.
// A box holding A and B yields B, A, and then A, B.
std::vector<Gtk::Label*> labelsIn(Gtk::Widget& root) {
  std::vector<Gtk::Label*> found;
  std::vector<Gtk::Widget*> stack{&root};
  while (!stack.empty()) {
    Gtk::Widget* w = stack.back();
    stack.pop_back();
    if (auto* l = dynamic_cast<Gtk::Label*>(w)) found.push_back(l);
    if (auto* c = dynamic_cast<Gtk::Container*>(w)) {
      for (Gtk::Widget* child : c->get_children()) stack.push_back(child);
    }
  }
  std::reverse(found.begin(), found.end());
  return found;
}

// Needs the exact text on a label whose parents are all visible too, so a hidden label does not
// count.
bool showsText(Gtk::Widget& root, const std::string& text) {
  for (Gtk::Label* l : labelsIn(root)) {
    if (l->get_text() == text && shown(l)) return true;
  }
  return false;
}

class DeviceCacheScreenTest : public SettingsWindowTest {
 protected:
  // Returns without waiting for the figures, so that a test can also wait for a failed load. The
  // lookup finds no chat, which leaves names to the screen's own fallbacks, with 7 as the saved
  // chat.
  void open(int width = 900) {
    showWindow(width, 700);
    DeviceCacheScreen::Inputs in;
    in.cache = &cache;
    in.panel = true;
    in.back = [this] { ++backs; };
    in.chatLookup = [](int64_t) -> const BotInfo* { return nullptr; };
    in.savedChatId = 7;
    auto made = std::make_unique<DeviceCacheScreen>(std::move(in));
    screen = made.get();
    navigator.push(std::make_unique<toolkit::PageRoute>(std::move(made), true));
    settle();
  }
  std::string text(const std::string& key) { return keyed<Gtk::Label>(key).get_text(); }
  void loaded() { ASSERT_TRUE(pump([&] { return screen->bytes().has_value() && showsKey("device-cache-clear-all"); })); }

  // Must be declared before `cache`, which is constructed with a reference to it.
  MemoryStore keys;
  FakeCache cache{keys};
  // Not owned: the route pushed in open() holds the screen.
  storage::DeviceCacheScreen* screen = nullptr;
  int backs = 0;
};


TEST_F(DeviceCacheScreenTest, ShowsTheFiguresSortedAndNamed) {
  // Each entry is chat id, message count, bytes. The order is deliberately not by size, so the
  // expected 7, -5, 42 (150, 30 and 10 MB) shows that the screen sorts.
  cache.chats = {{42, 1, 10 * kMb}, {7, 1234, 150 * kMb}, {-5, 3, 30 * kMb}};
  open();
  loaded();
  idle();
  // 190 MB of 200 MB: the bar turns amber.
  EXPECT_EQ(keyed<Gtk::Widget>("device-cache-bar").get_accessible()->get_description(), "Sắp đầy");
  ASSERT_EQ(screen->sizes()->size(), 3u);
  EXPECT_EQ((*screen->sizes())[0].chat, 7) << "largest first";
  EXPECT_EQ((*screen->sizes())[2].chat, 42);
  EXPECT_EQ(screen->chatName(7), "Tin nhắn lưu trữ");
  EXPECT_EQ(screen->chatName(42), "Cuộc trò chuyện 42");
  auto& row = keyed<Gtk::Button>("device-cache-chat-7");
  EXPECT_EQ(row.get_accessible()->get_name(), "Tin nhắn lưu trữ");
  EXPECT_TRUE(showsKey("device-cache-left")) << "two columns from 720";
  picture("device_cache_screen");

  // Fewer bytes: teal.
  cache.chats = {{42, 1, 100 * kMb}};
  // Now 100 MB of 200 MB, half the limit.
  runStep(screen->reload());
  idle();
  EXPECT_EQ(keyed<Gtk::Widget>("device-cache-bar").get_accessible()->get_description(), "Còn trống");
}

TEST_F(DeviceCacheScreenTest, SizeTextsTakeTheSingularAndGroupedCounts) {
  cache.chats = {{1, 1, 2048}, {2, 1234, 1024}};
  open(600);
  loaded();
  // Looks the rows up anew on each call, so it can be used again after a reload; the separator
  // tells the subtitle from the row's other labels.
  auto subtitles = [&] {
    std::vector<std::string> found;
    for (const std::string& key : {"device-cache-chat-1", "device-cache-chat-2"}) {
      for (Gtk::Label* l : labelsIn(keyed<Gtk::Button>(key))) {
        if (l->get_text().find(" · ") != std::string::npos) found.push_back(l->get_text());
      }
    }
    return found;
  };
  EXPECT_EQ(subtitles(), (std::vector<std::string>{"2 KB · 1 tin", "1 KB · 1.234 tin"}));
  EXPECT_FALSE(showsKey("device-cache-left")) << "one column below 720";
  setCurrentLanguage("en");
  runStep(screen->reload());
  idle();
  EXPECT_EQ(subtitles(), (std::vector<std::string>{"2 KB · 1 message", "1 KB · 1,234 messages"}));
}

TEST_F(DeviceCacheScreenTest, DeletingAChatAsksFirstAndCancellingSendsNothing) {
  cache.chats = {{42, 5, 10 * kMb}, {43, 5, 20 * kMb}};
  open();
  loaded();
  click("device-cache-chat-42");
  ASSERT_TRUE(pump([&] { return storage::shownStorageConfirm() != nullptr; }));
  // The screen counts as busy from the question until its answer, so the wait after cancelling
  // also proves that the flow has ended.
  EXPECT_TRUE(screen->busy());
  settle();
  click("storage-confirm-cancel");
  ASSERT_TRUE(pump([&] { return !screen->busy(); }));
  EXPECT_TRUE(cache.cleared.empty());

  click("device-cache-chat-42");
  ASSERT_TRUE(pump([&] { return storage::shownStorageConfirm() != nullptr; }));
  settle();
  click("storage-confirm-delete");
  // Waits for the shorter list as well as the end of the work, so the checks below see the figures
  // read after the deletion.
  ASSERT_TRUE(pump([&] { return !screen->busy() && screen->sizes()->size() == 1; }));
  EXPECT_EQ(cache.cleared, (std::vector<int64_t>{42}));
  EXPECT_EQ(*screen->bytes(), 20 * kMb);

  // Clearing everything empties the list and disables the button.
  click("device-cache-clear-all");
  ASSERT_TRUE(pump([&] { return storage::shownStorageConfirm() != nullptr; }));
  settle();
  click("storage-confirm-delete");
  ASSERT_TRUE(pump([&] { return !screen->busy() && screen->sizes()->empty(); }));
  idle();
  EXPECT_EQ(cache.cleared, (std::vector<int64_t>{42, 0}));
  EXPECT_FALSE(keyed<Gtk::Button>("device-cache-clear-all").get_sensitive());
  EXPECT_TRUE(showsText(host, "Chưa có tin nào được lưu trên máy này."));
}

TEST_F(DeviceCacheScreenTest, AFailedLoadOffersARetryAndKeepsNothingStale) {
  // Set before open(), because opening starts the first load.
  cache.fail = true;
  open();
  ASSERT_TRUE(pump([&] { return screen->failed(); }));
  idle();
  EXPECT_TRUE(showsKey("device-cache-retry"));
  EXPECT_FALSE(showsKey("device-cache-skeleton-0")) << "a list that never loaded shows only its heading";
  EXPECT_FALSE(keyed<Gtk::Button>("device-cache-clear-all").get_sensitive());
  cache.fail = false;
  cache.chats = {{42, 2, 4096}};
  click("device-cache-retry");
  // An empty optional never equals 4096, so this holds only once the retried load has delivered
  // its figure.
  ASSERT_TRUE(pump([&] { return screen->bytes() == 4096; }));
  idle();
  EXPECT_FALSE(showsKey("device-cache-retry"));
  EXPECT_TRUE(showsKey("device-cache-chat-42"));
}

TEST_F(DeviceCacheScreenTest, LimitChipsSetTheLimitAndBackRunsTheBackAction) {
  cache.chats = {{42, 2, 4096}};
  open();
  loaded();
  // 200 * 1048576 = 209715200; the chip's key carries its limit in bytes, and 0 stands for no
  // limit.
  EXPECT_TRUE(keyed<Gtk::ToggleButton>("device-cache-limit-209715200").get_active()) << "200 MB by default";
  keyed<Gtk::ToggleButton>("device-cache-limit-0").set_active(true);
  idle();
  EXPECT_EQ(cache.limitBytes(), std::nullopt);
  EXPECT_FALSE(showsKey("device-cache-bar")) << "no limit, no bar";
  // Deselecting the chosen chip changes nothing.
  keyed<Gtk::ToggleButton>("device-cache-limit-0").set_active(false);
  idle();
  EXPECT_EQ(cache.limitBytes(), std::nullopt);
  EXPECT_TRUE(keyed<Gtk::ToggleButton>("device-cache-limit-0").get_active());

  click("device-cache-back");
  EXPECT_EQ(backs, 1);
  screen->grab_focus();
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free() drops a reference to the event's window, so the event needs one of its own.
  event->key.window = GDK_WINDOW(g_object_ref(screen->get_window()->gobj()));
  event->key.keyval = GDK_KEY_Escape;
  // Hands the event straight to the screen and returns after its handlers have run, so the count
  // can be checked without pumping the loop.
  gtk_widget_event(GTK_WIDGET(screen->gobj()), event);
  gdk_event_free(event);
  EXPECT_EQ(backs, 2);
}

}  // namespace
}  // namespace plimo::testing
