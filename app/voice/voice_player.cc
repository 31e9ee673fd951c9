/*
 * Plays one item at a time through a lazily made engine and publishes its state as observable
 * values. play() takes a new generation, waits for the restore, halts the previous item, opens the
 * new source and only then marks the generation live; engine events are applied to the item only
 * while it is live. Speech takes a parallel path through a plan of segments, with a retry when one
 * fails. Steps that waited compare their generation before going on, so a later operation silently
 * replaces an earlier one. Places and the rate go to the store through the task group.
 */
#include "app/voice/voice_player.h"

#include "app/kit/log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>

namespace plimo::voice {
namespace {

constexpr std::string_view kArea = "voice player";
constexpr std::array<double, 3> kVoiceRates = {1.0, 1.5, 2.0};
constexpr std::array<double, 5> kReadingRates = {0.8, 1.0, 1.25, 1.5, 2.0};

template <size_t N>
double nextRate(const std::array<double, N>& steps, double rate) {
  for (size_t i = 0; i < N; ++i) {
    if (steps[i] == rate) return steps[(i + 1) % N];
  }
  return steps[0];
}

// Runs an engine step (when there is an engine), then the output token taken for it, also when the
// step failed; the failure goes on to the caller.
async::Task<void> stepThenEnd(MpvAudio* engine, async::Task<void> (MpvAudio::*step)(), std::function<void()> token) {
  try {
    if (engine) co_await (engine->*step)();
  } catch (...) {
    if (token) token();
    throw;
  }
  if (token) token();
}

std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

VoicePlayer::VoicePlayer(async::Clock& clock, LocalStore& store, Callbacks callbacks, bool restorePlaces)
    : _clock(clock), _store(store), _callbacks(std::move(callbacks)), _saveTimer(clock) {
  _tasks.add(_restore(restorePlaces));
}

// Expiring the lifetime first tells suspended steps that the player is gone. The output token is
// ended here in case dispose() was not called, so the owner's count of outputs does not stay
// raised.
VoicePlayer::~VoicePlayer() {
  _alive.reset();
  for (auto& link : _engineLinks) link.disconnect();
  if (_outputToken) std::exchange(_outputToken, nullptr)();
}

// ---- Restore --------------------------------------------------------------------------------------

async::Task<void> VoicePlayer::_restore(bool restorePlaces) {
  try {
    std::optional<std::string> rateText = co_await _store.read(kRateKey);
    if (rateText) {
      double value = 0;
      auto [end, ec] = std::from_chars(rateText->data(), rateText->data() + rateText->size(), value);
      const bool whole = ec == std::errc() && end == rateText->data() + rateText->size();
      // The whole text must parse and name a listed rate: "1.5" passes, "1.5x" and "1.7" do not. A
      // rate other than 1.0 set while the store was read is kept.
      if (whole && std::find(kVoiceRates.begin(), kVoiceRates.end(), value) != kVoiceRates.end() &&
          _rate.value() == 1.0) {
        _rate.set(value);
        if (!_reading()) _shownRate.set(value);
      }
    }
    if (restorePlaces) {
      // forget() raises this number; a read begun before it must not bring the forgotten places
      // back.
      const int placesGeneration = _placesGeneration;
      std::optional<std::string> text = co_await _store.read(kPlacesKey);
      if (placesGeneration == _placesGeneration && !_disposed && text && !text->empty()) {
        // With exceptions turned off, broken JSON yields a discarded value, which is not an array,
        // so the places stay as they are.
        nlohmann::json stored = nlohmann::json::parse(*text, nullptr, false);
        if (stored.is_array()) {
          // Places remembered while the store was read are newer than the stored ones.
          const auto meanwhile = _places;
          _places.clear();
          for (const auto& entry : stored) {
            if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number_integer()) {
              continue;
            }
            const std::string key = entry[0].get<std::string>();
            // A key stored twice keeps its last entry, at the later position.
            std::erase_if(_places, [&](const auto& p) { return p.first == key; });
            _places.emplace_back(key, entry[1].get<int64_t>());
          }
          for (const auto& place : meanwhile) {
            std::erase_if(_places, [&](const auto& p) { return p.first == place.first; });
            _places.push_back(place);
          }
          // The oldest stand in front, so with 205 entries the first five go.
          if (_places.size() > kMaxPlaces) _places.erase(_places.begin(), _places.end() - kMaxPlaces);
        }
      }
    }
  } catch (const std::exception& e) {
    logLine(kArea, std::string("places not read: ") + e.what());
  }
  // Reached after a failed read as well; otherwise play() would wait on _ready for good.
  _ready.resolve();
}

// ---- Places ----------------------------------------------------------------------------------------

int64_t VoicePlayer::placeOf(const Playable& item) const {
  const std::string key = item.key();
  // Places of unsent items live in a separate map that is never written to the store.
  if (item.pending()) {
    auto found = _pendingPlaces.find(key);
    return found == _pendingPlaces.end() ? 0 : found->second;
  }
  for (const auto& [k, ms] : _places) {
    if (k == key) return ms;
  }
  return 0;
}

void VoicePlayer::_remember(const Playable& item, int64_t positionUs) {
  const std::string key = item.key();
  const int64_t ms = positionUs / 1000;
  if (item.pending()) {
    _pendingPlaces[key] = ms;
    return;
  }
  // Removing and appending moves the item to the newest end, which keeps the list ordered by last
  // use, so the trimming below drops the items left alone longest.
  std::erase_if(_places, [&](const auto& p) { return p.first == key; });
  _places.emplace_back(key, ms);
  if (_places.size() > kMaxPlaces) _places.erase(_places.begin(), _places.end() - kMaxPlaces);
  _dirty = true;
  // Later changes ride on the running timer: a burst of positions costs one write.
  if (!_saveTimer.running()) _saveTimer.start(kSaveDelay, [this] { _savePlaces(); });
}

void VoicePlayer::_keepPlace() {
  // Position 0 is not recorded, so an item stopped before it got anywhere keeps the place it had.
  // Call this while _current and _position still describe the item being left.
  if (_current && _current->remembersPlace() && _position.value() > 0) _remember(*_current, _position.value());
  _savePlaces();
}

void VoicePlayer::_savePlaces() {
  _saveTimer.stop();
  if (!_dirty) return;
  // Cleared before the write starts, so a place remembered while the write runs marks the list
  // dirty again.
  _dirty = false;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [key, ms] : _places) list.push_back(nlohmann::json::array({key, ms}));
  _tasks.add(_store.write(kPlacesKey, list.dump()));
}

