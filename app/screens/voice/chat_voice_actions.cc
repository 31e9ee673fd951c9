#include "app/screens/voice/chat_voice_actions.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>

#include "app/calls/call_controller.h"
#include "app/controls/toast.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/consent_first.h"
#include "app/screens/voice/mic_fault_card.h"
#include "app/state/calls/calls_state.h"
#include "app/state/voice/voice_state.h"
#include "app/state/voice_chat/voice_chat_state.h"
#include "app/state/voice_send/voice_outbox.h"
#include "app/voice/recorder.h"
#include "toolkit/control_key.h"

namespace plimo::voice_views {

ChatVoiceActions::ChatVoiceActions(AppState& state, int64_t chat, Gtk::Button& record, Gtk::Box& place,
                                   Gtk::Widget& composer, Hooks hooks)
    : _state(state), _chat(chat), _record(record), _place(place), _composer(composer), _hooks(std::move(hooks)) {
  toolkit::setControlKey(_slot, "record-slot");
  _place.pack_start(_slot, Gtk::PACK_SHRINK);
  _slot.show();
  _record.set_sensitive(true);
  _record.set_tooltip_text(trf("Ghi âm ({keys})", {{"keys", "Ctrl+Shift+M"}}));
  _recordLink = _record.signal_clicked().connect([this] { _tasks.add(start()); });
  _hold = std::make_unique<HoldToRecord>(
      _record, HoldToRecord::Actions{.press = [this] { _holdDown(); },
                                     .lock = [this] {
                                       if (_holdingHere()) _state.voiceOutbox().voice().lock();
                                     },
                                     .cancel = [this] {
                                       if (_holdingHere()) _tasks.add(cancelTake());
                                     },
                                     .release = [this] { _letGo(); }});
  // The bar follows the window's width across 600 px.
  _sizeLink = _place.signal_size_allocate().connect([this](Gtk::Allocation&) {
    if (_shownWide && *_shownWide != _wide()) {
      Glib::signal_idle().connect_once([this, alive = std::weak_ptr<char>(_alive)] {
        if (!alive.expired()) _rebuild();
      });
    }
  });
  // A session made earlier may hold a clip of this chat or record for it.
  if (_state.voiceOutbox().voiceIfMade() != nullptr) _follow();
}

ChatVoiceActions::~ChatVoiceActions() {
  _hold.reset();
  _pending.disconnect();
  _recordLink.disconnect();
  _sessionLink.disconnect();
  _sizeLink.disconnect();
}

void ChatVoiceActions::_follow() {
  if (_sessionLink.connected()) return;
  // Deferred: the session tells of changes in the middle of the bar's own button presses, and the
  // bar must not go while its button is still being pressed.
  _sessionLink = _state.voiceOutbox().voice().signalChanged().connect([this] {
    if (_pending.connected()) return;
    _pending = Glib::signal_idle().connect([this] {
      _rebuild();
      return false;
    });
  });
  _rebuild();
}

bool ChatVoiceActions::_wide() const {
  const Gtk::Widget* top = _place.get_toplevel();
  const int width = top != nullptr && top->get_is_toplevel() ? top->get_allocated_width() : _place.get_allocated_width();
  return width >= 600;
}

bool ChatVoiceActions::here() const {
  voice::VoiceSession* session = _state.voiceOutbox().voiceIfMade();
  if (session == nullptr) return false;
  return (session->chat() == _chat && session->phase().has_value()) || session->held(_chat) != nullptr;
}

void ChatVoiceActions::_rebuild() {
  voice::VoiceSession& session = _state.voiceOutbox().voice();
  const bool show = here();
  delete _bar;
  _bar = nullptr;
  delete _fault;
  _fault = nullptr;
  if (session.fault() && session.faultChat() == _chat) {
    _fault = Gtk::make_managed<MicFaultCard>(*session.fault(), [this] { _state.voiceOutbox().voice().clearFault(); });
    _slot.pack_start(*_fault, Gtk::PACK_SHRINK);
    _fault->show_all();
  }
  _shownWide.reset();
  if (show) {
    const bool wide = _wide();
    _shownWide = wide;
    RecordActions actions{
        .onCancel = [this] { _tasks.add(cancelTake()); },
        .onPause = [this] { _tasks.add(_state.owned(_state.voiceOutbox().voice().pause())); },
        .onResume = [this] { _tasks.add(resume()); },
        .onSend = [this] { _tasks.add(send()); },
    };
    _bar = Gtk::make_managed<RecordBar>(session, _chat, wide, std::move(actions), _state.playback().voicePlayer(),
                                        _previews);
    _slot.pack_start(*_bar, Gtk::PACK_SHRINK);
    _bar->show();
  }
  _composer.set_visible(!show);
}

bool ChatVoiceActions::key(GdkEventKey* event) {
  const guint mods = event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
  if (mods != (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) return false;
  if (event->keyval != GDK_KEY_m && event->keyval != GDK_KEY_M) return false;
  if (_hooks.voiceAllowed && !_hooks.voiceAllowed()) return false;
  _tasks.add(here() ? send() : start());
  return true;
}

void ChatVoiceActions::cancel() { _tasks.add(cancelTake()); }

void ChatVoiceActions::away() {
  voice::VoiceSession* session = _state.voiceOutbox().voiceIfMade();
  if (session == nullptr || session->chat() != _chat || !session->phase()) return;
  if (*session->phase() == voice::RecPhase::paused) return;
  // The take outlives the screen as a held clip, to be heard and sent on return.
  async::spawn(session->stopToReview(), "chat voice");
}

async::Task<void> ChatVoiceActions::start() { co_await _start(true); }

bool ChatVoiceActions::_holdingHere() const {
  voice::VoiceSession* session = _state.voiceOutbox().voiceIfMade();
  return session != nullptr && session->chat() == _chat && session->phase() == voice::RecPhase::holding;
}

void ChatVoiceActions::_holdDown() {
  _letGoWaiting = false;
  _holdStarting = true;
  _tasks.add([](ChatVoiceActions* self, std::weak_ptr<char> alive) -> async::Task<void> {
    co_await self->_start(false);
    if (alive.expired()) co_return;
    self->_holdStarting = false;
    // The hand came up before the take had begun.
    if (std::exchange(self->_letGoWaiting, false)) self->_letGo();
  }(this, _alive));
}

void ChatVoiceActions::_letGo() {
  if (!_holdingHere()) {
    _letGoWaiting = _holdStarting;
    return;
  }
  voice::VoiceSession& session = _state.voiceOutbox().voice();
  const bool barelyBegun = session.recordingClock().value() < voice::VoiceRecorder::kMinClipMs;
  session.lock();
  // A press let go at once was a click: the take goes on, locked, on the record bar.
  if (!barelyBegun) _tasks.add(send());
}

async::Task<void> ChatVoiceActions::_start(bool locked) {
  // A call holds the microphone; a take would fight it for the device.
  if (calls::CallController* call = _state.calls().callController(); call != nullptr && call->live()) co_return;
  // A take of this chat on its way to the outbox is not followed by a new one from the same press.
  if (_state.voiceOutbox().voiceTakeSending(_chat)) co_return;
  // One microphone: a voice chat with a bot that runs or starts keeps it.
  if (_state.voiceChats().voiceChatBusy()) {
    if (_place.get_mapped()) {
      toast(_place, std::string(tr("Đang gọi thoại — kết thúc cuộc gọi để ghi tin thoại")), std::nullopt, true);
    }
    co_return;
  }
  if (_hooks.voiceAllowed && !_hooks.voiceAllowed()) co_return;
  _follow();
  co_await _state.owned(_state.voiceOutbox().voice().start(_chat, locked));
}

std::optional<std::pair<int64_t, voice::RecordedClip>> ChatVoiceActions::_heldTake() {
  std::optional<voice::RecordedClip> clip = _state.voiceOutbox().voice().takeHeld(_chat);
  if (!clip) return std::nullopt;
  return std::make_pair(_chat, std::move(*clip));
}

async::Task<std::optional<std::pair<int64_t, voice::RecordedClip>>> ChatVoiceActions::_take() {
  voice::VoiceSession& session = _state.voiceOutbox().voice();
  const bool recording = session.chat() == _chat &&
                         (session.phase() == voice::RecPhase::holding || session.phase() == voice::RecPhase::locked ||
                          session.phase() == voice::RecPhase::paused);
  if (recording) co_return co_await session.finish();
  co_return _heldTake();
}

async::Task<bool> ChatVoiceActions::_consent() {
  if (_hooks.consent) co_return co_await _hooks.consent();
  co_return co_await chat::consentFirst(_place, _state, _chat);
}

async::Task<void> ChatVoiceActions::send() {
  std::weak_ptr<char> alive = _alive;
  // Nothing of the take reaches a bot before the user agreed to share with it. While the answer is
  // awaited the take stops recording (what was said after Send is not part of it); a refusal keeps
  // it paused on the record bar, to be sent again or binned.
  async::Task<bool> asking = _consent();
  if (!asking.done()) {
    voice::VoiceSession& session = _state.voiceOutbox().voice();
    if (session.chat() == _chat && session.phase() == voice::RecPhase::locked) co_await session.pause();
  }
  const bool agreed = co_await std::move(asking);
  if (!agreed || alive.expired()) co_return;
  const std::optional<ChatMessage> reply = _hooks.replyTarget ? _hooks.replyTarget() : std::nullopt;
  // The send runs on the state: leaving the chat meanwhile ends it in the outbox or back for review.
  VoiceOutbox::VoiceTakeSent sent = co_await _state.owned(
      _state.voiceOutbox().sendVoiceTake(_chat, reply ? std::optional<int64_t>(reply->id) : std::nullopt));
  if (alive.expired()) co_return;
  if (sent.problem) {
    if (_place.get_mapped()) toast(_place, *sent.problem, std::nullopt, true);
    co_return;
  }
  if (reply && sent.entry) {
    _voiceReplies.emplace_back(sent.entry, *reply);
    stateChanged();
  }
}

void ChatVoiceActions::startVoiceChat() { _tasks.add(_startVoiceChat()); }

async::Task<void> ChatVoiceActions::_startVoiceChat() {
  std::weak_ptr<char> alive = _alive;
  // Every sentence of a voice chat goes to the bot: the question comes before the microphone opens.
  const bool agreed = co_await _consent();
  if (!agreed || alive.expired()) co_return;
  // The start belongs to the state, whatever becomes of this screen.
  async::spawn(_state.owned(_state.voiceChats().startVoiceChat(_chat)), "voice chat");
}

async::Task<void> ChatVoiceActions::cancelTake() {
  co_await _state.owned(_state.playback().stopVoicePreview());
  std::optional<std::pair<int64_t, voice::RecordedClip>> take = co_await _take();
  if (!take) co_return;
  const int64_t chat = take->first;
  _state.voiceOutbox().voice().bin(chat, std::move(take->second));
  if (_place.get_mapped()) {
    AppState& state = _state;
    undoToast(_place, std::string(tr("Đã huỷ bản ghi")), [&state, chat] { state.voiceOutbox().voice().undoBin(chat); });
  }
}

async::Task<void> ChatVoiceActions::resume() {
  co_await _state.owned(_state.playback().stopVoicePreview());
  co_await _state.owned(_state.voiceOutbox().voice().resume());
}

void ChatVoiceActions::stateChanged() {
  const std::vector<std::pair<VoiceOutbox::VoiceEntry, ChatMessage>> replies = _voiceReplies;
  for (const auto& reply : replies) {
    const VoiceOutbox::VoiceEntry& entry = reply.first;
    const ChatMessage& target = reply.second;
    const bool gone = entry->errorCode == "reply_not_found";
    if (!entry->done && !gone) continue;
    std::erase_if(_voiceReplies, [&](const auto& one) { return one.first == entry; });
    const std::optional<ChatMessage> current = _hooks.replyTarget ? _hooks.replyTarget() : std::nullopt;
    if (current && current->id == target.id && _hooks.clearReply) _hooks.clearReply();
    if (gone) {
      Glib::signal_idle().connect_once([this, alive = std::weak_ptr<char>(_alive)] {
        if (alive.expired() || !_place.get_mapped()) return;
        toast(_place, std::string(tr("Tin được trả lời không còn nữa — bấm Gửi để gửi không kèm trả lời.")),
              std::nullopt, true);
      });
    }
  }
}

}  // namespace plimo::voice_views
