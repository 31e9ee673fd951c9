// The driver's sending: each finished sentence leaves as a voice message through the voice outbox,
// and the server's copy of it is recognised among the user's voice messages of the chat by its
// duration and waveform, since a delivery does not always name its message.

#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/voice_chat/voice_chat_driver.h"

#include <algorithm>

namespace plimo::voice_chat {

namespace {
constexpr std::string_view kArea = "voice chat";
}  // namespace

// Takes the finished sentence from the microphone and queues it in the outbox. The session gets
// SendFailed if no clip could be taken or queued; a success feeds nothing here, as Sent comes from
// _settle.
async::Task<void> VoiceChatDriver::_send() {
  std::optional<voice::RecordedClip> clip;
  std::exception_ptr failure;
  try {
    clip = co_await _mic.takeClip();
  } catch (...) {
    failure = std::current_exception();
  }
  // Runs on failure too: the capture is over, so the detector must follow any output still
  // playing.
  _restoreOutputGuard();
  if (failure) {
    logLine(kArea, "the sentence was not kept (" + voice::recorderErrorType(failure) + ")");
    _links.say(std::string(tr("Không lưu được câu vừa nói")));
    _feed(SendFailed{});
    co_return;
  }
  if (!clip) {
    _feed(SendFailed{});
    co_return;
  }
  // Copied before the clip is moved into sendClip, because _claim needs both to recognise the
  // server's copy.
  const int64_t duration = clip->durationMs;
  const std::vector<int> levels = clip->waveform;
  std::string clientId;
  try {
    clientId = co_await _links.sendClip(_chatId, std::move(*clip));
  } catch (...) {
    logLine(kArea, "not queued (" + voice::recorderErrorType(std::current_exception()) + ")");
    _feed(SendFailed{});
    co_return;
  }
  // The chat may have ended during the wait; the clip is queued, but nothing is left to track.
  if (_finished) co_return;
  _queuedIds.insert(clientId);
  _clipDurations[clientId] = duration;
  _clipLevels[clientId] = levels;
  auto early = _earlyDeliveries.find(clientId);
  if (early != _earlyDeliveries.end()) {
    std::optional<ChatMessage> message = std::move(early->second);
    _earlyDeliveries.erase(early);
    _deliveredNow(clientId, message);
  }
}

void VoiceChatDriver::delivered(const std::string& clientId, const std::optional<ChatMessage>& message) {
  if (_finished || _settledIds.count(clientId)) return;
  if (std::find(_awaitingEcho.begin(), _awaitingEcho.end(), clientId) != _awaitingEcho.end() ||
      _queuedIds.count(clientId)) {
    _deliveredNow(clientId, message);
    return;
  }
  // The delivery came before the outbox answered with the client id: kept until it does.
  if (!message && _earlyDeliveries.count(clientId)) return;
  // A delivery without a message never replaces an entry already kept, which may hold the message;
  // one with a message does.
  _earlyDeliveries[clientId] = message;
}

// A clip already awaiting its echo is settled only once a message is named. A queued clip leaves
// the queue here, and without a message it goes on to wait for an echo.
void VoiceChatDriver::_deliveredNow(const std::string& clientId, const std::optional<ChatMessage>& message) {
  if (std::find(_awaitingEcho.begin(), _awaitingEcho.end(), clientId) != _awaitingEcho.end()) {
    if (message) _settle(clientId, *message);
    return;
  }
  if (!_queuedIds.erase(clientId)) return;
  // outboxChanged has already fed SendFailed for this clip; the mark lets _settle report that in
  // Sent.
  if (_failedIds.erase(clientId)) _countedFailed.insert(clientId);
  if (message) {
    _settle(clientId, *message);
    return;
  }
  _awaitingEcho.push_back(clientId);
  _claim();
}

void VoiceChatDriver::_claim() {
  const int64_t now = _clock.monotonicMs();
  // An echo seen at 1000 ms is still usable at 31000 and is dropped at 31001.
  std::erase_if(_echoes, [now](const Echo& e) { return now - e.seenAt > kEchoWindowMs; });
  // A copy, since _settle removes ids from _awaitingEcho during the loop.
  const std::vector<std::string> waiting = _awaitingEcho;
  for (const std::string& clientId : waiting) {
    auto duration = _clipDurations.find(clientId);
    auto levels = _clipLevels.find(clientId);
    const std::vector<int> expectedLevels = levels != _clipLevels.end() ? levels->second : std::vector<int>{};
    // Newest first, so of two echoes with equal duration and waveform the later one is taken.
    for (auto it = _echoes.rbegin(); it != _echoes.rend(); ++it) {
      const ChatMessage& m = it->message;
      if (duration != _clipDurations.end()) {
        if (!m.file || !m.file->voice || m.file->voice->durationMs != duration->second) continue;
        if (!expectedLevels.empty() && m.file->voice->waveform != expectedLevels) continue;
      }
      // Copied because the erase destroys the element that m refers to. The iterators are invalid
      // afterwards too, hence the break.
      const ChatMessage found = m;
      _echoes.erase(std::next(it).base());
      _settle(clientId, found);
      break;
    }
  }
}

void VoiceChatDriver::_settle(const std::string& clientId, const ChatMessage& message) {
  std::erase(_awaitingEcho, clientId);
  _clipDurations.erase(clientId);
  _clipLevels.erase(clientId);
  // From here on delivered() ignores repeats for this clip.
  _settledIds.insert(clientId);
  // The message may also sit among the echoes, where it could be matched to another clip.
  std::erase_if(_echoes, [&](const Echo& e) { return e.message.id == message.id; });
  _matchedIds.insert(message.id);
  _matchedBy[clientId] = message.id;
  const bool failedBefore = _countedFailed.erase(clientId) > 0;
  _feed(Sent{message.id, failedBefore});
  if (message.file && message.file->voice && !kit::isBlank(message.file->voice->transcript.text)) {
    _feed(TranscriptText{message.file->voice->transcript.text});
  }
}

void VoiceChatDriver::outboxChanged() {
  if (_finished) return;
  // Iterates over a copy, as _feed may lead to changes in the set. _failedIds makes each queued
  // clip report its failure once.
  for (const std::string& clientId : std::vector<std::string>(_queuedIds.begin(), _queuedIds.end())) {
    if (_failedIds.count(clientId) || !_links.clipFailed(clientId)) continue;
    _failedIds.insert(clientId);
    _feed(SendFailed{});
  }
}

}  // namespace plimo::voice_chat
