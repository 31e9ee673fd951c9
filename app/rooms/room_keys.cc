/*
 * Passes the calls of the room's key agreement on to a key session that it owns, adding no state
 * or checks of its own.
 */
#include "app/rooms/room_keys.h"

#include "plimo_room_crypto/session/room_key_session.h"

namespace plimo::rooms {

// The reference is bound to what _owned holds, so the session must not be null and _owned has to
// be initialised first.
SessionKeys::SessionKeys(std::unique_ptr<room_crypto::RoomKeySession> session)
    : _owned(std::move(session)), _session(*_owned) {}
// Defined here because deleting the session needs its full type, which the header only declares.
SessionKeys::~SessionKeys() = default;
async::Task<void> SessionKeys::start() { return _session.start(); }
void SessionKeys::retry() { _session.retry(); }
std::string SessionKeys::identity() const { return _session.identity(); }
uint64_t SessionKeys::listen(Listener listener) { return _session.listen(std::move(listener)); }
void SessionKeys::unlisten(uint64_t id) { _session.unlisten(id); }
room_crypto::KeyPhase SessionKeys::phase() const { return _session.phase(); }
uint32_t SessionKeys::epoch() const { return _session.epoch(); }
std::optional<room_crypto::RoomKey> SessionKeys::currentKey() const { return _session.currentKey(); }
std::optional<room_crypto::RoomKey> SessionKeys::keyForEpoch(int64_t epoch) const {
  return _session.keyForEpoch(epoch);
}
void SessionKeys::onInvalidKey() { _session.onInvalidKey(); }
void SessionKeys::dispose() { _session.dispose(); }

}  // namespace plimo::rooms
