/*
 * Builds the short texts of the saved-messages chat and decides whether a search query means that
 * chat. savedSubtitle puts the message count beside sizeLabel's figure, and savedMatches passes
 * both the query and its phrases through savedPrefix so that they compare in the same folded form.
 */
#include "app/screens/chat/rows/saved_text.h"

#include <glib.h>

#include <array>
#include <utility>

#include "app/kit/machine_number.h"
#include "app/kit/text_fold.h"
#include "app/localisation/localisation.h"
#include "app/localisation/size_text.h"

namespace plimo::chat {
namespace {

// Trimmed, and every word character folded on its own; blanks, punctuation and "@" stay as they
// are (so that inner blanks still count).
std::string savedPrefix(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::string out;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (at < end) {
    // The two error values mean an invalid or a cut-off sequence. Moving on by a single byte then
    // keeps the loop advancing and picks up the next valid character.
    const gunichar c = g_utf8_get_char_validated(at, end - at);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out.push_back(*at++);  // a stray byte is kept as it is
      continue;
    }
    const char* next = g_utf8_next_char(at);
    const std::string_view piece(at, next - at);
    out += text_fold::isWordChar(c) ? text_fold::fold(piece).text : std::string(piece);
    at = next;
  }
  return out;
}

}  // namespace

std::string sizeLabel(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  constexpr int64_t kMiB = 1048576;
  constexpr int64_t kGiB = 1073741824;
  // The unit is picked from the exact byte count: 1572864 is at least kMiB and below kGiB, so it
  // is divided by 1048576 and reads as 1.5 MB.
  const char* unit = bytes < kMiB ? "KB" : bytes < kGiB ? "MB" : "GB";
  const double divisor = bytes < kMiB ? 1024.0 : bytes < kGiB ? static_cast<double>(kMiB) : static_cast<double>(kGiB);
  std::string number = kit::fixedNumber(static_cast<double>(bytes) / divisor, 1);
  // This must come before shownDecimal, which may turn the point into a comma that the test would
  // miss.
  if (number.ends_with(".0")) number.resize(number.size() - 2);
  return shownDecimal(std::move(number)) + " " + unit;
}

// A summary with a count of 0 gets the hint too, just like no summary.
std::string savedSubtitle(const std::optional<SavedInfo>& info) {
  if (info && info->count != 0) return trf("{n} tin · {size}", {{"n", info->count}, {"size", sizeLabel(info->bytes)}});
  return std::string(tr("Ghi chú, tệp, tin đã lưu — chỉ mình anh/chị thấy"));
}

std::string savedFromText(const SavedFrom& from) {
  if (from.kind == "group" && from.sender == "me") return trf("Từ anh/chị · {group}", {{"group", from.shownName()}});
  return trf("Từ {name}", {{"name", from.shownName()}});
}

bool savedMatches(std::string_view query, const Account* account) {
  if (account == nullptr) return false;
  const std::string q = savedPrefix(query);
  // Every string starts with the empty string, so a blank query would otherwise match.
  if (q.empty()) return false;
  const std::array<std::string, 10> phrases{"tin nhan luu tru", "luu tru",          "luu",  "saved",
                                            "saved messages",   "ghi chu",          "notes", account->username,
                                            "@" + account->username, account->name};
  for (const std::string& phrase : phrases) {
    // Only the beginning of a phrase counts: "tin nh" finds "tin nhan luu tru", while "nhan" alone
    // does not. An empty account name matches nothing, since q has at least one character here.
    if (savedPrefix(phrase).starts_with(q)) return true;
  }
  return false;
}

}  // namespace plimo::chat
