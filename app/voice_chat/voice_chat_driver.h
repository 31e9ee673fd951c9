#pragma once

// VoiceChatDriver: one voice chat with one bot. It joins the microphone with its speech detector,
// the session's rules, the application's services (VoiceChatLinks), the cue player and the
// application's sound output: it rings and connects like a call, turns detector signals and server
// events into session events, carries out the session's commands, sends each finished sentence as a
// voice message and recognises the server's copy of it, reads replies aloud in windows of the
// server's speech segments, and keeps the application's own sound out of the detector (the output
// guard). The screens and the application state listen to it. Main thread only.
//
// The call and the events live in voice_chat_driver.cc, sending in voice_chat_driver_send.cc, the
// reading, the output guard and the settings in voice_chat_driver_sound.cc.

#include "app/async/change_notifier.h"
#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/observable_value.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/voice/app_audio_output.h"
#include "app/voice_chat/asset_cues.h"
#include "app/voice_chat/voice_chat_links.h"
#include "app/voice_chat/voice_chat_mic.h"
#include "app/voice_chat/voice_chat_session.h"

#include <sigc++/connection.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace plimo::voice_chat {

class VoiceChatDriver : public async::ChangeNotifier {
 public:
  static constexpr int kRingCycles = 10;
  static constexpr async::Millis kRingStartLimit{1000};
  static constexpr async::Millis kRingMinimum{1500};
  static constexpr async::Millis kRingGrace{100};
  static constexpr async::Millis kConnectedLimit{2000};
  static constexpr async::Millis kTypingMs{7000};
  static constexpr async::Millis kOutputTail{400};
  static constexpr async::Millis kEndedLimit{1500};
  static constexpr int64_t kEchoWindowMs = 30000;
  static constexpr size_t kEchoes = 8;

  struct Settings {
    bool autoread = true;
    bool bargeIn = true;
    bool holdToTalk = false;
    int silenceMs = 1200;
  };

  // The links, microphone, cues and output counter must outlive the driver; `onEnded` is called
  // once, at the end.
  VoiceChatDriver(async::Clock& clock, int64_t chatId, std::string botName, VoiceChatLinks& links, VoiceChatMic& mic,
                  AssetCues& cues, voice::AppAudioOutput& appOutput, Settings settings, std::function<void()> onEnded);
  ~VoiceChatDriver();

  void start();
  void end();
  async::Task<void> dispose();

  // From the application state.
  void network(bool online);
  void botTyping(int64_t chatId, const std::string& status);
  void serverMessage(const ChatMessage& message, bool edited);
  void delivered(const std::string& clientId, const std::optional<ChatMessage>& message);
  void outboxChanged();
  void applySettings(const Settings& settings);

  // From the screens.
  void tap();
  void resume();
  void toggleMute();
  void minimize() { _feed(Minimize{}); }
  void restore() { _feed(Restore{}); }
  void holdDown();
  void holdUp();
  void setRoute(VoiceRoute route);

  // From the system audio port.
  void soundRefused();
  void hold() { _hold(); }
  void routesChanged(VoiceRoute current, std::vector<VoiceRoute> offered);
  std::function<async::Task<bool>()> takeBackSound;
  std::function<void()> micOpened;

  // Read by the screens and the application state.
  int64_t chatId() const { return _chatId; }
  const std::string& botName() const { return _botName; }
  VoiceChatView view() const;
  bool calling() const { return _calling; }
  std::optional<int64_t> connectedAt() const { return _connectedAt; }
  bool connected() const { return _connected; }
  bool muted() const { return _muted; }
  double level() const { return _level.value(); }
  // The microphone's input level (dBFS) as it changes, for the listening ring.
  async::ObservableValue<double>& levelSource() { return _level; }
  bool holdToTalk() const { return _settings.holdToTalk; }
  bool autoread() const { return _settings.autoread; }
  bool bargeIn() const { return _session.bargeIn(); }
  bool finished() const { return _finished; }
  bool held() const { return _tapHold; }
  bool waitsForTap() const { return _tapHold; }
  // Completes once the closing work after the end is done (none before the end).
  std::optional<async::Deferred<void>> closing() const { return _closing; }
  bool readingStopped() const;
  const std::string& readingText() const { return _readingText; }
  std::optional<int64_t> readingId() const { return _readingId; }
  int readingFrom() const { return _readingFrom; }
  VoiceRoute route() const { return _route; }
  const std::vector<VoiceRoute>& routes() const { return _routes; }
  int ringCount() const { return _ringCount; }
  // The server's message that a sent clip was recognised as, once it was.
  std::optional<int64_t> matchedIdOf(const std::string& clientId) const {  // test seam
    auto found = _matchedBy.find(clientId);
    return found == _matchedBy.end() ? std::nullopt : std::optional<int64_t>(found->second);
  }

  static bool endsSentence(std::string_view text);

 private:
  struct Window {
    int start = 0;
    int gen = 0;
    int64_t messageId = 0;
    bool active = true;
    int count = 0;
    int end = 0;
  };
  struct Echo {
    ChatMessage message;
    int64_t seenAt = 0;
  };

