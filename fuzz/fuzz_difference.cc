// Sync differences, saved-chat summaries and their messages from arbitrary bytes.

#include <cstddef>
#include <cstdint>

#include "app/kit/json_read.h"
#include "app/records/difference.h"
#include "app/records/saved_info.h"
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plimo;
  std::optional<Json> value = fuzz::parseInput(fuzz::asText(data, size));
  if (!value) return 0;
  // One try covers the reader and both walks, so input that Difference::fromJson refuses has none
  // of its messages or chat rows checked here.
  try {
    const Difference d = Difference::fromJson(*value);
    for (const Json& message : kit::memberOrNull(*value, "messages")) fuzz::checkMessage(message);
    for (const Json& row : kit::memberOrNull(*value, "chats")) fuzz::checkSummary(row);
    // The last message is written back to JSON because checkMessage takes JSON, not a record.
    if (d.saved && d.saved->lastMessage) fuzz::checkMessage(d.saved->lastMessage->toJson());
  } catch (const FormatError&) {
  }
  // Each remaining reader has its own try, so a refusal by one still lets the next see the same
  // input.
  try {
    SavedDiff::fromJson(*value);
  } catch (const FormatError&) {
  }
  try {
    SavedInfo::fromJson(*value);
  } catch (const FormatError&) {
  }
  return 0;
}
