/*
 * Carries named method calls over a Messenger in both directions. An incoming message is decoded
 * and passed to the handler with a MethodResult that owns the responder; an outgoing call is
 * encoded and sent, and its reply is decoded for the response handler. Bytes that fail to decode
 * become an error answer or an error response here, so that CodecError does not travel into the
 * messenger.
 */
#include "embed/method_channel.h"

#include <glib.h>

namespace plimo::embed {

void MethodResult::success(const EncodableValue& value) {
  if (!pending()) return;
  _responder.send(_codec->encodeSuccessEnvelope(value));
}

void MethodResult::error(const std::string& code, const std::optional<std::string>& message,
                         const EncodableValue& details) {
  if (!pending()) return;
  _responder.send(_codec->encodeErrorEnvelope(code, message, details));
}

void MethodResult::notImplemented() {
  if (!pending()) return;
  // An empty reply cannot be confused with an envelope, which has at least its marker byte;
  // decodeEnvelope reads it as kNotImplemented.
  _responder.send({});
}

MethodChannel::MethodChannel(Messenger& messenger, std::string name, const MethodCodec& codec)
    : _messenger(messenger), _name(std::move(name)), _codec(codec) {}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
  if (!handler) {
    _messenger.setHandler(_name, nullptr);
    return;
  }
  // The codec is held by pointer, so it must outlive the installed handler, not just this channel.
  const MethodCodec* codec = &_codec;
  std::string name = _name;
  _messenger.setHandler(_name, [codec, name, handler = std::move(handler)](const ByteArray& message,
                                                                            BinaryResponder responder) {
    MethodResult result(std::move(responder), *codec);
    MethodCall call;
    // Only decoding is covered by the try: an exception thrown by the handler itself passes on to
    // the messenger.
    try {
      call = codec->decodeMethodCall(message);
    } catch (const CodecError& e) {
      g_warning("plimochat: embed: %s: malformed method call: %s", name.c_str(), e.what());
      result.error("malformed_call", std::string(e.what()));
      return;
    }
    handler(call, std::move(result));
  });
}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 MethodResponseHandler onResponse) {
  // Encoding comes first, so a CodecError for arguments that cannot be encoded reaches the caller
  // before anything is sent.
  ByteArray message = _codec.encodeMethodCall(MethodCall{method, arguments});
  if (!onResponse) {
    _messenger.send(_name, std::move(message));
    return;
  }
  const MethodCodec* codec = &_codec;
  _messenger.send(_name, std::move(message), [codec, onResponse = std::move(onResponse)](const ByteArray& reply) {
    MethodResponse response;
    try {
      response = codec->decodeEnvelope(reply);
    } catch (const CodecError& e) {
      response = MethodResponse{};
      response.kind = MethodResponse::Kind::kError;
      response.code = "malformed_reply";
      response.message = e.what();
    }
    onResponse(response);
  });
}

}  // namespace plimo::embed
