// Sending a record bar's take: the live take is finished (or the held clip taken) and handed to the
// voice outbox on the state, not on the screen that asked, so that leaving the chat in the middle
// loses nothing. A hand-over that fails puts the take back for review.

#include <utility>
#include <vector>

#include "app/api/api_exception.h"
#include "app/localisation/localisation.h"
#include "app/state/app_state.h"
#include "app/state/voice/voice_state.h"
#include "app/voice/recording_session.h"
#include "app/voice/voice_clip_files.h"

namespace plimo {

async::Task<AppState::VoiceTakeSent> AppState::sendVoiceTake(int64_t chatId, std::optional<int64_t> replyTo) {
  async::Deferred<VoiceTakeSent> result;
  _tasks.add(_sendVoiceTake(chatId, replyTo, result));
  co_return co_await result.wait();
}

async::Task<void> AppState::_sendVoiceTake(int64_t chatId, std::optional<int64_t> replyTo,
                                           async::Deferred<VoiceTakeSent> result) {
  // Marked at once, so that a second press meanwhile does not open a new take of the chat.
  auto mark = _voiceTakesSending.insert(chatId);
  struct Unmark {
    std::multiset<int64_t>& set;
    std::multiset<int64_t>::iterator mark;
    std::vector<async::Deferred<void>>& waited;
    ~Unmark() {
      set.erase(mark);
      if (!set.empty()) return;
      // An exit waiting for the takes goes on.
      for (async::Deferred<void>& wait : std::exchange(waited, {})) wait.resolve();
    }
  } unmark{_voiceTakesSending, mark, _voiceTakesWaited};
  VoiceTakeSent sent;
  // The take is the signed-in account's: after a sign-out (and maybe the next account's sign-in) it is
  // nobody's to review.
  const std::optional<int64_t> account = user() ? std::optional<int64_t>(user()->id) : std::nullopt;
  co_await _voiceState->stopVoicePreview();
  voice::VoiceSession& session = voice();
  std::optional<std::pair<int64_t, voice::RecordedClip>> take;
  const std::optional<voice::RecPhase> phase = session.phase();
  const bool recording = session.chat() == chatId && (phase == voice::RecPhase::holding ||
                                                      phase == voice::RecPhase::locked || phase == voice::RecPhase::paused);
  if (recording) {
    take = co_await session.finish();
  } else if (std::optional<voice::RecordedClip> clip = session.takeHeld(chatId)) {
    take = std::make_pair(chatId, std::move(*clip));
  }
  if (!take) {
    result.resolve(std::move(sent));
    co_return;
  }
  const int64_t chat = take->first;
  voice::RecordedClip kept = take->second;
  try {
    sent.entry = co_await sendVoiceClip(chat, std::move(take->second), replyTo, canRetryFiles(chat));
  } catch (const ApiException& e) {
    sent.problem = e.error;
  } catch (...) {
    sent.problem = std::string(tr("Chưa gửi được tin thoại — thử lại"));
  }
  // A failed hand-over keeps the recording, to be heard and sent again, while its account is still
  // the one signed in; else the clip goes with its file, as the sign-out's reset took the others.
  if (sent.problem) {
    const bool same = account && user() && user()->id == *account;
    if (same && _voiceSession) {
      _voiceSession->putBack(chat, std::move(kept));
    } else {
      kept.releasePreview();
      co_await _voiceClipFiles().remove(kept.path);
    }
  }
  result.resolve(std::move(sent));
}

std::optional<async::Deferred<void>> AppState::voiceTakesHandedOver() {
  if (_voiceTakesSending.empty()) return std::nullopt;
  async::Deferred<void> handedOver;
  _voiceTakesWaited.push_back(handedOver);
  return handedOver;
}

}  // namespace plimo
