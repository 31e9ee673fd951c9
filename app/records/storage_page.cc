/*
 * Reads one page of stored files and the items on it from JSON. The page reader hands each list
 * element to the item reader, which requires the identifying members and gives the optional ones a
 * default. The list of partial totals is read by the same helper as in the storage summary.
 */
#include "app/records/storage_page.h"

#include "app/records/storage_summary.h"

namespace plimo {

StorageItem StorageItem::fromJson(const Json& value) {
  kit::expectObject(value, "item");
  StorageItem i;
  i.fileId = kit::reqString(value, "file_id");
  i.chatId = kit::reqInt(value, "chat_id");
  i.category = kit::reqString(value, "category");
  i.name = kit::reqString(value, "name");
  i.size = kit::reqInt(value, "size");
  std::optional<Instant> date = instantFromRealSeconds(kit::reqNumber(value, "date"));
  // A number that no instant can represent fails the item just as a missing date does.
  if (!date) throw FormatError("date: expected number");
  i.date = *date;
  i.thumb = kit::optBool(value, "thumb").value_or(false);
  i.duration = kit::optInt(value, "duration").value_or(0);
  i.sender = kit::reqString(value, "sender");
  i.home = kit::optString(value, "home").value_or("");
  i.width = kit::optInt(value, "width").value_or(0);
  i.height = kit::optInt(value, "height").value_or(0);
  i.heldBy = kit::flag(value, "held_by");
  i.dropped = kit::flag(value, "dropped");
  i.fromStranger = kit::flag(value, "from_stranger");
  return i;
}

StoragePage StoragePage::fromJson(const Json& value) {
  kit::expectObject(value, "page");
  StoragePage p;
  p.items = kit::reqList<StorageItem>(value, "items", &StorageItem::fromJson);
  // Left empty when absent, so a caller can tell the last page from one that has a successor.
  p.next = kit::optString(value, "next");
  p.partial = storage_detail::partialOf(value);
  return p;
}

}  // namespace plimo
