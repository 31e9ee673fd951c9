#pragma once

// CallController keeps the one one-to-one call of the signed-in account: it places calls, rings for
// incoming ones, answers, declines and hangs up, settles a call between the several devices of the
// callee, handles two people calling each other at the same moment, refuses calls while busy, keeps
// the call through socket losses and ends it on every failure with a reason the screens show.
//
// Everything runs on the UI loop. Every timer and asynchronous step takes the call's generation when
// it starts and does nothing when the generation moved on by the time it fires or resumes, so a step
// of an earlier call never touches a later one.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "app/async/change_notifier.h"
#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/calls/call_engine.h"
#include "app/calls/call_quality.h"
#include "app/calls/call_records.h"
#include "app/calls/end_book.h"
#include "app/calls/native_calls.h"
#include "app/calls/turn_tickets.h"
#include "app/kit/json_read.h"
#include "app/records/bot_info.h"

namespace plimo::calls {

class CallController : public async::ChangeNotifier {
 public:
  struct Deps {
    std::function<void()> checkLine;                  // wake the home socket (2 s patience)
    std::string deviceId;                             // own call device id
    std::string platformLabel = "Linux";              // "device_label" of "call_answer"
    CallEngine* engine = nullptr;                     // outlives the controller
    NativeCalls* native = nullptr;                    // outlives the controller
    std::function<void()> endVoiceChat;               // ends a voice chat with a bot
    std::function<bool()> roomBusy;                   // a group call room is live
    CallReporter::Post reportCall;                    // posts a quality report
    std::function<void(const Json&)> send;            // one frame on the home socket; dropped while down
    std::function<void()> showRoomScreen;             // brings the group call screen forward
    TurnTickets* tickets = nullptr;                   // outlives the controller
    // Registers a VoIP push token with the service (token, environment), and forgets one there.
    std::function<void(const std::string&, const std::string&)> registerVoipToken;
    std::function<void(const std::string&)> removeDevice;
    // A secure whole number in [low, high]; kit::randomInt when not given.
    std::function<int64_t(int64_t low, int64_t high)> random;
  };

  // The latest full sample, for the call screen: what it measured, none for a figure it could not.
  using QualitySample = QualityFigures;

  static constexpr std::chrono::milliseconds kInviteWait{10000};
  static constexpr std::chrono::milliseconds kOutgoingRing{50000};
  static constexpr std::chrono::seconds kDefaultRing{45};
  static constexpr std::chrono::seconds kRingGrace{5};
  static constexpr std::chrono::seconds kMaxRing{3600};
  static constexpr std::chrono::milliseconds kRingingRepeat{3000};
  static constexpr std::chrono::milliseconds kOfferWait{10000};
  static constexpr std::chrono::milliseconds kConfirmWait{20000};
  static constexpr std::chrono::milliseconds kAlive{30000};
  static constexpr std::chrono::milliseconds kResumeAttempt{2000};
  static constexpr std::chrono::milliseconds kRepeatOfferAfter{2000};
  static constexpr std::chrono::milliseconds kExitWait{1000};
  static constexpr std::chrono::milliseconds kSamplePeriod{1000};
  static constexpr std::chrono::milliseconds kDisconnectGrace{1000};
  static constexpr std::chrono::milliseconds kReconnectCap{20000};
  static constexpr std::chrono::milliseconds kAnswerWait{10000};
  static constexpr std::chrono::milliseconds kRestartHold{2000};
  static constexpr std::chrono::milliseconds kInboundSilence{1500};
  static constexpr std::chrono::milliseconds kRedAfterLoss{5000};
  static constexpr std::chrono::milliseconds kRedOffAfterClear{30000};
  static constexpr std::chrono::milliseconds kRatingAfter{60000};
  static constexpr std::chrono::milliseconds kRatingOpen{120000};

  // `clock` must outlive the controller.
  CallController(async::Clock& clock, Deps deps);
  ~CallController();

