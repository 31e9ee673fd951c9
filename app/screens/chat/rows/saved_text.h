#pragma once

// The texts of the saved-messages chat: the byte-size label, the summary line, and whether a search
// query names the chat.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/records/account.h"
#include "app/records/saved_from.h"
#include "app/records/saved_info.h"

namespace plimo::chat {

// "512 B", "1.5 KB", "2 KB", "1 MB", "1.5 GB": one decimal, a trailing ".0" dropped; a decimal comma
// while the interface is Vietnamese ("1,5 KB").
std::string sizeLabel(int64_t bytes);
// "{n} tin · {size}" for a summary with messages, else the hint line.
std::string savedSubtitle(const std::optional<SavedInfo>& info);
// The origin line over a saved copy: "Từ anh/chị · {group}" for the user's own message from a group,
// else "Từ {name}" (the deleted-account text for a deleted origin).
std::string savedFromText(const SavedFrom& from);

// The query (as typed) names the saved-messages chat of `account` (none: signed out).
bool savedMatches(std::string_view query, const Account* account);

}  // namespace plimo::chat
