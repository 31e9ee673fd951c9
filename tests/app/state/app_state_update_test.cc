// The update check: which announced builds count as newer, which manifests are refused, where the
// installer goes, how its progress is kept, what the install waits for, and the check's period.

#include <gtest/gtest.h>

#include <sigc++/connection.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/calls/call_controller.h"
#include "app/kit/sha256.h"
#include "app/state/calls/calls_state.h"
#include "app/state/health/connection_health.h"
#include "app/state/storage/storage_deletes.h"
#include "app/state/storage/storage_files_state.h"
#include "app/state/update/self_update.h"
#include "app/state/update/update_state.h"
#include "plimo/version.h"
#include "tests/app/state/app_state_fixture.h"

namespace plimo::testing {
namespace {

// A checksum of the right form, 64 hex digits, for manifests whose download is only recorded by
// the fake. No bytes are hashed against it.
const std::string kSha(64, 'a');
constexpr const char* kManifestPath = "/api/v1/desktop/linux";

// The desktop's downloader, replaced: every download is recorded and settles when the test says.
class FakeSelfUpdate final : public SelfUpdate {
 public:
  struct Download {
    std::vector<std::string> urls;
    std::string sha256;
    std::filesystem::path target;
    std::function<void(double)> onProgress;
    async::Deferred<void> done;
  };

  explicit FakeSelfUpdate(std::filesystem::path folder) : _folder(std::move(folder)) {}
  std::filesystem::path folder() const override { return _folder; }
  bool canSelfUpdate() override { return selfUpdates; }
  async::Task<void> cleanupInstalledUpdates(std::string) override {
    ++cleanups;
    co_return;
  }
  async::Task<void> downloadInstaller(std::vector<std::string> urls, std::string sha256, std::filesystem::path target,
                                      std::function<void(double)> onProgress) override {
    // Held by shared pointer, so the record a running download waits on stays valid when
    // `downloads` grows and moves its elements.
    auto download = std::make_shared<Download>(Download{urls, sha256, target, onProgress, {}});
    downloads.push_back(download);
    // Copies of a Deferred share one outcome: the test resolves or rejects `downloads[i]->done`,
    // and this copy wakes. A rejection comes out of the wait as the download's exception.
    async::Deferred<void> done = download->done;
    co_await done.wait();
  }
  async::Task<void> reloadToLatest(std::string url) override {
    opened.push_back(url);
    co_return;
  }
  async::Task<void> installAndQuit(std::filesystem::path file, std::function<void()> onStarted,
                                   std::function<async::Task<void>()> beforeQuit) override {
    // The order below is what the install tests rely on. `atInstall` looks at the state before it
    // is told of the start, a failure is thrown before `beforeQuit` runs, and `atQuit` sees what
    // `beforeQuit` left behind.
    installed.push_back(file);
    if (atInstall) atInstall();
    onStarted();
    // The administrator's prompt and the install, open until the test answers.
    if (prompt) {
      // Waits on its own copy, because the test may reset or replace `prompt` while the install is
      // open.
      const async::Deferred<void> answer = *prompt;
      co_await answer.wait();
    }
    // Thrown after the prompt is answered, so a held install can still fail. `beforeQuit` is then
    // skipped and `quits` stays as it was.
    if (installFails) throw UpdateFailed(*installFails);
    co_await beforeQuit();
    if (atQuit) atQuit();
    // Only counts. The process lives on, which lets one test run several installs against the same
    // state.
    ++quits;
  }
  async::Task<std::optional<std::string>> takeFailedUpdate(std::string running) override {
    takenFor.push_back(running);
    // Hands the record over and empties it in one step, so a second take answers nothing.
    co_return std::exchange(failed, std::nullopt);
  }

  // Read anew on each `canSelfUpdate` call, so a test can switch it off after the start and before
  // its own check.
  bool selfUpdates = true;
  // Runs when the install starts; an install with a failure text fails with it.
  std::function<void()> atInstall;
  std::optional<std::string> installFails;
  // Holds the install between its start and its end while set.
  std::optional<async::Deferred<void>> prompt;
  // Runs right before the process would end; counted in `quits`.
  std::function<void()> atQuit;
  int quits = 0;
  int cleanups = 0;
  std::vector<std::shared_ptr<Download>> downloads;
  std::vector<std::string> opened;
  std::vector<std::filesystem::path> installed;
  // The record of an install that did not take, as the next take answers it.
  std::optional<std::string> failed;
  std::vector<std::string> takenFor;

