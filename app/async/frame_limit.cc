/*
 * Passes a WebSocket byte stream through unchanged while limiting the size of its messages.
 * FrameCounter follows the frame headers and adds up the payload lengths of a message's data
 * frames; the GConverter around it shows it each run of bytes before copying them out. When a
 * header announces more than the limit allows, the conversion fails with a "message too large"
 * error. The counter must see each byte exactly once and in order, or it loses its place in the
 * frames.
 */
#include "app/async/frame_limit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace plimo::async {

// The position within a frame lives in the fields, so a header or payload may be split between
// calls at any byte. Once the limit is passed, later calls also return false.
bool FrameCounter::take(const uint8_t* bytes, size_t size) {
  size_t at = 0;
  while (!_over && at < size) {
    const uint8_t b = bytes[at];
    switch (_step) {
      case Step::kFirst:
        _fin = (b & 0x80) != 0;
        // Control frames (close, ping, pong) may come between the fragments of a message, so they
        // are marked here and left out of its total.
        _control = (b & 0x08) != 0;
        _step = Step::kSecond;
        ++at;
        break;
      case Step::kSecond: {
        _masked = (b & 0x80) != 0;
        const uint8_t length = b & 0x7F;
        // Lengths up to 125 stand in these seven bits; 126 and 127 announce a length in the next 2
        // or 8 bytes. A second byte of 0x85 thus means masked, 5 payload bytes.
        _length = length < 126 ? length : 0;
        _lengthBytes = length == 126 ? 2 : length == 127 ? 8 : 0;
        _maskBytes = _masked ? 4 : 0;
        ++at;
        if (_lengthBytes > 0) {
          _step = Step::kLength;
        } else if (!_headerDone()) {
          return false;
        }
        break;
      }
      case Step::kLength:
        // The extended length comes highest byte first: 0x01 then 0x00 gives 256.
        _length = (_length << 8) | b;
        ++at;
        if (--_lengthBytes == 0 && !_headerDone()) return false;
        break;
      case Step::kMask:
        ++at;
        if (--_maskBytes == 0) _step = _payloadLeft > 0 ? Step::kPayload : Step::kFirst;
        break;
      case Step::kPayload: {
        const uint64_t skipped = std::min<uint64_t>(_payloadLeft, size - at);
        _payloadLeft -= skipped;
        at += skipped;
        if (_payloadLeft == 0) _step = Step::kFirst;
        break;
      }
    }
  }
  return !_over;
}

bool FrameCounter::_headerDone() {
  if (!_control) {
    // Compares with the room left instead of adding, since a 64-bit length from the stream could
    // wrap the sum. With a limit of 100 and 60 bytes already counted, a frame of 40 passes and one
    // of 41 fails, before its payload is read.
    if (_length > _most - _message) {
      _over = true;
      return false;
    }
    // A final frame ends its message: the next one starts from nothing.
    _message = _fin ? 0 : _message + _length;
  }
  _payloadLeft = _length;
  _step = _maskBytes > 0 ? Step::kMask : _payloadLeft > 0 ? Step::kPayload : Step::kFirst;
  return true;
}

}  // namespace plimo::async

// ---- The converter ----------------------------------------------------------------------------------

