/*
 * Runs the desktop keyring against a fake secret service on the session bus of the test process.
 * `runTask` drives each asynchronous call to its end, so the steps of a test happen strictly in
 * order. One group checks how the tray store takes over earlier settings from the keyring; the
 * others use the keyring directly.
 */
#include "app/desktop/desktop_keyring.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/desktop/tray_store.h"
#include "tests/desktop/process_session_bus.h"
#include "tests/support/fake_secret_service.h"
#include "tests/support/loop_until.h"
#include "tests/support/temp_home.h"

namespace plimo::desktop {
namespace {

namespace fs = std::filesystem;
using testing::runTask;

// The session bus of this process, where libsecret looks for the keyring; each test starts a keyring
// of its own on it.
const std::string& sessionBus() { return testing::processSessionBus(); }

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct EarlierCase {
  const char* name;
  bool service;
  bool locked;
  std::map<std::string, std::string> keyring;
  // The file after the first load; "" when none is written (the take-over is tried again later).
  const char* file;
};

class KeyringEarlierTest : public ::testing::TestWithParam<EarlierCase> {};

TEST_P(KeyringEarlierTest, TheTrayStoreTakesOverWhatTheKeyringHolds) {
  const EarlierCase& c = GetParam();
  testing::TempHome home;
  std::unique_ptr<testing::FakeSecretService> service;
  // Without a service the pointer stays null and nothing answers on the bus, which is the
  // `NoKeyringService` case.
  if (c.service) service = std::make_unique<testing::FakeSecretService>(sessionBus(), c.keyring, c.locked);
  DesktopKeyring keyring;
  const std::string path = trayStorePath({{"XDG_CONFIG_HOME", home.config().string()}});
  // The callback holds `keyring` by reference, so the keyring must be declared before the store
  // and outlive it.
  FileTrayStore store(path, [&keyring](std::string key) { return keyring.read(std::move(key)); });
  runTask(store.read("earlier"));
  // The file may be checked only once the pending save has finished.
  runTask(store.saved());
  if (std::string(c.file).empty()) {
    EXPECT_FALSE(fs::exists(path));
  } else {
    EXPECT_EQ(readFile(path), c.file);
  }
}

// Only the two `desktop.` keys are carried over; `other` stays behind. An empty keyring still
// counts as taken over and gets the `earlier` mark. A locked or absent one writes no file, so the
// mark cannot block a later attempt.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyringEarlierTest,
    ::testing::Values(
        EarlierCase{"BothChoices",
                    true,
                    false,
                    {{"desktop.closeToTray", "false"}, {"desktop.autostart", "true"}, {"other", "x"}},
                    R"({"desktop.autostart":"true","desktop.closeToTray":"false","earlier":"done"})"},
        EarlierCase{"AnEmptyKeyring", true, false, {}, R"({"earlier":"done"})"},
        EarlierCase{"ALockedKeyring", true, true, {{"desktop.closeToTray", "false"}}, ""},
        EarlierCase{"NoKeyringService", false, false, {}, ""}),
    [](const ::testing::TestParamInfo<EarlierCase>& info) { return std::string(info.param.name); });

// The second write must leave a single value, and removing an unknown key must not throw. `kept`
// is read before and after the removals to show that they touch only their own key.
TEST(DesktopKeyringTest, WritesReplaceAndRemovesTakeAway) {
  testing::FakeSecretService service(sessionBus(), {{"kept", "an earlier text"}});
  DesktopKeyring keyring;
  EXPECT_EQ(runTask(keyring.read("token")), std::nullopt);
  runTask(keyring.write("token", "một ☃ value"));
  runTask(keyring.write("token", "second"));
  EXPECT_EQ(runTask(keyring.read("token")), "second");
  EXPECT_EQ(runTask(keyring.read("kept")), "an earlier text");
  runTask(keyring.remove("token"));
  runTask(keyring.remove("never there"));
  EXPECT_EQ(runTask(keyring.read("token")), std::nullopt);
  EXPECT_EQ(runTask(keyring.read("kept")), "an earlier text");
}

TEST(DesktopKeyringTest, AServiceThatComesLaterIsFoundAtTheNextUse) {
  sessionBus();
  DesktopKeyring keyring;
  // The same `keyring` object is used again below, so a failed first use must not be remembered.
  EXPECT_THROW(runTask(keyring.read("kept")), KeyringError);
  testing::FakeSecretService service(sessionBus(), {{"kept", "yes"}});
  EXPECT_EQ(runTask(keyring.read("kept")), "yes");
}

}  // namespace
}  // namespace plimo::desktop
