/*
 * Reads a page from the outside in: page, hits, then each hit's matched ranges. An error at any
 * level passes upward, so one bad hit loses the page. The server is not part of the JSON; it is
 * handed down and stored in each hit.
 */
#include "app/records/search_page.h"

namespace plimo {

namespace {

std::pair<int64_t, int64_t> rangeOf(const Json& value) {
  // Elements after the second are ignored: [4, 3, 9] gives start 4 and length 3.
  if (!value.is_array() || value.size() < 2) throw FormatError("expected a list of start and length");
  std::optional<int64_t> start = kit::asInt(value[0]);
  std::optional<int64_t> length = kit::asInt(value[1]);
  if (!start || !length) throw FormatError("expected integer");
  return {*start, *length};
}

}  // namespace

SearchHit SearchHit::fromJson(const Json& value, const std::string& server) {
  kit::expectObject(value, "hit");
  SearchHit hit;
  hit.chat = kit::reqInt(value, "chat");
  hit.kind = kit::reqString(value, "kind");
  hit.server = server;
  hit.message = ChatMessage::fromJson(kit::reqObject(value, "message"));
  const Json& match = kit::reqObject(value, "match");
  try {
    hit.field = kit::reqString(match, "field");
    hit.snippet = kit::reqString(match, "snippet");
    hit.hl = kit::reqList<std::pair<int64_t, int64_t>>(match, "hl", rangeOf);
  } catch (const FormatError& e) {
    // Adds the parent's name, so the error points into "match"; errors from the message itself are
    // raised outside this block and stay unprefixed.
    throw FormatError(std::string("match.") + e.what());
  }
  if (hit.message.from) hit.senderName = hit.message.from->name;
  return hit;
}

SearchPage SearchPage::fromJson(const Json& value, const std::string& server) {
  kit::expectObject(value, "search page");
  SearchPage page;
  page.results = kit::reqList<SearchHit>(value, "results",
                                         [&server](const Json& entry) { return SearchHit::fromJson(entry, server); });
  page.next = kit::optString(value, "next");
  page.total = kit::optInt(value, "total");
  page.totalCapped = kit::flag(value, "total_capped");
  page.building = kit::flag(value, "building");
  page.timeout = kit::flag(value, "timeout");
  return page;
}

}  // namespace plimo
