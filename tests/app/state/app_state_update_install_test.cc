// Installing a downloaded update against the service double, through a fake installer: the package
// goes to pkexec only while it is the one verified, in a private folder, and names this program;
// a failing installer or a quit that does not end the process leaves the application running.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/sha256.h"
#include "app/state/update/self_update.h"
#include "tests/app/api/api_fixture.h"
#include "tests/support/test_files.h"

namespace plimo::testing {
namespace {

using Args = std::vector<std::string>;

// Tests drive a real desktop updater whose installer, restart, quit and browser steps are replaced
// by lambdas that record their arguments here, while the download and its digest check run against
// the service double. Call download() before install(): a package this updater has not fetched
// itself is refused as not verified, whatever its bytes are.
class SelfUpdateInstallTest : public ServiceTest {
 protected:
  SelfUpdateInstallTest() {
    InstallSteps steps;
    steps.installer = {"/fake/pkexec", "/fake/dpkg", "-i"};
    steps.dpkgDeb = "/fake/dpkg-deb";
    steps.program = "/fake/plimochat";
    steps.architectures = {"amd64", "all"};
    // One step runs both programs, told apart by the first argument. The dpkg-deb call answers
    // `control` as the package's fields with code 0; anything else counts as the installer and
    // ends with `installerCode`.
    steps.run = [this](Args args) -> async::Task<ProgramResult> {
      calls.push_back(args);
      if (args.front() == "/fake/dpkg-deb") {
        // Runs after the control query is recorded and before its answer returns, so a test can
        // change the file on disk between the package check and the installer.
        if (beforeInstallerCheckEnds) beforeInstallerCheckEnds();
        co_return ProgramResult{0, control};
      }
      // A throw stands for an installer that could not be started at all; one that ran and failed
      // returns a code other than 0. The updater treats the two differently when it comes to the
      // record for the next start.
      if (installerMissing) throw UpdateFailed("Không mở được bộ cài");
      co_return ProgramResult{installerCode, ""};
    };
    steps.start = [this](Args args) {
      started.push_back(args);
      return true;
    };
    steps.quit = [this](int code) { quits.push_back(code); };
    steps.open = [this](std::string url) -> async::Task<void> {
      opened.push_back(url);
      if (openFails) throw LaunchFailed("No application is registered as handling this file");
      co_return;
    };
    updater = desktopSelfUpdate(client->client(), folder(), std::move(steps));
    service.addRule(Rule{.method = "GET", .path = "/downloads/p.deb", .times = 0, .status = 200, .bodyText = kPackage});
  }

  std::filesystem::path folder() { return home.cache() / "plimochat" / "updates"; }
  // Comes out as the update folder, then the version, then the file name:
  // .../plimochat/updates/0.0.87/plimochat_0.0.87_amd64.deb.
  std::filesystem::path target() { return installerPath(folder(), offer); }

  void download() {
    finish(completed(updater->downloadInstaller({service.url("/downloads/p.deb")}, offer.sha256, target(), nullptr)));
  }
  // The failure text of installing `file`, "" when it went through.
  std::string install(const std::filesystem::path& file) {
    // The two counters show how far an install came: 0 and 0 when it was refused before the
    // installer, 1 and 0 when the installer failed, 1 and 1 when it reached the quit.
    auto out = start(completed(updater->installAndQuit(file, [this] { ++onStarted; }, [this]() -> async::Task<void> {
      ++beforeQuit;
      co_return;
    })));
    EXPECT_TRUE(waitReal([&] { return out->done; }));
    std::optional<UpdateFailed> failed = out->errorAs<UpdateFailed>();
    return failed ? failed->what() : "";
  }
  // The failure text of a download, "" when it went through.
  std::string finishError() {
    auto out = start(completed(updater->downloadInstaller({service.url("/downloads/p.deb")}, offer.sha256, target(), nullptr)));
    EXPECT_TRUE(waitReal([&] { return out->done; }));
    std::optional<UpdateFailed> failed = out->errorAs<UpdateFailed>();
    return failed ? failed->what() : "";
  }
  // `calls` also holds the dpkg-deb query, which a refused package may well have reached, so an
  // empty list would be too strict a test for "not installed".
  bool installerRan() const {
    for (const Args& call : calls) {
      if (call.front() == "/fake/pkexec") return true;
    }
    return false;
  }

