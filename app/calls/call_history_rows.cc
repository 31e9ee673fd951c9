/*
 * Turns call log entries into the rows, search matches and texts of the call history. Grouping is
 * one pass in the given order that compares an entry with the head of the last row. Searching
 * prepares both sides first, the names as CallsMatchText and the query as CallsQuery, so that a
 * match is just substring tests. The functions keep no state between calls.
 */
#include "app/calls/call_history_rows.h"

#include <limits>

#include "app/calls/call_texts.h"
#include "app/kit/text.h"
#include "app/kit/text_fold.h"
#include "app/localisation/localisation.h"
#include "app/records/chat_id.h"
#include "app/records/short_date.h"

namespace plimo::calls {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

bool callsShareRow(const CallLogEntry& head, const CallLogEntry& entry) {
  // Calls with different outcomes are two rows, even where the row reads them alike.
  return entry.peer.id == head.peer.id && entry.incoming == head.incoming && entry.video == head.video &&
         entry.outcome == head.outcome;
}

bool CallGroup::accepts(const CallLogEntry& entry) const { return callsShareRow(first(), entry); }

std::vector<CallGroup> groupCalls(const std::vector<CallLogEntry>& entries) {
  std::vector<CallGroup> groups;
  for (const CallLogEntry& entry : entries) {
    // Only the last row is tried. For Minh missed, Minh missed, Lan, Minh missed, this gives three
    // rows of 2, 1 and 1 entries. A new row starts with its entry, so first() has something to
    // return.
    if (!groups.empty() && groups.back().accepts(entry)) {
      groups.back().entries.push_back(entry);
    } else {
      groups.push_back(CallGroup{{entry}});
    }
  }
  return groups;
}

bool callsQueryMatches(const std::string& name, const std::string& second, const std::string& query) {
  return CallsQuery(query).matches(CallsMatchText::of(name, second));
}

CallsMatchText CallsMatchText::of(const std::string& name, const std::string& second) {
  // Only the name is folded; the second text can match in lower case alone.
  return CallsMatchText{kit::toLower(name), kit::toLower(second), text_fold::fold(name).text};
}

CallsQuery::CallsQuery(const std::string& query) : _lower(query) {
  // Only one "@" goes, wherever it stands: "@Minh" becomes "minh", and "a@b@c" becomes "ab@c".
  if (const size_t at = _lower.find('@'); at != std::string::npos) _lower.erase(at, 1);
  _lower = kit::toLower(_lower);
  if (!_lower.empty()) _folded = std::string(kit::trim(text_fold::fold(_lower).text));
}

bool CallsQuery::matches(const CallsMatchText& text) const {
  if (_lower.empty()) return true;
  return contains(text.name, _lower) || contains(text.second, _lower) || contains(text.folded, _folded);
}

std::optional<int64_t> roomChatId(std::optional<int64_t> groupId) {
  // The chat id is minus the group id minus 10^12: it must stay a group chat id and fit.
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max() - kGroupChatBase + 1;
  if (!groupId || *groupId <= 0 || *groupId > kLargest) return std::nullopt;
  // Group 5 gives -1000000000005. The largest id let through gives exactly the lowest int64_t,
  // which is why the bound has the "+ 1"; one more would overflow.
  return -*groupId - kGroupChatBase;
}

std::string callGroupTitle(const CallGroup& group) {
  std::string title = group.first().peer.name();
  if (group.entries.size() >= 2) title += " (" + std::to_string(group.entries.size()) + ")";
  return title;
}

std::string callRowSubtitle(const CallLogEntry& entry, Instant now) {
  std::string text = callOutcomeText(entry.incoming, entry.outcome);
  text += " · " + shortDate(entry.startedAt, now);
  if (entry.outcome == "answered" && entry.duration >= 1) text += " · " + callClock(entry.duration);
  return text;
}

// Unlike callRowSubtitle, the clock is shown for a missed or zero-length call too. One person has
// a text of its own; other counts, zero included, go through "{n}".
std::string roomRowSubtitle(const RoomLogEntry& entry) {
  std::string text(entry.missed ? tr("Cuộc gọi nhỡ") : tr("Cuộc gọi nhóm"));
  text += " · " + callClock(entry.duration);
  text += " · " + (entry.people == 1 ? std::string(tr("1 người")) : trf("{n} người", {{"n", entry.people}}));
  return text;
}

}  // namespace plimo::calls
