/*
 * Reads the storage totals and their breakdown by category and by chat from JSON. The summary
 * reader takes the overall figures as sent and passes the list elements to the category and chat
 * readers. Its totals over categories are not stored: each call adds them up again, so they follow
 * any change to the list. The helper for partial totals is shared with the reader of storage
 * pages.
 */
#include "app/records/storage_summary.h"

#include <numeric>

namespace plimo {

namespace storage_detail {
std::vector<int64_t> partialOf(const Json& value) {
  if (!kit::hasValue(value, "partial")) return {};
  return kit::reqIntList(value, "partial");
}
}  // namespace storage_detail

namespace {

// Kept figures are advisory: a value that is not an integer counts as none.
int64_t keptOf(const Json& value, std::string_view key) { return kit::intOr(value, key, 0); }

// Field is a pointer to a member of StorageCategory, so one loop serves all four totals: counts of
// 3 and 4 give 7, and no categories give 0.
template <class Field>
int64_t sumOf(const std::vector<StorageCategory>& categories, Field field) {
  // The type of the starting value is the type of the running sum; a plain 0 would add in int and
  // cut large byte totals.
  return std::accumulate(categories.begin(), categories.end(), int64_t{0},
                         [&](int64_t sum, const StorageCategory& c) { return sum + c.*field; });
}

}  // namespace

StorageCategory StorageCategory::fromJson(const Json& value) {
  kit::expectObject(value, "category");
  StorageCategory c;
  c.key = kit::reqString(value, "key");
  c.bytes = kit::reqInt(value, "bytes");
  c.count = kit::reqInt(value, "count");
  c.keptCount = keptOf(value, "kept_count");
  c.keptBytes = keptOf(value, "kept_bytes");
  return c;
}

StorageChat StorageChat::fromJson(const Json& value) {
  kit::expectObject(value, "chat");
  StorageChat c;
  c.chatId = kit::reqInt(value, "chat_id");
  c.type = kit::reqString(value, "type");
  c.title = kit::optString(value, "title").value_or("");
  c.bytes = kit::reqInt(value, "bytes");
  c.count = kit::reqInt(value, "count");
  c.byMe = kit::reqInt(value, "by_me");
  c.byBot = kit::reqInt(value, "by_bot");
  // Read leniently, unlike "type" above: without a usable text it is empty, and isPerson() is then
  // false.
  c.chatKind = kit::stringOr(value, "chat_kind");
  c.keptCount = keptOf(value, "kept_count");
  c.keptBytes = keptOf(value, "kept_bytes");
  return c;
}

int64_t StorageSummary::count() const { return sumOf(categories, &StorageCategory::count); }
// Adds the category figures and does not consult `used`, so the two need not be equal.
int64_t StorageSummary::filteredBytes() const { return sumOf(categories, &StorageCategory::bytes); }
int64_t StorageSummary::keptCount() const { return sumOf(categories, &StorageCategory::keptCount); }
int64_t StorageSummary::keptBytes() const { return sumOf(categories, &StorageCategory::keptBytes); }

StorageSummary StorageSummary::fromJson(const Json& value) {
  kit::expectObject(value, "storage");
  StorageSummary s;
  s.used = kit::reqInt(value, "used");
  s.quota = kit::reqInt(value, "quota");
  s.free = kit::reqInt(value, "free");
  // The percentage is taken from the answer, not computed from used and quota.
  s.pct = kit::reqNumber(value, "pct");
  s.categories = kit::reqList<StorageCategory>(value, "categories", &StorageCategory::fromJson);
  s.chats = kit::reqList<StorageChat>(value, "chats", &StorageChat::fromJson);
  s.partial = storage_detail::partialOf(value);
  return s;
}

}  // namespace plimo
