/*
 * Reads a clearing answer, with the caller's requested id as fallback for the cleared position.
 */
#include "app/records/clear_reply.h"

namespace plimo {

ClearReply ClearReply::fromJson(const Json& value, int64_t requestedUpto) {
  ClearReply reply;
  reply.pending = kit::flag(value, "pending");
  reply.upto = kit::optInt(value, "upto").value_or(requestedUpto);
  return reply;
}

}  // namespace plimo