  // ---- Actions of the screens -------------------------------------------------------------------
  // Places a call to a person profile. Nothing while exiting, while a call is live or after dispose;
  // with a live room call, brings the room screen forward instead.
  // The actions start their steps on the controller, which owns them: a caller never has to keep
  // anything alive.
  void start(BotInfo peer);
  // Answers the call ringing here; a second answer does nothing.
  void answer(bool fromNative = false);
  void decline();
  void hangup();
  void setMuted(bool muted, bool fromNative = false);
  void setSpeaker(bool on);
  void showScreen();
  void dismiss();
  // The rating card's answer: 1 to 5 stars, or none when skipped. Sends the ended call's report.
  void rate(std::optional<int64_t> stars);

  // ---- The home socket ---------------------------------------------------------------------------
  // One frame of the home server whose "type" begins with "call_", or a "calls" frame.
  void onFrame(const Json& frame);
  void socketState(bool connected);
  void networkChanged();

  // ---- Quitting and release ----------------------------------------------------------------------
  // A wait of at most 1 s for the end of the live call to be confirmed; none when no call is live.
  std::optional<async::Deferred<void>> hangupBeforeExit();
  void cancelExit() { _exiting = false; }
  void dispose();

  // ---- The system call interface -----------------------------------------------------------------
  // A call the system interface held while the application was not running.
  void restorePending();

  // ---- State the screens read --------------------------------------------------------------------
  CallPhase phase() const { return _phase; }
  bool live() const { return isLive(_phase); }
  const std::optional<std::string>& callId() const { return _callId; }
  const std::optional<BotInfo>& peer() const { return _peer; }
  bool isCallee() const { return _isCallee; }
  bool muted() const { return _muted; }
  bool speaker() const { return _speaker; }
  bool peerMuted() const { return _peerMuted; }
  bool answering() const { return _answering; }
  std::optional<int64_t> answeredAtMs() const { return _answeredAtMs; }
  std::optional<int64_t> endedAtMs() const { return _endedAtMs; }
  std::optional<CallEndReason> endReason() const { return _endReason; }
  const std::optional<std::string>& endCode() const { return _endCode; }
  const std::optional<std::string>& elsewhereLabel() const { return _elsewhereLabel; }
  bool micHelp() const { return _micHelp; }
  int64_t screenAsks() const { return _screenAsks; }
  const std::optional<std::array<std::string, 4>>& emoji() const { return _emoji; }
  int bars() const { return _bars; }
  const std::optional<QualitySample>& quality() const { return _lastSample; }
  // The call was answered but its audio path has not come up yet: ICE never reached "connected" on
  // the chosen leg and no audio packet has arrived. A call whose path came up once does not return
  // here; a later loss goes through the reconnecting phase.
  bool awaitingMedia() const { return _answered() && !_mediaUp; }
  bool ratingOpen() const { return _ratingOpen; }
  const std::string& deviceId() const { return _deps.deviceId; }
  bool disposed() const { return _disposed; }

 private:
  struct Leg;
  using LegPtr = std::shared_ptr<Leg>;

  struct FinishOptions {
    std::optional<std::string> code;
    bool local = false;
    std::optional<std::string> nativeReason;
  };

