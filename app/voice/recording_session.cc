/*
 * Runs voice takes from opening the microphone to a clip that is sent, held for listening or
 * thrown away. A start makes a recorder, publishes the phase and waits for the microphone.
 * Stopping to review, sending and early release first wait for that opening, then clear the live
 * state, and only then close the recorder and settle what becomes of the clip. These coroutines
 * share the live recorder and a generation counter and compare both again after their waits, since
 * a reset, a dispose or another stop can run in between. Stops are registered in a map, where a
 * reset finds them and their files.
 */
#include "app/voice/recording_session.h"

#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/kit/log.h"

namespace plimo::voice {
namespace {

constexpr std::string_view kArea = "voice";

// Takes the recorder by value, so the coroutine keeps it alive until its dispose has finished,
// even after the session has let go of it.
async::Task<void> disposeHeld(std::shared_ptr<VoiceRecorder> recorder) { co_await recorder->dispose(); }

}  // namespace

// Rethrows the error to read its text, which must contain "ProcessException" and one of the two
// program names, in exactly this case. A text such as "ffmpeg ended" gives false, and so do a null
// pointer and an exception not derived from std::exception.
bool isMissingRecorderTool(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    const std::string text = e.what();
    return text.find("ProcessException") != std::string::npos &&
           (text.find("ffmpeg") != std::string::npos || text.find("parecord") != std::string::npos);
  } catch (...) {
  }
  return false;
}

VoiceSession::VoiceSession(async::Clock& clock, VoiceClipFiles& files, AudioDevices* devices,
                           RecorderBackendFactory makeBackend)
    : _clock(clock), _files(files), _devices(devices), _makeBackend(std::move(makeBackend)), _tick(clock) {}

VoiceSession::~VoiceSession() {
  if (!_disposed) dispose();
}

// The pointer leads into the map, so it holds only until this chat's entry is taken, replaced or
// dropped; copy the clip before waiting on anything.
const RecordedClip* VoiceSession::held(int64_t chat) const {
  auto found = _held.find(chat);
  return found == _held.end() ? nullptr : &found->second;
}

std::shared_ptr<VoiceRecorder> VoiceSession::_makeRecorder() {
  std::function<std::optional<MicDevice>()> microphone;
  if (_devices) microphone = [devices = _devices] { return devices->inputForOpen(); };
  auto recorder = std::make_shared<VoiceRecorder>(_clock, _files, _makeBackend(), std::move(microphone));
  if (_devices) recorder->onInputLost = [devices = _devices](const std::string& id) { devices->inputLost(id); };
  // The recorder owns this callback, so a strong pointer in it would make the recorder own itself
  // and never be freed.
  std::weak_ptr<VoiceRecorder> weak = recorder;
  recorder->onLost = [this, weak](std::exception_ptr) {
    if (auto held = weak.lock()) _onLost(held);
  };
  return recorder;
}

// ---- Starting ------------------------------------------------------------------------------------------

async::Task<bool> VoiceSession::start(int64_t chat, bool locked) {
  // The start runs on the session: a caller that goes while the microphone opens leaves the take to
  // settle (live, or failed with its fault) instead of waiting for good.
  async::Deferred<bool> result;
  // The lambda captures nothing: its closure is gone after this statement while the coroutine may
  // go on, and parameters are copied into the coroutine frame where captures would dangle.
  _tasks.add([](VoiceSession* self, int64_t chat, bool locked, async::Deferred<bool> result) -> async::Task<void> {
    try {
      result.resolve(co_await self->_start(chat, locked));
    } catch (...) {
      result.reject(std::current_exception());
    }
  }(this, chat, locked, result));
  co_return co_await result.wait();
}

