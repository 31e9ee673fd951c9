#pragma once

// The room side of a platform call interface (the system's own call screen and audio session). On
// Linux there is none: the controller is always given null and skips every step that would report
// to it. The type exists so that a platform that has one can be given it without a change here.

namespace plimo::rooms {

class RoomNative {
 public:
  virtual ~RoomNative() = default;
};

}  // namespace plimo::rooms
