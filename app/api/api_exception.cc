/*
 * Builds the error that ends a failed service call, with ready-made forms for a missing
 * connection, a passed deadline and an oversized answer, and tells which statuses count as gateway
 * failures.
 */
#include "app/api/api_exception.h"

#include <utility>

#include "app/localisation/localisation.h"

namespace plimo {

ApiException::ApiException(int status, std::string error, std::optional<std::string> retryAfter,
                           bool rejectedBeforeWrite, bool timedOut, std::string code,
                           std::string home, Json body)
    : status(status),
      error(std::move(error)),
      retryAfter(std::move(retryAfter)),
      rejectedBeforeWrite(rejectedBeforeWrite),
      timedOut(timedOut),
      code(std::move(code)),
      home(std::move(home)),
      body(std::move(body)) {}

ApiException ApiException::noConnection() {
  return ApiException(0, std::string(tr("Không kết nối được máy chủ.")));
}

ApiException ApiException::deadlinePassed() {
  ApiException e = noConnection();
  // Status 0 and the user's text are the same as without a connection, so only this flag tells the
  // two apart.
  e.timedOut = true;
  return e;
}

ApiException ApiException::answerTooLarge(int status) {
  // Keeps the status that did arrive, so this error can carry a 200.
  return ApiException(status, std::string(tr("Câu trả lời của máy chủ quá lớn.")));
}

bool isGatewayStatus(int status) {
  return status == 0 || status == 502 || status == 503 || status == 504 ||
         (status >= 520 && status <= 527);
}

}  // namespace plimo