 private:
  std::filesystem::path _folder;
};

// Builds a manifest that is accepted as it stands; each test then spoils one part. The file name
// follows the version, so "1.0.0" gives "plimochat_1.0.0_amd64.deb". Passing `std::nullopt` for
// the checksum leaves the key out altogether, since the default argument would fill it in.
Json manifest(const std::string& version, const std::string& url = "https://get.example/p.deb",
              const std::optional<std::string>& sha = kSha) {
  Json m{{"version", version}, {"url", url}, {"file", "plimochat_" + version + "_amd64.deb"}, {"size", 1234}};
  if (sha) m["sha256"] = *sha;
  return m;
}

// Runs a whole application state, signed in, with the fake updater inside. A test announces a
// manifest at the service double, runs one check, and reads the result from `state->updates()` and
// from what the fake recorded.
class AppStateUpdateTest : public StateTest {
 protected:
  AppStateUpdateTest() { start(); }
  // A start of the application whose update record answers `failed`.
  void start(std::optional<std::string> failed = std::nullopt) {
    // The old state goes first, so two states never run over the same environment. It takes its
    // updater with it, and `updater` dangles until it is set again below.
    state.reset();
    auto fake = std::make_unique<FakeSelfUpdate>(home.cache() / "updates");
    // Set before the state exists, so the record is there whenever the start asks for it.
    fake->failed = std::move(failed);
    // The raw pointer is taken before ownership moves to the services. It is good until the next
    // `start`, so nothing read through an earlier pointer may be kept across one.
    updater = fake.get();
    AppState::Services services;
    services.selfUpdate = std::move(fake);
    state = std::make_unique<AppState>(*environment, std::move(services));
    runStep(state->boot());
    signIn();
    // Entering the account already starts a check of its own. Letting it run here keeps it from
    // mixing with the check a test makes next.
    settle();
  }
  void announce(const Json& m) {
    // Earlier rules are dropped first, so the service answers with the newest manifest alone.
    service.clearRules();
    service.addRule(Rule{.method = "GET", .path = kManifestPath, .times = 0, .status = 200, .body = m});
  }
  void check(const Json& m) {
    announce(m);
    // The step ends with the check, not with the download the check may start. Tests that look at
    // the download often settle afterwards.
    runStep(state->updates().checkForUpdate());
  }
  // Lets the steps started without waiting run, without moving virtual time.
  void settle() { waitReal([] { return false; }, 50); }

