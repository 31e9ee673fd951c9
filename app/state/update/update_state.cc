// The update check: the build the home server announces, the installer fetched for it in the
// background, and the user's "update now".

#include "app/state/update/update_state.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/api/account_api.h"
#include "app/api/api.h"
#include "app/kit/log.h"
#include "app/state/owned_step.h"
#include "app/state/update/self_update.h"
#include "plimo/version.h"

namespace plimo {

UpdateState::UpdateState(StateLife& life, Api& home, async::Clock& clock, std::unique_ptr<SelfUpdate> selfUpdate,
                         UpdateLinks& links)
    : _life(life), _home(home), _selfUpdate(std::move(selfUpdate)), _links(links), _timer(clock) {
  _life.tasks().add(_takeFailedUpdate());
}

UpdateState::~UpdateState() = default;

std::string UpdateState::releaseName() { return kRelease; }

bool UpdateState::updateAvailable() const { return releaseNewer(_latestVersion, kVersion); }

bool UpdateState::updateFailedBefore() const {
  const std::optional<Release> failed = Release::parse(_failedRelease);
  return failed && failed == Release::parse(_latestVersion);
}

async::Task<void> UpdateState::_takeFailedUpdate() {
  std::optional<std::string> failed;
  try {
    failed = co_await _selfUpdate->takeFailedUpdate(kVersion);
  } catch (const std::exception& e) {
    logLine("update", e.what());
  }
  if (_life.disposed() || !failed) co_return;
  _failedRelease = *failed;
  _life.changed(_changes);
}

void UpdateState::startChecks() {
  if (!_timer.running()) {
    _timer.startPeriodic(kUpdatePeriod, [this] {
      if (!_life.disposed()) _life.tasks().add(checkForUpdate());
    });
  }
  _life.tasks().add(checkForUpdate());
}

void UpdateState::stopChecks() { _timer.stop(); }

async::Task<void> UpdateState::checkForUpdate() {
  try {
    co_await _selfUpdate->cleanupInstalledUpdates(kVersion);
    Json manifest = co_await AccountApi::desktopBuild(_home);
    if (_life.disposed()) co_return;
    // A refused manifest changes nothing: no version to show, no address to open.
    std::optional<InstallerOffer> offer = installerOffer(manifest);
    if (!offer) co_return;
    _updateUrl = offer->urls.front();
    const Json* size = kit::member(manifest, "size");
    _updateSize = size != nullptr && size->is_number_integer() ? size->get<int64_t>() : 0;
    _updateNotes = kit::optString(manifest, "notes").value_or("");
    _sawVersion(offer->version);
    if (updateAvailable() && _selfUpdate->canSelfUpdate()) {
      _life.tasks().add(_fetchUpdate(offer->version, offer->urls, offer->sha256, offer->file));
    }
  } catch (const std::exception&) {
    // No answer, a failed clean-up or a malformed manifest: nothing changes and nothing shows.
  }
}

void UpdateState::_sawVersion(const std::string& version) {
  if (version.empty() || version == _latestVersion) return;
  _latestVersion = version;
  _life.changed(_changes);
}

async::Task<void> UpdateState::_fetchUpdate(std::string version, std::vector<std::string> urls, std::string sha256,
                                         std::string file) {
  if (version == _fetchingVersion) co_return;
  if (!_updateFile.empty() && _fileVersion == version) co_return;
  // An installer of another version is never installed for this announcement.
  _updateFile.clear();
  _fileVersion.clear();
  _fetchingVersion = version;
  _downloadError.clear();
  _progress = 0.0;
  _life.changed(_changes);
  InstallerOffer offer{version, urls, sha256, file};
  const std::filesystem::path target = installerPath(_selfUpdate->folder(), offer);
  try {
    co_await _selfUpdate->downloadInstaller(std::move(urls), std::move(sha256), target,
                                            [this](double fraction) { _updateProgressed(fraction); });
    if (_life.disposed()) co_return;
    if (_fetchingVersion == version) {
      _updateFile = target.string();
      _fileVersion = version;
    }
  } catch (const std::exception& e) {
    if (_life.disposed()) co_return;
    logLine("update", e.what());
    // The next check tries again.
    if (_fetchingVersion == version) {
      _fetchingVersion.clear();
      _downloadError = e.what();
    }
  }
  _progress.reset();
  _life.changed(_changes);
}

void UpdateState::_updateProgressed(double fraction) {
  if (_life.disposed() || !_progress) return;
  const double clamped = std::clamp(fraction, 0.0, 1.0);
  const int percent = static_cast<int>(std::floor(clamped * 100.0));
  // The end shows through the download's own end; the screens redraw at most a hundred times.
  if (percent >= 100) return;
  if (percent <= static_cast<int>(std::lround(*_progress * 100.0))) return;
  _progress = percent / 100.0;
  _life.changed(_changes);
}

async::Task<void> UpdateState::applyUpdate() {
  if (_applying) {
    // Pressed again (the home bar, a room's end card): the update under way answers for both.
    const async::Deferred<void> running = *_applying;
    co_await running.wait();
    co_return;
  }
  // The state's own step: the bar that asked may go while the administrator's password is asked for,
  // and the install still ends as it should (a failure lets calls ring again and clears "installing").
  co_await app_state::ownedStep(_life.tasks(), _applyUpdate());
}

async::Task<void> UpdateState::_applyUpdate() {
  async::Deferred<void> done;
  _applying = done;
  // Every update button shows the update under way.
  _life.changed(_changes);
  // However the step ends (the state going with it, too), a second call's wait ends with it.
  struct Settle {
    async::Deferred<void> done;
    ~Settle() {
      if (!done.settled()) done.resolve();
    }
  } settle{done};
  try {
    co_await _installUpdate();
  } catch (...) {
    _applying.reset();
    if (!_life.disposed()) _life.changed(_changes);
    done.reject(std::current_exception());
    throw;
  }
  _applying.reset();
  if (!_life.disposed()) _life.changed(_changes);
  done.resolve();
}

namespace {

// What every exit waits for (the storage deletes the user was told are done, the end of a live call
// or room, ...), as the state has it at this moment.
async::Task<void> exitSteps(UpdateLinks* links) {
  if (std::optional<async::Deferred<void>> ending = links->beforeExit()) co_await ending->wait();
}

}  // namespace

async::Task<void> UpdateState::_installUpdate() {
  if (_updateFile.empty() || _fileVersion != _latestVersion) {
    co_await _selfUpdate->reloadToLatest(_updateUrl);
    co_return;
  }
  try {
    // The package is checked and the administrator asked first; calls and rooms end and the
    // pending work reaches the server only once the package is installed, right before the quit: an
    // install refused or failed ends nothing, and work begun while the password was asked for or the
    // package installed goes with the rest.
    co_await _selfUpdate->installAndQuit(
        _updateFile,
        [this] {
          if (_life.disposed()) return;
          _installing = true;
          _life.changed(_changes);
        },
        [this] { return exitSteps(&_links); });
  } catch (...) {
    if (!_life.disposed()) {
      // The application stays: calls may ring and start again.
      _links.cancelExit();
      _installing = false;
      _life.changed(_changes);
    }
    throw;
  }
  if (_life.disposed()) co_return;
  _installing = false;
  _life.changed(_changes);
}

}  // namespace plimo
