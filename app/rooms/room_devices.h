#pragma once

// The audio device choice as a live room applies it: the one-to-one calls' device helper.

#include <functional>

#include "app/async/task.h"

namespace plimo::calls {
class CallDevices;
}

namespace plimo::rooms {

class RoomDevices {
 public:
  virtual ~RoomDevices() = default;
  // Selects the chosen microphone and speaker again; may fail.
  virtual async::Task<void> reapply() = 0;
  // Follows later changes of the choice until the returned operation runs.
  virtual std::function<void()> follow() = 0;
};

// Over the calls' device helper, which must outlive it.
class CallRoomDevices final : public RoomDevices {
 public:
  explicit CallRoomDevices(calls::CallDevices& devices) : _devices(devices) {}
  async::Task<void> reapply() override;
  std::function<void()> follow() override;

 private:
  calls::CallDevices& _devices;
};

}  // namespace plimo::rooms
