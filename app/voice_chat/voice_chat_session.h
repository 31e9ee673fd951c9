#pragma once

// The rules of one hands-free conversation with a bot, and nothing else: when the user's speech forms
// a sentence and when it is sent or dropped, which bot replies are read and in which order, when
// speech over a reading interrupts it, the cues, the notices and the 20-minute idle end. It is fed
// VoiceChatEvents and answers with VoiceChatCommands, synchronously, through `commands()`. All its
// time comes from the injected clock.

#include "app/async/clock.h"
#include "app/voice_chat/voice_chat_events.h"

#include <sigc++/signal.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace plimo::voice_chat {

class VoiceChatSession {
 public:
  static constexpr int64_t kJoinMs = 1500;
  static constexpr int64_t kCapMs = 120000;
  static constexpr int64_t kBargeProofMs = 600;
  static constexpr int64_t kWaitCueMs = 12000;
  static constexpr int64_t kTickMs = 30000;
  static constexpr int64_t kOfflineHoldMs = 15000;
  static constexpr int64_t kIdleMs = 1200000;
  static constexpr int64_t kSettleMs = 1500;
  static constexpr size_t kWholeReading = 1200;

  // `speechMs` answers the speech detector's length of the current utterance while it captures, else
  // nothing; it may be empty. The clock must outlive the session.
  VoiceChatSession(async::Clock& clock, bool bargeIn, int64_t chatId,
                   std::function<std::optional<int64_t>()> speechMs = {});
  ~VoiceChatSession();
  VoiceChatSession(const VoiceChatSession&) = delete;
  VoiceChatSession& operator=(const VoiceChatSession&) = delete;

  sigc::signal<void(const VoiceChatCommand&)>& commands() { return _commands; }

  void start();
  void handle(const VoiceChatEvent& event);
  VoiceChatState state() const;
  bool bargeIn() const { return _bargeIn; }
  void setBargeIn(bool on) { _bargeIn = on; }
  // Ends the session if it has not ended, then closes the command stream.
  void dispose();

  // The message text as it is read: markup stripped, white space trimmed at both ends.
  static std::string speakableWords(std::string_view text);
  // Where a long reply is cut, in UTF-16 units. Never inside a surrogate pair.
  static size_t cutReading(std::string_view text);

 private:
  struct Reading {
    int64_t messageId = 0;
    std::string text;
    int64_t offset = 0;
  };
  struct PendingEdit {
    async::Timer timer;
    ChatMessage message;
  };

  int64_t _now() const { return _clock.monotonicMs(); }
  void _emit(const VoiceChatCommand& command);
  void _refresh();
  void _active() { _lastActivity = _now(); }
  void _mic(bool on);
  int64_t _speechMsNow() const;

  void _onVadStart();
  void _onVadEnd(const VadEnd& e);
  void _onVadDiscard();
  void _onBargeIn(const BargeIn& e);
  void _onSpeechDone(const SpeechDone& e);
  void _onBotStatus(const BotStatus& e);
  void _onSent(const Sent& e);
  void _onInterruptionBegan();
  void _onInterruptionEnded();
  void _onNetworkBack();

  void _beginSentence(int64_t initialSpeechMs = 0);
  void _waitToJoin();
  void _finishSentence();
  void _discardSentence();
  void _closeCapture();
  void _stopReading();
  void _holdReading();
  void _enqueue(Reading reading);
  void _pump();
  bool _inChatFromBot(const ChatMessage& message) const;
  bool _readable(const ChatMessage& message) const;
  void _botMessage(const ChatMessage& message);
  void _botEdited(const ChatMessage& message);
  void _settled(int64_t id);
  Reading _reading(int64_t id, const std::string& text, int64_t offset) const;
  void _replyArrived();
  void _startWait();
  void _cancelWait();
  void _onWaitTimer();
  void _networkLost();
  void _idleCheck();
  void _end();
  void _cancelEdits();

  async::Clock& _clock;
  bool _bargeIn;
  int64_t _chatId;
  std::function<std::optional<int64_t>()> _speechMs;
  sigc::signal<void(const VoiceChatCommand&)> _commands;

  bool _started = false;
  bool _ended = false;
  bool _paused = false;
  bool _offline = false;
  bool _minimized = false;

  bool _capturing = false;
  int64_t _sentenceStart = 0;
  bool _endPending = false;
  std::optional<int64_t> _endAt;
  bool _joining = false;
  bool _bargeTentative = false;

  int _sending = 0;
  bool _awaitingReply = false;
  std::set<int64_t> _ownIds;

  std::string _botStatus;
  std::string _transcript;
  VoiceChatNotice _notice = VoiceChatNotice::none;

  std::optional<Reading> _readingNow;
  std::optional<SpeechDone> _deferredDone;
  bool _readingCut = false;
  std::deque<Reading> _queue;
  std::map<int64_t, size_t> _readLength;
  std::map<int64_t, PendingEdit> _pendingEdits;

  bool _micOn = false;

  bool _waitCueOwed = false;
  std::optional<int64_t> _waitingSince;
  int64_t _lastActivity;

  async::Timer _waitTimer;
  async::Timer _tickTimer;
  async::Timer _capTimer;
  async::Timer _joinTimer;
  async::Timer _offlineTimer;
  async::Timer _idleTimer;

  VoiceChatState _lastState = VoiceChatState::idle;
  std::optional<VoiceChatView> _lastView;
  bool _disposed = false;
};

}  // namespace plimo::voice_chat
