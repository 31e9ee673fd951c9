#pragma once

// The frame key provider of one room: the client's native provider, plus the answer to the client's
// question which key index a participant's frames use now (the own one follows the key epoch in
// force, everybody else the index last set for them).

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/async/task.h"
#include "app/rooms/room_media_client.h"

namespace plimo::rooms {

class RoomKeyProvider {
 public:
  RoomKeyProvider(std::shared_ptr<FrameKeyProvider> native, KeyProviderOptions options, std::string identity,
                  std::function<uint32_t()> appliedEpoch);

  async::Task<void> setKey(std::string identity, int index, std::string keyText);
  int latestKeyIndex(const std::string& identity) const;
  const KeyProviderOptions& options() const { return _options; }
  FrameKeyProvider& native() const { return *_native; }
  void dispose();

 private:
  std::shared_ptr<FrameKeyProvider> _native;
  KeyProviderOptions _options;
  std::string _identity;
  std::function<uint32_t()> _appliedEpoch;
  std::map<std::string, int> _latest;
  bool _disposed = false;
};

}  // namespace plimo::rooms
