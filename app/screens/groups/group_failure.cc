/*
 * Picks the text by the exception's dynamic type, so callers catch by reference: a sliced copy
 * would lose the refusal's words.
 */
#include "app/screens/groups/group_failure.h"

#include "app/api/api_exception.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"

namespace plimo {

std::string groupFailureText(const std::exception& e) {
  if (const auto* refused = dynamic_cast<const ApiException*>(&e)) return refused->error;
  logError("groups", e);
  return std::string(tr("Có lỗi ngoài dự kiến, anh/chị thử lại."));
}

}  // namespace plimo