// Raising the generation makes a restore still reading drop its result, and stopping the timer
// cancels a save not yet begun. The empty list is written at once, without waiting for the delay.
async::Task<void> VoicePlayer::forget() {
  ++_placesGeneration;
  _saveTimer.stop();
  _places.clear();
  _pendingPlaces.clear();
  _dirty = false;
  co_await _store.write(kPlacesKey, "[]");
}

// ---- Playing ---------------------------------------------------------------------------------------

void VoicePlayer::_ensureEngine() {
  if (_engine) return;
  if (!_callbacks.makeEngine) throw std::runtime_error("no audio engine");
  _engine = _callbacks.makeEngine();
  MpvAudio& e = *_engine;
  _engineLinks.push_back(e.position().changed().connect([this](const int64_t& us) { _onPosition(us); }));
  // A duration of 0 from the engine is ignored, so the length known from the item stays shown.
  _engineLinks.push_back(e.duration().changed().connect([this](const int64_t& us) {
    if (_live() && us > 0) _duration.set(us);
  }));
  _engineLinks.push_back(e.playing().changed().connect([this](const bool& p) {
    if (_live()) _playing.set(p);
  }));
  _engineLinks.push_back(e.index().changed().connect([this](const int& i) {
    if (_live() && _reading()) _segment.set(i);
  }));
  _engineLinks.push_back(e.started().connect([this] {
    if (_live() && !_paused) _sendAudible(true);
  }));
  // Not tied to a live item: silence has to be reported even after _halt() has cleared the live
  // generation.
  _engineLinks.push_back(e.stopped().connect([this] { _sendAudible(false); }));
  _engineLinks.push_back(e.errors().connect([this](const std::string& text) { _onError(text); }));
  _engineLinks.push_back(e.completed().connect([this] { _onCompleted(); }));
  _engineLinks.push_back(e.silentOutput().changed().connect([this](const bool& silent) { _silentOutput.set(silent); }));
}

