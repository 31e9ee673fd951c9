/*
 * Runs one voice chat by translating between the outside world and _session. Taps, VAD signals and
 * server messages become events that pass through _feed one at a time; the session answers with
 * commands, which _run turns into work on the microphone, the cues and the reading. A chat begins
 * with start, rings in _call while the microphone opens, becomes a conversation in _connect and
 * closes once in _finish. Slow work runs as coroutines in _tasks, so state may change during a
 * wait: _finished and the generation counter _callGen tell a resumed step or a late timer that it
 * is out of date.
 */
#include "app/voice_chat/voice_chat_driver.h"

#include "app/async/microtask.h"
#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"

#include <type_traits>
#include <utility>

namespace plimo::voice_chat {

namespace {

constexpr std::string_view kArea = "voice chat";

// Joins the lambdas into one visitor. There is no catch-all, so a new variant alternative without
// a lambda of its own fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Only stores and configures; nothing is subscribed before start. The session's callback keeps a
// reference to `mic`, which must therefore outlive the driver.
VoiceChatDriver::VoiceChatDriver(async::Clock& clock, int64_t chatId, std::string botName, VoiceChatLinks& links,
                                 VoiceChatMic& mic, AssetCues& cues, voice::AppAudioOutput& appOutput, Settings settings,
                                 std::function<void()> onEnded)
    : _clock(clock),
      _chatId(chatId),
      _botName(std::move(botName)),
      _links(links),
      _mic(mic),
      _cues(cues),
      _appOutput(appOutput),
      _settings(settings),
      _onEnded(std::move(onEnded)),
      _session(clock, settings.bargeIn, chatId, [&mic] { return mic.vad().speechMs(); }),
      _ringTimer(clock),
      _typingTimer(clock),
      _outputTail(clock) {
  _mic.vad().bargeIn = settings.bargeIn;
  _mic.vad().silenceMs = Vad::clampSilence(settings.silenceMs);
  _mic.vad().holdToTalk = settings.holdToTalk;
}

// Slots and tasks hold `this`, so both are cut off first. The exchange empties _unsilence, which
// keeps notifications from being released twice when _finish already did so.
VoiceChatDriver::~VoiceChatDriver() {
  for (auto& c : _subscriptions) c.disconnect();
  _tasks.cancelAll();
  if (auto unsilence = std::exchange(_unsilence, nullptr)) unsilence();
}

// The state is masked in the copy only: _view keeps what the session last sent, so it shows
// through as soon as _connectedAt is set.
VoiceChatView VoiceChatDriver::view() const {
  VoiceChatView v = _view;
  // While ringing, and while the connected cue plays, the conversation has not begun.
  if (_calling || (_connected && !_connectedAt && !_tapHold)) v.state = VoiceChatState::idle;
  return v;
}

// ---- Events in, commands out ---------------------------------------------------------------------

void VoiceChatDriver::_feed(VoiceChatEvent event) {
  if (_finished) return;
  // Handling an event emits commands that can feed further events. Those wait here until the outer
  // loop has finished the current one, so the session is never entered twice at once.
  _inbox.push_back(std::move(event));
  if (_feeding) return;
  _feeding = true;
  try {
    while (!_inbox.empty()) {
      VoiceChatEvent next = std::move(_inbox.front());
      _inbox.pop_front();
      _session.handle(next);
    }
  } catch (...) {
    // Without this, every later event would be queued and none handled. Events still queued stay:
    // if A throws with B waiting, the next event C is handled after B.
    _feeding = false;
    throw;
  }
  _feeding = false;
}

void VoiceChatDriver::_run(const VoiceChatCommand& command) {
  std::visit(Overloaded{
                 [this](const StartMic&) {
                   // Recorded even while muted, so that toggleMute knows to open the microphone
                   // later. _micReady means the ring has already opened it.
                   _micWanted = true;
                   if (!_muted && !_micReady) _tasks.add(_openMic());
                 },
                 [this](const StopMic&) {
                   // Cleared before stopping: an _openMic still waiting for the device sees it and
                   // closes the microphone again.
                   _micWanted = false;
                   _stopMic();
                 },
                 [this](const SendClip&) { _tasks.add(_send()); },
                 [this](const DiscardClip&) {
                   _mic.discardClip();
                   _restoreOutputGuard();
                 },
                 [this](const ShowOverlayState& c) {
                   // Stored before _finish or the notification, so that listeners reading view()
                   // find the new state. The ended state is the session's way into _finish.
                   _view = c.view;
                   if (c.view.state == VoiceChatState::ended) {
                     _finish();
                   } else {
                     notifyChanged();
                   }
                 },
                 [this](const IdleEnded&) { _links.say(std::string(tr("Đã kết thúc cuộc gọi sau 20 phút im lặng"))); },
                 [this](const FlushOutbox&) { _links.flushOutbox(); },
                 [this](const PlayCue& c) {
                   const VoiceSound sound = c.cue == VoiceCue::sent      ? VoiceSound::sent
                                            : c.cue == VoiceCue::waiting ? VoiceSound::waiting
                                                                         : VoiceSound::tick;
                   _tasks.add(_playCue(sound));
                 },
                 [this](const Speak& c) { _speak(c); },
                 [this](const PauseSpeaking&) { _pauseSpeaking(); },
                 [this](const ResumeSpeaking&) { _resumeSpeaking(); },
                 [this](const StopSpeaking&) { _stopSpeaking(); },
             },
             command);
}

void VoiceChatDriver::_signal(const VadSignal& signal) {
  // Nothing heard during the ring and the connected cue counts.
  if (!_connectedAt) return;
  std::visit(Overloaded{
                 [this](const VadSpeechStart&) { _feed(VadStart{}); },
                 [this](const VadSpeechEnd& s) { _feed(VadEnd{s.speechMs, s.capped ? false : !_settings.holdToTalk}); },
                 [this](const VadNoise&) { _feed(VadDiscard{}); },
                 [this](const VadBargeIn& s) {
                   if (_session.state() == VoiceChatState::speaking) {
                     // Passes on how long the voice had lasted when it was recognised: `at` 5200
                     // and `onset` 5000 give 200 ms.
                     _feed(BargeIn{s.at - s.onset});
                     return;
                   }
                   // Speech over a cue or another sound of the application, not over a reading.
                   const int token = _beginOutput();
                   // The coroutine outlives this lambda, so it takes what it needs as parameters,
                   // which live in its own frame; captures would die with the lambda. Swallowing
                   // the error makes sure the token from _beginOutput is given back.
                   _tasks.add([](VoiceChatDriver* self, int token) -> async::Task<void> {
                     try {
                       co_await self->_cues.stop();
                     } catch (...) {
                     }
                     self->_endOutput(token);
                   }(this, token));
                   _feed(VadStart{});
                 },
             },
             signal);
}

// ---- Start and the call --------------------------------------------------------------------------

void VoiceChatDriver::start() {
  if (_started || _finished) return;
  _started = true;
  if (_refusedEarly) _tapHold = true;
  // Connected before _session.start(), so that commands emitted while starting are not lost.
  _subscriptions.push_back(_session.commands().connect([this](const VoiceChatCommand& c) { _run(c); }));
  _subscriptions.push_back(_mic.signals().connect([this](const VadSignal& s) { _signal(s); }));
  _subscriptions.push_back(_mic.level().connect([this](double level) { _level.set(level); }));
  _subscriptions.push_back(_links.audible().connect([this](bool audible) { _onAudible(audible); }));
  _subscriptions.push_back(_appOutput.signalChanged().connect([this] { _followAppOutput(); }));
  _mic.onLost = [this](std::exception_ptr) {
    _links.say(std::string(tr("Mất micro — đã kết thúc cuộc gọi")));
    end();
  };
  _mic.onStillQuiet = [this] {
    if (_finished) return;
    _links.say(std::string(tr("Micro không nghe được — chạm để thử lại")));
    _hold();
  };
  // Takes in the present state once, since the signal only tells of changes.
  _followAppOutput();
  _unsilence = _links.silenceNotifications();
  _session.start();
  // The chat starts out held, without ringing. A tap leads through resume to _call, because
  // nothing is connected yet.
  if (_refusedEarly) {
    _links.say(std::string(tr("Âm thanh vẫn đang bận — chạm lại để thử")));
    notifyChanged();
    return;
  }
  _tasks.add(_call());
}

void VoiceChatDriver::end() { _feed(End{}); }

async::Task<void> VoiceChatDriver::_call() {
  if (_finished || _connected) co_return;
  // Makes timers and waits of an earlier call attempt stale.
  const int gen = ++_callGen;
  _calling = true;
  _ringCount = 0;
  _micDeaf = false;
  notifyChanged();
  bool granted = false;
  try {
    // A permission query that throws counts as a refusal, since `granted` is still false.
    granted = co_await _mic.hasPermission();
  } catch (...) {
    logLine(kArea, "no microphone permission (" + voice::recorderErrorType(std::current_exception()) + ")");
  }
  if (_finished || gen != _callGen) co_return;
  if (!granted) {
    _calling = false;
    _links.say(std::string(tr("Chưa có quyền dùng micro")));
    end();
    co_return;
  }
  if (!_muted) {
    // Set before opening: _openMic keeps the microphone only if the session or the ring wants it.
    _ringMic = true;
    _tasks.add(_openMic());
  }
  _ring(gen);
}

// Plays one ring cycle. It is complete when the minimum time has passed and the ring is done or
// its grace is used up. If the ring sounds 300 ms in, the minimum is reached at 1800 ms, and a
// ring still sounding is waited for until 1900 ms.
void VoiceChatDriver::_ring(int gen) {
  if (_finished || !_calling || gen != _callGen) return;
  ++_ringCount;
  _announced = true;
  _cycleClock = false;
  _cycleMinimum = false;
  _cycleDone = false;
  // The cycle's clock starts when the ring sounds, or at the latest 1 s after the cycle began; it
  // lasts 1500 ms, and at most 100 ms more while the ring still sounds.
  auto startClock = [this, gen] {
    // Called by the start limit, by the cue when it sounds and after the cue; only the first call
    // in a cycle counts.
    if (_cycleClock || gen != _callGen) return;
    _cycleClock = true;
    _ringTimer.start(kRingMinimum, [this, gen] {
      _cycleMinimum = true;
      _ringTimer.start(kRingGrace, [this, gen] {
        _cycleDone = true;
        _ringCheck(gen);
      });
      _ringCheck(gen);
    });
  };
  _ringTimer.start(kRingStartLimit, startClock);
  _tasks.add([](VoiceChatDriver* self, int gen, std::function<void()> startClock) -> async::Task<void> {
    co_await self->_playCue(VoiceSound::ring, startClock);
    if (gen != self->_callGen) co_return;
    // A cue that ended without ever sounding still gets its full minimum, so failing rings do not
    // race through the cycles.
    startClock();
    self->_cycleDone = true;
    self->_ringCheck(gen);
  }(this, gen, startClock));
}

// Decides what follows a cycle: connect when the microphone is open or not needed because of mute,
// ring again while cycles remain, otherwise give up and hold.
void VoiceChatDriver::_ringCheck(int gen) {
  if (!_cycleDone || !_cycleMinimum) return;
  if (!_calling || gen != _callGen || _finished) return;
  _ringTimer.stop();
  if (_micReady || _muted) {
    _tasks.add(_connect());
  } else if (_ringCount < kRingCycles) {
    _ring(gen);
  } else {
    _calling = false;
    // Makes the next resume reopen the microphone through _retryMic instead of ringing again.
    _micDeaf = true;
    _stopCues();
    _links.say(std::string(tr("Micro không nghe được — chạm để thử lại")));
    _hold();
  }
}

void VoiceChatDriver::_startMic() { _tasks.add(_openMic()); }

void VoiceChatDriver::_stopMic() {
  _tasks.add([](VoiceChatMic& mic) -> async::Task<void> {
    try {
      co_await mic.stop();
    } catch (...) {
    }
  }(_mic));
}

// Opens the microphone for the ring or the session. A failure ends the chat, with its own message
// for a denied permission.
async::Task<void> VoiceChatDriver::_openMic() {
  try {
    co_await _mic.start();
  } catch (const voice::MicDenied&) {
    if (_finished) co_return;
    _links.say(std::string(tr("Chưa có quyền dùng micro")));
    end();
    co_return;
  } catch (...) {
    if (_finished) co_return;
    logLine(kArea, "the microphone would not open (" + voice::recorderErrorType(std::current_exception()) + ")");
    _links.say(std::string(tr("Không mở được micro")));
    end();
    co_return;
  }
  if (!_finished && (_micWanted || _ringMic) && !_muted) {
    if (_ringMic && !_connected) _micReady = true;
    if (micOpened) micOpened();
  }
  // The wish may have changed during the wait: if the user muted while the device was opening, it
  // is closed again here.
  if (_finished || !(_micWanted || _ringMic) || _muted) _stopMic();
}

async::Task<void> VoiceChatDriver::_connect() {
  if (_connected || _finished) co_return;
  // Set before the first wait, so a second caller returns at once. The new _callGen then silences
  // what is left of the ring.
  _connected = true;
  _calling = false;
  _micDeaf = false;
  ++_callGen;
  _ringTimer.stop();
  _announced = true;
  notifyChanged();
  AssetCues::callHaptic();
  co_await voice::boundedWait(_clock, kConnectedLimit, _playCue(VoiceSound::connected));
  if (_finished) co_return;
  // From here on _signal lets the VAD's signals through.
  _connectedAt = _clock.monotonicMs();
  // What was heard during the ring is not the user's first sentence.
  _mic.discardClip();
  _ringMic = false;
  // If the session answers with StartMic, _micReady must still be set, or the open microphone
  // would be opened again; hence it is cleared only afterwards. If the session did not ask for the
  // microphone, the ring's is closed. While held, resume sends this event later.
  if (!_tapHold) _feed(InterruptionEnded{});
  _micReady = false;
  if (!_micWanted) _stopMic();
  if (std::exchange(_holdEarly, false)) holdDown();
  notifyChanged();
}

void VoiceChatDriver::_hold() {
  if (_finished) return;
  // Before the connection a hold abandons the call: the ring stops and its microphone closes, and
  // resume starts anew. Afterwards the session alone handles the pause.
  if (!_connected) {
    if (_calling) {
      _calling = false;
      ++_callGen;
      _ringTimer.stop();
      _stopCues();
    }
    if (_ringMic) {
      _micReady = false;
      _ringMic = false;
      _stopMic();
    }
  }
  _tapHold = true;
  _feed(InterruptionBegan{});
  notifyChanged();
}

void VoiceChatDriver::tap() {
  if (!_tapHold) {
    _feed(Tap{});
  } else {
    resume();
  }
}

void VoiceChatDriver::resume() {
  if (_finished || !_tapHold || _resuming) return;
  _tasks.add(_resume());
}

async::Task<void> VoiceChatDriver::_resume() {
  // Cleared before the wait, so that a hold arriving meanwhile sets it again and is respected
  // below. _resuming keeps a second tap from starting another attempt.
  _tapHold = false;
  _resuming = true;
  // Without a hook there is nothing to take back, which counts as granted.
  bool granted = true;
  if (takeBackSound) {
    try {
      granted = co_await takeBackSound();
    } catch (...) {
      logLine(kArea, "the sound was not taken back (" + voice::recorderErrorType(std::current_exception()) + ")");
      granted = false;
    }
  }
  _resuming = false;
  if (_finished) co_return;
  if (!granted) {
    _tapHold = true;
    _links.say(std::string(tr("Âm thanh vẫn đang bận — chạm lại để thử")));
  } else if (!_tapHold) {
    _lostSound = false;
    // A connected chat goes on, one whose microphone stayed quiet retries only that, and one held
    // during the ring or before it calls again.
    if (_connected) {
      _feed(InterruptionEnded{});
    } else if (_micDeaf) {
      _tasks.add(_retryMic());
    } else {
      _tasks.add(_call());
    }
  }
  notifyChanged();
}

async::Task<void> VoiceChatDriver::_retryMic() {
  _micDeaf = false;
  // _openMic sets _micReady only for the ring's microphone, and without it the connection below
  // would not follow.
  _ringMic = true;
  try {
    co_await _mic.stop();
  } catch (...) {
  }
  if (_finished || _connected) co_return;
  co_await _openMic();
  if (!_finished && _micReady) co_await _connect();
}

void VoiceChatDriver::soundRefused() {
  if (_finished) return;
  // A refusal can come before start, which then begins held; later it holds the running chat.
  if (_started) {
    _soundLost();
  } else {
    _refusedEarly = true;
  }
}

void VoiceChatDriver::_soundLost() {
  if (_finished) return;
  // Also keeps _finish from playing the ended tone, until resume gets the sound back.
  _lostSound = true;
  _hold();
}

void VoiceChatDriver::toggleMute() {
  if (_finished) return;
  _muted = !_muted;
  if (_muted) {
    // An utterance under way is ended before the microphone stops, so the session is not left
    // capturing. In hold to talk this goes through the microphone, as when the button is released.
    if (_session.state() == VoiceChatState::capturing) {
      if (_settings.holdToTalk) {
        _mic.holdEnd();
      } else {
        _feed(VadEnd{std::nullopt, false});
      }
    }
    _stopMic();
    _micReady = false;
  } else if (_micWanted || _ringMic) {
    _startMic();
  }
  notifyChanged();
}

// ---- Server events -------------------------------------------------------------------------------

void VoiceChatDriver::network(bool online) {
  if (_finished) return;
  // Only changes are fed; a repeated report of the same state does nothing.
  if (!online && !_offline) {
    _offline = true;
    _feed(NetworkLost{});
  } else if (online && _offline) {
    _offline = false;
    _feed(NetworkBack{});
  }
}

void VoiceChatDriver::botTyping(int64_t chatId, const std::string& status) {
  if (_finished || chatId != _chatId) return;
  // An empty text would clear the status, so a nameless one becomes "…". The timer clears it after
  // kTypingMs.
  _feed(BotStatus{status.empty() ? "…" : status});
  _typingTimer.start(kTypingMs, [this] { _feed(BotStatus{""}); });
}

void VoiceChatDriver::serverMessage(const ChatMessage& message, bool edited) {
  if (_finished || message.botId != _chatId) return;
  if (message.fromBot) {
    if (edited) {
      _feed(BotEdited{message});
    } else {
      _feed(BotMessage{message});
      if (message.kindHint.empty()) {
        // The bot has answered: its typing status goes at once.
        _typingTimer.stop();
        if (!_view.botStatus.empty()) _feed(BotStatus{""});
      }
    }
    return;
  }
  // The user's own voice message coming back from the server. It is queued for _claim unless its
  // id is already matched.
  if (!edited && message.file && message.file->isVoice() && !_matchedIds.count(message.id)) {
    _echoes.push_back(Echo{message, _clock.monotonicMs()});
    while (_echoes.size() > kEchoes) _echoes.pop_front();
    _claim();
  }
  // Checked after _claim, which may have just matched this message. Edits skip the queue but reach
  // this point, so a transcript added later is still passed on.
  if (_matchedIds.count(message.id) && message.file && message.file->voice &&
      !kit::isBlank(message.file->voice->transcript.text)) {
    _feed(TranscriptText{message.file->voice->transcript.text});
  }
}

// ---- The end -------------------------------------------------------------------------------------

void VoiceChatDriver::_finish() {
  // Reached from the session's ended state and from dispose; the first call does the work.
  if (_finished) return;
  _finished = true;
  _typingTimer.stop();
  _cancelOutputTail();
  if (auto unsilence = std::exchange(_unsilence, nullptr)) unsilence();
  ++_readGen;
  for (auto& c : _subscriptions) c.disconnect();
  _subscriptions.clear();
  _mic.onLost = nullptr;
  _mic.onStillQuiet = nullptr;
  takeBackSound = nullptr;
  micOpened = nullptr;
  _calling = false;
  ++_callGen;
  _ringTimer.stop();
  // No tone for a chat that never rang or connected, nor while the sound belongs to someone else.
  const bool playEnded = _announced && !_lostSound;
  if (playEnded) AssetCues::callHaptic();
  std::vector<std::optional<async::Task<void>>> requests;
  auto waitFor = [](async::Deferred<void> d) -> async::Task<void> { co_await d.wait(); };
  if (_pauseRequest) requests.emplace_back(waitFor(*_pauseRequest));
  if (_stopRequest) requests.emplace_back(waitFor(*_stopRequest));
  async::Deferred<void> closing;
  // Must be set before notifyChanged: the background reacts to the finished driver by detaching,
  // and reads closing() to know what to wait for.
  _closing = closing;
  _tasks.add([](VoiceChatDriver* self, bool playEnded, std::vector<std::optional<async::Task<void>>> requests,
                async::Deferred<void> closing) -> async::Task<void> {
    co_await self->_closingWork(playEnded, std::move(requests));
    closing.resolve();
  }(this, playEnded, std::move(requests), closing));
  notifyChanged();
  if (_onEnded) _onEnded();
}

// The tone comes before the cues are disposed of, as they play it. The microphone has its own try
// block, so it is released even when the cues fail; outstanding pause and stop requests are
// awaited last.
async::Task<void> VoiceChatDriver::_closingWork(bool playEnded, std::vector<std::optional<async::Task<void>>> requests) {
  try {
    if (playEnded) {
      std::exception_ptr failed = co_await voice::boundedWait(_clock, kEndedLimit, _cues.play(VoiceSound::ended));
      // Running into the limit is no failure: the tone is only waited for so long.
      if (failed && voice::recorderErrorType(failed) != "TimeoutException") {
        logLine(kArea, "ended failed (" + voice::recorderErrorType(failed) + ")");
      }
    }
    co_await _cues.dispose();
  } catch (...) {
    logLine(kArea, "closing failed (" + voice::recorderErrorType(std::current_exception()) + ")");
  }
  try {
    co_await _mic.dispose();
  } catch (...) {
    logLine(kArea, "closing failed (" + voice::recorderErrorType(std::current_exception()) + ")");
  }
  for (auto& request : requests) {
    try {
      if (request) co_await std::move(*request);
    } catch (...) {
    }
  }
}

async::Task<void> VoiceChatDriver::dispose() {
  if (!_finished) end();
  // Does nothing if end() already led here. It is needed when it did not, for example before
  // start, when no command reaches _run yet.
  _finish();
  _session.dispose();
  if (_closing) {
    async::Deferred<void> closing = *_closing;
    co_await closing.wait();
  }
}

}  // namespace plimo::voice_chat
