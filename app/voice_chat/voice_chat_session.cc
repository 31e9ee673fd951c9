/*
 * Events enter through handle(), which changes flags, counters and timers, then calls _pump() and
 * _refresh(). No state is stored: state() derives it from the flags, and _refresh() compares it
 * with the last one to play cues and emit a new view. A sentence runs from _beginSentence(),
 * perhaps through a joining wait, to _finishSentence() or _discardSentence(); the sentence timers
 * fire outside handle() and so call _refresh() themselves. Before start() only End has an effect,
 * and after _end() events are ignored.
 */
#include "app/voice_chat/voice_chat_session.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace plimo::voice_chat {

using async::Millis;

// Gives std::visit one overload per event type, so an event type added to the variant without its
// own lambda in handle() does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

VoiceChatSession::VoiceChatSession(async::Clock& clock, bool bargeIn, int64_t chatId,
                                   std::function<std::optional<int64_t>()> speechMs)
    : _clock(clock),
      _bargeIn(bargeIn),
      _chatId(chatId),
      _speechMs(std::move(speechMs)),
      _lastActivity(clock.monotonicMs()),
      _waitTimer(clock),
      _tickTimer(clock),
      _capTimer(clock),
      _joinTimer(clock),
      _offlineTimer(clock),
      _idleTimer(clock) {}

VoiceChatSession::~VoiceChatSession() = default;

void VoiceChatSession::_emit(const VoiceChatCommand& command) {
  if (!_disposed) _commands.emit(command);
}

// The order of the tests is the priority, as several flags can hold at once. During a barge-in
// both _capturing and _readingNow are set and the state is capturing; a hold hides a clip still
// being sent.
VoiceChatState VoiceChatSession::state() const {
  if (_ended) return VoiceChatState::ended;
  if (!_started) return VoiceChatState::idle;
  if (_paused) return VoiceChatState::paused;
  if (_offline) return VoiceChatState::offline;
  if (_capturing) return VoiceChatState::capturing;
  if (_readingNow) return VoiceChatState::speaking;
  if (_sending > 0) return VoiceChatState::sending;
  if (!_awaitingReply && _botStatus.empty()) return VoiceChatState::listening;
  return VoiceChatState::waitingBot;
}

void VoiceChatSession::start() {
  if (_started || _ended) return;
  _started = true;
  _active();
  // Started once here. Activity only moves _lastActivity; _idleCheck() works out the remaining
  // time when the timer fires.
  _idleTimer.start(Millis(kIdleMs), [this] { _idleCheck(); });
  // The conversation begins on hold with the microphone off; the driver lifts the hold once the
  // call is connected.
  _paused = true;
  _refresh();
}

void VoiceChatSession::dispose() {
  if (_disposed) return;
  // Must come before _disposed is set, because _emit() is silent afterwards and the driver would
  // miss the final StopMic, StopSpeaking or DiscardClip.
  if (!_ended) _end();
  _disposed = true;
  _commands.clear();
}

void VoiceChatSession::handle(const VoiceChatEvent& event) {
  if (_ended || _disposed) return;
  if (!_started) {
    if (std::holds_alternative<End>(event)) _end();
    return;
  }
  if (std::holds_alternative<End>(event)) {
    _end();
    return;
  }
  std::visit(Overloaded{
                 [this](const VadStart&) { _active(); _onVadStart(); },
                 [this](const VadEnd& e) { _active(); _onVadEnd(e); },
                 [this](const VadDiscard&) { _onVadDiscard(); },
                 [this](const BargeIn& e) { _active(); _onBargeIn(e); },
                 [this](const SpeechDone& e) { _onSpeechDone(e); },
                 [this](const Tap&) {
                   _active();
                   if (_readingNow) _stopReading();
                 },
                 [this](const BotMessage& e) { _botMessage(e.message); },
                 [this](const BotEdited& e) { _botEdited(e.message); },
                 [this](const BotStatus& e) { _onBotStatus(e); },
                 [this](const TranscriptText& e) { _transcript = e.text; },
                 [this](const Sent& e) { _active(); _onSent(e); },
                 [this](const SendFailed&) {
                   _sending = std::max(0, _sending - 1);
                   _notice = VoiceChatNotice::sendFailed;
                 },
                 [this](const InterruptionBegan&) { _onInterruptionBegan(); },
                 [this](const InterruptionEnded&) { _onInterruptionEnded(); },
                 [this](const NetworkLost&) { _networkLost(); },
                 [this](const NetworkBack&) { _onNetworkBack(); },
                 [this](const Minimize&) { _active(); _minimized = true; },
                 [this](const Restore&) { _active(); _minimized = false; },
                 [](const End&) {},
             },
             event);
  _pump();
  _refresh();
}