  // call_controller.cc: placing, ringing, answering, ending.
  async::Task<void> _start(BotInfo peer);
  async::Task<void> _answer(bool fromNative);
  // Opens the microphone of the call of `generation` into _micStream. False when it failed (after
  // `failed` ran, for the same call only) or the call moved on meanwhile (the stream is closed again).
  async::Task<bool> _openMic(int64_t generation, std::function<void()> failed);
  void _notify();
  void _reset();
  void _sendFrame(const std::string& type, Json fields);
  void _sendInvite();
  void _sendRinging();
  void _repeatRinging(int64_t generation);
  void _limitRing(std::chrono::milliseconds ring);
  void _beginIncoming(const std::string& callId, BotInfo peer, std::chrono::milliseconds ring);
  // The own end of the current call: owed unless "failed", with a resume frame unless it still rings here.
  void _sendOwnEnd(std::string_view reason);
  void _finish(CallEndReason reason) { _finish(reason, FinishOptions{}); }
  void _finish(CallEndReason reason, FinishOptions options);
  async::Task<void> _release(std::vector<std::unique_ptr<CallPeer>> peers, MicStream mic, std::string callId,
                             std::optional<int64_t> answeredAtMs, std::optional<Json> quality);
  void _endExitWait();
  void _dropOwnCall();
  void _becameActive(std::optional<int64_t> atMs);
  void _takeCalleeAnswer(bool p2p, std::optional<int64_t> atMs);
  async::Task<void> _takeCallerAnswer(std::string device, bool p2p, std::optional<int64_t> atMs);
  async::Task<void> _completeAnswer(LegPtr leg);
  // Crossing calls: the call with the greater id goes on on both sides.
  bool _keepsOwnCallAgainst(const std::string& incomingId) const;
  void _stopTimers();
  bool _answered() const { return _answeredAtMs.has_value(); }

  // call_controller_frames.cc: the frames of the service, the socket and the resume exchange.
  void _onInvite(const Json& frame);
  void _onCurrent(const std::string& type, const Json& frame);
  void _onResumed(const Json& frame);
  void _startResume();
  void _resumeTick(int64_t generation, int attemptsLeft);
  void _confirm(const std::string& callId);

  // call_controller_quality.cc: sampling, the quality level, the report and the rating.
  void _startSampling();
  async::Task<void> _sample(bool full);
  bool _stillSampling(int64_t generation) const;
  void _watchInbound(std::optional<double> packets);
  // The audio path of the answered call came up: the screens stop waiting for it.
  void _mediaFlowed();
  void _afterCall(const std::string& callId, std::optional<int64_t> answeredAtMs, std::optional<Json> quality);
  void _flushRating();

  // call_controller_native.cc: the system call interface's actions, pushed calls and hold.
  void _onNativeAction(const NativeCallAction& action);
  void _onPushedCall(const std::string& callId, int64_t personId, const std::string& name,
                     std::optional<std::chrono::milliseconds> ringTime, bool shownNatively);
  void _hold(bool held);
  void _registerToken(const std::string& token, const std::string& environment);

  // call_controller_legs.cc: one leg per remote device, offers, answers and candidates.
  LegPtr _newLeg(const std::string& device, bool firstOffer);
  async::Task<void> _run(LegPtr leg, std::function<async::Task<void>(Leg&)> step);
  async::Task<bool> _peerFor(Leg& leg);
  async::Task<void> _firstOffer(Leg& leg);
  async::Task<void> _answerOffer(Leg& leg, std::string offer);
  void _onRinging(const std::string& device);
  void _onSdp(const Json& frame);
  void _onIce(const Json& frame);
  void _onUpdate(const Json& frame);
  async::Task<void> _attachMic(LegPtr leg);
  void _computeEmoji();
  LegPtr _chosenLeg() const;
  // call_controller_restarts.cc: ICE states, restarts, later offers and the reconnecting phase.
  void _iceChanged(Leg& leg, const std::string& state);
  void _iceRestart();
  async::Task<void> _reconfigure(CallPeer& peer);
  void _renegotiate(std::function<async::Task<void>(CallPeer&)> prepare, bool iceRestart);
  async::Task<void> _renegotiation(async::Deferred<void> previous, async::Deferred<void> mine,
                                   std::function<async::Task<void>(CallPeer&)> prepare, bool iceRestart);
  void _dropAwaiting();
  void _restartAsked();
  void _enterReconnecting();
  void _leaveReconnecting();
  // Redundant audio: this side's wish changed; the caller applies the wish of either side.
  void _redChanged();
  void _applyRed();
  void _redWish(double loss);
  void _startResumeCap();

  // Marks the leg closed and hands out its peer for closing.
  std::unique_ptr<CallPeer> _closeLeg(Leg& leg);
  std::vector<std::unique_ptr<CallPeer>> _takeAllLegs();

