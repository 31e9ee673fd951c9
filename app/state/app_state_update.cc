// The update check: the build the home server announces, the installer fetched for it in the
// background, and the user's "update now".

#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/api/account_api.h"
#include "app/kit/log.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/calls/calls_state.h"
#include "app/state/owned_step.h"
#include "app/state/self_update.h"
#include "plimo/version.h"

namespace plimo {

std::string AppState::releaseName() { return kRelease; }

bool AppState::updateAvailable() const { return releaseNewer(_update.latestVersion, kVersion); }

bool AppState::updateFailedBefore() const {
  const std::optional<Release> failed = Release::parse(_update.failedRelease);
  return failed && failed == Release::parse(_update.latestVersion);
}

async::Task<void> AppState::_takeFailedUpdate() {
  std::optional<std::string> failed;
  try {
    failed = co_await _selfUpdate->takeFailedUpdate(kVersion);
  } catch (const std::exception& e) {
    logLine("update", e.what());
  }
  if (_session.disposed || !failed) co_return;
  _update.failedRelease = *failed;
  notifyListeners();
}

void AppState::_startUpdateChecks() {
  if (!_updateTimer.running()) {
    _updateTimer.startPeriodic(kUpdatePeriod, [this] {
      if (!_session.disposed) _tasks.add(checkForUpdate());
    });
  }
  _tasks.add(checkForUpdate());
}

async::Task<void> AppState::checkForUpdate() {
  try {
    co_await _selfUpdate->cleanupInstalledUpdates(kVersion);
    Json manifest = co_await AccountApi::desktopBuild(*_api);
    if (_session.disposed) co_return;
    // A refused manifest changes nothing: no version to show, no address to open.
    std::optional<InstallerOffer> offer = installerOffer(manifest);
    if (!offer) co_return;
    _update.updateUrl = offer->urls.front();
    const Json* size = kit::member(manifest, "size");
    _update.updateSize = size != nullptr && size->is_number_integer() ? size->get<int64_t>() : 0;
    _update.updateNotes = kit::optString(manifest, "notes").value_or("");
    _sawVersion(offer->version);
    if (updateAvailable() && _selfUpdate->canSelfUpdate()) {
      _tasks.add(_fetchUpdate(offer->version, offer->urls, offer->sha256, offer->file));
    }
  } catch (const std::exception&) {
    // No answer, a failed clean-up or a malformed manifest: nothing changes and nothing shows.
  }
}

void AppState::_sawVersion(const std::string& version) {
  if (version.empty() || version == _update.latestVersion) return;
  _update.latestVersion = version;
  notifyListeners();
}

async::Task<void> AppState::_fetchUpdate(std::string version, std::vector<std::string> urls, std::string sha256,
                                         std::string file) {
  if (version == _update.fetchingVersion) co_return;
  if (!_update.updateFile.empty() && _update.fileVersion == version) co_return;
  // An installer of another version is never installed for this announcement.
  _update.updateFile.clear();
  _update.fileVersion.clear();
  _update.fetchingVersion = version;
  _update.downloadError.clear();
  _update.progress = 0.0;
  notifyListeners();
  InstallerOffer offer{version, urls, sha256, file};
  const std::filesystem::path target = installerPath(_selfUpdate->folder(), offer);
  try {
    co_await _selfUpdate->downloadInstaller(std::move(urls), std::move(sha256), target,
                                            [this](double fraction) { _updateProgressed(fraction); });
    if (_session.disposed) co_return;
    if (_update.fetchingVersion == version) {
      _update.updateFile = target.string();
      _update.fileVersion = version;
    }
  } catch (const std::exception& e) {
    if (_session.disposed) co_return;
    logLine("update", e.what());
    // The next check tries again.
    if (_update.fetchingVersion == version) {
      _update.fetchingVersion.clear();
      _update.downloadError = e.what();
    }
  }
  _update.progress.reset();
  notifyListeners();
}

void AppState::_updateProgressed(double fraction) {
  if (_session.disposed || !_update.progress) return;
  const double clamped = std::clamp(fraction, 0.0, 1.0);
  const int percent = static_cast<int>(std::floor(clamped * 100.0));
  // The end shows through the download's own end; the screens redraw at most a hundred times.
  if (percent >= 100) return;
  if (percent <= static_cast<int>(std::lround(*_update.progress * 100.0))) return;
  _update.progress = percent / 100.0;
  notifyListeners();
}

async::Task<void> AppState::applyUpdate() {
  if (_update.applying) {
    // Pressed again (the home bar, a room's end card): the update under way answers for both.
    const async::Deferred<void> running = *_update.applying;
    co_await running.wait();
    co_return;
  }
  // The state's own step: the bar that asked may go while the administrator's password is asked for,
  // and the install still ends as it should (a failure lets calls ring again and clears "installing").
  co_await app_state::ownedStep(_tasks, _applyUpdate());
}

async::Task<void> AppState::_applyUpdate() {
  async::Deferred<void> done;
  _update.applying = done;
  // Every update button shows the update under way.
  notifyListeners();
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
    _update.applying.reset();
    if (!_session.disposed) notifyListeners();
    done.reject(std::current_exception());
    throw;
  }
  _update.applying.reset();
  if (!_session.disposed) notifyListeners();
  done.resolve();
}

namespace {

// What every exit waits for (the storage deletes the user was told are done, the end of a live call
// or room, ...), as the state has it at this moment.
async::Task<void> exitSteps(AppState* state) {
  if (std::optional<async::Deferred<void>> ending = state->beforeExit()) co_await ending->wait();
}

}  // namespace

async::Task<void> AppState::_installUpdate() {
  if (_update.updateFile.empty() || _update.fileVersion != _update.latestVersion) {
    co_await _selfUpdate->reloadToLatest(_update.updateUrl);
    co_return;
  }
  try {
    // The package is checked and the administrator asked first; calls and rooms end and the
    // pending work reaches the server only once the package is installed, right before the quit: an
    // install refused or failed ends nothing, and work begun while the password was asked for or the
    // package installed goes with the rest.
    co_await _selfUpdate->installAndQuit(
        _update.updateFile,
        [this] {
          if (_session.disposed) return;
          _update.installing = true;
          notifyListeners();
        },
        [this] { return exitSteps(this); });
  } catch (...) {
    if (!_session.disposed) {
      // The application stays: calls may ring and start again.
      _callsState->cancelExit();
      _update.installing = false;
      notifyListeners();
    }
    throw;
  }
  if (_session.disposed) co_return;
  _update.installing = false;
  notifyListeners();
}

}  // namespace plimo
