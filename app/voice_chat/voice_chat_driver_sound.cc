// The driver's sound: reading bot replies aloud in windows of the server's speech segments, the
// output guard that keeps the application's own sound out of the speech detector (a reading, a cue
// or any other playback holds a token; the detector stays in its bot-speaking mode until 400 ms
// after the last one ended), hold to talk, the settings and the audio routes.

#include "app/async/microtask.h"
#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/voice_chat/voice_chat_driver.h"

#include <algorithm>

namespace plimo::voice_chat {

namespace {
constexpr std::string_view kArea = "voice chat";
// With fewer than five segments left, all of them are read; otherwise a window holds three.
constexpr int kWholeSegments = 5;
constexpr int kWindowSegments = 3;
}  // namespace

// Closing quotes, brackets and markup marks are stripped before the last character is judged:
// "Done.)" counts as ended, "and **now**" does not. Empty text counts as ended. The text is
// compared as UTF-16 so that curly quotes and the ellipsis are single units.
bool VoiceChatDriver::endsSentence(std::string_view text) {
  std::u16string units = kit::toUtf16(kit::trimEnd(text));
  static const std::u16string kClosers = u"\")]\u201D\u2019*_`";
  while (!units.empty() && kClosers.find(units.back()) != std::u16string::npos) units.pop_back();
  if (units.empty()) return true;
  const char16_t last = units.back();
  return last == u'.' || last == u'!' || last == u'?' || last == u'\u2026';
}

bool VoiceChatDriver::readingStopped() const {
  return _view.notice == VoiceChatNotice::stopped && _view.state != VoiceChatState::speaking;
}

// ---- Reading -------------------------------------------------------------------------------------

void VoiceChatDriver::_speak(const Speak& command) {
  _readingId = command.messageId;
  _readingText = command.text;
  // A new generation makes an earlier _read finish without reporting, and the new pause generation
  // does the same to a pending _pauseDone.
  const int gen = ++_readGen;
  ++_pauseGen;
  _pausing = false;
  _pausedReading = false;
  if (!_settings.autoread) {
    // Read without sound: the reply counts as read once the current step has returned.
    const int64_t id = command.messageId;
    async::queueMicrotask([this, gen, id, alive = std::weak_ptr<int>(_alive)] {
      if (alive.expired() || gen != _readGen) return;
      _feed(SpeechDone{id, false, false});
    });
    return;
  }
  // Taken before the reading is asked for, so the detector is in its bot-speaking mode before the
  // first sound.
  const int token = _beginOutput();
  _readingOutput = token;
  _tasks.add(_read(gen, command.messageId, command.text, command.offset, token));
}

async::Task<void> VoiceChatDriver::_read(int gen, int64_t messageId, std::string text, int64_t offset, int token) {
  // Only the text of earlier readings: _window uses its ending to decide whether the joint segment
  // is read again.
  const std::string previous = _readTexts.count(messageId) ? _readTexts[messageId] : std::string();
  _readTexts[messageId] = previous.empty() ? text : previous + " " + text;
  bool dropped = false;
  std::optional<std::pair<int, int>> answered;
  SpeechWindow window = [this, gen, messageId, offset, previous, answered](int count) mutable {
    // The first answer is kept, so a later call with another count cannot move the window in the
    // middle of a reading.
    if (!answered) answered = _window(gen, messageId, offset, previous, count);
    return *answered;
  };
  try {
    co_await _links.speak(_chatId, messageId, std::move(window));
  } catch (const ReadingDropped&) {
    dropped = true;
  } catch (...) {
    logLine(kArea, "reading failed (" + voice::recorderErrorType(std::current_exception()) + ")");
  }
  auto endReading = [this, token] {
    // A newer reading may already have put its own token here, which must stay.
    if (_readingOutput == token) _readingOutput.reset();
    _endOutput(token);
  };
  // A stop or a newer reading took over. The token still has to be released, but a SpeechDone
  // would be about a reading the driver has left.
  if (gen != _readGen || _finished) {
    endReading();
    co_return;
  }
  if (dropped) {
    endReading();
    _feed(SpeechDone{messageId, false, true});
    co_return;
  }
  bool more = false;
  if (_windowNow && _windowNow->gen == gen) {
    // Progress goes to the full count even when the window ended earlier, so a later part of this
    // reply starts after the skipped segments. With 12 segments and the window 0 to 3, progress
    // becomes 12 and the rest cue plays.
    _readProgress[messageId] = _windowNow->count;
    _windowNow->active = false;
    more = _windowNow->end < _windowNow->count;
  }
  if (more) {
    co_await _playCue(VoiceSound::rest);
    if (gen != _readGen || _finished) {
      endReading();
      co_return;
    }
  }
  // The reading's token is held through the rest cue, so the detector's guard has no gap between
  // them.
  endReading();
  _feed(SpeechDone{messageId, _heardGen == gen, false});
}

// Picks the segments to read as a start and an exclusive end. With 12 segments, progress 3 and
// earlier text ending in a comma, start drops to 2 and the result is 2 to 5; had a sentence ended
// there, it would be 3 to 6. With 7 segments and start 3, four are left, so it reads 3 to 7.
std::pair<int, int> VoiceChatDriver::_window(int gen, int64_t messageId, int64_t offset, const std::string& previous,
                                             int count) {
  int start = 0;
  if (offset >= 1) {
    start = _readProgress.count(messageId) ? _readProgress[messageId] : 0;
    // The segment that holds the joint of two readings is read again unless a sentence ended there.
    if (start > 0 && !endsSentence(previous)) --start;
  }
  // Keeps the start on an existing segment: progress 12 of 12 gives 11. A count of 0 gives the
  // empty window 0 to 0.
  start = std::clamp(start, 0, std::max(0, count - 1));
  const int end = count - start < kWholeSegments ? count : start + kWindowSegments;
  // An outdated reading still gets its answer but must not overwrite the current window.
  if (gen == _readGen) {
    _readingFrom = start;
    _windowNow = Window{start, gen, messageId, true, count, end};
  }
  return {start, end};
}

// Works in two steps: the detector leaves its bot-speaking mode at once, while _pauseDone marks
// the output as paused only after the cues and the links have stopped.
void VoiceChatDriver::_pauseSpeaking() {
  debugMoment("voice chat", "pause asked");
  _pausing = true;
  _pausedReading = false;
  const int pauseGen = ++_pauseGen;
  _mic.setSpeaking(false);
  async::Deferred<void> request;
  _pauseRequest = request;
  // The coroutine gets what it needs as parameters, which live in its frame; captures would be
  // lost with the temporary lambda. The request resolves on failure too, so its waiters cannot
  // hang.
  _tasks.add([](VoiceChatLinks& links, async::Deferred<void> request) -> async::Task<void> {
    try {
      co_await links.pauseSpeaking();
    } catch (...) {
    }
    debugMoment("voice chat", "reading paused");
    request.resolve();
  }(_links, request));
  _tasks.add(_pauseDone(_readGen, pauseGen, _readingOutput));
}

async::Task<void> VoiceChatDriver::_pauseDone(int readGen, int pauseGen, std::optional<int> token) {
  try {
    co_await _cues.stop();
  } catch (...) {
  }
  if (_pauseRequest) {
    // Copied, because a later pause can replace _pauseRequest during the wait.
    async::Deferred<void> request = *_pauseRequest;
    co_await request.wait();
  }
  // A resume, a stop or a new reading during the waits makes this pause void.
  if (_finished || readGen != _readGen || pauseGen != _pauseGen || !_pausing) co_return;
  _pausedReading = true;
  // A paused token stays in _outputs but no longer counts as guarded output.
  if (token && _outputs.count(*token)) _pausedOutputs.insert(*token);
  // The reading may have ended meanwhile; its tail would otherwise switch the guard back on.
  if (token && _tailOutput == token) _cancelOutputTail();
  _restoreOutputGuard();
}

void VoiceChatDriver::_resumeSpeaking() {
  ++_pauseGen;
  _pausedReading = false;
  _pausing = false;
  if (_readingOutput) _pausedOutputs.erase(*_readingOutput);
  // Guarded before the sound returns, so its first moments are not taken for speech.
  _mic.setSpeaking(true);
  _tasks.add(_resumeAfterPause(_readGen));
}

async::Task<void> VoiceChatDriver::_resumeAfterPause(int readGen) {
  // Waits for the pause request to finish, so the resume cannot overtake it.
  if (_pauseRequest) {
    async::Deferred<void> request = *_pauseRequest;
    co_await request.wait();
  }
  if (_finished || readGen != _readGen) co_return;
  try {
    co_await _links.resumeSpeaking();
  } catch (...) {
    logLine(kArea, "resume failed (" + voice::recorderErrorType(std::current_exception()) + ")");
    // Without this event the session would go on waiting for a reading that never continues.
    if (!_finished && readGen == _readGen) _feed(SpeechDone{_readingId, false, false});
  }
}

void VoiceChatDriver::_stopSpeaking() {
  if (_windowNow && _windowNow->active && _windowNow->gen == _readGen && _readingId) {
    // Remembers where the reading stopped, kept inside the window: for 5 to 8, a reported 12
    // becomes 8 and a 3 becomes 5.
    _readProgress[_windowNow->messageId] =
        std::clamp(_links.readingSegment(), _windowNow->start, std::max(_windowNow->start, _windowNow->end));
  }
  _windowNow.reset();
  // Read before the flags below are cleared. A confirmed pause with no other output is already
  // silent and needs no cover token.
  const bool wasPaused = _pausing && _pausedReading;
  ++_pauseGen;
  _pausing = false;
  _pausedReading = false;
  ++_readGen;
  std::optional<int> cover;
  // The reading's last moments must not reach the detector as speech.
  if (!(wasPaused && !_hasGuardedOutput())) cover = _beginOutput();
  async::Deferred<void> request;
  _stopRequest = request;
  _tasks.add([](VoiceChatLinks& links, async::Deferred<void> request) -> async::Task<void> {
    try {
      co_await links.stopSpeaking();
    } catch (...) {
    }
    request.resolve();
  }(_links, request));
  _tasks.add(_stopDone(cover));
}

async::Task<void> VoiceChatDriver::_stopDone(std::optional<int> token) {
  try {
    co_await _cues.stop();
  } catch (...) {
  }
  if (_stopRequest) {
    async::Deferred<void> request = *_stopRequest;
    co_await request.wait();
  }
  // The cover is released only after cues and reading have stopped, and then the usual tail
  // follows.
  if (token) _endOutput(*token);
}

// ---- Cues and the output guard -------------------------------------------------------------------

async::Task<void> VoiceChatDriver::_playCue(VoiceSound sound, std::function<void()> started) {
  std::optional<int> token;
  // The token is taken when the cue really starts, so a cue that fails earlier neither guards nor
  // discards a capture. Repeated calls take no second token.
  auto onStarted = [this, &token, started] {
    if (started) started();
    if (token || _finished) return;
    token = _beginOutput(true);
    _cueOutputs.insert(*token);
    if (_session.bargeIn()) _mic.vad().playbackStarted();
  };
  try {
    co_await _cues.play(sound, onStarted);
  } catch (...) {
    logLine(kArea, "cue failed (" + voice::recorderErrorType(std::current_exception()) + ")");
  }
  if (token) {
    // Removed first, as _resetPlaybackWhenSilent does nothing while a cue is listed.
    _cueOutputs.erase(*token);
    _resetPlaybackWhenSilent();
    _endOutput(*token);
  }
}

// While the user holds to talk, the capture takes precedence over the output guard.
bool VoiceChatDriver::_userHolding() const { return _settings.holdToTalk && _mic.capturing(); }

int VoiceChatDriver::_beginOutput(bool cue) {
  _cancelOutputTail();
  const int token = ++_tokens;
  _outputs.insert(token);
  const bool holding = _userHolding();
  if (!holding) _mic.setSpeaking(true);
  if (cue && !holding && !_finished) {
    // The cue's sound spoils what is being captured.
    _mic.discardClip();
    _feed(VadDiscard{});
  }
  _hearAppOutput();
  return token;
}

// Releases one token. With tokens 4 and 5 active, ending 4 changes nothing; ending 5 starts the
// 400 ms tail, after which the detector is opened. A paused token gets no tail, as its sound had
// stopped before.
void VoiceChatDriver::_endOutput(int token) {
  const bool wasPaused = _pausedOutputs.erase(token) > 0;
  _outputs.erase(token);
  if (_finished || _hasGuardedOutput()) return;
  if (wasPaused) {
    _restoreOutputGuard();
    return;
  }
  _cancelOutputTail();
  _tailOutput = token;
  _outputTail.start(kOutputTail, [this] {
    _tailOutput.reset();
    if (!_finished && !_hasGuardedOutput()) _mic.setSpeaking(false);
  });
}

// With outputs 4 and 5 and 4 paused, 5 still guards; with 4 alone and paused, nothing does.
bool VoiceChatDriver::_hasGuardedOutput() const {
  return std::any_of(_outputs.begin(), _outputs.end(), [this](int t) { return !_pausedOutputs.count(t); });
}

void VoiceChatDriver::_cancelOutputTail() {
  _outputTail.stop();
  _tailOutput.reset();
}

void VoiceChatDriver::_restoreOutputGuard() {
  // Recomputes the detector's mode from the current state, so it can be called after any change.
  _mic.setSpeaking(!_userHolding() && (_hasGuardedOutput() || _outputTail.running()));
  _hearAppOutput();
}

void VoiceChatDriver::_hearAppOutput() {
  if (_session.bargeIn() && _appOutputToken && !_userHolding()) _mic.vad().playbackStarted();
}

void VoiceChatDriver::_followAppOutput() {
  if (_finished) return;
  if (_appOutput.count() < 1) {
    // Cleared before the calls below, because _resetPlaybackWhenSilent returns early while this
    // token is set.
    if (auto token = std::exchange(_appOutputToken, std::nullopt)) {
      _resetPlaybackWhenSilent();
      _endOutput(*token);
    }
    return;
  }
  // One token covers all application playback, however many sounds the counter holds.
  if (!_appOutputToken) _appOutputToken = _beginOutput(true);
  _hearAppOutput();
}

void VoiceChatDriver::_onAudible(bool audible) {
  if (_finished) return;
  debugMoment("voice chat", audible ? "reading audible" : "reading silent");
  _audible = audible;
  if (!_mic.vad().speaking()) return;
  if (audible) {
    // Lets _read report whether this reading was heard at all.
    _heardGen = _readGen;
    _mic.vad().playbackStarted();
  } else if (_cueOutputs.empty() && !_appOutputToken) {
    _mic.vad().playbackStopped();
  }
}

void VoiceChatDriver::_resetPlaybackWhenSilent() {
  if (!_session.bargeIn() || _audible || !_cueOutputs.empty() || _appOutputToken) return;
  // Leaves and re-enters the bot-speaking mode with no playback reported; ending the guard is left
  // to _endOutput.
  if (_mic.vad().speaking()) {
    _mic.setSpeaking(false);
    _mic.setSpeaking(true);
  }
}

void VoiceChatDriver::_stopCues() {
  _tasks.add([](AssetCues& cues) -> async::Task<void> {
    try {
      co_await cues.stop();
    } catch (...) {
    }
  }(_cues));
}

// ---- Hold to talk, settings, routes --------------------------------------------------------------

void VoiceChatDriver::holdDown() {
  if (_finished || !_settings.holdToTalk || _muted) return;
  if (!_connectedAt) {
    // The panel already listens while the connected cue plays: a hold pressed then starts as the
    // conversation begins, not lost.
    _holdEarly = _connected;
    return;
  }
  // Silences whatever is playing: a reading through the session, so its state follows, other
  // output directly, and otherwise a cue that may be about to start.
  if (_session.state() == VoiceChatState::speaking) {
    _feed(Tap{});
  } else if (!_outputs.empty()) {
    _stopSpeaking();
  } else {
    _stopCues();
  }
  _cancelOutputTail();
  // Must come after the stop above, whose cover token can switch the bot-speaking mode on again.
  _mic.setSpeaking(false);
  _mic.holdStart();
}

void VoiceChatDriver::holdUp() {
  // Cleared before the checks, so a press released during the connected cue does not start a
  // capture later.
  _holdEarly = false;
  if (_finished || !_settings.holdToTalk || !_connectedAt) return;
  _mic.holdEnd();
  _restoreOutputGuard();
}

void VoiceChatDriver::applySettings(const Settings& settings) {
  bool changed = false;
  // Worked out before setBargeIn, after which the old value is gone.
  const bool bargeInOn = settings.bargeIn && !_session.bargeIn();
  if (settings.bargeIn != _session.bargeIn()) {
    _session.setBargeIn(settings.bargeIn);
    changed = true;
  }
  _mic.vad().bargeIn = settings.bargeIn;
  _mic.vad().silenceMs = Vad::clampSilence(settings.silenceMs);
  _settings.bargeIn = settings.bargeIn;
  _settings.silenceMs = settings.silenceMs;
  // A switch of hold to talk waits until the sentence being captured has ended.
  if (settings.holdToTalk != _settings.holdToTalk && _session.state() != VoiceChatState::capturing) {
    _settings.holdToTalk = settings.holdToTalk;
    _mic.vad().holdToTalk = settings.holdToTalk;
    changed = true;
  }
  if (settings.autoread != _settings.autoread) {
    _settings.autoread = settings.autoread;
    changed = true;
  }
  // Sound already playing was not reported to the detector while barge-in was off.
  if (bargeInOn) _followAppOutput();
  if (changed) notifyChanged();
}

void VoiceChatDriver::setRoute(VoiceRoute route) {
  if (route == _route) return;
  _route = route;
  _links.setRoute(route);
  notifyChanged();
}

// Takes over the system's report without calling the links, unlike setRoute, so a report does not
// ask for another route change.
void VoiceChatDriver::routesChanged(VoiceRoute current, std::vector<VoiceRoute> offered) {
  if (_finished) return;
  if (offered == _routes && current == _route) return;
  _routes = std::move(offered);
  _route = current;
  notifyChanged();
}

}  // namespace plimo::voice_chat
