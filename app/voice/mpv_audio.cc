/*
 * Runs one player for a single item or a playlist and turns its callbacks into observable values,
 * signals and finished coroutines. An open raises the generation, resets the state, checks the
 * sources and hands the entries to `load()`, which waits on a deferred that `onLoaded` resolves
 * and `onEnded` or `cancelLoading` rejects. After each wait the generation is compared again, so
 * an open overtaken by a stop, a dispose or a later open throws instead of marking its item
 * opened. Position, playing, buffering and entry changes also feed the boundary, whose callback
 * emits the start and stop of sound.
 */
#include "app/voice/mpv_audio.h"

#include "app/kit/log.h"
#include "app/kit/machine_number.h"
#include "app/voice/audio_devices.h"
#include "app/voice/mpv_module.h"
#include "app/voice/source_origin.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace plimo::voice {
namespace {

constexpr std::string_view kArea = "voice player";

// Folds ASCII letters only, so the process locale cannot change the result.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

std::string trimmed(std::string text) {
  const char* space = " \t\r\n";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return "";
  // The last search cannot fail, because a character to keep was found above. For " yes\n" the
  // bounds are 1 and 3, which gives "yes".
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// libmpv reads numbers in the C locale.
std::string decimal(double value) { return std::isfinite(value) ? kit::fixedNumber(value, 6) : "0"; }

// Unknown, infinite and negative times become 0, since rounding them to an integer has no useful
// result; 1.25 gives 1250000.
int64_t microseconds(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  return static_cast<int64_t>(std::llround(seconds * 1e6));
}

// Compares whole path components: against root /a/clips, /a/clips2/x gives "../clips2/x" and is
// refused, where a plain prefix test would accept it. `path` must be normalised first, because
// only the first component is looked at and "sub/../../x" would pass.
bool inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  std::error_code ec;
  const auto base = std::filesystem::weakly_canonical(root, ec);
  if (ec || base.empty()) return false;
  const auto rel = path.lexically_relative(base);
  return !rel.empty() && *rel.begin() != ".." && rel.is_relative();
}

}  // namespace

// Matches anywhere in the text and in either case, so "Failed to initialize audio driver 'x'"
// counts.
bool isAudioOutputError(std::string_view text) {
  const std::string lower = lowered(text);
  if (lower.find("error opening/initializing the selected audio_out (-ao) device") != std::string::npos) return true;
  // "(could not|failed to) (open(/initialize)?|initialize) audio (device|driver)"
  for (std::string_view lead : {"could not ", "failed to "}) {
    for (std::string_view verb : {"open/initialize ", "open ", "initialize "}) {
      for (std::string_view what : {"audio device", "audio driver"}) {
        std::string phrase = std::string(lead) + std::string(verb) + std::string(what);
        if (lower.find(phrase) != std::string::npos) return true;
      }
    }
  }
  return false;
}

MpvAudio::MpvAudio(Options options)
    : _options(std::move(options)), _boundary([this](bool sound) { (sound ? _started : _stopped).emit(); }) {
  MpvPlayerFactory make = _options.makePlayer ? _options.makePlayer : mpvModuleFactory();
  _player = make(_options.playerOptions);
  _player->setListener(this);
  // Attaching comes last because it can call `setOutput` at once, which needs the player.
  if (_options.devices) _detach = _options.devices->attachOutput([this](std::optional<std::string> device) {
    setOutput(std::move(device));
  });
}

// `_player` is declared before the boundary and the signals, so it is destroyed after them; with
// the listener still set, a late callback would reach dead members. After `dispose()` both tests
// are false.
MpvAudio::~MpvAudio() {
  if (_detach) std::exchange(_detach, nullptr)();
  if (_player) _player->setListener(nullptr);
}

void MpvAudio::checkLive(int generation) const {
  if (_disposed || generation != _openGeneration) throw std::runtime_error("Audio open cancelled");
}

