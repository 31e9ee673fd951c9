#pragma once

// The update check: the desktop build the home server announces, the installer fetched for it in the
// background, and the user's "update now" (the install and the quit, or the download address opened).
//
// Views that show only the update (and the core) listen to `changes()`.
//
// No GTK here. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/state/state_life.h"

namespace plimo {

class Api;
class SelfUpdate;

// What the update needs of the rest of the state: the exit an install ends with.
struct UpdateLinks {
  virtual ~UpdateLinks() = default;
  // What every exit waits for (the storage deletes the user was told are done, the end of a live call
  // or room, ...) at this moment; none when nothing is due.
  virtual std::optional<async::Deferred<void>> beforeExit() = 0;
  // The exit did not come after all: calls may ring and start again.
  virtual void cancelExit() = 0;
};

class UpdateState {
 public:
  static constexpr async::Millis kUpdatePeriod{300000};

  // `life`, `home`, `clock` and `links` must outlive the service. The record of an update that did not
  // take is taken at once.
  UpdateState(StateLife& life, Api& home, async::Clock& clock, std::unique_ptr<SelfUpdate> selfUpdate,
              UpdateLinks& links);
  ~UpdateState();
  UpdateState(const UpdateState&) = delete;
  UpdateState& operator=(const UpdateState&) = delete;

  // Told after every change of the update check.
  AreaNotifier& changes() { return _changes; }

  // Asks the home server for the current desktop build; never fails. A newer build's installer is
  // fetched in the background when this installation can update itself.
  async::Task<void> checkForUpdate();
  bool updateAvailable() const;
  // The running version without its build number.
  static std::string releaseName();
  const std::string& latestVersion() const { return _latestVersion; }
  const std::string& updateUrl() const { return _updateUrl; }
  int64_t updateSize() const { return _updateSize; }
  const std::string& updateNotes() const { return _updateNotes; }
  // The downloaded installer of latestVersion(); "" until one is there.
  const std::string& updateFile() const { return _updateFile; }
  std::optional<double> updateProgress() const { return _progress; }
  // Why the last download of the offered build failed, as the update bar shows it; "" when none did.
  const std::string& updateError() const { return _downloadError; }
  bool updateInstalling() const { return _installing; }
  // An update is under way (asked for and not ended); a second applyUpdate() starts nothing.
  bool updateApplying() const { return _applying.has_value(); }
  // The offered version is the release whose install did not take before this start.
  bool updateFailedBefore() const;
  // Installs the downloaded build and quits, or opens the download address when none was fetched.
  // An installation failure is passed on. The update is the state's own step: the view that asked
  // may go meanwhile. One runs at a time: a second call waits for the one under way and ends as it
  // does.
  async::Task<void> applyUpdate();

  // The periodic check and a first one now (at a sign-in); stopChecks() ends the periodic one.
  void startChecks();
  void stopChecks();

 private:
  // Takes the record of an update that did not take (once, at the start).
  async::Task<void> _takeFailedUpdate();
  // The update applyUpdate() owns: marked under way until it ends, however it ends.
  async::Task<void> _applyUpdate();
  // The install and the quit, or the download address opened when no installer was fetched.
  async::Task<void> _installUpdate();
  void _sawVersion(const std::string& version);
  async::Task<void> _fetchUpdate(std::string version, std::vector<std::string> urls, std::string sha256,
                                 std::string file);
  void _updateProgressed(double fraction);

  StateLife& _life;
  Api& _home;
  std::unique_ptr<SelfUpdate> _selfUpdate;
  UpdateLinks& _links;
  async::Timer _timer;
  AreaNotifier _changes;

  // What the server announced.
  std::string _latestVersion;
  std::string _updateUrl;
  int64_t _updateSize = 0;
  std::string _updateNotes;
  // The downloaded installer and the version it installs; both empty until a download succeeded.
  std::string _updateFile;
  std::string _fileVersion;
  std::string _fetchingVersion;
  std::optional<double> _progress;
  // Why the last download gave no installer ("" while none failed); the next download clears it.
  std::string _downloadError;
  bool _installing = false;
  // Settles when the update under way ends; none while none runs (one update at a time).
  std::optional<async::Deferred<void>> _applying;
  // The release of an update whose install did not take, as the start found it recorded; "" for none.
  std::string _failedRelease;
};

}  // namespace plimo