  async::Clock& _clock;
  Deps _deps;
  EndBook _ends;

  // What the screens read.
  CallPhase _phase = CallPhase::idle;
  std::optional<std::string> _callId;
  std::optional<BotInfo> _peer;
  bool _isCallee = false;
  bool _muted = false;
  bool _speaker = false;
  bool _peerMuted = false;
  bool _answering = false;
  std::optional<int64_t> _answeredAtMs;  // wall time
  std::optional<int64_t> _endedAtMs;
  std::optional<CallEndReason> _endReason;
  std::optional<std::string> _endCode;
  std::optional<std::string> _elsewhereLabel;
  bool _micHelp = false;
  int64_t _screenAsks = 0;
  std::optional<std::array<std::string, 4>> _emoji;
  int _bars = 0;

  // The call's inner state.
  int64_t _generation = 0;
  std::map<std::string, LegPtr> _legs;
  std::optional<std::string> _chosenDevice;
  MicStream _micStream;
  bool _micAttached = false;
  bool _p2p = false;
  bool _inviteSent = false;
  bool _inviteOwed = false;
  bool _ringingOwed = false;
  int _ringsLeft = 0;
  bool _answerPending = false;
  // The call came through the system interface's push path and is shown there.
  bool _shownNatively = false;
  // The own mute before a system hold; none while no hold is on.
  std::optional<bool> _heldMute;
  std::string _lastVoipToken;
  sigc::connection _nativeActions;
  std::optional<int64_t> _incomingDeadlineMs;  // monotonic
  QualityTally _quality;
  int64_t _sampleTicks = 0;
  // Outlives a call's reset: a sample still running when a call ends clears it when it finishes.
  bool _sampling = false;
  std::optional<double> _packetsIn;
  std::optional<int64_t> _lastInboundAtMs;  // monotonic
  std::optional<QualitySample> _lastSample;
  // The audio path of the answered call has come up (see awaitingMedia).
  bool _mediaUp = false;
  // The rating offer outlives the call's end until rate() runs.
  bool _ratingOpen = false;
  std::optional<std::pair<std::string, std::optional<Json>>> _pendingReport;
  std::optional<double> _packetsAtReconnect;
  // ICE state of the chosen leg.
  std::string _iceState = "new";
  bool _restartPending = false;
  bool _redWanted = false;
  bool _peerRedWanted = false;
  bool _redApplied = false;
  bool _redFailed = false;
  std::optional<int64_t> _lossSinceMs;   // monotonic: start of the run of samples over 5 % loss
  std::optional<int64_t> _clearSinceMs;  // and of the run under 2 %
  // The path stayed lost past the reconnecting cap while the socket was down: the call now waits
  // for the socket (20 s, restarted at every further loss).
  bool _resumeCapped = false;
  // The end of the chain of the caller's later offers; each holds it until its answer or 10 s.
  async::Deferred<void> _renegotiationTail;
  // Completed when the answer to the last later offer arrives.
  std::optional<async::Deferred<void>> _awaitedAnswer;
  std::optional<int64_t> _offerSentAtMs;  // monotonic

  bool _exiting = false;
  std::optional<std::string> _exitCallId;
  std::optional<async::Deferred<void>> _exitWait;
  bool _disposed = false;

  async::Timer _ringTimer;
  async::Timer _inviteTimer;
  async::Timer _ringingTimer;
  async::Timer _offerTimer;
  async::Timer _confirmTimer;
  async::Timer _aliveTimer;
  async::Timer _resumeTimer;
  async::Timer _exitTimer;
  async::Timer _sampleTimer;
  async::Timer _disconnectTimer;
  async::Timer _reconnectTimer;
  async::Timer _answerWaitTimer;
  async::Timer _resumeCapTimer;
  async::Timer _ratingTimer;
  CallReporter _reporter;
  // Declared last: destroyed first, so no step resumes into a half-destroyed controller.
  async::TaskGroup _steps{"calls"};
};

}  // namespace plimo::calls
