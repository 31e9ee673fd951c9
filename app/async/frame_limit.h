#pragma once

// The size limit of incoming WebSocket messages. A message may come in any number of frames, and
// libsoup bounds only each frame while it gathers the whole message in memory; so the bytes from the
// server pass through a counter that follows the frame headers and fails the stream as soon as a
// message's frames announce more than the limit, before their payload is read.

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>

#include "app/async/gobject_ptr.h"

namespace plimo::async {

// Follows the frames of a server's WebSocket stream and sums each message's payload. Control frames
// (close, ping, pong) are not part of a message and are not counted.
class FrameCounter {
 public:
  explicit FrameCounter(uint64_t most) : _most(most) {}

  // Takes the next bytes of the stream; false once a frame announces a payload that takes its
  // message beyond the limit, and from then on.
  bool take(const uint8_t* bytes, size_t size);

 private:
  enum class Step { kFirst, kSecond, kLength, kMask, kPayload };
  // The frame's header is complete: count it and go on to its payload.
  bool _headerDone();

  uint64_t _most;
  Step _step = Step::kFirst;
  bool _fin = false;
  bool _control = false;
  bool _masked = false;
  int _lengthBytes = 0;  // still to come
  int _maskBytes = 0;    // still to come
  uint64_t _length = 0;
  uint64_t _payloadLeft = 0;
  uint64_t _message = 0;  // payload of the message so far
  bool _over = false;
};

// A converter that passes the bytes through unchanged while a FrameCounter follows them; past the
// limit the conversion fails with G_IO_ERROR_MESSAGE_TOO_LARGE. Put it over the socket's input with
// g_converter_input_stream_new, which stays pollable as its base is.
GObjectPtr<GConverter> newFrameLimit(uint64_t most);

}  // namespace plimo::async
