/*
 * Turns method calls and their replies into bytes and back by placing StandardCodec values one
 * after the other in a single buffer. Nothing in the bytes names the parts, so each decoder must
 * read them in the order its encoder wrote them. Both decoders also insist that the buffer ends
 * with the last part, which means an added field breaks older readers.
 */
#include "embed/method_codec.h"

namespace plimo::embed {

const StandardMethodCodec& StandardMethodCodec::instance() {
  static const StandardMethodCodec codec;
  return codec;
}

// The method "ab" with null arguments becomes 6, 2, 'a', 'b', 0: a text of size two, then the null
// kind.
ByteArray StandardMethodCodec::encodeMethodCall(const MethodCall& call) const {
  ByteArray out;
  StandardCodec::writeValue(out, EncodableValue(call.method));
  StandardCodec::writeValue(out, call.arguments);
  return out;
}

MethodCall StandardMethodCodec::decodeMethodCall(std::span<const uint8_t> bytes) const {
  StandardCodec::Reader reader(bytes);
  EncodableValue name = reader.readValue();
  auto method = name.getIf<std::string>();
  if (method == nullptr) throw CodecError("method name is not a text");
  MethodCall call{*method, reader.readValue()};
  if (!reader.atEnd()) throw CodecError("trailing bytes after method call");
  return call;
}

ByteArray StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& value) const {
  // The marker keeps a null result apart from an empty reply: success with null is the two bytes
  // 0, 0.
  ByteArray out{kSuccessEnvelope};
  StandardCodec::writeValue(out, value);
  return out;
}

ByteArray StandardMethodCodec::encodeErrorEnvelope(const std::string& code, const std::optional<std::string>& message,
                                                   const EncodableValue& details) const {
  ByteArray out{kErrorEnvelope};
  StandardCodec::writeValue(out, EncodableValue(code));
  // A missing message still takes its place as a null, so the details stay third. Code "x" with no
  // message and null details gives 1, 6, 1, 'x', 0, 0.
  StandardCodec::writeValue(out, message ? EncodableValue(*message) : EncodableValue());
  StandardCodec::writeValue(out, details);
  return out;
}

MethodResponse StandardMethodCodec::decodeEnvelope(std::span<const uint8_t> bytes) const {
  MethodResponse response;
  // This must precede readByte, which throws on an empty buffer; the response already starts as
  // kNotImplemented.
  if (bytes.empty()) return response;
  StandardCodec::Reader reader(bytes);
  switch (reader.readByte()) {
    case kSuccessEnvelope:
      response.kind = MethodResponse::Kind::kSuccess;
      response.value = reader.readValue();
      break;
    case kErrorEnvelope: {
      response.kind = MethodResponse::Kind::kError;
      EncodableValue code = reader.readValue();
      auto codeText = code.getIf<std::string>();
      if (codeText == nullptr) throw CodecError("error code is not a text");
      response.code = *codeText;
      EncodableValue message = reader.readValue();
      if (auto text = message.getIf<std::string>()) {
        response.message = *text;
      } else if (!message.isNull()) {
        throw CodecError("error message is neither text nor null");
      }
      response.details = reader.readValue();
      break;
    }
    default:
      throw CodecError("unknown envelope");
  }
  if (!reader.atEnd()) throw CodecError("trailing bytes after envelope");
  return response;
}

}  // namespace plimo::embed