async::Task<bool> VoiceSession::_start(int64_t chat, bool locked) {
  // Taken before the first wait: a reset while another chat's take is being stopped changes the
  // number, and this start then gives up instead of opening the microphone.
  const int generation = _generation;
  if (_recorder) {
    // This covers a take that is still opening, so true does not promise here that the microphone
    // is open yet.
    if (_chat == chat) co_return true;
    co_await stopToReview();
  }
  if (_disposed || generation != _generation) co_return false;
  if (_faultChat == chat) clearFault();

  std::shared_ptr<VoiceRecorder> recorder = _makeRecorder();
  _recorder = recorder;
  _chat = chat;
  _phase = locked ? RecPhase::locked : RecPhase::holding;
  _notify();
  // The phase is set first, so a play that is still opening sees the microphone taken.
  if (stopPlayback) _tasks.add(stopPlayback());

  // Pause and the stopping methods wait on this through _started, using the copy in `_starting`.
  async::Deferred<void> opening;
  _starting = opening;
  std::exception_ptr failure;
  try {
    co_await recorder->start();
  } catch (...) {
    failure = std::current_exception();
  }
  // Worked out before _fail, which clears `_recorder`: read after it, this would be false and the
  // finished opening would stay in `_starting`. It is also false when a reset has dropped this
  // start.
  const bool stillThisStart = _starting && _recorder == recorder;
  if (failure) {
    opening.reject(failure);
    // The fallback. A refused permission and a missing helper program get their own faults, and
    // only the refusal goes unlogged.
    MicFault fault = MicFault::noDevice;
    try {
      std::rethrow_exception(failure);
    } catch (const MicDenied&) {
      fault = MicFault::denied;
    } catch (...) {
      logLine(kArea, "the microphone would not open (" + recorderErrorType(failure) + ")");
      if (isMissingRecorderTool(failure)) fault = MicFault::missingTools;
    }
    _fail(recorder, fault, chat);
    if (stillThisStart) _starting.reset();
    co_return false;
  }
  opening.resolve();
  if (stillThisStart) _starting.reset();
  // A stop that waited for the opening may have ended the take by now; the watch and the tick
  // would then run without a take.
  if (_disposed || _recorder != recorder) co_return false;
  if (_devices) _stopWatch = _devices->watch();
  _tick.startPeriodic(kTick, [this] { _onTick(); });
  co_return true;
}

// The recorder is closed even when it is no longer the live one. The state and the fault change
// only if it still is, so a late failure cannot clear a newer take.
void VoiceSession::_fail(const std::shared_ptr<VoiceRecorder>& recorder, MicFault fault, int64_t chat) {
  _disposeLater(recorder);
  if (_disposed || _recorder != recorder) return;
  _clear();
  _fault = fault;
  _faultChat = chat;
  _notify();
}

// Returns at once when nothing is opening. A failed opening ends the wait quietly, because _start
// reports the fault; callers must compare their recorder with `_recorder` afterwards.
async::Task<void> VoiceSession::_started() {
  if (!_starting) co_return;
  // Copied, since `_starting` may be reset during the wait.
  async::Deferred<void> opening = *_starting;
  try {
    co_await opening.wait();
  } catch (...) {
  }
}

// ---- Pause, resume, lock -------------------------------------------------------------------------------

async::Task<void> VoiceSession::pause() {
  if (_phase != RecPhase::locked) co_return;
  std::shared_ptr<VoiceRecorder> recorder = _recorder;
  co_await _started();
  // The phase is locked before the microphone opens, so a pause can come that early. During the
  // wait the take may have failed, been stopped or been paused by another call.
  if (!recorder || recorder != _recorder || _phase != RecPhase::locked) co_return;
  std::exception_ptr failure;
  try {
    co_await recorder->pause();
  } catch (...) {
    // Kept for later, because C++ does not allow co_await inside a catch block.
    failure = std::current_exception();
  }
  if (failure) {
    logLine(kArea, "pause failed (" + recorderErrorType(failure) + ")");
    // A failed pause or resume ends the take and sends what it recorded to review, unless another
    // step has already taken the recorder.
    if (recorder == _recorder) co_await stopToReview();
    co_return;
  }
  if (recorder != _recorder) co_return;
  _phase = RecPhase::paused;
  // The last tick can lie behind the point where the take paused, so the clock is set once more.
  if (!_disposed) _recordingClock.set(recorder->elapsedMs());
  _notify();
}

async::Task<void> VoiceSession::resume() {
  // No wait for the opening is needed: only pause sets this phase, and it has waited already.
  if (_phase != RecPhase::paused || !_recorder) co_return;
  std::shared_ptr<VoiceRecorder> recorder = _recorder;
  std::exception_ptr failure;
  try {
    co_await recorder->resume();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logLine(kArea, "resume failed (" + recorderErrorType(failure) + ")");
    if (recorder == _recorder) co_await stopToReview();
    co_return;
  }
  if (recorder != _recorder) co_return;
  _phase = RecPhase::locked;
  _notify();
}

void VoiceSession::lock() {
  if (_phase != RecPhase::holding) return;
  _phase = RecPhase::locked;
  _notify();
}

// ---- Stopping ------------------------------------------------------------------------------------------