void VoicePlayer::_startOutput() {
  // At most one token is held; resuming while one is held does not count a second output.
  if (!_outputToken && _callbacks.beginOutput) _outputToken = _callbacks.beginOutput();
}

async::Task<void> VoicePlayer::play(Playable item) {
  const std::weak_ptr<char> alive = lifetime();
  // Returns before any state changes, so a refused request leaves the current item as it was.
  if (micBusy()) co_return;
  _paused = false;
  // From here on, older steps fail _still() at their next check. The first value handed out is 1,
  // which leaves 0 free to mean that nothing is live.
  const int g = ++_generation;
  _requested = item;
  _starting = true;
  notifyChanged();
  if (item.kind == PlayableKind::speech) {
    co_await _startReading(std::move(item), g);
    co_return;
  }
  co_await _ready.wait();
  // The lifetime is tested first because _still() reads members, which must not be touched once
  // the player is gone. The same order holds after the other waits.
  if (alive.expired() || !_still(g)) co_return;
  try {
    _keepPlace();
    _ensureEngine();
    if (_current) co_await _halt();
  } catch (const std::exception& e) {
    logLine(kArea, e.what());
    if (!alive.expired() && g == _generation) _fail(item);
    co_return;
  }
  if (alive.expired() || !_still(g)) co_return;

  PlaySource source;
  try {
    if (item.source) {
      source = *item.source;
    } else {
      source = co_await _callbacks.sourceFor(item);
    }
  } catch (const std::exception& e) {
    logLine(kArea, std::string("no source: ") + e.what());
    if (!alive.expired() && g == _generation) _fail(item);
    co_return;
  }
  if (alive.expired() || !_still(g)) co_return;

  // Until open() returns, events can still belong to the previous source; with no live generation
  // they cannot alter the new item's position or duration.
  _liveGeneration = 0;
  _current = item;
  _heardReported = false;
  _startedUnheard = item.unheard();
  int64_t start = item.remembersPlace() ? placeOf(item) * 1000 : 0;
  const int64_t knownUs = item.knownDurationMs() * 1000;
  // A place within the last second starts over. For a known length of 60 s, a place at 59.2 s
  // becomes 0 while 58.5 s is kept. With an unknown length, any positive place is kept.
  if (start <= 0 || (knownUs > 0 && start >= knownUs - 1'000'000)) start = 0;
  _position.set(start);
  _duration.set(knownUs);
  notifyChanged();

  try {
    co_await _engine->open(source, start);
    if (alive.expired() || !_still(g)) co_return;
    _liveGeneration = g;
    // Makes _onPosition() ignore reports below the start place, which would otherwise be shown and
    // remembered over it.
    _seekFloor = start > 0 ? std::optional<int64_t>(start) : std::nullopt;
    if (_engine->duration().value() > 0) _duration.set(_engine->duration().value());
    // Previews play at normal speed whatever rate the user chose for messages.
    const double rate = item.kind == PlayableKind::preview ? 1.0 : _rate.value();
    _shownRate.set(rate);
    co_await _engine->setRate(rate);
    if (alive.expired() || !_still(g)) co_return;
    // The recording may have taken the microphone meanwhile: then the item stays opened and silent.
    if (!_paused && !micBusy()) {
      _startOutput();
      co_await _engine->play();
    }
  } catch (const std::exception& e) {
    logLine(kArea, e.what());
    if (!alive.expired() && g == _generation) _fail(item);
  }
}

async::Task<void> VoicePlayer::_halt() {
  // The token is taken out before the wait, so an item started meanwhile gets its own and this
  // halt cannot end it. Listeners hear of the silence before the engine has finished stopping.
  std::function<void()> token = std::exchange(_outputToken, nullptr);
  _liveGeneration = 0;
  _seekFloor.reset();
  _playing.set(false);
  _sendAudible(false);
  co_await stepThenEnd(_engine.get(), &MpvAudio::stop, std::move(token));
}

// For use in the task group, where no caller is left to take the failure.
async::Task<void> VoicePlayer::_haltQuietly() {
  try {
    co_await _halt();
  } catch (const std::exception& e) {
    logLine(kArea, std::string("stop: ") + e.what());
  }
}