  static inline const std::string kPackage = std::string(50000, 'd');
  // The digest is computed from the body the constructor serves, so a download passes its check.
  // The bytes are no real package: name, architecture and version come from `control`, whose
  // version has to equal the 0.0.87 given here.
  InstallerOffer offer{"0.0.87", {}, kit::sha256Hex(kPackage), "plimochat_0.0.87_amd64.deb"};
  // Declared before `updater`, which is built from its HTTP client, so that it is destroyed after
  // it.
  std::unique_ptr<Api> client = homeApi();
  std::unique_ptr<SelfUpdate> updater;
  std::string control = "Package: plimochat\nArchitecture: amd64\nVersion: 0.0.87\n";
  int installerCode = 0;
  bool installerMissing = false;
  std::function<void()> beforeInstallerCheckEnds;
  std::vector<Args> calls;
  std::vector<Args> started;
  std::vector<int> quits;
  int onStarted = 0;
  int beforeQuit = 0;
  std::vector<std::string> opened;
  bool openFails = false;
};

TEST_F(SelfUpdateInstallTest, AVerifiedPackageInstallsThroughPkexecAndRestarts) {
  download();
  EXPECT_EQ(install(target()), "");
  const std::string path = target().lexically_normal().string();
  // Exactly two programs run, in this order: the query for the three control fields, then the
  // installer command from the constructor with the package path appended as its last argument.
  EXPECT_EQ(calls, (std::vector<Args>{{"/fake/dpkg-deb", "-f", path, "Package", "Architecture", "Version"},
                                      {"/fake/pkexec", "/fake/dpkg", "-i", path}}));
  EXPECT_EQ(onStarted, 1);
  EXPECT_EQ(beforeQuit, 1);
  EXPECT_EQ(started, (std::vector<Args>{{"/fake/plimochat"}}));
  EXPECT_EQ(quits, std::vector<int>{0});
  // The quit here returns, as a failed one would: the call ends normally and nothing else broke.
  EXPECT_TRUE(std::filesystem::exists(target()));
}

// Where the package cannot install itself, the update opens the download address in the browser; a
// desktop that cannot open it fails the update with the address, for the update bar to show.
TEST_F(SelfUpdateInstallTest, TheDownloadAddressOpensInTheBrowserOrTheFailureNamesIt) {
  struct Case {
    const char* what;
    std::string url;
    bool fails;
    std::vector<std::string> opened;
    std::string error;
  };
  const std::string url = "https://get.example/plimochat_0.0.87_amd64.deb";
  // In the last case opening would fail, yet nothing is recorded in `opened`: an empty address
  // fails before the browser is tried, and with an empty text.
  const Case cases[] = {
      {"opened", url, false, {url}, ""},
      {"no browser", url, true, {url}, "Không mở được " + url},
      {"no address", "", true, {}, ""},
  };
  for (const Case& c : cases) {
    opened.clear();
    openFails = c.fails;
    auto out = start(completed(updater->reloadToLatest(c.url)));
    ASSERT_TRUE(waitReal([&] { return out->done; })) << c.what;
    std::optional<UpdateFailed> failed = out->errorAs<UpdateFailed>();
    EXPECT_EQ(failed ? std::string(failed->what()) : "", c.error) << c.what;
    EXPECT_EQ(failed ? updateErrorMessage(out->error) : "", c.error) << c.what;
    EXPECT_EQ(opened, c.opened) << c.what;
  }
}

TEST_F(SelfUpdateInstallTest, AFailingInstallerIsReportedAndNothingRestarts) {
  download();
  installerCode = 126;
  EXPECT_EQ(install(target()), "Cài bản mới không thành công (mã 126)");
  EXPECT_EQ(onStarted, 1);
  EXPECT_EQ(beforeQuit, 0) << "a failed install ended the calls for nothing";
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(quits.empty());
}

// The release being installed is recorded before the installer runs. The next start takes the record
// once, and names the release only while it is newer than the running one: the install did not take.
TEST_F(SelfUpdateInstallTest, AnInstallThatDidNotTakeIsToldToTheNextStartOnce) {
  struct Case {
    const char* name;
    int code;
    bool cannotStart;
    std::string runningNext;
    std::optional<std::string> told;
  };
  // The running version decides as much as the exit code. 0.0.87 is newer than 0.0.86+25, so the
  // failed install is told; against 0.0.87+30 it is the same release and nothing is told. When no
  // installer could be started nothing is told either, although the running version is still the
  // older one.
  const Case cases[] = {
      {"the installer failed", 126, false, "0.0.86+25", "0.0.87"},
      {"the install took and its program starts", 0, false, "0.0.87+30", std::nullopt},
      {"no installer could be started", 0, true, "0.0.86+25", std::nullopt},
  };
  download();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installerCode = c.code;
    installerMissing = c.cannotStart;
    install(target());
    // A second updater over the same folder plays the next start of the program. It shares no
    // memory with the first, so what it tells must have come from disk.
    std::unique_ptr<SelfUpdate> next = desktopSelfUpdate(client->client(), folder());
    EXPECT_EQ(finish(next->takeFailedUpdate(c.runningNext)), c.told);
    EXPECT_EQ(finish(next->takeFailedUpdate(c.runningNext)), std::nullopt);
  }
}

TEST_F(SelfUpdateInstallTest, ARecordOfNoNewerReleaseOrThatIsALinkNamesNothing) {
  const std::filesystem::path record = folder() / "installing-release";
  const std::filesystem::path elsewhere = home.root() / "elsewhere";
  std::ofstream(elsewhere) << "0.0.87\n";
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool taken;  // removed all the same
  };
  // Compared with the running 0.0.86+25. 0.0.9 is older because 9 is less than 86 as a number,
  // though it would sort later as text. `taken` also proves that the updater looked at this very
  // file: a record it had not read would still be there.
  const Case cases[] = {
      {"the running release", [&] { std::ofstream(record) << "0.0.86\n"; }, true},
      {"an older release", [&] { std::ofstream(record) << "0.0.9"; }, true},
      {"a version with a build", [&] { std::ofstream(record) << "0.0.87+3"; }, true},
      {"not a release", [&] { std::ofstream(record) << "0.0.87 beta"; }, true},
      {"a link to a newer release", [&] { std::filesystem::create_symlink(elsewhere, record); }, false},
  };
  std::filesystem::create_directories(folder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    EXPECT_EQ(finish(updater->takeFailedUpdate("0.0.86+25")), std::nullopt);
    // exists() follows a link, so the link itself is asked for separately.
    EXPECT_EQ(std::filesystem::is_symlink(record) || std::filesystem::exists(record), !c.taken);
    std::filesystem::remove(record);
  }
  EXPECT_EQ(fileText(elsewhere), "0.0.87\n");
}

