#pragma once

// What the home search shows of the found names and messages, without a display: the order of the
// name results for a section (orderResultsForTab) and the rows of the messages section
// (MessageResults): server notes, the error and offline rows, one row per hit, the empty block and
// the end line, each with its control key.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/records/bot_info.h"
#include "app/records/chat_summary.h"
#include "app/records/group_preview.h"
#include "app/records/home_tab.h"
#include "app/records/person_info.h"
#include "app/state/search/search_run.h"

namespace plimo {

enum class FoundSection { bots, people, groups };

// The name results of one query.
struct GlobalResults {
  std::vector<ChatSummary> chats;  // in display order
  std::vector<BotInfo> bots;
  std::vector<PersonInfo> people;
  std::vector<GroupPreview> groups;
  std::vector<FoundSection> sections = {FoundSection::bots, FoundSection::people, FoundSection::groups};
};

// The chats of the section's kind first, then the others, each part in its order; the found sections
// read bots, people, groups in the bot section and people, groups, bots in the people section.
GlobalResults orderResultsForTab(GlobalResults results, HomeTab tab);

enum class ResultRowKind { note, error, offline, hit, empty, more };

struct ResultRow {
  ResultRowKind kind = ResultRowKind::note;
  std::string key;   // the control key
  std::string text;  // notes, error, offline, empty and end texts
  // A note's retry passes the host as the note gave it.
  std::optional<std::string> retryHost;
  bool warning = false;   // an unsupported server's note
  size_t hit = 0;         // the hit's position in the view
  bool selected = false;  // the hit opened last

  friend bool operator==(const ResultRow&, const ResultRow&) = default;
};

struct MessageResults {
  std::optional<MergedView> view;
  std::string query;  // for the empty text
  bool failed = false;
  bool stale = false;  // every row is drawn dimmed
  std::optional<std::pair<std::string, int64_t>> selected;  // (server, message id)

  std::vector<ResultRow> children() const;
};

// The host part of a note's host when it reads as a URL, else the text as it is.
std::string shownHost(const std::string& host);
// The text of a server note (none for `offline`, which has its own row).
std::string noteText(const ServerNote& note);
// The note kind as written in keys.
std::string_view noteKindName(NoteKind kind);

}  // namespace plimo
