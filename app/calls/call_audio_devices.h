#pragma once

// CallDevices carries the user's microphone and speaker choice (voice::AudioDevices) over to the
// WebRTC stack of the calls. The stack keeps one recording and one playout device for the whole
// process and names them by its own ids, which need not equal the sound server's names: the choice is
// matched against the stack's own list (by id, else by label), with the first device of a kind as the
// system default and monitor or loopback sources never taken for a microphone.
//
// Use in a call: openMic before the first peer connection (the stack usually lists nothing yet, so it
// opens on its default), reapply right after each peer connection is made, follow while a microphone
// is attached (stopped when the peer closes). A chosen device that goes falls back to the default at
// the next device poll and is taken again when it comes back, through follow. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/calls/call_engine.h"

namespace plimo::voice {
class AudioDevices;
}

namespace plimo::calls {

class CallDevices {
 public:
  static constexpr async::Millis kReapplyLimit{1000};

  // `devices` may be null: then only the stack's list and its first devices count. `devices`, `media`
  // and `clock` must outlive this object, and every stop operation of follow must run before the
  // audio devices are disposed.
  CallDevices(async::Clock& clock, voice::AudioDevices* devices, CallEngine& media);
  ~CallDevices();
  CallDevices(const CallDevices&) = delete;
  CallDevices& operator=(const CallDevices&) = delete;

  // Opens the call microphone on the matched device (the stack's default when none matches) and
  // selects the matched speaker first. The stack's refusal passes to the caller unchanged.
  async::Task<MicStream> openMic();
  // Selects the matched devices again (after a peer connection was made). Never fails because of a
  // device; gives up after 1 s, leaving the next device poll of a follow to select both.
  async::Task<void> reapply();
  // Follows every later change of the choice (each user choice and each device poll) until the
  // returned stop operation runs; a second run of it does nothing.
  std::function<void()> follow();

  // The devices last known to be selected on the stack.
  const std::optional<std::string>& currentMic() const { return _currentMic; }
  const std::optional<std::string>& currentSpeaker() const { return _currentSpeaker; }
  int64_t generation() const { return _generation; }

 private:
  struct Choice {
    std::optional<std::string> mic;
    std::optional<std::string> speaker;
  };
  struct Follow;

  async::Task<Choice> _resolve();
  std::optional<std::string> _pick(const std::vector<MediaDeviceInfo>& list, std::string_view kind,
                                   const std::optional<std::string>& id, const std::optional<std::string>& label,
                                   std::string_view word) const;
  // Switches the stack's recording device; false (logged) when the stack refused.
  async::Task<bool> _selectInput(std::string id);
  // A generation is passed by reapply: the selection is recorded only while that run is current.
  async::Task<void> _selectOutput(std::optional<std::string> id, std::optional<int64_t> generation);
  async::Task<void> _apply(std::shared_ptr<Follow> follow);
  async::Task<std::vector<std::string>> _reapply(int64_t generation);
  static void _stop(Follow& follow);

  async::Clock& _clock;
  voice::AudioDevices* _devices;
  CallEngine& _media;
  std::optional<std::string> _currentMic;
  std::optional<std::string> _currentSpeaker;
  int64_t _generation = 0;
  std::vector<std::weak_ptr<Follow>> _follows;
  // The stop operations handed out may outlive this object.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  // Declared last: destroyed first, so no step resumes into a half-destroyed object.
  async::TaskGroup _tasks{"calls"};
};

}  // namespace plimo::calls