TEST_F(SelfUpdateInstallTest, APackageThatIsNotThisProgramsNeverReachesTheInstaller) {
  // The default control data with one thing changed or left out per row. A newer release is
  // refused just like an older one, since the version has to be the announced 0.0.87, and 1:0.0.87
  // with its epoch does not count as that version.
  const std::pair<std::string, std::string> cases[] = {
      {"Package: other\nArchitecture: amd64\n", "another package"},
      {"Package: plimochat\nArchitecture: i386\n", "another architecture"},
      {"Package: plimochat\n", "no architecture"},
      {"Package: plimochat\nArchitecture: amd64\n", "no version"},
      {"Package: plimochat\nArchitecture: amd64\nVersion: 0.0.86\n", "an older release than announced"},
      {"Package: plimochat\nArchitecture: amd64\nVersion: 0.0.88\n", "another release than announced"},
      {"Package: plimochat\nArchitecture: amd64\nVersion: 1:0.0.87\n", "a release that is no version"},
      {"", "no control data"},
  };
  download();
  for (const auto& [fields, why] : cases) {
    control = fields;
    calls.clear();
    EXPECT_EQ(install(target()), "Update installer is not a package of this program") << why;
    EXPECT_FALSE(installerRan()) << why;
  }
}

TEST_F(SelfUpdateInstallTest, APackageSwappedAfterTheCheckIsRefused) {
  download();
  const std::string swapped = "swapped";
  // Truncates and rewrites the verified file once its control data has been read. The install then
  // fails with the digest of the new bytes, which shows that the file is hashed again after the
  // package check and before onStarted.
  beforeInstallerCheckEnds = [&] { std::ofstream(target(), std::ios::binary | std::ios::trunc) << swapped; };
  EXPECT_EQ(install(target()), "SHA-256 khác: " + kit::sha256Hex(swapped));
  EXPECT_FALSE(installerRan());
  EXPECT_EQ(onStarted, 0);
}

