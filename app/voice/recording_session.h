#pragma once

// VoiceSession: the composer's recording state for the whole run. At most one take records at a
// time, for one chat; each chat keeps one stopped take to listen back to (held) and one thrown-away
// take that can still be restored for 5 s (binned); a microphone problem shows as one fault for one
// chat. A take stops by itself at 900 s of recorded time (paused time not counted) and when its
// microphone is lost; what was recorded then stays as the chat's held clip.
//
// Main thread only. Every step re-checks after each wait that its recorder is still the live one and
// that no reset or dispose happened meanwhile (the generation); results that come too late are
// dropped and their files deleted.

#include "app/async/change_notifier.h"
#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/observable_value.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/voice/audio_devices.h"
#include "app/voice/recorder.h"
#include "app/voice/voice_clip_files.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace plimo::voice {

enum class RecPhase { holding, locked, paused };
enum class MicFault { denied, empty, lost, missingTools, noDevice };

// Whether a failure to open the recorder came from a missing helper program.
bool isMissingRecorderTool(const std::exception_ptr& error);

class VoiceSession : public async::ChangeNotifier {
 public:
  static constexpr async::Millis kTick{50};
  static constexpr int64_t kMaxTakeMs = 900000;
  static constexpr async::Millis kBinUndo{5000};
  static constexpr async::Millis kCloseLimit{3000};
  static constexpr async::Millis kResetLimit{6000};

  // `devices` (may be null: the default microphone, nothing watched) and `files` must outlive the
  // session. Each take gets a new backend from `makeBackend`.
  VoiceSession(async::Clock& clock, VoiceClipFiles& files, AudioDevices* devices, RecorderBackendFactory makeBackend);
  ~VoiceSession();
  VoiceSession(const VoiceSession&) = delete;
  VoiceSession& operator=(const VoiceSession&) = delete;

  // Run (not awaited) when a take starts, before the microphone opens: the owner stops what plays.
  std::function<async::Task<void>()> stopPlayback;

  // True when the take runs. A live take of the same chat answers true at once; one of another chat
  // is stopped to review first.
  async::Task<bool> start(int64_t chat, bool locked);
  async::Task<void> pause();
  async::Task<void> resume();
  void lock();
  // True when the live take was under 0.5 s and was dropped.
  async::Task<bool> releasedEarly();  // not on Linux: takes start locked, no hold
  // Stops the live take for sending: the chat and the clip, or none (under 0.5 s, or nothing written:
  // then the fault `empty`).
  async::Task<std::optional<std::pair<int64_t, RecordedClip>>> finish();
  // Stops the live take; it becomes its chat's held clip when it lasted 0.5 s and wrote something.
  async::Task<void> stopToReview();
  // Stops a live take of the chat to review; the chat's held clip.
  async::Task<std::optional<RecordedClip>> settle(int64_t chat);
  // The caller owns the clip and its file from then on.
  std::optional<RecordedClip> takeHeld(int64_t chat);
  void putBack(int64_t chat, RecordedClip clip);
  void bin(int64_t chat, RecordedClip clip);
  bool undoBin(int64_t chat);
  void clearFault();
  // Drops everything (at sign-out), waits at most 6 s for `otherWork` and the closing recorders, then
  // deletes the files of what was dropped.
  async::Task<void> reset(async::Task<void> otherWork);
  void dispose();

  int64_t elapsedMs() const { return _recorder ? _recorder->elapsedMs() : 0; }
  // The recording clock: updated every 50 ms while a take is live; 0 when idle.
  async::ObservableValue<int64_t>& recordingClock() { return _recordingClock; }
  std::optional<RecPhase> phase() const { return _phase; }
  std::optional<int64_t> chat() const { return _chat; }
  // The live take's recorder (its levels feed the record bar), or null.
  VoiceRecorder* recorder() const { return _recorder.get(); }
  // The recording holds the microphone (a paused take does not).
  bool micHeld() const { return _phase == RecPhase::holding || _phase == RecPhase::locked; }
  std::optional<MicFault> fault() const { return _fault; }
  std::optional<int64_t> faultChat() const { return _faultChat; }
  const RecordedClip* held(int64_t chat) const;
  bool disposed() const { return _disposed; }

 private:
  struct Binned {
    RecordedClip clip;
    std::unique_ptr<async::Timer> timer;
  };
  struct Settling {
    async::Deferred<void> done;
    std::shared_ptr<VoiceRecorder> recorder;
  };

  void _notify() {
    if (!_disposed) notifyChanged();
  }
  std::shared_ptr<VoiceRecorder> _makeRecorder();
  async::Task<bool> _start(int64_t chat, bool locked);
  template <class T>
  async::Task<T> _settle(async::Task<T> operation);
  async::Task<void> _started();
  async::Task<void> _stopToReview();
  async::Task<bool> _releasedEarly();
  async::Task<std::optional<std::pair<int64_t, RecordedClip>>> _finish();
  async::Task<void> _handleLoss(std::shared_ptr<VoiceRecorder> recorder);
  async::Task<void> _closeDropped(async::Task<void> otherWork, std::shared_ptr<VoiceRecorder> live,
                                  std::optional<async::Deferred<void>> opening,
                                  std::vector<async::Deferred<void>> operations);
  void _onLost(const std::shared_ptr<VoiceRecorder>& recorder);
  void _onTick();
  void _fail(const std::shared_ptr<VoiceRecorder>& recorder, MicFault fault, int64_t chat);
  void _clear();
  void _showFault(MicFault fault, int64_t chat);
  void _emptyBin(int64_t chat);
  void _deleteLater(const std::filesystem::path& path);
  void _disposeLater(std::shared_ptr<VoiceRecorder> recorder);

  async::Clock& _clock;
  VoiceClipFiles& _files;
  AudioDevices* _devices;
  RecorderBackendFactory _makeBackend;

  std::optional<int64_t> _chat;
  std::optional<RecPhase> _phase;
  std::shared_ptr<VoiceRecorder> _recorder;
  std::optional<async::Deferred<void>> _starting;
  std::function<void()> _stopWatch;
  std::shared_ptr<VoiceRecorder> _losing;
  bool _disposed = false;
  int _generation = 0;
  int _nextSettling = 0;
  std::map<int, Settling> _settling;
  std::map<int64_t, RecordedClip> _held;
  std::map<int64_t, Binned> _binned;
  std::optional<MicFault> _fault;
  std::optional<int64_t> _faultChat;
  async::ObservableValue<int64_t> _recordingClock{0};
  async::Timer _tick;
  // Declared last: every step still running goes first.
  async::TaskGroup _tasks{"voice"};
};

}  // namespace plimo::voice
