/*
 * Ties the controller's incoming room ring to the ringer and to a repeated tone. A controller
 * change ends a ring that is gone or replaced and announces a new one once; presses on the ringer
 * come back and are passed on as a decline or a join. _shown holds the session on display, and
 * _generation grows when a ring ends or a tone is prepared, so a loop left from an earlier ring
 * can tell that it is stale. Disposing cuts both signals first and then withdraws whatever still
 * rings.
 */
#include "app/screens/rooms/room_ring_binder.h"

#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/rooms/room_calls.h"
#include "app/screens/rooms/room_ring_card.h"
#include "app/screens/rooms/room_steps.h"
#include "app/voice_chat/asset_cues.h"

namespace plimo::rooms_view {
namespace {

// Adapts AssetCues to the player interface the binder works with, and owns the cues it forwards
// to.
class AssetCuePlayer final : public RoomRingBinder::CuePlayer {
 public:
  explicit AssetCuePlayer(std::unique_ptr<voice_chat::AssetCues> cues) : _cues(std::move(cues)) {}
  async::Task<void> playIncoming(std::function<void()> started) override {
    return _cues->play(voice_chat::VoiceSound::incoming, std::move(started));
  }
  async::Task<void> stop() override { return _cues->stop(); }
  async::Task<void> dispose() override { return _cues->dispose(); }