  void _feed(VoiceChatEvent event);
  void _run(const VoiceChatCommand& command);
  void _signal(const VadSignal& signal);

  // The call.
  async::Task<void> _call();
  void _ring(int gen);
  void _ringCheck(int gen);
  async::Task<void> _openMic();
  void _startMic();
  void _stopMic();
  async::Task<void> _connect();
  void _hold();
  async::Task<void> _resume();
  async::Task<void> _retryMic();
  void _soundLost();
  void _finish();
  async::Task<void> _closingWork(bool playEnded, std::vector<std::optional<async::Task<void>>> requests);

  // Sending.
  async::Task<void> _send();
  void _deliveredNow(const std::string& clientId, const std::optional<ChatMessage>& message);
  void _claim();
  void _settle(const std::string& clientId, const ChatMessage& message);

  // Reading and the output guard.
  void _speak(const Speak& command);
  async::Task<void> _read(int gen, int64_t messageId, std::string text, int64_t offset, int token);
  std::pair<int, int> _window(int gen, int64_t messageId, int64_t offset, const std::string& previous, int count);
  void _pauseSpeaking();
  async::Task<void> _pauseDone(int readGen, int pauseGen, std::optional<int> token);
  void _resumeSpeaking();
  async::Task<void> _resumeAfterPause(int readGen);
  void _stopSpeaking();
  async::Task<void> _stopDone(std::optional<int> token);
  async::Task<void> _playCue(VoiceSound sound, std::function<void()> started = {});
  int _beginOutput(bool cue = false);
  void _endOutput(int token);
  bool _hasGuardedOutput() const;
  void _cancelOutputTail();
  void _restoreOutputGuard();
  void _hearAppOutput();
  void _followAppOutput();
  void _onAudible(bool audible);
  void _resetPlaybackWhenSilent();
  bool _userHolding() const;
  void _stopCues();

  async::Clock& _clock;
  int64_t _chatId;
  std::string _botName;
  VoiceChatLinks& _links;
  VoiceChatMic& _mic;
  AssetCues& _cues;
  voice::AppAudioOutput& _appOutput;
  Settings _settings;
  std::function<void()> _onEnded;
  VoiceChatSession _session;
  VoiceChatView _view;

  // The call.
  bool _started = false;
  bool _finished = false;
  bool _calling = false;
  int _ringCount = 0;
  int _callGen = 0;
  async::Timer _ringTimer;
  bool _cycleClock = false;
  bool _cycleMinimum = false;
  bool _cycleDone = false;
  bool _connected = false;
  std::optional<int64_t> _connectedAt;
  bool _announced = false;
  bool _micWanted = false;
  bool _muted = false;
  bool _ringMic = false;
  bool _micReady = false;
  bool _micDeaf = false;
  bool _tapHold = false;
  // A hold pressed while the connected cue played, started once the conversation begins.
  bool _holdEarly = false;
  bool _lostSound = false;
  bool _refusedEarly = false;
  bool _resuming = false;
  bool _offline = false;
  async::ObservableValue<double> _level{-100.0};
  async::Timer _typingTimer;
  std::optional<async::Deferred<void>> _closing;
  std::function<void()> _unsilence;

  std::deque<VoiceChatEvent> _inbox;
  bool _feeding = false;

  // Sending and matching.
  std::set<std::string> _queuedIds;
  std::set<std::string> _failedIds;
  std::set<std::string> _countedFailed;
  std::map<std::string, std::optional<ChatMessage>> _earlyDeliveries;
  std::map<std::string, int64_t> _clipDurations;
  std::map<std::string, std::vector<int>> _clipLevels;
  std::vector<std::string> _awaitingEcho;
  std::deque<Echo> _echoes;
  std::set<std::string> _settledIds;
  std::set<int64_t> _matchedIds;
  std::map<std::string, int64_t> _matchedBy;

  // Reading.
  int _readGen = 0;
  std::optional<int64_t> _readingId;
  std::string _readingText;
  int _readingFrom = 0;
  std::map<int64_t, int> _readProgress;
  std::map<int64_t, std::string> _readTexts;
  std::optional<Window> _windowNow;
  int _pauseGen = 0;
  bool _pausing = false;
  bool _pausedReading = false;
  std::optional<async::Deferred<void>> _pauseRequest;
  std::optional<async::Deferred<void>> _stopRequest;
  int _heardGen = -1;
  bool _audible = false;

  // The output guard.
  std::set<int> _outputs;
  std::set<int> _pausedOutputs;
  std::optional<int> _readingOutput;
  std::optional<int> _appOutputToken;
  std::set<int> _cueOutputs;
  async::Timer _outputTail;
  std::optional<int> _tailOutput;
  int _tokens = 0;

  VoiceRoute _route = VoiceRoute::speaker;
  std::vector<VoiceRoute> _routes{VoiceRoute::speaker, VoiceRoute::headset, VoiceRoute::earpiece};

  std::vector<sigc::connection> _subscriptions;
  // Microtasks queued by the driver check it: they may run after the driver is gone.
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
  async::TaskGroup _tasks{"voice chat"};
};

}  // namespace plimo::voice_chat