void VoiceChatSession::_refresh() {
  const VoiceChatState now = state();
  if (now != _lastState) {
    // The wait is keyed on its start time rather than on the 12 s timer, so that once the waiting
    // cue has played the wait is not started again as the state moves through sending or speaking.
    if (now == VoiceChatState::waitingBot && !_waitingSince) _startWait();
    if (now == VoiceChatState::listening || now == VoiceChatState::ended) _cancelWait();
    // The waiting cue fell due while another state was showing, so it is played on the return to
    // waitingBot.
    if (now == VoiceChatState::waitingBot && _waitCueOwed) {
      _waitCueOwed = false;
      _emit(PlayCue{VoiceCue::waiting});
    }
    if (_lastState == VoiceChatState::speaking && now == VoiceChatState::listening && !_readingCut) {
      _emit(PlayCue{VoiceCue::tick});
    }
    _lastState = now;
  }
  VoiceChatView view{now,
                     _minimized,
                     _transcript,
                     _botStatus,
                     _notice,
                     _readingNow ? std::optional<int64_t>(_readingNow->messageId) : std::nullopt,
                     _waitingSince,
                     static_cast<int>(_queue.size())};
  // Many events and timer calls change nothing visible; comparing whole views keeps them from
  // emitting a duplicate.
  if (_lastView && *_lastView == view) return;
  _lastView = view;
  _emit(ShowOverlayState{std::move(view)});
}

// Emits only on a change, so callers may repeat a request. _micOn begins false, so the hold set by
// start() sends no StopMic.
void VoiceChatSession::_mic(bool on) {
  if (on == _micOn) return;
  _micOn = on;
  if (on) {
    _emit(StartMic{});
  } else {
    _emit(StopMic{});
  }
}

int64_t VoiceChatSession::_speechMsNow() const {
  if (_speechMs) {
    if (auto ms = _speechMs()) return *ms;
  }
  return _now() - _sentenceStart;
}

// ---- Events ---------------------------------------------------------------------------------------

void VoiceChatSession::_onVadStart() {
  if (_paused || _offline) return;
  if (_joining) {
    _joining = false;
    _joinTimer.stop();
    _sentenceStart = _now();
  } else if (!_capturing && !_readingNow) {
    _beginSentence();
  }
}

void VoiceChatSession::_onVadEnd(const VadEnd& e) {
  if (!_capturing) return;
  const int64_t length = e.speechMs ? *e.speechMs : _speechMsNow();
  // Speech over a reading must last 600 ms to count: at 599 ms the clip is dropped and the reading
  // may resume, at 600 ms the reading is stopped and the sentence goes on.
  if (_bargeTentative && length < kBargeProofMs) {
    _discardSentence();
    return;
  }
  if (_bargeTentative) _stopReading();
  if (!e.mayJoin || _paused || _offline) {
    _finishSentence();
  } else {
    _endPending = true;
    _endAt = _now();
    _waitToJoin();
  }
}

// After an earlier end, the clip already holds a real piece of speech, so a false start only
// returns it to the joining wait. Without one, or in an unproved barge-in, the whole clip is
// dropped.
void VoiceChatSession::_onVadDiscard() {
  if (!_capturing) return;
  if (!_endPending || _bargeTentative) {
    _discardSentence();
  } else {
    _waitToJoin();
  }
}

