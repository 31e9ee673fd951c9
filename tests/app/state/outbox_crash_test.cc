// Crash safety of sending: a client process queues 16 texts in each of three chats and is killed with SIGKILL
// at a seeded sequence of points, half of them right after the server stored one of its texts and
// before the answer could reach it; started again each time on the same profile, it carries on. The
// server's ledger must then hold every text exactly once, in order per chat.

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/dev_service.h"
#include "tests/support/driver_process.h"
#include "tests/support/temp_home.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

// Below the 50 pending texts a device keeps.
constexpr int kTexts = 16;
constexpr int kKills = 20;

TEST(OutboxCrashTest, EveryQueuedTextArrivesOnceAndInOrderAcrossKillsAtSeededPoints) {
  TempHome home;
  DevService service;
  DevService::Account anna = service.createAccount("anna", "Anna");
  std::vector<DevService::Account> peers = {service.createAccount("bob", "Bob"), service.createAccount("carol", "Carol"),
                                            service.createAccount("dave", "Dave")};
  std::string chats;
  for (const DevService::Account& peer : peers) {
    Answer hello = service.call("POST", "/api/v1/people/" + std::to_string(anna.id) + "/messages",
                                nlohmann::json{{"text", "hi"}}, {{"Authorization", "Bearer " + peer.token}});
    ASSERT_EQ(hello.status, 200u);
    chats += (chats.empty() ? "" : ",") + std::to_string(peer.id);
  }
  // Every text is stored at once and answered a little later: the window a kill aims at.
  service.addRule(Rule{.method = "POST", .path = "/api/v1/people/*/messages", .times = 0, .answerDelayMs = 150});

  const std::vector<std::string> args = {PLIMO_OUTBOX_DRIVER, "--origin", service.origin(), "--profile",
                                         (home.root() / "profile").string(), "--user", "anna", "--password",
                                         "secret123", "--chats", chats, "--count", std::to_string(kTexts)};
  auto stored = [&] {
    size_t total = 0;
    nlohmann::json ledger = service.control("GET", "/_control/ledger");
    for (const nlohmann::json& chat : ledger["chats"]) total += chat["entries"].size();
    return total;
  };

  std::mt19937 seeds(20261217);
  int afterStore = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE(kill);
    DriverProcess run(args, home.root() / "driver.out");
    ASSERT_TRUE(waitForDriver([&] { return run.said("ready") || !run.running(); }, 20s)) << run.output();
    if (kill % 2 == 0) {
      // Right after the server stored one more text, before its answer left.
      const size_t before = stored();
      // The limit is generous: a loaded machine may take seconds to sign the driver in and send.
      if (waitForDriver([&] { return stored() > before || run.said("done"); }, 20s) && !run.said("done")) ++afterStore;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 250)(seeds)));
    }
    run.kill();
  }
  EXPECT_GE(afterStore, 5) << "too few kills fell between a store and its answer";

  DriverProcess last(args, home.root() / "driver.out");
  ASSERT_TRUE(waitForDriver([&] { return last.said("done"); }, 40s)) << last.output();

  nlohmann::json ledger = service.control("GET", "/_control/ledger");
  for (const DevService::Account& peer : peers) {
    SCOPED_TRACE(peer.username);
    std::vector<std::string> texts;
    for (const nlohmann::json& chat : ledger["chats"]) {
      const auto& members = chat["members"];
      if (std::find(members.begin(), members.end(), peer.id) == members.end()) continue;
      for (const nlohmann::json& entry : chat["entries"]) texts.push_back(entry["text"]);
      // Stored messages, not only client ids: no text came twice under two ids.
      nlohmann::json messages =
          service.control("GET", "/_control/chats/" + std::to_string(chat["chat"].get<int64_t>()) + "/messages");
      size_t own = 0;
      for (const nlohmann::json& m : messages["messages"]) own += m["from"] == anna.id ? 1 : 0;
      EXPECT_EQ(own, static_cast<size_t>(kTexts));
    }
    std::vector<std::string> expected;
    for (int n = 0; n < kTexts; ++n) expected.push_back(std::to_string(peer.id) + "-" + std::to_string(n));
    EXPECT_EQ(texts, expected);
  }
}

}  // namespace
}  // namespace plimo::testing
