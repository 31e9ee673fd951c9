/*
 * Forwards each key to the native provider while noting its index, so that later questions about
 * the index are answered from memory.
 */
#include "app/rooms/room_key_provider.h"

#include "app/records/room_phase.h"

namespace plimo::rooms {

RoomKeyProvider::RoomKeyProvider(std::shared_ptr<FrameKeyProvider> native, KeyProviderOptions options,
                                 std::string identity, std::function<uint32_t()> appliedEpoch)
    : _native(std::move(native)),
      _options(options),
      _identity(std::move(identity)),
      _appliedEpoch(std::move(appliedEpoch)) {}

async::Task<void> RoomKeyProvider::setKey(std::string identity, int index, std::string keyText) {
  // Noted before the await and before the identity is moved away, so the new index is already
  // reported while the native call is pending.
  _latest[identity] = index;
  // The native provider outlives this step: the provider holds it until dispose.
  std::shared_ptr<FrameKeyProvider> native = _native;
  co_await native->setKey(std::move(identity), index, std::move(keyText));
}

int RoomKeyProvider::latestKeyIndex(const std::string& identity) const {
  // The own index is derived from the epoch at each question; without a callback epoch 0 is used.
  if (identity == _identity) return keyIndexFor(_appliedEpoch ? _appliedEpoch() : 0);
  auto found = _latest.find(identity);
  return found == _latest.end() ? 0 : found->second;
}

void RoomKeyProvider::dispose() {
  if (_disposed) return;
  _disposed = true;
  _native->dispose();
}

}  // namespace plimo::rooms