namespace {

// GObject casts between the instance and its parent, so `parent` must stay the first member.
struct PlimoFrameLimit {
  GObject parent;
  plimo::async::FrameCounter* counter;
  guint64 most;
};

struct PlimoFrameLimitClass {
  GObjectClass parent_class;
};

gpointer gParentClass = nullptr;

GConverterResult frameLimitConvert(GConverter* converter, const void* inbuf, gsize inbufSize, void* outbuf,
                                   gsize outbufSize, GConverterFlags flags, gsize* bytesRead,
                                   gsize* bytesWritten, GError** error) {
  auto* self = reinterpret_cast<PlimoFrameLimit*>(converter);
  if (inbufSize == 0 && (flags & G_CONVERTER_INPUT_AT_END) == 0) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, "more input needed");
    return G_CONVERTER_ERROR;
  }
  // Only the bytes that fit the output are counted and copied. With 10 bytes in and room for 4,
  // the call reports 4 and the caller offers the other 6 again. The two errors the caller may
  // retry are returned without the counter having seen anything.
  const gsize passed = std::min(inbufSize, outbufSize);
  if (passed == 0 && inbufSize > 0) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE, "no room for output");
    return G_CONVERTER_ERROR;
  }
  if (!self->counter->take(static_cast<const uint8_t*>(inbuf), passed)) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE,
                "a WebSocket message over %" G_GUINT64_FORMAT " bytes", self->most);
    return G_CONVERTER_ERROR;
  }
  if (passed > 0) std::memcpy(outbuf, inbuf, passed);
  *bytesRead = passed;
  *bytesWritten = passed;
  // Finished or flushed is reported only when the whole input went through; otherwise the caller
  // would stop with bytes still to pass.
  if (passed == inbufSize && (flags & G_CONVERTER_INPUT_AT_END) != 0) return G_CONVERTER_FINISHED;
  if (passed == inbufSize && (flags & G_CONVERTER_FLUSH) != 0) return G_CONVERTER_FLUSHED;
  return G_CONVERTER_CONVERTED;
}

void frameLimitReset(GConverter*) {}

void plimo_frame_limit_converter_init(GConverterIface* iface) {
  iface->convert = frameLimitConvert;
  iface->reset = frameLimitReset;
}

void plimo_frame_limit_finalize(GObject* object) {
  delete reinterpret_cast<PlimoFrameLimit*>(object)->counter;
  G_OBJECT_CLASS(gParentClass)->finalize(object);
}

void plimo_frame_limit_class_init(gpointer klass, gpointer) {
  gParentClass = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = plimo_frame_limit_finalize;
}

void plimo_frame_limit_init(GTypeInstance* instance, gpointer) {
  auto* self = reinterpret_cast<PlimoFrameLimit*>(instance);
  // Convert uses the counter without a null check, so newFrameLimit must set it before handing the
  // object out.
  self->counter = nullptr;
  self->most = 0;
}

// The converter's type. A module loaded later (the room media client) carries a copy of this code,
// and a type name may be registered only once in a process: the second copy registers its own type
// under a name of its own.
GType plimo_frame_limit_get_type() {
  static const GType type = [] {
    std::string name = "PlimoFrameLimit";
    if (g_type_from_name(name.c_str()) != 0) {
      // The address of this copy's own variable differs from that of any other copy loaded in the
      // process, which makes the suffix unique.
      name += "_" + std::to_string(reinterpret_cast<uintptr_t>(&gParentClass));
    }
    const GTypeInfo info{sizeof(PlimoFrameLimitClass), nullptr, nullptr, plimo_frame_limit_class_init, nullptr,
                         nullptr, sizeof(PlimoFrameLimit), 0, plimo_frame_limit_init, nullptr};
    // Interned, because `name` ends with this initializer while the type stays registered.
    const GType made = g_type_register_static(G_TYPE_OBJECT, g_intern_string(name.c_str()), &info, GTypeFlags(0));
    const GInterfaceInfo converter{reinterpret_cast<GInterfaceInitFunc>(plimo_frame_limit_converter_init), nullptr,
                                   nullptr};
    g_type_add_interface_static(made, G_TYPE_CONVERTER, &converter);
    return made;
  }();
  return type;
}

}  // namespace

namespace plimo::async {

GObjectPtr<GConverter> newFrameLimit(uint64_t most) {
  auto* limit = static_cast<PlimoFrameLimit*>(g_object_new(plimo_frame_limit_get_type(), nullptr));
  limit->counter = new FrameCounter(most);
  limit->most = most;
  // Adopts the reference g_object_new returned, so the pointer is the sole owner; the counter is
  // deleted in finalize.
  return GObjectPtr<GConverter>::adopt(G_CONVERTER(limit));
}

}  // namespace plimo::async