// Resets only what is shown of the item. It neither stops the engine nor raises the generation;
// callers do both around it.
void VoicePlayer::_clear() {
  _sendAudible(false);
  _plan.reset();
  _requested.reset();
  _current.reset();
  _starting = false;
  _segment.set(0);
  _playing.set(false);
  _position.set(0);
  _duration.set(0);
  notifyChanged();
}

void VoicePlayer::_fail(std::optional<Playable> item) {
  // Copied before _clear() empties _current, since onFailed still needs the item.
  if (!item && _current) item = _current;
  ++_generation;
  _clear();
  _tasks.add(_haltQuietly());
  if (item && _callbacks.onFailed) _callbacks.onFailed(*item);
}

async::Task<void> VoicePlayer::stop() {
  ++_generation;
  // Must come before _clear(), which drops the item and sets the position to 0.
  _keepPlace();
  _clear();
  co_await _halt();
}

async::Task<void> VoicePlayer::pause() {
  if (!_current || _disposed) co_return;
  std::function<void()> token = std::exchange(_outputToken, nullptr);
  // Also holds for an item still being opened: play() and _openReading() read this flag before
  // they start the sound.
  _paused = true;
  _sendAudible(false);
  _keepPlace();
  co_await stepThenEnd(_engine.get(), &MpvAudio::pause, std::move(token));
}

async::Task<void> VoicePlayer::resume() {
  if (!_current || _disposed || micBusy()) co_return;
  _paused = false;
  // While the item is still opening, clearing _paused is enough, because the opening step will
  // start the engine itself.
  if (!_live()) co_return;
  std::exception_ptr failure;
  try {
    _startOutput();
    co_await _engine->play();
    co_return;
  } catch (...) {
    // A coroutine cannot wait inside a catch handler, so the failure is stored, the engine halted
    // outside and the failure then thrown on to the caller.
    failure = std::current_exception();
  }
  co_await _halt();
  std::rethrow_exception(failure);
}

async::Task<void> VoicePlayer::toggle(Playable item) {
  if (!item.same(current())) {
    co_await play(std::move(item));
  } else if (_playing.value()) {
    co_await pause();
  } else {
    co_await resume();
  }
}

async::Task<void> VoicePlayer::seek(int64_t positionUs) {
  if (!_current || _disposed) co_return;
  // libmpv counts a negative absolute position back from the end.
  positionUs = std::max<int64_t>(positionUs, 0);
  // Without this, a seek to before the start place would have its position reports discarded.
  _seekFloor.reset();
  _position.set(positionUs);
  if (_current->remembersPlace()) _remember(*_current, positionUs);
  if (_engine) co_await _engine->seek(positionUs);
}

void VoicePlayer::_sendAudible(bool value) {
  // Dropping repeated values lets _halt(), _clear() and the engine's own stop event all report
  // silence, with listeners told once.
  if (_disposed || value == _lastAudible) return;
  _lastAudible = value;
  // An item counts as starting until its first real sound, not merely until it is opened.
  if (value && _starting) {
    _starting = false;
    notifyChanged();
  }
  _audible.emit(value);
}

// ---- Engine events ---------------------------------------------------------------------------------

void VoicePlayer::_onPosition(int64_t us) {
  if (!_live()) return;
  if (_seekFloor) {
    // After opening at 30 s, a report of 0 is dropped; the first one at 30 s or later lifts the
    // floor for good.
    if (us < *_seekFloor) return;
    _seekFloor.reset();
  }
  _position.set(us);
  if (_current->remembersPlace() && us > 0) _remember(*_current, us);
  // An unheard item counts as heard after one second of position, once per opening. The callback
  // gets a copy, which stays valid if it replaces the current item.
  if (!_heardReported && _current->unheard() && us >= 1'000'000) {
    _heardReported = true;
    const Playable heard = *_current;
    if (_callbacks.onHeard) _callbacks.onHeard(heard);
  }
}

void VoicePlayer::_onError(const std::string&) {
  if (!_live()) return;
  if (_reading()) {
    _trouble();
  } else {
    _fail(std::nullopt);
  }
}

