/*
 * Reads a deletion answer's two id lists, neither of which may be missing.
 */
#include "app/records/delete_reply.h"

namespace plimo {

DeleteReply DeleteReply::fromJson(const Json& value) {
  DeleteReply reply;
  reply.deleted = kit::reqIntList(value, "deleted");
  reply.gone = kit::reqIntList(value, "gone");
  return reply;
}

}  // namespace plimo