template <class T>
async::Task<T> VoiceSession::_settle(async::Task<T> operation) {
  // Registers the operation under a new number, with its recorder, so that reset can wait for it
  // and find its file after `_recorder` is cleared. Numbers are not reused: an operation that ends
  // after reset emptied the map cannot erase a newer entry.
  const int id = ++_nextSettling;
  async::Deferred<void> done;
  _settling.emplace(id, Settling{done, _recorder});
  try {
    // A void result cannot be kept in a variable, hence two branches; both remove the entry before
    // waking whoever waits.
    if constexpr (std::is_void_v<T>) {
      co_await std::move(operation);
      _settling.erase(id);
      done.resolve();
    } else {
      T value = co_await std::move(operation);
      _settling.erase(id);
      done.resolve();
      co_return value;
    }
  } catch (...) {
    _settling.erase(id);
    // The failure goes two ways: to a waiting reset through `done`, and to the caller through the
    // rethrow.
    done.reject(std::current_exception());
    throw;
  }
}

async::Task<void> VoiceSession::stopToReview() { return _settle(_stopToReview()); }

async::Task<void> VoiceSession::_stopToReview() {
  const int generation = _generation;
  std::shared_ptr<VoiceRecorder> recorder = _recorder;
  const std::optional<int64_t> chat = _chat;
  if (!recorder || !chat) co_return;
  co_await _started();
  // When two stops wait for the same opening, the first to continue clears `_recorder` and the
  // second leaves here, so the recorder is stopped once.
  if (recorder != _recorder) co_return;
  // Cleared before the slow stop, so a new take can start while this file is being finished.
  _clear();
  _notify();
  // Read before the stop: a missing clip counts as a fault only if the take was long enough to
  // have one.
  const bool tooShort = recorder->elapsedMs() < VoiceRecorder::kMinClipMs;
  std::optional<RecordedClip> clip = co_await recorder->stop();
  co_await recorder->dispose();
  // A reset or dispose came while the recorder closed, so the clip is not held and its file is
  // deleted here.
  if (_disposed || generation != _generation) {
    if (clip) {
      clip->releasePreview();
      co_await _files.remove(clip->path);
    }
    co_return;
  }
  if (!clip && !tooShort) {
    _showFault(MicFault::empty, *chat);
    co_return;
  }
  // The clip's own duration decides, not the elapsed time read above. Exactly kMinClipMs is held;
  // one millisecond less is deleted without a fault.
  if (clip && clip->durationMs >= VoiceRecorder::kMinClipMs) {
    auto earlier = _held.find(*chat);
    if (earlier != _held.end()) {
      earlier->second.releasePreview();
      if (earlier->second.path != clip->path) _deleteLater(earlier->second.path);
      _held.erase(earlier);
    }
    _held.emplace(*chat, std::move(*clip));
  } else if (clip) {
    _deleteLater(clip->path);
  }
  _notify();
}

async::Task<bool> VoiceSession::releasedEarly() { return _settle(_releasedEarly()); }

// At kMinClipMs or more this answers false and leaves the take live, so the caller still has to
// stop or lock it.
async::Task<bool> VoiceSession::_releasedEarly() {
  const int generation = _generation;
  std::shared_ptr<VoiceRecorder> recorder = _recorder;
  if (!recorder) co_return false;
  co_await _started();
  if (recorder != _recorder || recorder->elapsedMs() >= VoiceRecorder::kMinClipMs) co_return false;
  _clear();
  _notify();
  co_await recorder->dispose();
  if ((_disposed || generation != _generation) && recorder->path()) co_await _files.remove(*recorder->path());
  co_return true;
}

async::Task<std::optional<std::pair<int64_t, RecordedClip>>> VoiceSession::finish() { return _settle(_finish()); }

// Works like _stopToReview, but the clip goes to the caller instead of `_held`. A short take is
// disposed without a stop and raises no fault.
async::Task<std::optional<std::pair<int64_t, RecordedClip>>> VoiceSession::_finish() {
  const int generation = _generation;
  std::shared_ptr<VoiceRecorder> recorder = _recorder;
  const std::optional<int64_t> chat = _chat;
  if (!recorder || !chat) co_return std::nullopt;
  co_await _started();
  if (recorder != _recorder) co_return std::nullopt;
  // The record bar leaves the live view before the file is final.
  _clear();
  _notify();
  if (recorder->elapsedMs() >= VoiceRecorder::kMinClipMs) {
    std::optional<RecordedClip> clip = co_await recorder->stop();
    co_await recorder->dispose();
    if (!_disposed && generation == _generation) {
      if (clip) co_return std::make_pair(*chat, std::move(*clip));
      _showFault(MicFault::empty, *chat);
      co_return std::nullopt;
    }
    if (clip) {
      clip->releasePreview();
      co_await _files.remove(clip->path);
    }
    co_return std::nullopt;
  }
  co_await recorder->dispose();
  if ((_disposed || generation != _generation) && recorder->path()) co_await _files.remove(*recorder->path());
  co_return std::nullopt;
}

