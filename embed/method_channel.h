#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "embed/messenger.h"
#include "embed/method_codec.h"

namespace plimo::embed {

// The answer to one incoming method call. Move-only; only the first answer counts. Dropped
// without an answer it answers "not implemented".
class MethodResult {
 public:
  MethodResult(BinaryResponder responder, const MethodCodec& codec)
      : _responder(std::move(responder)), _codec(&codec) {}
  MethodResult(MethodResult&&) noexcept = default;
  MethodResult& operator=(MethodResult&&) noexcept = default;

  void success(const EncodableValue& value = EncodableValue());
  void error(const std::string& code, const std::optional<std::string>& message = std::nullopt,
             const EncodableValue& details = EncodableValue());
  void notImplemented();
  bool pending() const { return _responder.pending(); }

 private:
  BinaryResponder _responder;
  const MethodCodec* _codec;
};

using MethodCallHandler = std::function<void(const MethodCall& call, MethodResult result)>;
using MethodResponseHandler = std::function<void(const MethodResponse& response)>;

// A named method channel on one end of a messenger. The channel object may go away while its
// handler stays installed: the handler does not refer to it.
class MethodChannel {
 public:
  MethodChannel(Messenger& messenger, std::string name, const MethodCodec& codec = MethodCodec::instance());

  const std::string& name() const { return _name; }

  // Replaces the handler; nullptr removes it (calls then get "not implemented"). A call that
  // cannot be decoded is answered with the error "malformed_call".
  void setMethodCallHandler(MethodCallHandler handler);

  // Sends a call; `onResponse`, when given, receives the answer. A reply that cannot be decoded
  // arrives as the error "malformed_reply".
  void invokeMethod(const std::string& method, const EncodableValue& arguments = EncodableValue(),
                    MethodResponseHandler onResponse = nullptr);

 private:
  Messenger& _messenger;
  std::string _name;
  const MethodCodec& _codec;
};

}  // namespace plimo::embed