// The reading is only paused and _readingNow kept, so that _discardSentence() can resume it if the
// speech proves too short.
void VoiceChatSession::_onBargeIn(const BargeIn& e) {
  if (!_readingNow || _capturing || !_bargeIn || _paused || _offline) return;
  _bargeTentative = true;
  _emit(PauseSpeaking{});
  _beginSentence(e.speechMs);
}

void VoiceChatSession::_onSpeechDone(const SpeechDone& e) {
  if (!_readingNow) return;
  // A report that names another message is stale and must not end the current reading; one without
  // an id is taken to mean the current one.
  if (e.messageId && *e.messageId != _readingNow->messageId) return;
  if (_bargeTentative) {
    _deferredDone = e;
    return;
  }
  if (e.heard) _active();
  if (e.dropped) _readingCut = true;
  _readingNow.reset();
}

void VoiceChatSession::_onBotStatus(const BotStatus& e) {
  const bool had = !_botStatus.empty();
  _botStatus = e.status;
  // Only a status that was set and is now cleared ends the wait, and only when no reply is queued
  // or still open to edits. A repeated empty status changes nothing.
  if (e.status.empty() && had && _queue.empty() && _pendingEdits.empty()) _awaitingReply = false;
}

void VoiceChatSession::_onSent(const Sent& e) {
  // A clip that failed before already left the count at SendFailed. With two in flight, one
  // failure gives 1, and its later success must leave that 1 for the other clip.
  if (!e.failedBefore) _sending = std::max(0, _sending - 1);
  _ownIds.insert(e.messageId);
  _awaitingReply = true;
  if (!_capturing) _emit(PlayCue{VoiceCue::sent});
}

void VoiceChatSession::_onInterruptionBegan() {
  if (_paused) return;
  _paused = true;
  if (_bargeTentative && _speechMsNow() >= kBargeProofMs) _stopReading();
  _holdReading();
  if (_capturing) _finishSentence();
  _mic(false);
}

void VoiceChatSession::_onInterruptionEnded() {
  if (!_paused) return;
  _active();
  _paused = false;
  // The microphone needs both holds gone: whichever of the pause and the offline spell ends last
  // turns it on.
  if (!_offline) _mic(true);
}

void VoiceChatSession::_onNetworkBack() {
  if (!_offline) return;
  _offline = false;
  _offlineTimer.stop();
  // Clears only its own notice, so a later one such as sendFailed stays visible.
  if (_notice == VoiceChatNotice::offline) _notice = VoiceChatNotice::none;
  _emit(FlushOutbox{});
  if (!_paused) _mic(true);
}

// ---- Sentences ------------------------------------------------------------------------------------

void VoiceChatSession::_beginSentence(int64_t initialSpeechMs) {
  _active();
  _capturing = true;
  _endPending = false;
  _joining = false;
  // Moved back by the speech already heard, for the fallback in _speechMsNow(). A barge-in
  // reported at 250 ms and measured 350 ms later gives 600, just enough to count.
  _sentenceStart = _now() - initialSpeechMs;
  _endAt.reset();
  _joinTimer.stop();
  // Only this method starts the cap timer, so the 120 s cover all joined pieces of a sentence
  // together.
  _capTimer.start(Millis(kCapMs), [this] {
    if (!_capturing || _ended) return;
    if (_bargeTentative) _stopReading();
    _finishSentence();
    _pump();
    _refresh();
  });
}

void VoiceChatSession::_waitToJoin() {
  _joining = true;
  _joinTimer.stop();
  // Measured from the last end of speech, not restarted. With an end at 10,000 ms and a false
  // start dismissed at 10,900, 600 ms are left; from 11,500 on the sentence is finished at once.
  const int64_t left = kJoinMs - (_now() - _endAt.value_or(_now()));
  if (left <= 0) {
    _finishSentence();
    return;
  }
  _joinTimer.start(Millis(left), [this] {
    if (!_joining || !_capturing || _ended) return;
    _finishSentence();
    _pump();
    _refresh();
  });
}

