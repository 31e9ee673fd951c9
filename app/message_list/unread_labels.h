#pragma once

// Texts of the unread pill, badge and divider, and the elapsed-time texts of a working bot's card.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plimo::message_list {

// "99+" above 99, else the count in digits.
std::string unreadCountLabel(int64_t n);
// The divider's text: "{n} tin chưa đọc" while messages are unread, "Đã đọc hết" once none are.
std::string unreadDividerText(int64_t count);

// How long a bot has worked: "59 giây", "2 phút 05 giây", "1 giờ 02 phút". Negative counts as 0.
std::string workedFor(int64_t seconds);
// As workedFor, but whole minutes only between one minute and one hour ("2 phút").
std::string workedForBrief(int64_t seconds);
// Whole minutes: "< 1 phút", "{m} phút", "{h} giờ", "{h} giờ {m} phút" (minutes not padded). Negative
// counts as 0. The card's times once the bot's turn has ended.
std::string minuteDuration(int64_t seconds);
// What a group member or a bot is doing, for group and bot chats ("đang soạn", "đang gửi ảnh", ...).
std::string typingText(const std::string& kind);
// What the person of a one-to-one chat is doing, with the ellipsis ("đang gõ…", "đang ghi tin thoại…").
std::string personTypingText(const std::string& kind);
// The one-line typing text that the chat header and the home chat tiles show in place of their
// usual line. A person's chat reads what the person does, with its ellipsis and no dots; a bot's or a
// group's reads "đang làm việc" while a bot works (it has a start time or running jobs), else what
// the members do, and small moving dots follow the text.
struct TypingLine {
  std::string text;
  bool dots = false;
  // What the line is announced as, as a live region: the person's text, or the text and "…".
  std::string spoken;
  friend bool operator==(const TypingLine&, const TypingLine&) = default;
};
TypingLine typingLine(const std::string& kind, bool person, bool working);
// The working card's header line: "Đang làm việc", with " · " and workedFor when the bot's start is known.
std::string workingHeader(const int64_t* secondsSinceStart);

// A job list longer than this switches to compact one-line rows.
inline constexpr size_t kFullJobRows = 5;
inline bool compactJobList(size_t jobs) { return jobs > kFullJobRows; }
// The job list's heading: "Làm độc lập", or "Làm độc lập · {n} việc" when compact.
std::string jobListHeading(size_t jobs);

// One running job of a working bot, as its card speaks of it.
struct SpokenJob {
  std::string title;
  std::optional<int64_t> secondsRunning;
  std::string status;
};
// The one label a screen reader reads for a working bot's card while its turn runs: "Bot đang làm
// việc · 59 giây: <status>. Làm độc lập: <job>, đã chạy 2 phút 05 giây, <status>; ...".
std::string workingSpoken(const int64_t* secondsSinceStart, const std::string& status,
                          const std::vector<SpokenJob>& jobs);
// The same with the header as the card shows it (after the turn its time reads in whole minutes).
std::string workingSpoken(const std::string& header, const std::string& status, const std::vector<SpokenJob>& jobs);

}  // namespace plimo::message_list
