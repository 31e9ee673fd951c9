#pragma once

#include <exception>
#include <optional>
#include <string>

#include "app/kit/json_read.h"

namespace plimo {

// The one error of every service call: a failure in the transport, a header deadline, or an answer
// with a status of 400 or more. User-visible outcomes are decided from these fields.
class ApiException : public std::exception {
 public:
  ApiException() = default;
  ApiException(int status, std::string error, std::optional<std::string> retryAfter = std::nullopt,
               bool rejectedBeforeWrite = false, bool timedOut = false, std::string code = {},
               std::string home = {}, Json body = Json::object());

  // No connection was made: a transport error or an abort.
  static ApiException noConnection();
  // The header deadline passed before the answer's headers arrived.
  static ApiException deadlinePassed();
  // An answer with `status` whose body grew beyond what its endpoint takes.
  static ApiException answerTooLarge(int status);

  const char* what() const noexcept override { return error.c_str(); }

  // The HTTP status; 0 when no answer arrived.
  int status = 0;
  // Text for the user.
  std::string error;
  // The answer's "retry-after" header, when it had one.
  std::optional<std::string> retryAfter;
  // The server certainly did not carry the request out, so it may be sent again safely.
  bool rejectedBeforeWrite = false;
  // The header deadline passed.
  bool timedOut = false;
  // The answer's machine-readable "code", "" when none.
  std::string code;
  // The origin that the answer names as the right home of the addressed chat, "" when none.
  std::string home;
  // The answer's JSON object; empty when none.
  Json body = Json::object();
};

// The statuses that mean the request did not reach a working server: 0, 502, 503, 504, 520..527.
bool isGatewayStatus(int status);

}  // namespace plimo
