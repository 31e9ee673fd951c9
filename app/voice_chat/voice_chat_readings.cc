// The reading side of the voice chat session: which bot messages are read, their queue, streamed
// replies settling as edits, and where a very long reply is cut.

#include "app/kit/text.h"
#include "app/records/plain_text.h"
#include "app/voice_chat/voice_chat_session.h"

#include <algorithm>
#include <utility>

namespace plimo::voice_chat {

namespace {

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool isSentenceEnd(char16_t unit) { return unit == u'.' || unit == u'!' || unit == u'?' || unit == u'\u2026'; }

// Every white-space character of the system's set is in the basic plane, so one unit decides.
bool isSpaceUnit(char16_t unit) { return !isHighSurrogate(unit) && !isLowSurrogate(unit) && kit::isWhiteSpace(unit); }

}  // namespace

std::string VoiceChatSession::speakableWords(std::string_view text) { return trimSpace(plainText(text)); }

size_t VoiceChatSession::cutReading(std::string_view text) {
  const std::u16string units = kit::toUtf16(text);
  const size_t length = units.size();
  if (length <= 600) return length;
  for (size_t i = 599; i >= 300; --i) {
    if (isSentenceEnd(units[i]) && (i + 1 == length || isSpaceUnit(units[i + 1]))) return i + 1;
  }
  for (size_t i = 600; i >= 300; --i) {
    if (isSpaceUnit(units[i])) return i;
  }
  // A cut between the halves of a surrogate pair would leave half a character, which is no text at
  // all (GTK refuses it): the cut moves back before the pair.
  size_t cut = 600;
  if (isHighSurrogate(units[cut - 1]) && isLowSurrogate(units[cut])) --cut;
  return cut;
}

VoiceChatSession::Reading VoiceChatSession::_reading(int64_t id, const std::string& text, int64_t offset) const {
  if (kit::utf16Length(text) <= kWholeReading) return Reading{id, text, offset};
  // truncateUtf16 leaves out a code point that the cut would halve.
  return Reading{id, std::string(kit::trimEnd(kit::truncateUtf16(text, cutReading(text)))), offset};
}

void VoiceChatSession::_enqueue(Reading reading) {
  auto at = _queue.begin();
  while (at != _queue.end() &&
         (at->messageId < reading.messageId || (at->messageId == reading.messageId && at->offset <= reading.offset))) {
    ++at;
  }
  _queue.insert(at, std::move(reading));
}

void VoiceChatSession::_pump() {
  if (_readingNow || _capturing || _paused || _offline || _ended || _queue.empty()) return;
  // A settling edit will extend or replace this reading: let it settle first.
  if (_pendingEdits.count(_queue.front().messageId)) return;
  _readingNow = std::move(_queue.front());
  _queue.pop_front();
  _readingCut = false;
  _emit(Speak{_readingNow->messageId, _readingNow->text, _readingNow->offset});
}

void VoiceChatSession::_stopReading() {
  _bargeTentative = false;
  _deferredDone.reset();
  _readingCut = true;
  _emit(StopSpeaking{});
  _readingNow.reset();
  _queue.clear();
  _cancelEdits();
  _notice = VoiceChatNotice::stopped;
}

void VoiceChatSession::_holdReading() {
  if (!_readingNow) return;
  _emit(StopSpeaking{});
  _deferredDone.reset();
  Reading again = std::move(*_readingNow);
  _readingNow.reset();
  _enqueue(std::move(again));
}

void VoiceChatSession::_cancelEdits() { _pendingEdits.clear(); }

bool VoiceChatSession::_inChatFromBot(const ChatMessage& message) const {
  return message.botId == _chatId && message.fromBot && !message.pending && message.kindHint.empty() &&
         !_ownIds.count(message.id);
}

bool VoiceChatSession::_readable(const ChatMessage& message) const {
  return _inChatFromBot(message) && !speakableWords(message.text).empty();
}

void VoiceChatSession::_replyArrived() {
  _awaitingReply = false;
  _cancelWait();
}

void VoiceChatSession::_botMessage(const ChatMessage& message) {
  // Any reply ends the wait, even one with nothing to read (a file alone).
  if (_inChatFromBot(message)) _awaitingReply = false;
  if (!_readable(message) || _readLength.count(message.id)) return;
  _replyArrived();
  std::string words = speakableWords(message.text);
  _readLength[message.id] = kit::utf16Length(words);
  _enqueue(_reading(message.id, words, 0));
}

void VoiceChatSession::_botEdited(const ChatMessage& message) {
  if (!_readable(message)) return;
  const int64_t id = message.id;
  auto [it, fresh] = _pendingEdits.try_emplace(id, PendingEdit{async::Timer(_clock), message});
  if (!fresh) it->second.message = message;
  // A bot that streams its reply by editing it is read once it pauses for the settle time.
  it->second.timer.start(async::Millis(kSettleMs), [this, id] { _settled(id); });
}

void VoiceChatSession::_settled(int64_t id) {
  auto it = _pendingEdits.find(id);
  if (it == _pendingEdits.end()) return;
  // Erasing the entry destroys the timer whose callback runs now, which the timer allows; nothing
  // of the entry is touched afterwards.
  ChatMessage message = std::move(it->second.message);
  _pendingEdits.erase(it);
  if (_ended) return;
  const std::string words = speakableWords(message.text);
  const size_t length = kit::utf16Length(words);
  auto queued = std::find_if(_queue.begin(), _queue.end(),
                             [id](const Reading& r) { return r.messageId == id && r.offset == 0; });
  if (queued != _queue.end()) {
    queued->text = _reading(id, words, 0).text;
    _readLength[id] = length;
  } else {
    const size_t done = _readLength.count(id) ? _readLength[id] : 0;
    if (length > done) {
      _readLength[id] = length;
      // An offset between the halves of a surrogate pair rounds down to the pair's start, so the
      // tail begins with the whole character.
      const size_t from = kit::utf16ToUtf8Offset(words, done);
      const std::string tail(kit::trimStart(std::string_view(words).substr(from)));
      if (!tail.empty()) {
        _replyArrived();
        _enqueue(_reading(id, tail, static_cast<int64_t>(kit::utf8ToUtf16Offset(words, from))));
      }
    }
  }
  _pump();
  _refresh();
}

}  // namespace plimo::voice_chat
