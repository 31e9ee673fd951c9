#pragma once

// The rows of the call history as the calls tab lists them, without the view: neighbouring calls of
// one kind with one person folded into one row, the search match, the group chat of a room entry,
// and the rows' texts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/call_log_entry.h"
#include "app/records/instant.h"
#include "app/records/room_log_entry.h"

namespace plimo::calls {

// One row of one-to-one calls: at least one entry, newest first.
struct CallGroup {
  std::vector<CallLogEntry> entries;

  const CallLogEntry& first() const { return entries.front(); }
  // Same person, same direction, same outcome text and same kind (voice or video) as the first entry.
  bool accepts(const CallLogEntry& entry) const;
};

// Whether `entry` goes in the row that `head` leads (CallGroup::accepts).
bool callsShareRow(const CallLogEntry& head, const CallLogEntry& entry);

// Only neighbouring entries are grouped, whatever their age.
std::vector<CallGroup> groupCalls(const std::vector<CallLogEntry>& entries);

// The query without its first "@", in lower case; empty matches everything. Else a match when the
// name or the second text contains it in lower case, or the folded name contains the folded query.
bool callsQueryMatches(const std::string& name, const std::string& second, const std::string& query);

// A name and second text made ready for many queries: lowered and folded once.
struct CallsMatchText {
  std::string name;    // lower case
  std::string second;  // lower case
  std::string folded;  // the folded name

  static CallsMatchText of(const std::string& name, const std::string& second);
};

// A query made ready for many names (the same match as callsQueryMatches).
class CallsQuery {
 public:
  explicit CallsQuery(const std::string& query);
  bool matches(const CallsMatchText& text) const;
  bool empty() const { return _lower.empty(); }

 private:
  std::string _lower;
  std::string _folded;
};

// The chat id of a room entry's group; none without a group id, and none for a group id that gives
// no group chat id (not positive, or so large that the chat id would not fit).
std::optional<int64_t> roomChatId(std::optional<int64_t> groupId);

// "Minh", or "Minh (3)" for a row of three calls.
std::string callGroupTitle(const CallGroup& group);
// "Cuộc gọi đến · 14:05 · 1:05": the outcome, the short date, and the clock of an answered call of
// at least one second.
std::string callRowSubtitle(const CallLogEntry& entry, Instant now);
// "Cuộc gọi nhóm · 0:00 · 3 người".
std::string roomRowSubtitle(const RoomLogEntry& entry);

}  // namespace plimo::calls
