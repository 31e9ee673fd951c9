/*
 * Checks how NotificationRouting chooses between the desktop's notification service and a fallback
 * callback, and what each of them receives. The fixture supplies the callbacks that routing works
 * with: a picture lookup, a catalogue from avatar id to picture key, and a fallback that records
 * its calls. Without a successful setup, or once the service is gone, a message ends in the
 * fallback; otherwise it reaches the scripted service.
 */
#include "app/desktop/notification_routing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "app/async/deferred.h"
#include "app/async/virtual_clock.h"
#include "tests/runner/private_bus.h"
#include "tests/support/bus_connection.h"
#include "tests/support/fake_notifications.h"
#include "tests/support/loop_until.h"

namespace plimo::desktop {
namespace {

using testing::FakeNotifications;
using testing::runTask;
using testing::runUntil;

// One recorded fallback call. The callback is kept so that a test can play the click itself.
struct Shown {
  std::string id, title, body;
  bool silent = false;
  std::function<void()> onClick;
};

class NotificationRoutingTest : public ::testing::Test {
 protected:
  // Routing is built after the containers its callbacks use and destroyed before them. The bus and
  // the client do not exist yet at this point, so setup is left to the tests.
  NotificationRoutingTest()
      : routing(
            clock,
            [this](std::string key) -> async::Task<std::optional<std::string>> {
              return lookup(std::move(key));
            },
            [this](int64_t id) -> std::optional<std::string> {
              auto it = catalogue.find(id);
              return it == catalogue.end() ? std::nullopt : std::optional(it->second);
            },
            [this](const std::string& id, const std::string& title, const std::string& body, bool silent,
                   std::function<void()> onClick) { fallback.push_back({id, title, body, silent, onClick}); }) {}

  // Takes the key by value, since a reference could dangle while the coroutine is suspended. The
  // key slow waits on a value that nothing here resolves; other keys get a path at once.
  async::Task<std::optional<std::string>> lookup(std::string key) {
    looked.push_back(key);
    if (key == "slow") co_return co_await never.wait();
    co_return "/pictures/" + key + ".png";
  }

  void withService(std::vector<std::string> caps = {"actions"}) {
    service = std::make_unique<FakeNotifications>(bus.address(), std::move(caps));
    runTask(routing.setup(client.get(), "com.brastell.plimochat", [] { return std::string("Mở chat"); },
                          [] { return std::string("Trả lời"); }));
    ASSERT_NE(routing.linuxNotifier(), nullptr);
  }
  void notify(const std::string& key, std::optional<int64_t> avatarId = std::nullopt, std::string avatarKey = "",
              bool silent = false, std::function<void()> onClick = {}) {
    runTask(routing.notifyMessage("Lan", "xin chào", key, avatarId, avatarKey, std::move(onClick), silent));
  }

  async::VirtualClock clock;
  std::map<int64_t, std::string> catalogue;
  std::vector<std::string> looked;
  std::vector<Shown> fallback;
  async::Deferred<std::optional<std::string>> never;
  NotificationRouting routing;
  testing::PrivateBus bus;
  async::GObjectPtr<GDBusConnection> client = testing::connectBus(bus.address());
  std::unique_ptr<FakeNotifications> service;
};

// The cut counts characters, not bytes: 250 become 200 and an ellipsis. Both calls use the key
// chat:1, yet the fallback gets a different id for each.
TEST_F(NotificationRoutingTest, WithoutTheSessionBusTheFallbackGetsACutBody) {
  std::string body;
  for (int i = 0; i < 250; ++i) body += "ệ";
  int clicks = 0;
  runTask(routing.notifyMessage("Lan", body, "chat:1", std::nullopt, "", [&] { ++clicks; }, true));
  runTask(routing.notifyMessage("Lan", "ngắn", "chat:1", std::nullopt, "", {}, false));
  ASSERT_EQ(fallback.size(), 2u);
  std::string cut;
  for (int i = 0; i < 200; ++i) cut += "ệ";
  EXPECT_EQ(fallback[0].title, "Lan");
  EXPECT_EQ(fallback[0].body, cut + "…");
  EXPECT_TRUE(fallback[0].silent);
  EXPECT_EQ(fallback[1].body, "ngắn");
  EXPECT_FALSE(fallback[1].silent);
  EXPECT_EQ(fallback[0].id.size(), 36u);
  EXPECT_NE(fallback[0].id, fallback[1].id);
  fallback[0].onClick();
  EXPECT_EQ(clicks, 1);
  EXPECT_NO_THROW(runTask(routing.forgetAllNotifications()));
}

// The catalogue wins over the key passed in, so 42 gives fresh, not stale. 43 is not listed and
// uses its passed key. 44 has neither, so no lookup is made and no picture is sent.
TEST_F(NotificationRoutingTest, ThePictureComesFromTheCatalogueKey) {
  withService();
  catalogue[42] = "fresh";
  notify("chat:1", 42, "stale");
  notify("chat:2", 43, "kept");
  notify("chat:3", 44, "");
  const auto& sent = service->notifies();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].hint("image-path")->value, "'file:///pictures/fresh.png'");
  EXPECT_EQ(sent[1].hint("image-path")->value, "'file:///pictures/kept.png'");
  EXPECT_EQ(sent[2].hint("image-path"), nullptr);
  EXPECT_EQ(looked, (std::vector<std::string>{"fresh", "kept"}));
}