TEST_F(SelfUpdateInstallTest, AnUnsafeFolderOrPackageIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& package)> spoil;
    std::string failure;
  };
  const Case cases[] = {
      {"group-writable version folder",
       [](const std::filesystem::path& p) { ::chmod(p.parent_path().c_str(), 0770); }, "Update folder is not private"},
      {"world-writable update folder",
       [this](const std::filesystem::path&) { ::chmod(folder().c_str(), 0707); }, "Update folder is not private"},
      {"package is a link",
       [](const std::filesystem::path& p) {
         std::filesystem::rename(p, p.string() + ".real");
         std::filesystem::create_symlink(p.string() + ".real", p);
       },
       "Update installer is a symbolic link"},
      {"version folder is a link",
       [](const std::filesystem::path& p) {
         const std::filesystem::path dir = p.parent_path();
         std::filesystem::rename(dir, dir.string() + ".real");
         std::filesystem::create_directory_symlink(dir.string() + ".real", dir);
       },
       "Update folder is a symbolic link"},
      {"package writable by others", [](const std::filesystem::path& p) { ::chmod(p.c_str(), 0666); },
       "Update installer is not private"},
  };
  for (const Case& c : cases) {
    // Drops the previous case's modes and links; the download then builds the folders and the
    // package anew.
    std::filesystem::remove_all(folder());
    download();
    c.spoil(target());
    calls.clear();
    EXPECT_EQ(install(target()), c.failure) << c.name;
    // Stricter than installerRan(): these refusals come before even dpkg-deb is given the package.
    EXPECT_TRUE(calls.empty()) << c.name;
  }
}

// A folder above the update folder that someone else could change (rename the update folder away and
// put another in its place while the administrator types) refuses the install; a sticky folder such
// as /tmp, where no one else may rename what is ours, does not.
TEST_F(SelfUpdateInstallTest, AFolderAboveTheUpdateFolderThatOthersCanChangeIsRefused) {
  struct Case {
    const char* name;
    std::filesystem::path folder;
    mode_t mode;
    std::string failure;
  };
  const Case cases[] = {
      {"world-writable cache folder", home.cache(), 0777, "Update folder is not private"},
      {"group-writable folder of the program", home.cache() / "plimochat", 0775, "Update folder is not private"},
      {"world-writable home", home.root(), 0757, "Update folder is not private"},
      {"sticky world-writable cache folder", home.cache(), 01777, ""},
  };
  download();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat before {};
    // The old mode is put back after the case, so that the next one is refused, or accepted, for
    // its own folder alone. The mask 07777 keeps the permission and sticky bits and drops the file
    // type that st_mode also carries.
    ASSERT_EQ(::stat(c.folder.c_str(), &before), 0);
    ASSERT_EQ(::chmod(c.folder.c_str(), c.mode), 0);
    calls.clear();
    EXPECT_EQ(install(target()), c.failure);
    EXPECT_EQ(installerRan(), c.failure.empty());
    ::chmod(c.folder.c_str(), before.st_mode & 07777);
  }
}