void VoicePlayer::_onCompleted() {
  if (!_live()) return;
  // In a playlist only the end of the last segment ends the reading: with three segments,
  // completion at index 0 or 1 is passed over and at index 2 it counts.
  if (_reading() && _plan && _plan->sources.size() > 1 &&
      _engine->index().value() < static_cast<int>(_plan->sources.size()) - 1) {
    return;
  }
  if (_outputToken) std::exchange(_outputToken, nullptr)();
  _endItem();
}

void VoicePlayer::_endItem() {
  // A copy, because _clear() empties _current and the next item replaces it.
  const Playable item = *_current;
  if (item.remembersPlace()) {
    const std::string key = item.key();
    std::erase_if(_places, [&](const auto& p) { return p.first == key; });
    _pendingPlaces.erase(key);
    _dirty = true;
    _savePlaces();
    // Playing the next message keeps the place of the current one first: an ended one has none.
    _position.set(0);
  }
  // Goes by the state noted when the item was started. play() raises the generation itself, so
  // this branch returns without clearing.
  if (item.kind == PlayableKind::voice && _startedUnheard && _callbacks.nextUnheard) {
    if (std::optional<Playable> next = _callbacks.nextUnheard(item)) {
      _tasks.add(play(std::move(*next)));
      return;
    }
  }
  ++_generation;
  _clear();
}

// ---- Rates -----------------------------------------------------------------------------------------

void VoicePlayer::setRate(double rate) {
  _rate.set(rate);
  std::array<char, 32> text{};
  // to_chars writes a point in every locale, as from_chars expects in _restore(): 1.5 is stored as
  // "1.5" and 1 as "1.0".
  auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), rate, std::chars_format::fixed, 1);
  _tasks.add(_store.write(kRateKey, std::string(text.data(), end)));
  if (!_reading()) _shownRate.set(rate);
  // Readings and previews do not take this rate.
  if (_current && _current->remembersPlace() && _engine) _tasks.add(_engine->setRate(rate));
}

void VoicePlayer::cycleRate() {
  if (!_reading()) {
    setRate(nextRate(kVoiceRates, _rate.value()));
    return;
  }
  // A reading carries its rate in the item, apart from _rate, so the stored message rate stays
  // untouched. The owner is told only on this path, not by setSpeechRate() itself.
  const double next = nextRate(kReadingRates, _current->rate);
  setSpeechRate(next);
  if (_callbacks.onSpeechRate) _callbacks.onSpeechRate(next);
}

void VoicePlayer::setSpeechRate(double rate) {
  if (!_reading() || _current->rate == rate) return;
  _current = _current->atRate(rate);
  _shownRate.set(rate);
  if (_engine) _tasks.add(_engine->setRate(rate));
  notifyChanged();
}

// ---- Readings --------------------------------------------------------------------------------------

async::Task<void> VoicePlayer::_startReading(Playable item, int g) {
  const std::weak_ptr<char> alive = lifetime();
  co_await _ready.wait();
  if (alive.expired() || !_still(g)) co_return;
  SpeechPlan plan;
  int start = 0;
  try {
    _keepPlace();
    _ensureEngine();
    if (_current) co_await _halt();
    if (alive.expired() || !_still(g)) co_return;
    SpeechPlan raw = co_await _callbacks.speechPlan(item);
    std::tie(plan, start) = shapeReading(item, std::move(raw));
  } catch (const std::exception& e) {
    logLine(kArea, std::string("reading not started: ") + e.what());
    if (!alive.expired() && g == _generation) _failReading(item, std::current_exception());
    co_return;
  }
  if (alive.expired() || !_still(g)) co_return;
  const int count = static_cast<int>(plan.sources.size());
  if (count == 0) {
    // A plan without segments is reported as a failure of segment 0.
    _failReading(item, std::make_exception_ptr(SpeechSegmentFailed(0)));
    co_return;
  }
  // Each new reading begins with its retry unused.
  _lastFailedSegment = -1;
  Playable planned = item.withPlan(count, plan.voice);
  // Keeps the start inside the plan: with 4 segments, a start of 7 becomes 3.
  co_await _openReading(std::move(planned), std::move(plan), std::clamp(start, 0, count - 1), g);
}

