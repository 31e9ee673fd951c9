#pragma once

#include <optional>
#include <span>
#include <string>

#include "embed/encodable_value.h"
#include "embed/standard_codec.h"

namespace plimo::embed {

struct MethodCall {
  std::string method;
  EncodableValue arguments;
};

// What came back for one method call. An empty reply is kNotImplemented: nobody handles the
// channel or the method.
struct MethodResponse {
  enum class Kind { kSuccess, kError, kNotImplemented };
  Kind kind = Kind::kNotImplemented;
  EncodableValue value;  // kSuccess
  std::string code;      // kError
  std::optional<std::string> message;
  EncodableValue details;

  bool ok() const { return kind == Kind::kSuccess; }
};

// The standard method codec: a call is the method name (a text value) followed by the arguments
// value; a reply is an envelope, 0 and the result value, or 1, the error code (text), the message
// (text or null) and the details value.
class StandardMethodCodec {
 public:
  static constexpr uint8_t kSuccessEnvelope = 0;
  static constexpr uint8_t kErrorEnvelope = 1;

  static const StandardMethodCodec& instance();

  ByteArray encodeMethodCall(const MethodCall& call) const;
  // Throws CodecError for anything but one text followed by one value.
  MethodCall decodeMethodCall(std::span<const uint8_t> bytes) const;

  ByteArray encodeSuccessEnvelope(const EncodableValue& value) const;
  ByteArray encodeErrorEnvelope(const std::string& code, const std::optional<std::string>& message,
                                const EncodableValue& details) const;
  // An empty reply decodes to kNotImplemented; throws CodecError for a malformed envelope.
  MethodResponse decodeEnvelope(std::span<const uint8_t> bytes) const;
};

using MethodCodec = StandardMethodCodec;

}  // namespace plimo::embed