MpvEntry MpvAudio::entryFor(PlaySource source, int64_t startUs, std::vector<PlayerRelay::Lease>& leases) {
  MpvEntry entry;
  constexpr std::string_view kAsset = "asset:///";
  if (source.url.rfind(kAsset, 0) == 0) {
    const std::filesystem::path file =
        (_options.assetRoot / source.url.substr(kAsset.size())).lexically_normal();
    if (_options.assetRoot.empty() || !inside(_options.assetRoot, file)) {
      throw std::invalid_argument("asset outside the bundle");
    }
    entry.url = file.string();
  } else if (isNetworkUrl(source.url)) {
    entry.url = source.url;
    if (!source.headers.empty() && _options.client) {
      if (!_relay) _relay = std::make_unique<PlayerRelay>(_options.client);
      // The lease travels back to the caller, because the address serves only while the lease is
      // held. `source` is moved from and must not be read after this.
      leases.push_back(_relay->lease(std::move(source)));
      entry.url = leases.back().address();
    } else if (!source.headers.empty()) {
      logLine(kArea, "no client to relay a source with headers: opened without them");
    }
  } else {
    const std::filesystem::path file = std::filesystem::path(source.url).lexically_normal();
    bool allowed = file.is_absolute();
    if (allowed) {
      allowed = false;
      // With no local roots this stays false, so every local file is refused.
      for (const auto& root : _options.localRoots) allowed = allowed || inside(root, file);
    }
    if (!allowed) throw std::invalid_argument("source refused: not an http(s) URL, clip or asset");
    entry.url = file.string();
  }
  if (startUs >= 1) entry.options["start"] = decimal(static_cast<double>(startUs) / 1e6);
  return entry;
}

async::Task<void> MpvAudio::load(std::vector<MpvEntry> entries, int start, int generation,
                                 std::vector<PlayerRelay::Lease> leases) {
  checkLive(generation);
  // The item starts on the chosen device, not on the default it would be moved from.
  if (_options.devices) {
    co_await _options.devices->outputsKnown();
    // Another open or a stop can run during the wait, so this is checked before the player or
    // `_loading` is touched.
    checkLive(generation);
  }
  // Rejects an earlier open that still waits; once `_loading` is overwritten nothing could settle
  // it.
  cancelLoading();
  async::Deferred<void> loading;
  // Stored before the player's `load`, so that a callback arriving during that call finds it.
  _loading = loading;
  _loadingIndex = start;
  _entryUrls.clear();
  for (const auto& entry : entries) _entryUrls.push_back(entry.url);
  // The addresses of the item this load replaces end with it.
  _leases = std::move(leases);
  _player->load(entries, start);
  co_await loading.wait();
  checkLive(generation);
  _boundary.reset(_position.value(), _index.value());
  // Until this is set, `onEnded` ignores an end of file.
  _opened = true;
}

async::Task<void> MpvAudio::open(PlaySource source, int64_t startUs) {
  const int generation = ++_openGeneration;
  _opened = false;
  _done = false;
  _count = 1;
  _boundary.reset();
  // `streams` is read here because the source is moved away below.
  applyStreamMode(source.streams);
  std::vector<PlayerRelay::Lease> leases;
  std::vector<MpvEntry> entries{entryFor(std::move(source), startUs, leases)};
  co_await load(std::move(entries), 0, generation, std::move(leases));
}

async::Task<void> MpvAudio::openAll(std::vector<PlaySource> sources, int index) {
  const int generation = ++_openGeneration;
  _opened = false;
  _done = false;
  _count = static_cast<int>(sources.size());
  _boundary.reset();
  bool streamed = !sources.empty();
  // The mode holds for the whole player, so one entry that does not stream turns it off for the
  // playlist.
  for (const auto& s : sources) streamed = streamed && s.streams;
  applyStreamMode(streamed);
  if (!_prefetchSet) {
    // Set before the attempt, so a failure is logged once and not tried again.
    _prefetchSet = true;
    try {
      _player->setProperty("prefetch-playlist", "yes");
    } catch (const std::exception& e) {
      logLine(kArea, std::string("prefetch: ") + e.what());
    }
  }
  // Must come before the clamp, whose upper bound would be -1. With three sources an index of 5
  // becomes 2.
  if (sources.empty()) throw std::invalid_argument("empty playlist");
  index = std::clamp(index, 0, _count - 1);
  _index.set(index);
  std::vector<PlayerRelay::Lease> leases;
  std::vector<MpvEntry> entries;
  for (auto& s : sources) entries.push_back(entryFor(std::move(s), 0, leases));
  co_await load(std::move(entries), index, generation, std::move(leases));
}