async::Task<std::optional<RecordedClip>> VoiceSession::settle(int64_t chat) {
  if (_recorder && _chat == chat) co_await stopToReview();
  const RecordedClip* clip = held(chat);
  if (!clip) co_return std::nullopt;
  // A copy: the held entry stays in the map.
  co_return *clip;
}

// ---- Losing the microphone, the clock ------------------------------------------------------------------

void VoiceSession::_onLost(const std::shared_ptr<VoiceRecorder>& recorder) {
  // Ignores a recorder that is no longer live, and repeated reports while the loss is being
  // handled, since the recorder stays live until the stop clears it.
  if (recorder != _recorder || _losing == recorder) return;
  _tasks.add(_handleLoss(recorder));
}

async::Task<void> VoiceSession::_handleLoss(std::shared_ptr<VoiceRecorder> recorder) {
  const int generation = _generation;
  // Copied now because the stop empties `_chat`.
  const int64_t chat = _chat.value_or(0);
  _losing = recorder;
  // The next take opens the default instead of the microphone that went away.
  if (recorder->openedInput() && _devices) _devices->inputLost(*recorder->openedInput());
  co_await stopToReview();
  // Set after the stop, when there is a clip to go with it. Without a held clip, the fault the
  // stop may have shown stays.
  if (!_disposed && generation == _generation && _held.count(chat)) _showFault(MicFault::lost, chat);
  if (_losing == recorder) _losing.reset();
}

void VoiceSession::_onTick() {
  if (_disposed || !_recorder) return;
  const int64_t elapsed = _recorder->elapsedMs();
  _recordingClock.set(elapsed);
  // The first tick at or past the limit ends the take: a reading of 899990 goes on, the next one
  // of 900040 stops.
  if (elapsed >= kMaxTakeMs) _tasks.add(stopToReview());
}

// ---- Held and binned clips, faults ---------------------------------------------------------------------

std::optional<RecordedClip> VoiceSession::takeHeld(int64_t chat) {
  auto found = _held.find(chat);
  if (found == _held.end()) return std::nullopt;
  // Moved out and erased before the notification, so listeners no longer find it. The file is left
  // alone.
  RecordedClip clip = std::move(found->second);
  _held.erase(found);
  clip.releasePreview();
  _notify();
  return clip;
}

void VoiceSession::putBack(int64_t chat, RecordedClip clip) {
  // A map's emplace keeps an existing entry, so the earlier clip must be erased or the new one
  // would be lost. Its file goes too, unless both clips name the same one.
  auto earlier = _held.find(chat);
  if (earlier != _held.end()) {
    earlier->second.releasePreview();
    if (earlier->second.path != clip.path) _deleteLater(earlier->second.path);
    _held.erase(earlier);
  }
  _held.emplace(chat, std::move(clip));
  _notify();
}

void VoiceSession::bin(int64_t chat, RecordedClip clip) {
  // An earlier binned clip of the chat is deleted now, before its own 5 s are over; only the
  // latest can be restored.
  _emptyBin(chat);
  auto timer = std::make_unique<async::Timer>(_clock);
  timer->start(kBinUndo, [this, chat] { _emptyBin(chat); });
  _binned.emplace(chat, Binned{std::move(clip), std::move(timer)});
}

void VoiceSession::_emptyBin(int64_t chat) {
  auto found = _binned.find(chat);
  if (found == _binned.end()) return;
  // The timer may be the caller: a timer may be destroyed from its own callback.
  Binned entry = std::move(found->second);
  _binned.erase(found);
  entry.timer->stop();
  entry.clip.releasePreview();
  _deleteLater(entry.clip.path);
}

bool VoiceSession::undoBin(int64_t chat) {
  auto found = _binned.find(chat);
  if (found == _binned.end()) return false;
  found->second.timer->stop();
  RecordedClip clip = std::move(found->second.clip);
  _binned.erase(found);
  // A clip held since then is replaced, and putBack deletes its file.
  putBack(chat, std::move(clip));
  return true;
}

void VoiceSession::clearFault() {
  _fault.reset();
  _faultChat.reset();
  _notify();
}

