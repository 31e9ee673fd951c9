#pragma once

// The desktop build that the home server announces, and how this installation fetches it: the strict
// reading of versions and manifests, the private folder the installer goes to, and the desktop's
// downloader behind an interface that a test replaces.
//
// A manifest is trusted only as far as it checks out: its version must be three integers with an
// optional "+build", its installer must come with a SHA-256 and over https (plain http only on a
// loopback address, for the local service double), and its file name is reduced to one safe name
// ending ".deb" inside a folder named after the version, so an announcement can neither write outside
// the private update folder nor have an older download installed for a newer version.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/async/task.h"
#include "app/kit/json_read.h"
#include "app/transfers/save_files.h"

typedef struct _SoupSession SoupSession;

namespace plimo {

// A version "major.minor.patch" with an optional "+build"; the build never decides which is newer.
struct Release {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;

  // None for anything that is not exactly that form (signs, blanks, empty parts, overflow).
  static std::optional<Release> parse(std::string_view text);
  auto operator<=>(const Release&) const = default;
};

// The offered version is a higher release than the current one. A malformed version on either side is
// never newer.
bool releaseNewer(std::string_view offered, std::string_view current);

// What a manifest asks to download, once it checked out.
struct InstallerOffer {
  std::string version;
  std::vector<std::string> urls;  // "url" then "fallback_url"; an empty one is left out
  std::string sha256;             // 64 lower-case hexadecimal digits
  std::string file;               // one safe file name ending ".deb"
};

// The download of a manifest, or none (logged "plimochat: update: ...") when the manifest is refused:
// no valid version, no 64-hex "sha256", or an address that is neither https nor http on a loopback
// address. A member of the wrong type throws FormatError.
std::optional<InstallerOffer> installerOffer(const Json& manifest);

// "../../x" gives "x.deb"; a name without ".deb" gets it; nothing usable gives "plimochat.deb".
std::string installerFileName(std::string_view file);

// "<folder>/<version>/<file>": the installer of one version, never outside `folder`.
std::filesystem::path installerPath(const std::filesystem::path& folder, const InstallerOffer& offer);

// A download that did not give a verified installer; its text is shown as is.
class UpdateFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text the update bar shows for a failed download or install: an UpdateFailed's own text (the
// installer that could not be started, a wrong digest, the installer's exit code), any other
// failure's own text, and the general apology for one that carries none.
std::string updateErrorMessage(const std::exception_ptr& error);

class SelfUpdate {
 public:
  virtual ~SelfUpdate() = default;

  // The private folder of downloaded installers (created 0700 when a download needs it).
  virtual std::filesystem::path folder() const = 0;
  // This installation may replace itself: it runs from the package's folder (/opt/plimochat/) and the
  // programs of the install command exist.
  virtual bool canSelfUpdate() = 0;
  // Removes downloaded installers of versions that are not newer than `running`.
  virtual async::Task<void> cleanupInstalledUpdates(std::string running) = 0;
  // Fetches the installer to `target`, trying each address in turn, reporting 0..1 as it goes; the file
  // is in place only when its SHA-256 matched. Fails with UpdateFailed.
  virtual async::Task<void> downloadInstaller(std::vector<std::string> urls, std::string sha256,
                                              std::filesystem::path target,
                                              std::function<void(double)> onProgress) = 0;
  // Opens `url` in the desktop's browser; nothing for "". Fails with UpdateFailed, naming the
  // address, when the desktop could not open it (no browser, no handler for the address).
  virtual async::Task<void> reloadToLatest(std::string url) = 0;
  // Installs the package and ends the process; `onStarted` runs when the installer started, and
  // `beforeQuit` once the package is installed, right before the new program starts and this one
  // ends (what the exit waits for). Fails with UpdateFailed. Only a package this object downloaded
  // and verified is installed, and only while its folder is private, no folder above it can be
  // changed by anyone but this user and root, it is not a link, its control data names this
  // program, its architecture and the announced release, and its digest is still the verified one
  // right before the installer starts. The release being installed is recorded in the folder before
  // the installer starts and stays there unless the installer could not be started at all: a failed
  // install leaves it for takeFailedUpdate().
  virtual async::Task<void> installAndQuit(std::filesystem::path file, std::function<void()> onStarted,
                                           std::function<async::Task<void>()> beforeQuit) = 0;
  // Reads and removes that record: the release ("major.minor.patch") of an install that did not
  // take, which is one still newer than `running`; none without a record, for a record that is a
  // link or not a bare release, and when the record names `running` or an older release.
  virtual async::Task<std::optional<std::string>> takeFailedUpdate(std::string running) = 0;
};

// A program run to its end.
struct ProgramResult {
  int code = -1;       // the exit code; -1 when it did not exit normally
  std::string output;  // its standard output
};

// How a verified package is installed, with the programs and process steps a test replaces (a fake
// installer, a quit that returns).
struct InstallSteps {
  // The command the package path is added to; it installs with administrator rights.
  std::vector<std::string> installer = {"/usr/bin/pkexec", "/usr/bin/dpkg", "-i"};
  std::string dpkgDeb = "/usr/bin/dpkg-deb";
  std::string program = "/opt/plimochat/plimochat";
  // The package's "Package" and the architectures it may carry (this build's and "all").
  std::string packageName = "plimochat";
  std::vector<std::string> architectures;
  // Runs a program to its end; throws when it cannot be started. The argument list starts with the
  // program's path.
  std::function<async::Task<ProgramResult>(std::vector<std::string>)> run;
  // Starts a program that outlives this process; false when it could not be started.
  std::function<bool(std::vector<std::string>)> start;
  // Ends this process with `code`. When it returns, the process stays and keeps working.
  std::function<void(int)> quit;
  // Opens an address with the desktop's browser; throws when the desktop cannot.
  UriLauncher open;
};

// The system's own: child processes of GIO, the running build's architecture, and the application's
// quit (the process ends when its loop returns); the restart waits until this process has ended, so
// the new program does not find this one still holding the application's name. The environment
// variable PLIMOCHAT_INSTALLER replaces the install command (words split at spaces; a machine without
// a polkit agent, such as a test machine run as root, installs with "/usr/bin/dpkg -i").
InstallSteps systemInstallSteps();

// The install command as PLIMOCHAT_INSTALLER gives it (`text`), or the default for none or blank text
// and for a command whose words, options aside, are not all absolute paths of existing programs.
std::vector<std::string> installCommand(const char* text);

// `program` (an absolute path) lies inside the folder of `installed`, the program the package installs:
// "/opt/plimochat/plimochat" admits "/opt/plimochat/plimochat" but not "/opt/other/plimochat" nor
// "/opt/plimochat-old/plimochat".
bool runsFromPackageFolder(const std::filesystem::path& program, const std::filesystem::path& installed);

// The desktop's own: downloads with `client` (no credentials ever go with them) into `folder`, and
// installs what it downloaded with `steps`. `client` must outlive it.
std::unique_ptr<SelfUpdate> desktopSelfUpdate(SoupSession* client, std::filesystem::path folder,
                                              InstallSteps steps = systemInstallSteps());

}  // namespace plimo