  // Not owned: it points into the services of the current `state`.
  FakeSelfUpdate* updater = nullptr;
};

TEST_F(AppStateUpdateTest, OnlyAHigherReleaseCountsAsNewer) {
  // Without self-update an accepted newer version starts no download, so the loop tests the
  // comparison alone.
  updater->selfUpdates = false;
  struct Case {
    std::string version;
    bool newer;
  };
  // The running build is 0.0.86+25.
  const std::vector<Case> cases = {
      {"0.0.86+30", false}, {"1.0.0", true},    {"0.0.9", false},   {"0.0.87", true},       {"0.1.0+1", true},
      {"0.0.85+99", false}, {"0.0.86", false},  {"0.0.900", true},
  };
  for (const Case& c : cases) {
    check(manifest(c.version));
    // A well-formed version is kept as the latest one even when it is no update; only
    // `updateAvailable` depends on the comparison.
    EXPECT_EQ(state->updates().latestVersion(), c.version);
    EXPECT_EQ(state->updates().updateAvailable(), c.newer) << c.version;
  }
}

TEST_F(AppStateUpdateTest, AnAnnouncedVersionTellsTheUpdateListenersAndTheWholeState) {
  updater->selfUpdates = false;
  int told = 0;
  int wholeTold = 0;
  sigc::connection update = state->updates().changes().signalChanged().connect([&] { ++told; });
  sigc::connection whole = state->signalChanged().connect([&] { ++wholeTold; });
  check(manifest("1.0.0"));
  EXPECT_EQ(state->updates().latestVersion(), "1.0.0");
  EXPECT_GE(told, 1) << "the update bar listens to the update check";
  // Whoever listens to the whole state must hear at least every notice the update listeners hear.
  EXPECT_GE(wholeTold, told);
  update.disconnect();
  whole.disconnect();
}

TEST_F(AppStateUpdateTest, AMalformedVersionIsNoUpdateAndNeverShown) {
  // Exactly three numbers are wanted, with an optional plus sign and number behind them. Missing
  // or extra parts, an empty part, a sign, a leading space and letters are all refused.
  // 99999999999 has the right form but does not fit in 32 bits.
  for (const std::string version : {"garbage", "1.0", "1.0.0.0", "1.0.0+", "+1.0.0", "1.0.0+x", "1..0", " 1.0.0",
                                    "1.0.-1", "-1.0.0", "99999999999.0.0", ""}) {
    check(manifest(version));
    EXPECT_EQ(state->updates().latestVersion(), "") << version;
    EXPECT_FALSE(state->updates().updateAvailable()) << version;
  }
  // Self-update is on in this test, so an accepted version could have started a download; none
  // did.
  EXPECT_TRUE(updater->downloads.empty());
}

TEST_F(AppStateUpdateTest, ALowerMajorNeverCountsAsNewer) {
  // The announced version comes first and the running one second. A higher minor or patch number
  // cannot outweigh a lower major: 0.9.0 is older than 1.0.0.
  EXPECT_FALSE(releaseNewer("0.9.0", "1.0.0"));
  EXPECT_FALSE(releaseNewer("0.0.99", "1.0.0+3"));
  EXPECT_TRUE(releaseNewer("1.0.1", "1.0.0"));
  // A running version that cannot be read makes nothing newer, so it never leads to an update.
  EXPECT_FALSE(releaseNewer("1.0.0", "garbage"));
}

TEST_F(AppStateUpdateTest, AManifestWithoutAChecksumOrOverPlainHttpIsRefused) {
  struct Case {
    std::string name;
    Json manifest;
  };
  Json bothEmpty = manifest("1.0.0", "");
  Json badFallback = manifest("1.0.0");
  // The main address stays valid here. One plain HTTP fallback is enough to refuse the whole
  // manifest, not just that address.
  badFallback["fallback_url"] = "http://mirror.example/p.deb";
  const std::vector<Case> cases = {
      {"no sha256", manifest("1.0.0", "https://get.example/p.deb", std::nullopt)},
      {"short sha256", manifest("1.0.0", "https://get.example/p.deb", std::string(63, 'a'))},
      {"not hex", manifest("1.0.0", "https://get.example/p.deb", std::string(64, 'g'))},
      {"http", manifest("1.0.0", "http://get.example/p.deb")},
      {"other scheme", manifest("1.0.0", "ftp://get.example/p.deb")},
      {"no address", bothEmpty},
      {"plain http fallback", badFallback},
      {"a version that is no text", Json{{"version", 100}, {"url", "https://get.example/p.deb"}, {"sha256", kSha}}},
      {"an address that is no text", Json{{"version", "1.0.0"}, {"url", 7}, {"sha256", kSha}}},
  };
  for (const Case& c : cases) {
    // The version in most of these manifests is a good one, so an empty latest version shows the
    // refusal covers the manifest as a whole and leaves no usable part behind.
    check(c.manifest);
    EXPECT_EQ(state->updates().latestVersion(), "") << c.name;
    EXPECT_EQ(state->updates().updateUrl(), "") << c.name;
  }
  EXPECT_TRUE(updater->downloads.empty());
  // Nothing to open either.
  runStep(state->updates().applyUpdate());
  // With no installer file the update falls back to opening the address, which is empty after a
  // refusal. The list holds one empty string, not zero entries.
  EXPECT_EQ(updater->opened, std::vector<std::string>{""});
}

TEST_F(AppStateUpdateTest, TheInstallerNameNeverLeavesThePrivateUpdateFolder) {
  struct Case {
    std::string file;
    std::string name;
  };
  // The name is cut down to its last part, with backslashes counting as separators too. Leading
  // dots and dashes go, so the file is neither hidden nor read as an option, and spaces and
  // semicolons become underscores. ".deb" is added if the name does not end in it, and
  // "plimochat.deb" stands in when nothing is left, as with "..".
  const std::vector<Case> cases = {
      {"../../x", "x.deb"},
      {"/etc/passwd", "passwd.deb"},
      {"..", "plimochat.deb"},
      {"", "plimochat.deb"},
      {".hidden.deb", "hidden.deb"},
      {"a\\..\\..\\b.deb", "b.deb"},
      {"-rf.deb", "rf.deb"},
      {"plimo chat;rm.deb", "plimo_chat_rm.deb"},
      {"PLIMOChat-Setup.exe", "PLIMOChat-Setup.exe.deb"},
  };
  for (const Case& c : cases) EXPECT_EQ(installerFileName(c.file), c.name) << c.file;

  // The same rule followed through a real check: "../../x" ends up as "x.deb" inside the folder of
  // its version.
  Json m = manifest("1.0.0");
  m["file"] = "../../x";
  check(m);
  settle();
  ASSERT_EQ(updater->downloads.size(), 1u);
  const std::filesystem::path target = updater->downloads[0]->target;
  EXPECT_EQ(target, home.cache() / "updates" / "1.0.0" / "x.deb");
  // A path that equals its own normal form has no "." or ".." steps left that could lead out of
  // the folder.
  EXPECT_EQ(target.lexically_normal(), target);
  EXPECT_EQ(updater->downloads[0]->sha256, kSha);
  EXPECT_EQ(updater->downloads[0]->urls, std::vector<std::string>{"https://get.example/p.deb"});
}

TEST_F(AppStateUpdateTest, ProgressIsKeptInWholePercentsAndTheEndComesFromTheDownload) {
  std::vector<std::optional<double>> seen;
  state->signalChanged().connect([&] {
    // Notes the progress only when it differs from the last note, because the signal also fires
    // for changes that have nothing to do with it.
    if (seen.empty() || seen.back() != state->updates().updateProgress()) seen.push_back(state->updates().updateProgress());
  });
  check(manifest("1.0.0"));
  settle();
  ASSERT_EQ(updater->downloads.size(), 1u);
  // 0.013 is kept as 0.01, and its repeat changes nothing. 1.0, 7.0 and -1.0 are all ignored, so
  // the value stays at 0.5 until the download itself ends.
  for (double reported : {0.004, 0.013, 0.013, 0.5, 1.0, 7.0, -1.0}) updater->downloads[0]->onProgress(reported);
  EXPECT_EQ(state->updates().updateProgress(), 0.5);
  updater->downloads[0]->done.resolve();
  settle();
  // The closing empty value comes from resolving the download. A reported 1.0 never appears, so
  // the bar cannot show a finished download whose file is not yet there.
  const std::vector<std::optional<double>> expected = {std::nullopt, 0.0, 0.01, 0.5, std::nullopt};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(state->updates().updateFile(), (home.cache() / "updates" / "1.0.0" / "plimochat_1.0.0_amd64.deb").string());
  // Later checks of the same version fetch nothing again.
  check(manifest("1.0.0"));
  settle();
  EXPECT_EQ(updater->downloads.size(), 1u);
}

TEST_F(AppStateUpdateTest, ANewerAnnouncementNeverInstallsTheOlderDownload) {
  check(manifest("1.0.0"));
  settle();
  ASSERT_EQ(updater->downloads.size(), 1u);
  updater->downloads[0]->done.resolve();
  settle();
  ASSERT_FALSE(state->updates().updateFile().empty());

  check(manifest("1.0.1", "https://get.example/q.deb"));
  settle();
  ASSERT_EQ(updater->downloads.size(), 2u);
  // Accepting 1.0.1 drops the finished 1.0.0 file at once, before the new download is done.
  EXPECT_EQ(state->updates().updateFile(), "");
  // Pressed between the two downloads, the update opens the newer address instead of installing
  // the older file.
  runStep(state->updates().applyUpdate());
  EXPECT_TRUE(updater->installed.empty());
  EXPECT_EQ(updater->opened, std::vector<std::string>{"https://get.example/q.deb"});

  updater->downloads[1]->done.resolve();
  settle();
  runStep(state->updates().applyUpdate());
  ASSERT_EQ(updater->installed.size(), 1u);
  // Each version has its own folder, so the parent folder's name tells which release was
  // installed.
  EXPECT_EQ(updater->installed[0].parent_path().filename(), "1.0.1");
}

TEST_F(AppStateUpdateTest, AFailedDownloadIsTriedAgainByTheNextCheck) {
  check(manifest("1.0.0"));
  settle();
  ASSERT_EQ(updater->downloads.size(), 1u);
  updater->downloads[0]->done.reject(std::make_exception_ptr(UpdateFailed("Không tải được bản mới: x")));
  settle();
  // A failed download leaves neither a file nor a progress value, which is what lets the next
  // check of the same version fetch again. After a success that check fetches nothing.
  EXPECT_EQ(state->updates().updateFile(), "");
  EXPECT_EQ(state->updates().updateProgress(), std::nullopt);
  // The bar says why until the next download starts.
  EXPECT_EQ(state->updates().updateError(), "Không tải được bản mới: x");
  check(manifest("1.0.0"));
  settle();
  EXPECT_EQ(updater->downloads.size(), 2u);
  EXPECT_EQ(state->updates().updateError(), "");
  updater->downloads[1]->done.resolve();
  settle();
  EXPECT_EQ(state->updates().updateError(), "");
  EXPECT_NE(state->updates().updateFile(), "");
}

TEST(SelfUpdateRules, OnlyTheProgramInThePackagesFolderUpdatesItself) {
  struct Case {
    const char* program;
    bool admitted;
  };
  // Whole path parts are compared, not the start of the text: "/opt/plimochat-old" and
  // "/opt/plimochatx" share the letters but not the folder. The folder itself and a relative path
  // are refused, and ".." is resolved first, so "/opt/plimochat/../other/plimochat" counts as
  // "/opt/other/plimochat".
  const Case cases[] = {
      {"/opt/plimochat/plimochat", true},
      {"/opt/plimochat/bin/plimochat", true},
      {"/opt/other/plimochat", false},
      {"/opt/plimochat-old/plimochat", false},
      {"/opt/plimochatx", false},
      {"/opt/plimochat", false},
      {"/opt/plimochat/../other/plimochat", false},
      {"/usr/bin/plimochat", false},
      {"/work/build/plimochat", false},
      {"opt/plimochat/plimochat", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runsFromPackageFolder(c.program, "/opt/plimochat/plimochat"), c.admitted) << c.program;
  }
}

TEST(SelfUpdateRules, TheInstallCommandIsPkexecAndDpkgUnlessTheEnvironmentNamesAnother) {
  // An unset, empty or blank setting all lead to this default.
  const std::vector<std::string> pkexec{"/usr/bin/pkexec", "/usr/bin/dpkg", "-i"};
  EXPECT_EQ(installCommand(nullptr), pkexec);
  EXPECT_EQ(installCommand(""), pkexec);
  EXPECT_EQ(installCommand("   "), pkexec);
  // The setting is split at spaces, with runs of them counting as one. These two cases need
  // `/usr/bin/dpkg` on the machine that runs the test.
  EXPECT_EQ(installCommand("/usr/bin/dpkg -i"), (std::vector<std::string>{"/usr/bin/dpkg", "-i"}));
  EXPECT_EQ(installCommand(" /usr/bin/dpkg  --force-downgrade -i "),
            (std::vector<std::string>{"/usr/bin/dpkg", "--force-downgrade", "-i"}));
  EXPECT_EQ(systemInstallSteps().program, "/opt/plimochat/plimochat");
}

// The environment's install command runs with administrator rights: only programs named by an
// absolute path that exists and runs are taken; anything else leaves the default command.
TEST(SelfUpdateRules, TheEnvironmentsInstallCommandNamesOnlyExistingProgramsByTheirFullPath) {
  const std::vector<std::string> pkexec{"/usr/bin/pkexec", "/usr/bin/dpkg", "-i"};
  // The process id keeps test runs at the same time out of each other's folder.
  const std::filesystem::path scratch = std::filesystem::temp_directory_path() / ("plimo-installer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  // Exists at a full path but has no execute permission, so it tests that rule alone.
  const std::filesystem::path plain = scratch / "not-a-program";
  std::ofstream(plain) << "#!/bin/sh\n";
  ::chmod(plain.c_str(), 0644);
  const std::string program = (scratch / "installer").string();
  std::ofstream(program) << "#!/bin/sh\n";
  ::chmod(program.c_str(), 0755);
  struct Case {
    std::string command;
    std::vector<std::string> taken;
  };
  // A program may start another, as pkexec does, so each program word ahead of the options is
  // checked, not only the first. That is why "dpkg" after a valid program, or after
  // `/usr/bin/env`, is refused. Words with a leading dash pass as options. A folder is refused
  // too, although it exists.
  const Case cases[] = {
      {program + " --force-downgrade -i", {program, "--force-downgrade", "-i"}},
      {program + " " + program + " -i", {program, program, "-i"}},
      {program + " dpkg -i", pkexec},
      {"dpkg -i", pkexec},
      {"sh -c true", pkexec},
      {"./dpkg -i", pkexec},
      {"/usr/bin/env dpkg -i", pkexec},
      {"/nonexistent/bin/dpkg -i", pkexec},
      {plain.string() + " -i", pkexec},
      {scratch.string() + " -i", pkexec},
  };
  const char* before = std::getenv("PLIMOCHAT_INSTALLER");
  // Copied into a string, because the pointer from `getenv` may stop being valid once `setenv`
  // changes the variable.
  const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
  for (const Case& c : cases) {
    ::setenv("PLIMOCHAT_INSTALLER", c.command.c_str(), 1);
    EXPECT_EQ(systemInstallSteps().installer, c.taken) << c.command;
  }
  if (kept) {
    ::setenv("PLIMOCHAT_INSTALLER", kept->c_str(), 1);
  } else {
    ::unsetenv("PLIMOCHAT_INSTALLER");
  }
  std::filesystem::remove_all(scratch);
}

TEST_F(AppStateUpdateTest, TheStartTakesTheReleaseThatDidNotInstallAndTheBarKnowsItFailedBefore) {
  EXPECT_FALSE(state->updates().updateFailedBefore());
  start("1.0.0");
  // One entry: each start asks once, and asks for the running version.
  EXPECT_EQ(updater->takenFor, std::vector<std::string>{kVersion});
  struct Case {
    std::string offered;
    bool failedBefore;
  };
  // Matched by release, without the number after the plus sign, so 1.0.0+7 counts as the failed
  // 1.0.0. The order matters: 1.0.0 comes again after 1.0.1, which shows that another offer in
  // between does not erase the record.
  const std::vector<Case> cases = {{"1.0.0+7", true}, {"1.0.1", false}, {"1.0.0", true}, {"0.9.9", false}};
  for (const Case& c : cases) {
    check(manifest(c.offered));
    EXPECT_EQ(state->updates().updateFailedBefore(), c.failedBefore) << c.offered;
  }
  // Taken once: the next start of the application knows of no failure.
  start();
  check(manifest("1.0.0"));
  EXPECT_FALSE(state->updates().updateFailedBefore());
}

TEST_F(AppStateUpdateTest, WithoutSelfUpdateTheUpdateOpensTheDownloadAddress) {
  updater->selfUpdates = false;
  check(manifest("1.0.0"));
  settle();
  EXPECT_TRUE(state->updates().updateAvailable());
  EXPECT_TRUE(updater->downloads.empty());
  runStep(state->updates().applyUpdate());
  EXPECT_EQ(updater->opened, std::vector<std::string>{"https://get.example/p.deb"});
}

// A live call ends only once the package is installed, right before the quit: an install the
// administrator refused, or that failed, leaves the call as it was, and calls may ring again.
TEST_F(AppStateUpdateTest, ALiveCallEndsOnlyOnceThePackageIsInstalledAndAFailedInstallLeavesIt) {
  runStep(state->signOut());
  // The test needs an account with the calls feature, so the one the fixture signed in is left
  // first.
  service.createAccount("chi", "Chi", {{"features", {{"calls", true}}}});
  signIn("chi");
  // The invite arrives as a push, so the home socket has to be up as well as the controller there
  // to receive it.
  ASSERT_TRUE(clock.runUntil([&] { return state->calls().callController() != nullptr && state->health().homeSocketUp(); }));
  calls::CallController& controller = *state->calls().callController();
  check(manifest("1.0.0"));
  ASSERT_EQ(updater->downloads.size(), 1u);
  updater->downloads[0]->done.resolve();
  ASSERT_TRUE(clock.runUntil([&] { return !state->updates().updateFile().empty(); }));
  // Optional, so a hook that never ran is told apart from one that saw no live call.
  std::optional<bool> liveAtInstall;
  std::optional<bool> liveAtQuit;
  updater->atInstall = [&] { liveAtInstall = controller.live(); };
  updater->atQuit = [&] { liveAtQuit = controller.live(); };

  pushCallInvite("before-update");
  ASSERT_TRUE(clock.runUntil([&] { return controller.phase() == calls::CallPhase::incoming; }));
  updater->installFails = "Cài bản mới không thành công (mã 126)";
  auto out = runStep(state->updates().applyUpdate(), Millis(5000));
  ASSERT_EQ(updater->installed.size(), 1u);
  EXPECT_EQ(liveAtInstall, true) << "the call ended before the package was installed";
  ASSERT_TRUE(out->errorAs<UpdateFailed>().has_value()) << "the failure reaches the update bar";
  // The text passes unchanged from the updater through `applyUpdate` to the message the bar shows.
  EXPECT_EQ(updateErrorMessage(out->error), "Cài bản mới không thành công (mã 126)");
  EXPECT_FALSE(state->updates().updateInstalling());
  EXPECT_EQ(controller.phase(), calls::CallPhase::incoming) << "a refused install ended the call for nothing";
  EXPECT_EQ(controller.callId(), "before-update");
  EXPECT_EQ(updater->quits, 0);
  // The application stays, and so do its calls: this one is declined, and the next rings.
  controller.decline();
  ASSERT_TRUE(clock.runUntil([&] { return controller.phase() == calls::CallPhase::ended; }));
  controller.dismiss();
  pushCallInvite("after-update");
  ASSERT_TRUE(clock.runUntil([&] { return controller.phase() == calls::CallPhase::incoming; }));
  EXPECT_EQ(controller.callId(), "after-update");

  // Installed: the call ends before the process does.
  updater->installFails.reset();
  // Cleared, so the value seen by the failed attempt cannot satisfy the check on the second one.
  liveAtInstall.reset();
  auto installed = runStep(state->updates().applyUpdate(), Millis(5000));
  EXPECT_TRUE(installed->done);
  EXPECT_EQ(liveAtInstall, true);
  // The call is ended in `beforeQuit`, which the fake awaits between its install and this hook.
  EXPECT_EQ(liveAtQuit, false) << "the call still ran when the process ended";
  EXPECT_EQ(updater->quits, 1);
}

// An update installed while a storage delete waits for its undo time: the delete the user was told is
// done goes to the server right before the quit, also one confirmed while the administrator was
// asked, and the process ends only once its answer came, or once the exit's bound for it has passed
// when no answer comes.
TEST_F(AppStateUpdateTest, TheInstallSendsAWaitingStorageDeleteAndWaitsForItsAnswerBeforeTheQuit) {
  constexpr const char* kDelete = "/api/v1/storage/delete";
  auto lan = service.createAccount("lan", "Lan");
  check(manifest("1.0.0"));
  ASSERT_EQ(updater->downloads.size(), 1u);
  updater->downloads[0]->done.resolve();
  ASSERT_TRUE(clock.runUntil([&] { return !state->updates().updateFile().empty(); }));

  struct Case {
    const char* what;
    bool answered;
    // Confirmed while the administrator's prompt is open, not before the update.
    bool duringPrompt;
  };
  // All three cases run against one state and one downloaded file, so each must leave no delete
  // running and compares counts with those from its own beginning.
  for (const Case& c : {Case{"answered", true, false}, Case{"never answered", false, false},
                        Case{"confirmed during the prompt", true, true}}) {
    SCOPED_TRACE(c.what);
    Json file = service.control("POST", "/_control/files",
                                Json{{"account", anna.id}, {"peer", lan.id}, {"name", std::string(c.what) + ".png"},
                                     {"mime", "image/png"}, {"size", 4000}});
    StorageFilesState::Options options;
    // The browser uses the state's own list of deletes. That is how the update finds a delete that
    // was confirmed in a view it knows nothing about.
    options.deletes = &state->attached<StorageDeletes>();
    options.confirm = [](int64_t, std::vector<std::string>, int64_t, std::optional<std::string>) -> async::Task<bool> {
      co_return true;
    };
    auto browser = std::make_unique<StorageFilesState>(state->api(), clock, std::move(options));
    ASSERT_TRUE(run(browser->load())->get());
    for (const StorageItem& item : browser->items()) {
      if (item.fileId == file["id"].get<std::string>()) browser->toggle(item);
    }
    ASSERT_EQ(browser->totals().count, 1);
    const size_t sentBefore = service.requestsTo("POST", kDelete).size();
    const int quitsBefore = updater->quits;
    async::Deferred<void> prompt;
    // The fake gets a copy that shares its outcome, so resolving the local one below ends the
    // prompt.
    updater->prompt = prompt;
    if (!c.duringPrompt) {
      runStep(browser->confirmDelete());
      ASSERT_TRUE(browser->pending()) << "in its undo time";
    }

    // Set up before the update begins, so the delete's answer is held back whenever the request
    // comes.
    service.holdNext("POST", kDelete);
    auto out = beginStep(state->updates().applyUpdate());
    ASSERT_TRUE(clock.runUntil([&] { return state->updates().updateInstalling(); }));
    if (c.duringPrompt) {
      runStep(browser->confirmDelete());
      ASSERT_TRUE(browser->pending()) << "in its undo time";
    }
    clock.drain();
    // An install can still fail at this point, and the undo time must not be cut short for an
    // update that does not happen.
    EXPECT_EQ(service.requestsTo("POST", kDelete).size(), sentBefore) << "sent before the package was installed";
    prompt.resolve();
    ASSERT_TRUE(waitReal([&] { return service.held().size() == 1; })) << "the delete was not sent before the quit";
    clock.drain();
    EXPECT_FALSE(out->done);
    EXPECT_EQ(updater->quits, quitsBefore) << "the process ended before the delete's answer";
    if (c.answered) {
      EXPECT_EQ(service.releaseAt(kDelete), 1);
      ASSERT_TRUE(clock.runUntil([&] { return out->done; }));
    } else {
      // One millisecond short of the limit the update must still be waiting; only then may it go
      // on without an answer.
      clock.advance(AppState::kStorageDeletesExitLimit - Millis(1));
      EXPECT_FALSE(out->done) << "the bound ended early";
      ASSERT_TRUE(clock.runUntil([&] { return out->done; }, Millis(10)));
      // Lets go of the answer nobody waited for, so the delete can finish before the next case.
      service.release();
    }
    EXPECT_TRUE(out->get());
    EXPECT_EQ(updater->quits, quitsBefore + 1);
    // One request in total: sending the delete early also has to stop it from being sent again
    // when its undo time runs out.
    EXPECT_EQ(service.requestsTo("POST", kDelete).size(), sentBefore + 1);
    ASSERT_TRUE(clock.runUntil([&] { return state->attached<StorageDeletes>().running() == 0; }));
    updater->prompt.reset();
    browser.reset();
  }
}

// One update at a time: a second press (the room's end card beside the home bar) while the first
// install runs starts no second installer and ends as the first does.
TEST_F(AppStateUpdateTest, ASecondUpdateWhileOneRunsWaitsForItAndInstallsNothingMore) {
  check(manifest("1.0.0"));
  ASSERT_EQ(updater->downloads.size(), 1u);
  updater->downloads[0]->done.resolve();
  ASSERT_TRUE(clock.runUntil([&] { return !state->updates().updateFile().empty(); }));
  // Both outcomes are tried because the second caller has to share the first one's result, an
  // error included. The failure comes first, so the success also shows that a failed install
  // leaves nothing blocking the next.
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "failed" : "installed");
    async::Deferred<void> prompt;
    updater->prompt = prompt;
    if (fails) {
      updater->installFails = "Cài bản mới không thành công (mã 1)";
    } else {
      updater->installFails.reset();
    }
    updater->installed.clear();
    auto first = beginStep(state->updates().applyUpdate());
    ASSERT_TRUE(clock.runUntil([&] { return state->updates().updateInstalling(); }));
    auto second = beginStep(state->updates().applyUpdate());
    clock.drain();
    EXPECT_EQ(updater->installed.size(), 1u) << "a second installer started";
    EXPECT_FALSE(second->done) << "the second press ended before the install";
    prompt.resolve();
    ASSERT_TRUE(clock.runUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(first->errorAs<UpdateFailed>().has_value(), fails);
    EXPECT_EQ(second->errorAs<UpdateFailed>().has_value(), fails);
    EXPECT_EQ(updater->installed.size(), 1u);
    EXPECT_FALSE(state->updates().updateInstalling());
  }
  // Once the install has ended, the next press is an update of its own again.
  updater->prompt.reset();
  runStep(state->updates().applyUpdate());
  // The successful round left one entry in the list, and this new press adds the second.
  EXPECT_EQ(updater->installed.size(), 2u);
}

// The install is the state's own: the view that asked (the home bar) may go while the administrator's
// prompt is open, and the install's end still clears "installing" and lets calls ring again.
TEST_F(AppStateUpdateTest, TheInstallOutlivesTheViewThatAskedForIt) {
  check(manifest("1.0.0"));
  ASSERT_EQ(updater->downloads.size(), 1u);
  updater->downloads[0]->done.resolve();
  ASSERT_TRUE(clock.runUntil([&] { return !state->updates().updateFile().empty(); }));
  async::Deferred<void> prompt;
  updater->prompt = prompt;
  updater->installFails = "Cài bản mới không thành công (mã 126)";
  {
    async::TaskGroup bar{"home"};
    // The lambda captures nothing and takes the state as a parameter. The closure is gone after
    // this statement while the coroutine runs on, so captures would dangle; parameters live in the
    // coroutine itself.
    bar.add([](AppState& s) -> async::Task<void> {
      // The install is set to fail, and the view has no use for the error, so it is stopped here
      // instead of leaving the task.
      try {
        co_await s.updates().applyUpdate();
      } catch (...) {
      }
    }(*state));
    ASSERT_TRUE(clock.runUntil([&] { return state->updates().updateInstalling(); }));
  }
  prompt.resolve();
  ASSERT_TRUE(clock.runUntil([&] { return !state->updates().updateInstalling(); })) << "\"installing\" stayed for good";
  updater->prompt.reset();
  updater->installFails.reset();
  runStep(state->updates().applyUpdate());
  // The first install failed before its quit, so the one counted here belongs to the later press.
  EXPECT_EQ(updater->quits, 1) << "a later update could not start";
}

TEST(SelfUpdateRules, AFailedUpdateTellsItsOwnTextOrTheGeneralApology) {
  struct Case {
    std::exception_ptr error;
    std::string text;
  };
  // Any standard exception shows its own text, not only `UpdateFailed`. The apology is left for
  // what carries no text: a thrown number or no exception at all.
  const Case cases[] = {
      {std::make_exception_ptr(UpdateFailed("Không mở được bộ cài")), "Không mở được bộ cài"},
      {std::make_exception_ptr(UpdateFailed("SHA-256 khác: ab")), "SHA-256 khác: ab"},
      {std::make_exception_ptr(std::runtime_error("disk full")), "disk full"},
      {std::make_exception_ptr(7), "Có lỗi ngoài dự kiến, anh/chị thử lại."},
      {nullptr, "Có lỗi ngoài dự kiến, anh/chị thử lại."},
  };
  for (const Case& c : cases) EXPECT_EQ(updateErrorMessage(c.error), c.text);
}

TEST_F(AppStateUpdateTest, TheEnteredAccountChecksEveryFiveMinutes) {
  updater->selfUpdates = false;
  // This first request comes from entering the account in the fixture; the test itself asks for no
  // check.
  ASSERT_TRUE(waitReal([&] { return service.requestsTo("GET", kManifestPath).size() == 1; }));
  EXPECT_EQ(updater->cleanups, 1);
  // 299 seconds are one short of the period, so no new request may appear. The next second
  // completes the 300 and brings the second check.
  clock.advance(Millis(299000));
  settle();
  EXPECT_EQ(service.requestsTo("GET", kManifestPath).size(), 1u);
  clock.advance(Millis(1000));
  EXPECT_TRUE(waitReal([&] { return service.requestsTo("GET", kManifestPath).size() == 2; }));
  clock.advance(Millis(300000));
  EXPECT_TRUE(waitReal([&] { return service.requestsTo("GET", kManifestPath).size() == 3; }));
  // Every check first removes the installers the running build made stale.
  EXPECT_EQ(updater->cleanups, 3);
}

// The desktop's own downloader against the service double: verified, private, without credentials.
class SelfUpdateDownloadTest : public ServiceTest {
 protected:
  std::filesystem::path folder() { return home.cache() / "plimochat" / "updates"; }
  // Declared before `updater`, which is built from its HTTP client. Members are destroyed in
  // reverse order, so the downloader goes before the client does.
  std::unique_ptr<Api> client = homeApi("home-token");
  std::unique_ptr<SelfUpdate> updater = desktopSelfUpdate(client->client(), folder());
};

TEST_F(SelfUpdateDownloadTest, AMatchingChecksumPutsTheInstallerInPlace) {
  const std::string bytes(200000, 'p');
  service.addRule(Rule{.method = "GET", .path = "/downloads/p.deb", .status = 200, .bodyText = bytes});
  InstallerOffer offer{"1.0.0", {}, kit::sha256Hex(bytes), "p.deb"};
  const std::filesystem::path target = installerPath(folder(), offer);
  std::vector<double> progress;
  finish(completed(updater->downloadInstaller({service.url("/downloads/p.deb")}, offer.sha256, target,
                                              [&](double f) { progress.push_back(f); })));
  EXPECT_EQ(kit::sha256FileHex(target), kit::sha256Hex(bytes));
  // The ".part" file beside the target must be gone once the installer is in place.
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".part"));
  ASSERT_FALSE(progress.empty());
  // The downloader does report a full 1.0 at the end; it is the state that leaves this value out
  // of its progress.
  EXPECT_EQ(progress.back(), 1.0);
  // Only the owner may read, write or enter the folder, so no other user of the machine can swap
  // the installer before it is installed.
  EXPECT_EQ(std::filesystem::status(folder()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  const std::vector<LoggedRequest> asked = service.requestsTo("GET", "/downloads/p.deb");
  ASSERT_EQ(asked.size(), 1u);
  // The client was made with a token, yet the download must not pass it on, since the address
  // comes from a manifest and may belong to another host.
  EXPECT_EQ(asked[0].header("Authorization"), std::nullopt);
}

TEST_F(SelfUpdateDownloadTest, AWrongChecksumLeavesNothingAndTriesTheNextAddress) {
  service.addRule(Rule{.method = "GET", .path = "/downloads/bad.deb", .status = 200, .bodyText = "tampered"});
  service.addRule(Rule{.method = "GET", .path = "/downloads/good.deb", .status = 200, .bodyText = "genuine"});
  InstallerOffer offer{"1.0.0", {}, kit::sha256Hex("genuine"), "p.deb"};
  const std::filesystem::path target = installerPath(folder(), offer);
  // The first file fails its checksum and the second address is tried within the same call, so the
  // download succeeds as a whole. Progress is optional, hence the null callback.
  finish(completed(updater->downloadInstaller(
      {service.url("/downloads/bad.deb"), service.url("/downloads/good.deb")}, offer.sha256, target, nullptr)));
  EXPECT_EQ(kit::sha256FileHex(target), kit::sha256Hex("genuine"));

  // Removed, so that a file found at the end could only come from the failed download.
  std::filesystem::remove(target);
  service.addRule(Rule{.method = "GET", .path = "/downloads/bad.deb", .status = 200, .bodyText = "tampered"});
  auto out = start(completed(updater->downloadInstaller({service.url("/downloads/bad.deb")}, offer.sha256, target, nullptr)));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->errorAs<UpdateFailed>().has_value());
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".part"));
}

TEST_F(SelfUpdateDownloadTest, ACutDownloadLeavesNoHalfInstaller) {
  Rule rule{.method = "GET", .path = "/downloads/cut.deb", .status = 200, .bodyText = std::string(100000, 'c')};
  // The body is sent in parts, held before its end and then dropped, so the client has received
  // data but never the complete file.
  rule.stream = Rule::Stream{.parts = 4, .holdEnd = true, .dropEnd = true};
  service.addRule(rule);
  // This is the checksum of the whole body, so the download fails because it was cut and not
  // because the manifest named another file.
  InstallerOffer offer{"1.0.0", {}, kit::sha256Hex(std::string(100000, 'c')), "cut.deb"};
  const std::filesystem::path target = installerPath(folder(), offer);
  auto out = start(completed(updater->downloadInstaller({service.url("/downloads/cut.deb")}, offer.sha256, target,
                                                        nullptr)));
  // Waits until the service holds the unfinished answer, so the release below cuts a download that
  // is truly under way.
  ASSERT_TRUE(waitHeld());
  service.release(0);
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->errorAs<UpdateFailed>().has_value());
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::exists(target.string() + ".part"));
}

}  // namespace
}  // namespace plimo::testing