// The update folder reached through a link: the folders the link leads to count, and so does the
// folder that holds the link.
TEST_F(SelfUpdateInstallTest, AnUpdateFolderBehindALinkIntoAFolderOthersCanChangeIsRefused) {
  const std::filesystem::path shared = home.root() / "shared";
  std::filesystem::create_directories(shared / "plimochat");
  ::chmod(shared.c_str(), 0777);
  // The link takes this folder's place and could not be created while a folder of that name
  // exists.
  std::filesystem::remove_all(home.cache() / "plimochat");
  std::filesystem::create_directory_symlink(shared / "plimochat", home.cache() / "plimochat");
  EXPECT_EQ(finishError(), "Không tải được bản mới: thư mục tải về");
  // Made safe, the same link is fine.
  ::chmod(shared.c_str(), 0755);
  // Downloaded while the folder above has mode 0755 and installed after it went back to 0777: the
  // folders are looked at again at install time, not just when the package is fetched.
  download();
  ::chmod(shared.c_str(), 0777);
  calls.clear();
  EXPECT_EQ(install(target()), "Update folder is not private");
  EXPECT_TRUE(calls.empty());
  ::chmod(shared.c_str(), 0755);
}

TEST_F(SelfUpdateInstallTest, AFolderOwnedByAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  download();
  ASSERT_EQ(::chown(target().parent_path().c_str(), 65534, 65534), 0);
  EXPECT_EQ(install(target()), "Update folder is not private");
  EXPECT_TRUE(calls.empty());
  // Given back before the cache folder is given away, so that the second refusal can come from the
  // folder above alone.
  ASSERT_EQ(::chown(target().parent_path().c_str(), 0, 0), 0);
  // A folder above the update folder, too.
  ASSERT_EQ(::chown(home.cache().c_str(), 65534, 65534), 0);
  EXPECT_EQ(install(target()), "Update folder is not private");
  EXPECT_TRUE(calls.empty());
}

TEST_F(SelfUpdateInstallTest, OnlyAPackageThisUpdaterVerifiedIsInstalled) {
  std::filesystem::create_directories(target().parent_path());
  // The right bytes in the right place are still not enough: what counts is that this updater
  // downloaded and checked the file.
  std::ofstream(target(), std::ios::binary) << kPackage;
  EXPECT_EQ(install(target()), "Update installer was not verified");
  download();
  // The detour leads to the same file once it is resolved as text: "updates/.." and "x/.." cancel
  // out. The folder x does not exist, so opening the path as written would fail.
  EXPECT_EQ(install(folder() / ".." / "updates" / offer.version / "x" / ".." / target().filename()), "");
  EXPECT_TRUE(installerRan());
}

TEST_F(SelfUpdateInstallTest, WhenEveryAddressFailsTheLastFailureIsNamed) {
  // The two bodies differ, so the digest in the message tells which address failed last.
  service.addRule(Rule{.method = "GET", .path = "/downloads/bad.deb", .times = 0, .status = 200, .bodyText = "bad"});
  service.addRule(Rule{.method = "GET", .path = "/downloads/worse.deb", .times = 0, .status = 200, .bodyText = "worse"});
  auto out = start(completed(updater->downloadInstaller(
      {service.url("/downloads/bad.deb"), service.url("/downloads/worse.deb")}, offer.sha256, target(), nullptr)));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  std::optional<UpdateFailed> failed = out->errorAs<UpdateFailed>();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(std::string(failed->what()), "Không tải được bản mới: SHA-256 khác: " + kit::sha256Hex("worse"));
  EXPECT_FALSE(std::filesystem::exists(target()));
  // Nothing that failed its digest is ever installed.
  EXPECT_EQ(install(target()), "Update installer was not verified");
}

TEST_F(SelfUpdateInstallTest, TheSystemStepsRunAProgramToItsEndAndReportOneThatCannotStart) {
  InstallSteps system = systemInstallSteps();
  // Uses the real steps and a real shell. An exit code of 3 is a result and not an exception, and
  // the output is returned beside it.
  ProgramResult ran = finish(system.run({"/bin/sh", "-c", "printf 'Package: plimochat\\n'; exit 3"}));
  EXPECT_EQ(ran.code, 3);
  EXPECT_EQ(ran.output, "Package: plimochat\n");
  // A program that does not exist ends in UpdateFailed with the same text that the fake step
  // throws for a missing installer.
  auto missing = start(system.run({(home.root() / "no-such-program").string()}));
  ASSERT_TRUE(waitReal([&] { return missing->done; }));
  std::optional<UpdateFailed> failed = missing->errorAs<UpdateFailed>();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(std::string(failed->what()), "Không mở được bộ cài");
}

}  // namespace
}  // namespace plimo::testing