async::Task<void> MpvAudio::play() {
  if (_disposed) co_return;
  _player->setPaused(false);
}

async::Task<void> MpvAudio::pause() {
  if (_disposed) co_return;
  _player->setPaused(true);
  // Ends the sound at once, without waiting for libmpv to report the pause.
  _boundary.stop();
  debugMoment("audio", "player paused");
}

async::Task<void> MpvAudio::seek(int64_t positionUs) {
  if (_disposed) co_return;
  _player->seek(static_cast<double>(positionUs) / 1e6);
}

async::Task<void> MpvAudio::stop() {
  ++_openGeneration;
  _opened = false;
  if (_disposed) co_return;
  cancelLoading();
  _player->stop();
  // The addresses are given up only after the player has stopped reading from them.
  _leases.clear();
  _boundary.reset();
}

async::Task<void> MpvAudio::setRate(double rate) {
  if (_disposed) co_return;
  _player->setProperty("speed", decimal(rate));
}

async::Task<void> MpvAudio::dispose() {
  if (_disposed) co_return;
  _disposed = true;
  if (_detach) std::exchange(_detach, nullptr)();
  ++_openGeneration;
  _opened = false;
  cancelLoading();
  // Order matters: the listener goes first so that teardown reports nothing, then the player, then
  // the leases it read from, then the relay that made them.
  _player->setListener(nullptr);
  _player.reset();
  _leases.clear();
  _relay.reset();
  _completed.clear();
  _errors.clear();
  _started.clear();
  _stopped.clear();
}

void MpvAudio::setOutput(std::optional<std::string> device) {
  if (_disposed) return;
  _player->setProperty("audio-device", device ? *device : std::string("auto"));
  // Stored only after the property was accepted, so a throw leaves the old choice in place.
  _output = std::move(device);
}

void MpvAudio::applyStreamMode(bool streamed) {
  applyProbeSize(streamed);
  applyStreamCache(streamed);
}

// libmpv's own value is read once, before the first change, and put back for the next item that
// does not stream. `_probeStreamed` moves only on success, so a failed change is tried again at
// the next open. A failure never stops the open.
void MpvAudio::applyProbeSize(bool streamed) {
  if (_probeUnsupported || streamed == _probeStreamed) return;
  try {
    if (_probeOwn.empty()) {
      _probeOwn = trimmed(_player->getProperty("demuxer-lavf-probesize").value_or(""));
      if (_probeOwn.empty()) {
        _probeUnsupported = true;
        return;
      }
    }
    _player->setProperty("demuxer-lavf-probesize", streamed ? "2048" : _probeOwn);
    _probeStreamed = streamed;
  } catch (const std::exception& e) {
    logLine(kArea, std::string("probesize: ") + e.what());
  }
}

void MpvAudio::applyStreamCache(bool streamed) {
  if (_cacheUnsupported || (!_cachePending && streamed == _cacheStreamed)) return;
  try {
    if (_cacheInitialOwn.empty()) {
      std::string initial = trimmed(_player->getProperty("cache-pause-initial").value_or(""));
      std::string wait = trimmed(_player->getProperty("cache-pause-wait").value_or(""));
      if (initial.empty() || wait.empty()) {
        _cacheUnsupported = true;
        return;
      }
      _cacheInitialOwn = initial;
      _cacheWaitOwn = wait;
    }
    // Two properties change together, and the second can fail after the first was set. The mark
    // then stays, so the next call sets both even if `streamed` equals the last completed mode.
    _cachePending = true;
    _player->setProperty("cache-pause-initial", streamed ? "yes" : _cacheInitialOwn);
    _player->setProperty("cache-pause-wait", streamed ? "1.0" : _cacheWaitOwn);
    _cacheStreamed = streamed;
    _cachePending = false;
  } catch (const std::exception& e) {
    logLine(kArea, std::string("stream cache: ") + e.what());
  }
}