void VoiceChatSession::_finishSentence() {
  if (_bargeTentative && _speechMsNow() < kBargeProofMs) {
    _discardSentence();
    return;
  }
  _bargeTentative = false;
  _active();
  _closeCapture();
  // Tested before _sending is raised, so the clip does not count itself: a first sentence gives no
  // sentMore notice, a second one sent while the first is in flight does.
  if (_awaitingReply || _sending > 0 || !_botStatus.empty()) {
    _notice = VoiceChatNotice::sentMore;
  } else if (_notice != VoiceChatNotice::offline) {
    _notice = VoiceChatNotice::none;
  }
  ++_sending;
  _emit(SendClip{});
  // _networkLost() leaves the microphone open for a sentence in progress, so it is closed here,
  // after SendClip.
  if (_offline) _mic(false);
}

void VoiceChatSession::_closeCapture() {
  _endPending = false;
  _joining = false;
  _capturing = false;
  _capTimer.stop();
  _joinTimer.stop();
  _offlineTimer.stop();
}

void VoiceChatSession::_discardSentence() {
  _closeCapture();
  _emit(DiscardClip{});
  if (_bargeTentative) {
    _bargeTentative = false;
    // Taken and cleared in one step, so that an old report cannot end a later reading.
    auto done = std::exchange(_deferredDone, std::nullopt);
    if (done) {
      // The reading finished while the barge-in was being judged: it is over, not resumed.
      if (done->heard) _active();
      _readingNow.reset();
    } else if (_readingNow) {
      _emit(ResumeSpeaking{});
    }
  }
  if (_offline) _mic(false);
}

// ---- Waiting, offline, idle, end -----------------------------------------------------------------

void VoiceChatSession::_startWait() {
  _cancelWait();
  _waitingSince = _now();
  _waitCueOwed = false;
  _waitTimer.start(Millis(kWaitCueMs), [this] { _onWaitTimer(); });
}

void VoiceChatSession::_onWaitTimer() {
  if (_ended) return;
  if (state() == VoiceChatState::waitingBot) {
    _emit(PlayCue{VoiceCue::waiting});
  } else {
    _waitCueOwed = true;
  }
  // A tick that falls due in another state is skipped, unlike the waiting cue, which is owed.
  _tickTimer.startPeriodic(Millis(kTickMs), [this] {
    if (!_ended && state() == VoiceChatState::waitingBot) _emit(PlayCue{VoiceCue::tick});
  });
}

void VoiceChatSession::_cancelWait() {
  _waitTimer.stop();
  _tickTimer.stop();
  _waitCueOwed = false;
  _waitingSince.reset();
}

// A sentence in its joining wait is finished now, one still being spoken gets up to 15 s more, and
// with no capture the microphone closes at once.
void VoiceChatSession::_networkLost() {
  if (_offline) return;
  _offline = true;
  _notice = VoiceChatNotice::offline;
  _holdReading();
  if (_joining) {
    _finishSentence();
  } else if (_capturing) {
    _offlineTimer.start(Millis(kOfflineHoldMs), [this] {
      if (!_capturing || _ended) return;
      _finishSentence();
      _refresh();
    });
  } else {
    _mic(false);
  }
}

void VoiceChatSession::_idleCheck() {
  if (_ended) return;
  if (_capturing || _readingNow) _active();
  // If the last activity was at minute 15, the check at minute 20 finds 15 minutes left and waits
  // just those. A capture or reading in progress has just counted as activity.
  const int64_t left = kIdleMs - (_now() - _lastActivity);
  if (left > 0) {
    _idleTimer.start(Millis(left), [this] { _idleCheck(); });
    return;
  }
  _emit(IdleEnded{});
  _end();
}

// The commands come first, while the flags still tell what is running. _ended must be set before
// _refresh(), or the last view would not show the ended state.
void VoiceChatSession::_end() {
  if (_readingNow) _emit(StopSpeaking{});
  if (_capturing) _emit(DiscardClip{});
  _mic(false);
  _readingNow.reset();
  _deferredDone.reset();
  _endPending = false;
  _joining = false;
  _bargeTentative = false;
  _capturing = false;
  _queue.clear();
  _cancelEdits();
  _cancelWait();
  _capTimer.stop();
  _joinTimer.stop();
  _offlineTimer.stop();
  _idleTimer.stop();
  _ended = true;
  _refresh();
}

}  // namespace plimo::voice_chat