 private:
  std::unique_ptr<voice_chat::AssetCues> _cues;
};

// Runs `step`, dropping its failure (the ringer's and the player's are not the ring's business).
async::Task<void> ignoring(async::Task<void> step, std::string what) {
  try {
    co_await std::move(step);
  } catch (...) {
    logLineOf(what, std::current_exception());
  }
}

// Stops the player, then disposes it, whatever either does; the player goes with the step.
async::Task<void> letGo(std::unique_ptr<RoomRingBinder::CuePlayer> player) {
  co_await ignoring(player->stop(), "ring tone stop");
  co_await ignoring(player->dispose(), "ring tone dispose");
}

}  // namespace

std::unique_ptr<RoomRingBinder::CuePlayer> RoomRingBinder::assetCues(std::unique_ptr<voice_chat::AssetCues> cues) {
  return std::make_unique<AssetCuePlayer>(std::move(cues));
}

RoomRingBinder::RoomRingBinder(std::function<std::unique_ptr<CuePlayer>()> cues, bool ringSound, Ringer& ringer,
                               rooms::RoomCalls& calls, async::Clock& clock, std::function<void()> bringToFront)
    : _cues(std::move(cues)), _ringSound(ringSound), _ringer(ringer), _calls(calls), _clock(clock),
      _bringToFront(std::move(bringToFront)) {
  _listening = _calls.signalChanged().connect(sigc::mem_fun(*this, &RoomRingBinder::_changed));
  _actions = _ringer.actions().connect(sigc::mem_fun(*this, &RoomRingBinder::_pressed));
  // A ring that was already waiting before the signals were connected would raise no change, so it
  // is picked up here.
  _changed();
}

RoomRingBinder::~RoomRingBinder() { dispose(); }

void RoomRingBinder::dispose() {
  if (_disposed) return;
  _disposed = true;
  _listening.disconnect();
  _actions.disconnect();
  _end();
}

void RoomRingBinder::_changed() {
  if (_disposed) return;
  const std::optional<RoomRing>& ring = _calls.ring();
  // With "a" shown and "b" now ringing, "a" is ended and "b" announced in the same call. With "a"
  // still ringing, the next line returns, so repeated change signals do not ring again.
  if (_shown && (!ring || ring->session != *_shown)) _end();
  if (!ring || _shown) return;
  _shown = ring->session;
  // The ringer expects a peer, so the room is presented as a group with id 0 and the ring's title
  // as its name.
  BotInfo group;
  group.id = 0;
  group.isGroup = true;
  group.storedName = ring->title;
  _tasks.add(ignoring(_ringer.ring(RingCall{.callId = ring->session,
                                            .peer = group,
                                            .expiresAt = ring->expiresAt,
                                            .body = roomRingSubtitle(_calls, *ring),
                                            .answerLabel = std::string(tr("Vào cuộc"))}),
                      "ring show"));
  if (_ringSound && _cues) {
    // The factory may return null; the ring is then shown without a tone.
    _player = _cues();
    ++_generation;
    if (_player) _tasks.add(_play(_player.get(), ring->session, _generation));
  }
}

void RoomRingBinder::_end() {
  // Emptying _shown and _player before anything else lets a second call find nothing to withdraw
  // or stop.
  std::optional<std::string> session = std::exchange(_shown, std::nullopt);
  std::unique_ptr<CuePlayer> player = std::move(_player);
  ++_generation;
  if (session) _tasks.add(ignoring(_ringer.stop(*session), "ring withdraw"));
  // The player's own step owns it from here, so a loop still waiting on it finds it alive.
  if (player) async::spawn(letGo(std::move(player)), "rooms");
}

// The player pointer is compared, not followed, so it may belong to a player already handed away.
// The generation tells apart two rings of the same session.
bool RoomRingBinder::_loopCurrent(CuePlayer* player, const std::string& session, uint64_t generation) const {
  return !_disposed && generation == _generation && player == _player.get() && _shown == session &&
         _calls.ring() && _calls.ring()->session == session;
}

async::Task<void> RoomRingBinder::_play(CuePlayer* player, std::string session, uint64_t generation) {
  std::weak_ptr<bool> alive = _alive;
  for (int i = 0; i < kMaxTones; ++i) {
    // The flag comes first in the condition: after a wait the binder may be gone, and the check to
    // its right reads members.
    if (alive.expired() || !_loopCurrent(player, session, generation)) co_return;
    std::optional<int64_t> startedAt;
    try {
      co_await player->playIncoming([&startedAt, this] { startedAt = _clock.monotonicMs(); });
    } catch (...) {
      // A failed tone ends the sound alone; the ring stays announced and can still be answered.
      co_return;
    }
    // A tone that never reported its start ends the loop as well. One begun at 5000 and over at
    // 5400 lasted 400 and stops it below; one over at 7000 leads to the next round, up to
    // kMaxTones.
    if (alive.expired() || !_loopCurrent(player, session, generation) || !startedAt) co_return;
    // A tone under a second is no tone (a missing file): the loop ends.
    if (_clock.monotonicMs() - *startedAt < 1000) co_return;
  }
}

void RoomRingBinder::_pressed(bool answer, const std::string& callId) {
  // A press may arrive for a ring that has since ended or been replaced, so its id must match both
  // the ring shown and the controller's.
  if (_disposed || _shown != callId || !_calls.ring() || _calls.ring()->session != callId) return;
  if (!answer) {
    _calls.declineRing();
    return;
  }
  if (_answering == callId) return;  // a second press of the same ring
  // Set before the join starts, so a second press during it is dropped.
  _answering = callId;
  _tasks.add(_join(callId));
}

async::Task<void> RoomRingBinder::_join(std::string callId) {
  std::weak_ptr<bool> alive = _alive;
  try {
    if (_bringToFront) _bringToFront();
  } catch (...) {
  }
  // Checked again because bringing the window forward may have let the ring end. A failure of that
  // step was swallowed above, so it does not keep the ring from being answered.
  if (!_disposed && _shown == callId && _calls.ring() && _calls.ring()->session == callId) {
    try {
      co_await _calls.acceptRing();
    } catch (...) {
      logLineOf("answer ring", std::current_exception());
    }
  }
  if (alive.expired()) co_return;
  // A press on a newer ring may have stored its own id during the wait; the comparison leaves that
  // one in place.
  if (_answering == callId) _answering.reset();
}

}  // namespace plimo::rooms_view