void MpvAudio::cancelLoading() {
  if (!_loading) return;
  auto loading = std::move(*_loading);
  // Emptied before the rejection, so code that runs because of it finds no load pending.
  _loading.reset();
  loading.reject(std::make_exception_ptr(std::runtime_error("Audio open cancelled")));
}

void MpvAudio::complete() {
  // Set before the signal: a handler may open the next item, which clears `_done`, and setting it
  // afterwards would block that item's completion.
  _done = true;
  _boundary.stop();
  _completed.emit();
}

void MpvAudio::onPosition(double seconds) {
  const int64_t us = microseconds(seconds);
  _position.set(us);
  _boundary.onPosition(us);
}

void MpvAudio::onDuration(double seconds) { _duration.set(microseconds(seconds)); }

void MpvAudio::onIndex(int index) {
  _index.set(index);
  _boundary.onIndex(index);
}

void MpvAudio::onPlaying(bool playing) {
  _playing.set(playing);
  _boundary.onPlaying(playing);
}

void MpvAudio::onBuffering(bool buffering) { _boundary.onBuffering(buffering); }

void MpvAudio::onLoaded(int index) {
  // Only the entry the load starts at settles the open; another entry that loads changes nothing
  // here.
  if (_loading && index == _loadingIndex) {
    auto loading = std::move(*_loading);
    _loading.reset();
    loading.resolve();
  }
}

void MpvAudio::onEnded(int index, MpvEnd how, const std::string& error) {
  // A failure of the awaited entry belongs to the open's caller, so it is thrown there. A later
  // error only stops the sound and never counts as completion.
  if (how == MpvEnd::error && _loading && index == _loadingIndex) {
    auto loading = std::move(*_loading);
    _loading.reset();
    loading.reject(std::make_exception_ptr(std::runtime_error("Failed to open: " + error)));
    return;
  }
  if (how == MpvEnd::error) _boundary.stop();
  if (how != MpvEnd::eof || !_opened || _done) return;
  // A playlist completes only at the end of its last entry; the end of any other entry ends nothing,
  // and its last sound runs on into the next one's.
  if (_count > 1) {
    if (index != _count - 1) {
      _boundary.onHandover();
      return;
    }
    _index.set(_count - 1);
  }
  complete();
}

void MpvAudio::onLog(const std::string& text) {
  if (_disposed) return;
  logLine(kArea, text);
  // Tested before the open failures, because "Failed to open audio device" also starts with that
  // phrase and would be blamed on an entry.
  if (isAudioOutputError(text)) {
    // The device choice falls back and switches the output; the item goes on.
    if (_options.devices) _options.devices->outputFailed();
    _outputFailed.emit(text);
    return;
  }
  constexpr std::string_view kOpenFailed = "Failed to open";
  if (text.rfind(kOpenFailed, 0) != 0) return;
  // libmpv writes "Failed to open <url>." for the entry that failed.
  std::string url = trimmed(text.substr(kOpenFailed.size()));
  if (!url.empty() && url.back() == '.') url.pop_back();
  auto named = std::find(_entryUrls.begin(), _entryUrls.end(), url);
  // The position in `_entryUrls` is the playlist index; a repeated address gives its first entry.
  // It is set before the signal so that handlers can read `failedEntry()`.
  _failedEntry = named == _entryUrls.end() ? _index.value() : static_cast<int>(named - _entryUrls.begin());
  _errors.emit(text);
}

void MpvAudio::onOutputDriver(const std::string& driver) { _silent.set(driver == "null"); }

void MpvAudio::onOutputDevices(const std::vector<MpvOutputDevice>& devices) {
  if (!_output) return;
  for (const auto& d : devices) {
    if (d.name == *_output) return;
  }
  // Copied first, because `setOutput` clears `_output`. If the reset throws, `_output` is cleared
  // by hand, so the next device list does not report the same loss again.
  const std::string lost = *_output;
  try {
    setOutput(std::nullopt);
  } catch (const std::exception& e) {
    logLine(kArea, std::string("output reset: ") + e.what());
    _output.reset();
  }
  _outputLost.emit(lost);
}

}  // namespace plimo::voice
