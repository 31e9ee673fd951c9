// Api: the reading of an answer whose body was read already (operations that look at the body
// before deciding how to fail). Mirrors _read.

#include "app/api.h"
#include "app/kit/text.h"
#include "app/localisation.h"

namespace plimo {

Json Api::_answerOf(const ApiResponse& response, std::string_view text, bool notifyUnauthorized) {
  int status = response.status;
  Json answer = kit::parseJsonObject(kit::sanitizeUtf8(text)).value_or(Json::object());
  if (notifyUnauthorized && status == 401 && !tickets && onUnauthorized) onUnauthorized();
  if (status < 400) return answer;
  std::optional<std::string> error = kit::asString(answer.value("error", Json()));
  ApiException failure(status, error ? *error : trf("Máy chủ báo lỗi {code}.", {{"code", status}}));
  failure.code = kit::stringOr(answer, "code");
  failure.home = kit::stringOr(answer, "home");
  failure.retryAfter = response.header("retry-after");
  failure.rejectedBeforeWrite = _rejectedBeforeWrite(response, answer, text);
  failure.body = std::move(answer);
  throw failure;
}

}  // namespace plimo
