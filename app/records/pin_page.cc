/*
 * Reads one page of pins with the limits of remembered pins. Each entry goes through PinListItem,
 * which needs a message and a usable pin time.
 */
#include "app/records/pin_page.h"

#include "app/kit/json_read.h"

namespace plimo {

PinListItem PinListItem::fromJson(const Json& value) {
  kit::expectObject(value, "pin");
  PinListItem item;
  item.message = ChatMessage::fromJson(kit::reqObject(value, "message"));
  // Anything but the text "bot" reads as not pinned by the bot.
  item.pinnedByBot = kit::stringOr(value, "pinned_by") == "bot";
  std::optional<Instant> at = instantFromRealSeconds(kit::reqNumber(value, "pinned_at"));
  if (!at) throw FormatError("pinned_at: out of range");
  item.pinnedAt = *at;
  item.remember = kit::flag(value, "remember");
  item.pinnedById = kit::optInt(value, "pinned_by_id");
  return item;
}

PinPage PinPage::fromJson(const Json& value) {
  kit::expectObject(value, "pin page");
  // Stands in for an absent "remember", so that the reads below need no null test and yield 0
  // used, 10 pins and 4000 characters. Static, because `limits` may refer to it.
  static const Json kEmpty = Json::object();
  const Json* remember = kit::optObject(value, "remember");
  const Json& limits = remember != nullptr ? *remember : kEmpty;
  PinPage page;
  page.total = kit::optInt(value, "total").value_or(0);
  page.count = kit::optInt(limits, "count").value_or(0);
  page.chars = kit::optInt(limits, "chars").value_or(0);
  page.maxCount = kit::optInt(limits, "max_count").value_or(kDefaultMaxCount);
  page.maxChars = kit::optInt(limits, "max_chars").value_or(kDefaultMaxChars);
  page.items = kit::optList<PinListItem>(value, "pins", PinListItem::fromJson);
  return page;
}

}  // namespace plimo