// Shared by the first start and the retry; the caller passes the generation it already holds, and
// no new one is taken here.
async::Task<void> VoicePlayer::_openReading(Playable item, SpeechPlan plan, int segment, int g) {
  const std::weak_ptr<char> alive = lifetime();
  try {
    _ensureEngine();
    _liveGeneration = 0;
    _plan = plan;
    _current = item;
    _heardReported = false;
    _startedUnheard = false;
    _segment.set(segment);
    _position.set(0);
    _duration.set(0);
    _shownRate.set(item.rate);
    notifyChanged();
    co_await _engine->openAll(plan.sources, segment);
    if (alive.expired() || !_still(g)) co_return;
    _liveGeneration = g;
    _seekFloor.reset();
    // Read from _current rather than item, so that a speed chosen while the playlist was opening
    // takes effect.
    co_await _engine->setRate(_current->rate);
    if (alive.expired() || !_still(g)) co_return;
    if (!_paused && !micBusy()) {
      _startOutput();
      co_await _engine->play();
    }
  } catch (const std::exception& e) {
    logLine(kArea, std::string("reading: ") + e.what());
    if (!alive.expired() && g == _generation) _failReading(item, std::make_exception_ptr(SpeechSegmentFailed(segment)));
  }
}

void VoicePlayer::_trouble() {
  // The segment that failed, as the engine names it: with prefetching it may be the one after the
  // segment that plays, and when the failure is taken late, libmpv may already have skipped it and
  // gone on to a later one.
  const int b = _engine ? _engine->failedEntry() : _segment.value();
  const Playable item = *_current;
  // Only the latest failing segment is remembered: failures at 2 and then 3 each get a retry,
  // while 2 twice in a row ends the reading.
  if (_lastFailedSegment == b) {
    _failReading(item, std::make_exception_ptr(SpeechSegmentFailed(b)));
    return;
  }
  _lastFailedSegment = b;
  // The new generation cuts off further events of the broken playlist, so one failure does not
  // start two retries.
  const int c = ++_generation;
  _liveGeneration = 0;
  _starting = true;
  _tasks.add(_retryReading(item, b, c));
}

async::Task<void> VoicePlayer::_retryReading(Playable item, int b, int c) {
  const std::weak_ptr<char> alive = lifetime();
  try {
    co_await _halt();
    SpeechPlan raw = co_await _callbacks.speechPlan(item);
    SpeechPlan plan = shapeReading(item, std::move(raw)).first;
    if (alive.expired() || !_still(c)) co_return;
    const int count = static_cast<int>(plan.sources.size());
    // The fresh plan may be shorter: segment 5 cannot be reopened in a plan of 4, and clamping
    // would repeat another segment.
    if (b >= count) throw SpeechSegmentFailed(b);
    Playable planned = item.withPlan(count, plan.voice);
    co_await _openReading(std::move(planned), std::move(plan), b, c);
  } catch (const std::exception& e) {
    logLine(kArea, std::string("reading: ") + e.what());
    if (!alive.expired() && _still(c)) _failReading(item, std::current_exception());
  }
}

// item must not refer to _current, which _clear() empties before the callback reads it.
void VoicePlayer::_failReading(const Playable& item, std::exception_ptr error) {
  ++_generation;
  _clear();
  _tasks.add(_haltQuietly());
  logLine(kArea, "reading failed: " + errorText(error));
  if (_callbacks.onSpeechError) _callbacks.onSpeechError(item, error);
}

// ---- End -------------------------------------------------------------------------------------------

async::Task<void> VoicePlayer::dispose() {
  if (_disposed) co_return;
  std::function<void()> token = std::exchange(_outputToken, nullptr);
  // Keep the place before the flag: keeping it saves, and a disposed player saves nothing more.
  _keepPlace();
  _disposed = true;
  ++_generation;
  _liveGeneration = 0;
  // Cut before the engine shuts down, so its last events do not reach a disposed player.
  for (auto& link : _engineLinks) link.disconnect();
  _engineLinks.clear();
  try {
    if (_engine) co_await _engine->dispose();
  } catch (const std::exception& e) {
    logLine(kArea, std::string("dispose: ") + e.what());
  }
  _engine.reset();
  // The output ends after the engine is gone, and also when its shutdown failed.
  if (token) token();
  _audible.clear();
}

}  // namespace plimo::voice
