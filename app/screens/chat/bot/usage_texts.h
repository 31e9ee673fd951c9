#pragma once

// The texts and colours of a bot's usage card: how long ago the figures were read, when a window
// resets, the shown percentage and its colour, and server labels in the user's language.

#include <cstdint>
#include <string>

#include "app/appearance/plimo_palette.h"

namespace plimo::chat {

// "vừa xong", "{m} phút trước", "{h} giờ trước", "{d} ngày trước".
std::string updatedAgo(int64_t seconds);
// "dưới 1 phút", "{m} phút", "{h} giờ {m} phút", "{d} ngày {h} giờ".
std::string resetsIn(int64_t seconds);
// 100 from 100 on; else rounded (halves away from zero) and at most 99.
int64_t shownPercent(double percent);
// rose from 100, amber from 80, else teal (by the real value, not the rounded one).
Argb usageColor(double percent);
// A server label or note, each " · " piece in the user's language when it is a known text; a piece
// that is not a known text shows whole, a "|" in it included.
std::string usageSaid(const std::string& text);

}  // namespace plimo::chat
