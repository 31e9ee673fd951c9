// Crash safety of voice sending: a client process queues a recorded clip and is killed with SIGKILL
// while the upload is under way; started again on the same profile, it carries on from its outbox.
// The service's ledger must then hold the voice message exactly once, and nothing may be left in
// the outbox.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/dev_service.h"
#include "tests/support/driver_process.h"
#include "tests/support/temp_home.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;

struct KillPoint {
  const char* name;
  // The upload is carried out at once and answered late, so the kill falls between the server
  // storing the message and the client hearing of it; else it is held and never carried out.
  bool storedBeforeKill;
};

class VoiceCrashTest : public ::testing::TestWithParam<KillPoint> {};

TEST_P(VoiceCrashTest, AVoiceMessageKilledDuringItsUploadIsSentExactlyOnceAfterTheRestart) {
  TempHome home;
  DevService service;
  DevService::Account anna = service.createAccount("anna", "Anna");
  DevService::Account bob = service.createAccount("bob", "Bob");
  Answer hello = service.call("POST", "/api/v1/people/" + std::to_string(anna.id) + "/messages",
                              nlohmann::json{{"text", "hi"}}, {{"Authorization", "Bearer " + bob.token}});
  ASSERT_EQ(hello.status, 200u);
  if (GetParam().storedBeforeKill) {
    service.addRule(Rule{.method = "POST", .path = "/api/v1/*/voice", .answerDelayMs = 60000});
  } else {
    service.addRule(Rule{.method = "POST", .path = "/api/v1/*/voice", .hold = true});
  }
  auto ledger = [&] {
    std::vector<nlohmann::json> entries;
    nlohmann::json all = service.control("GET", "/_control/ledger");
    for (const nlohmann::json& chat : all["chats"]) {
      for (const nlohmann::json& entry : chat["entries"]) entries.push_back(entry);
    }
    return entries;
  };
  const std::filesystem::path profile = home.root() / "profile";
  std::vector<std::string> args = {PLIMO_VOICE_DRIVER, "--origin", service.origin(), "--profile", profile.string(),
                                   "--user", "anna", "--password", "secret123", "--chat", std::to_string(bob.id)};
  {
    std::vector<std::string> first = args;
    first.insert(first.end(), {"--record", "1"});
    DriverProcess run(first, home.root() / "first.out");
    auto queued = [&] { return run.saidLineStarting("queued ") || run.saidLineStarting("start failed"); };
    ASSERT_TRUE(waitForDriver(queued, 20s)) << run.output();
    if (GetParam().storedBeforeKill) {
      ASSERT_TRUE(waitForDriver([&] { return ledger().size() == 1; }, 10s)) << run.output();
    } else {
      ASSERT_TRUE(waitForDriver([&] { return !service.held().empty(); }, 10s)) << run.output();
    }
    run.kill();
  }
  EXPECT_EQ(ledger().size(), GetParam().storedBeforeKill ? 1u : 0u);
  service.clearRules();

  DriverProcess again(args, home.root() / "again.out");
  auto ended = [&] { return again.said("done") || again.saidLineStarting("start failed"); };
  ASSERT_TRUE(waitForDriver(ended, 30s)) << again.output();
  std::vector<nlohmann::json> entries = ledger();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["file"], "voice.ogg");
  EXPECT_EQ(entries[0]["repeats"].get<int>(), GetParam().storedBeforeKill ? 1 : 0);
  // Stored messages, not only client ids: no second voice message under another id.
  nlohmann::json messages = service.call("GET", "/api/v1/people/" + std::to_string(bob.id) + "/messages", nullptr,
                                         {{"Authorization", "Bearer " + anna.token}})
                                .json();
  int voices = 0;
  for (const nlohmann::json& m : messages["messages"]) voices += m.contains("file") && m["file"].is_object() ? 1 : 0;
  EXPECT_EQ(voices, 1);
  // The outbox let the clip go once the message was in.
  std::vector<std::string> left;
  for (const auto& item : std::filesystem::directory_iterator(profile / "data" / "voice-outbox")) {
    if (item.path().filename() != "index.json") left.push_back(item.path().filename().string());
  }
  EXPECT_TRUE(left.empty()) << left.front();
}

INSTANTIATE_TEST_SUITE_P(KillPoints, VoiceCrashTest,
                         ::testing::Values(KillPoint{"AfterTheServerStoredIt", true},
                                           KillPoint{"BeforeItReachedTheServer", false}),
                         [](const ::testing::TestParamInfo<KillPoint>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plimo::testing
