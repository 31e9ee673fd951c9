#pragma once

// The rows of the home search's messages section: one found message (its chat's avatar and title,
// the short date, the matched snippet with its ranges marked), and the line rows of server notes,
// the error, the offline state, the empty block and the end line.

#include <gtkmm/widget.h>

#include <functional>
#include <optional>

#include "app/controls/avatar_view.h"
#include "app/records/bot_info.h"
#include "app/records/instant.h"
#include "app/records/search_page.h"
#include "app/screens/search/message_results.h"

namespace plimo {

// A managed row keyed "msg-hit-" + server + "-" + message id; a tap runs `onTap`.
Gtk::Widget* makeHitRow(const SearchHit& hit, const std::optional<BotInfo>& profile, bool selected, Instant now,
                        AvatarSources avatars, std::function<void()> onTap);
// A managed line row for every other kind of result row; `onRetry` runs the row's retry button.
Gtk::Widget* makeLineRow(const ResultRow& row, std::function<void()> onRetry);

}  // namespace plimo
