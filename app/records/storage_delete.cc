/*
 * Writes the filter of a storage delete as JSON and reads back what was deleted, missed and kept.
 */
#include "app/records/storage_delete.h"

namespace plimo {

Json StorageFilter::toJson() const {
  Json out = Json::object();
  if (category) out["category"] = *category;
  if (chat) out["chat"] = *chat;
  // Written even when 0, unlike the two optional members above.
  out["older_than"] = olderThan;
  return out;
}

StorageDeleteResult StorageDeleteResult::fromJson(const Json& value) {
  kit::expectObject(value, "delete");
  StorageDeleteResult r;
  r.deleted = kit::reqInt(value, "deleted");
  r.freed = kit::reqInt(value, "freed");
  // Null counts as absent here; otherwise the branch below would record it as one missed id.
  if (const Json* missed = kit::member(value, "missed"); missed != nullptr && !missed->is_null()) {
    if (missed->is_array()) {
      r.missed.assign(missed->begin(), missed->end());
    } else {
      r.missed.push_back(*missed);
    }
  }
  r.kept = kit::stringListOr(value, "kept");
  return r;
}

}  // namespace plimo