void VoiceSession::_showFault(MicFault fault, int64_t chat) {
  _fault = fault;
  _faultChat = chat;
  _notify();
}

// Returns to idle without closing the recorder or notifying: the caller must keep its own pointer,
// stop or dispose the recorder, and notify.
void VoiceSession::_clear() {
  // The member is emptied before the call, so the watch is stopped only once.
  if (auto stop = std::exchange(_stopWatch, nullptr)) stop();
  _tick.stop();
  _recorder.reset();
  _chat.reset();
  _phase.reset();
  if (!_disposed) _recordingClock.set(0);
}

void VoiceSession::_deleteLater(const std::filesystem::path& path) { _tasks.add(_files.remove(path)); }

void VoiceSession::_disposeLater(std::shared_ptr<VoiceRecorder> recorder) {
  _tasks.add(disposeHeld(std::move(recorder)));
}

// ---- Reset and dispose ---------------------------------------------------------------------------------

async::Task<void> VoiceSession::reset(async::Task<void> otherWork) {
  // Operations already under way see the new number after their waits and drop their clips.
  ++_generation;
  std::shared_ptr<VoiceRecorder> live = _recorder;
  std::optional<async::Deferred<void>> opening = _starting;
  std::vector<async::Deferred<void>> operations;
  std::vector<std::shared_ptr<VoiceRecorder>> recorders;
  if (live) recorders.push_back(live);
  // A take being stopped has usually left `_recorder` already, so its recorder is collected from
  // here.
  for (auto& [id, settling] : _settling) {
    operations.push_back(settling.done);
    if (settling.recorder) recorders.push_back(settling.recorder);
  }
  std::vector<RecordedClip> clips;
  for (auto& [chat, clip] : _held) clips.push_back(std::move(clip));
  for (auto& [chat, entry] : _binned) {
    entry.timer->stop();
    clips.push_back(std::move(entry.clip));
  }
  _starting.reset();
  _settling.clear();
  _clear();
  _binned.clear();
  _held.clear();
  for (auto& clip : clips) clip.releasePreview();
  _fault.reset();
  _faultChat.reset();
  _notify();

  async::Task<void> closing = _closeDropped(std::move(otherWork), live, opening, std::move(operations));
  std::exception_ptr failure = co_await boundedWait(_clock, kResetLimit, std::move(closing));
  // A failure is only logged; the files below are deleted all the same.
  if (failure) logLine(kArea, "native close failed (" + recorderErrorType(failure) + ")");

  // A set, because a clip and its recorder can name the same file.
  std::set<std::filesystem::path> paths;
  for (const auto& clip : clips) paths.insert(clip.path);
  for (const auto& recorder : recorders) {
    if (recorder->path()) paths.insert(*recorder->path());
  }
  for (const auto& path : paths) co_await _files.remove(path);
}

async::Task<void> VoiceSession::_closeDropped(async::Task<void> otherWork, std::shared_ptr<VoiceRecorder> live,
                                              std::optional<async::Deferred<void>> opening,
                                              std::vector<async::Deferred<void>> operations) {
  // The live recorder first, each of its waits bounded on its own, so that it is always released.
  if (live) {
    if (opening) {
      // This wait and the dispose below may take 3000 ms each, together the 6000 ms that
      // kResetLimit allows for the whole coroutine.
      std::exception_ptr failure = co_await boundedWait(_clock, kCloseLimit, opening->wait());
      if (failure) logLine(kArea, "recording start close failed (" + recorderErrorType(failure) + ")");
    }
    std::exception_ptr failure = co_await boundedWait(_clock, kCloseLimit, disposeHeld(live));
    if (failure) logLine(kArea, "recorder close failed (" + recorderErrorType(failure) + ")");
  }
  co_await std::move(otherWork);
  for (auto& operation : operations) co_await operation.wait();
}

void VoiceSession::dispose() {
  if (_disposed) return;
  // Set first, so neither the steps below nor operations that finish later notify listeners.
  _disposed = true;
  ++_generation;
  if (auto stop = std::exchange(_stopWatch, nullptr)) stop();
  _tick.stop();
  for (auto& [chat, entry] : _binned) {
    entry.timer->stop();
    entry.clip.releasePreview();
    _deleteLater(entry.clip.path);
  }
  _binned.clear();
  // Held clips keep their files: the owner may still send them.
  for (auto& [chat, clip] : _held) clip.releasePreview();
  if (_recorder) _disposeLater(std::exchange(_recorder, nullptr));
  _chat.reset();
  _phase.reset();
}

}  // namespace plimo::voice
