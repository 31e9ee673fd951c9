#pragma once

// The opening of a chat's history: where the unread messages start and how far back the window is
// paged so that the unread divider can be placed.
//
// A chat with unread messages opens at its first unread row, with the divider near the top of the
// list; a chat without opens at the newest end. When the read mark is not in the loaded window, older
// pages are loaded until it is. A read id of 0 (or none known) names no message, so no number of pages
// would ever reach it: that opening stops after kBlindOpeningPages pages and stays at the newest end.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/async/task.h"
#include "app/records/chat_message.h"

namespace plimo::message_list {

// The bound of the pages an opening loads without a read mark to look for.
inline constexpr int kBlindOpeningPages = 3;

// The read id the opening goes by: the chat's read id (0 when none is known) while the chat has
// unread messages; none when it has none.
std::optional<int64_t> openingReadId(int64_t unreadCount, std::optional<int64_t> readId);

// The window holds the read mark: it reaches the oldest message, or the read id is at least its
// oldest loaded id.
bool coversReadMark(const std::vector<ChatMessage>& history, std::optional<bool> reachedOldest, int64_t readId);

// The oldest message from the other side newer than the read id, or none.
std::optional<int64_t> firstUnreadId(const std::vector<ChatMessage>& history, int64_t readId);

struct OlderPages {
  std::function<const std::vector<ChatMessage>&()> history;
  std::function<std::optional<bool>()> reachedOldest;
  std::function<async::Task<void>()> loadOlder;
  // False once a jump or the screen's end overtook the opening.
  std::function<bool()> current;
};

// Pages older history in until the window holds the read mark, the oldest message is reached, a page
// brings nothing, or the opening is overtaken; for a read id below 1, after kBlindOpeningPages pages
// at most. True when the window holds the read mark in the end.
async::Task<bool> pageToReadMark(int64_t readId, OlderPages pages);

// Where the divider's top belongs, in the list view's coordinates: 8 px below the top inset, plus the
// older row above it (counted as at most 120 px) so that the reader sees what came just before.
double unreadDividerTop(double viewTop, double topInset, std::optional<double> olderRowHeight);

}  // namespace plimo::message_list