// Silence lasts until both holds have ended. Ending the first one twice counts once, so chat:2 is
// still silent and only chat:3 has a sound.
TEST_F(NotificationRoutingTest, AHeldSilenceSuppressesTheSound) {
  withService();
  auto endFirst = routing.silenceNotifications();
  auto endSecond = routing.silenceNotifications();
  notify("chat:1");
  endFirst();
  endFirst();
  notify("chat:2");
  endSecond();
  notify("chat:3");
  const auto& sent = service->notifies();
  EXPECT_NE(sent[0].hint("suppress-sound"), nullptr);
  EXPECT_NE(sent[1].hint("suppress-sound"), nullptr);
  EXPECT_EQ(sent[2].hint("suppress-sound"), nullptr);
  EXPECT_NE(sent[2].hint("sound-name"), nullptr);
}

// The first message waits for a picture that never comes. At 3999 ms nothing has been sent; at
// 4000 it goes out without one.
TEST_F(NotificationRoutingTest, ASlowPictureIsGivenUpAfterFourSeconds) {
  withService();
  async::Task<void> shown = routing.notifyMessage("Lan", "x", "chat:1", std::nullopt, "slow", {}, false);
  async::Task<void> later = routing.notifyMessage("Lan", "y", "chat:2", std::nullopt, "", {}, false);
  clock.advance(async::Millis(3999));
  EXPECT_TRUE(service->notifies().empty());
  clock.advance(async::Millis(1));
  runTask(std::move(shown));
  runTask(std::move(later));
  ASSERT_EQ(service->notifies().size(), 2u);
  // x arrives first although y had no picture to wait for: messages go out in the order of the
  // calls.
  EXPECT_EQ(service->notifies()[0].body, "x");
  EXPECT_EQ(service->notifies()[0].hint("image-path"), nullptr);
}

// The withdrawal is run to its end first. It has to wait for the lookup and for the service's
// reply, since that reply gives the id to close.
TEST_F(NotificationRoutingTest, AWithdrawalRightAfterANotificationTakesItDown) {
  withService();
  async::Task<void> shown = routing.notifyMessage("Lan", "x", "chat:1", std::nullopt, "a", {}, false);
  async::Task<void> forgotten = routing.forgetNotification("chat:1");
  runTask(std::move(forgotten));
  runTask(std::move(shown));
  ASSERT_EQ(service->notifies().size(), 1u);
  EXPECT_EQ(service->closes(), std::vector<uint32_t>{service->notifies()[0].id});
}

// Nothing sets routing up again after the service leaves. The message that finds no service goes
// to the fallback with its title and silence.
TEST_F(NotificationRoutingTest, AServiceThatWentAwayFallsBackForTheNextNotification) {
  withService();
  notify("chat:1");
  service.reset();
  notify("chat:2", std::nullopt, "", true);
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].title, "Lan");
  EXPECT_TRUE(fallback[0].silent);
}

TEST_F(NotificationRoutingTest, AMessageNoticeClicksThroughTheNotification) {
  withService();
  MessageNotice notice;
  notice.chatId = 7;
  notice.title = "Nhóm";
  notice.body = "Lan: chào";
  notice.key = "chat:7";
  notice.silent = true;
  notice.avatarKey = "lan";
  // Id 99 is not in the catalogue, so the picture comes from avatarKey.
  notice.avatarId = 99;
  int clicks = 0;
  runTask(routing.notifyNotice(notice, [&] { ++clicks; }));
  const auto& sent = service->notifies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].summary, "Nhóm");
  EXPECT_NE(sent[0].hint("suppress-sound"), nullptr);
  EXPECT_EQ(sent[0].hint("image-path")->value, "'file:///pictures/lan.png'");
  service->emitAction(sent[0].id, "reply");
  ASSERT_TRUE(runUntil([&] { return clicks == 1; }));
}

TEST_F(NotificationRoutingTest, TheSessionBusWayIsSetUpOnItsOwnConnection) {
  service = std::make_unique<FakeNotifications>(bus.address(), std::vector<std::string>{"actions"});
  runTask(routing.setupOnSessionBus(bus.address(), "", [] { return std::string("o"); },
                                    [] { return std::string("r"); }));
  ASSERT_NE(routing.linuxNotifier(), nullptr);
  notify("chat:1");
  EXPECT_EQ(service->notifies().size(), 1u);
  EXPECT_TRUE(fallback.empty());
}

// Setup ends without throwing when the bus can't be reached and leaves no notifier. The withdrawal
// then has no effect on the fallback's one entry.
TEST_F(NotificationRoutingTest, WithoutASessionBusEveryNotificationFallsBack) {
  std::string gone = "unix:path=" + (std::filesystem::temp_directory_path() / "plimo-no-bus").string();
  runTask(routing.setupOnSessionBus(gone, "", [] { return std::string("o"); }, [] { return std::string("r"); }));
  EXPECT_EQ(routing.linuxNotifier(), nullptr);
  notify("chat:1");
  runTask(routing.forgetNotification("chat:1"));
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].body, "xin chào");
}

// Neither file gives an empty result, and the bundled file alone gives its path. The installed
// file gives an icon name instead of a path, and it wins although the bundled one still exists.
TEST(LinuxIconTest, PrefersTheInstalledIconThenTheBundle) {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "plimo-icon-test";
  // A bundled icon left by an earlier run would break the first check, which expects none.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "data/assets/tray");
  EXPECT_EQ(linuxIcon((folder / "none.png").string(), (folder / "data").string()), "");
  std::ofstream(folder / "data/assets/tray/plimochat.png") << "png";
  EXPECT_EQ(linuxIcon((folder / "none.png").string(), (folder / "data").string()),
            (folder / "data/assets/tray/plimochat.png").string());
  std::ofstream(folder / "installed.png") << "png";
  EXPECT_EQ(linuxIcon((folder / "installed.png").string(), (folder / "data").string()), "com.brastell.plimochat");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace plimo::desktop
