#pragma once

// The small rules of what a message row draws in and beside its bubble: the sent and read ticks, the
// colour of a group sender's name, a picture's height, file sizes, the seams between the joined
// segments of a long message, and the reply quote's texts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/appearance/plimo_palette.h"
#include "app/records/reply_ref.h"

namespace plimo::message_list {

// The ticks under an own message.
struct SentTicks {
  std::string label;  // also the accessible label and the tooltip
  bool doubleTick = false;
  Argb color = 0;
};
struct TickChat {
  bool saved = false;       // the saved-messages chat
  bool person = false;      // a person chat
  bool groupReads = false;  // a group whose account has the "group_files" feature
};
SentTicks sentTicks(bool read, const TickChat& chat, const PlimoPalette& palette);

// The colour of a group sender's name: a 31-multiplier hash of its UTF-16 units picks one of seven.
Argb senderColor(std::string_view name, Brightness brightness);

// The height of a single picture drawn `width` wide: width / aspect clamped to 60..420, with an
// aspect of 4:3 when a dimension is unknown (below 1).
double chatImageHeight(double width, int64_t fileWidth, int64_t fileHeight);

// "N KB" (rounded up) below 1 MiB, else "N.N MB" ("N,N MB" while the interface is Vietnamese): the
// size of pictures, videos and held media. File tiles show theirs as the storage views do (gbText).
std::string sizeText(int64_t bytes);

// A strip of one physical pixel that covers the anti-aliasing seam where joined segments meet.
struct SeamStrip {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const SeamStrip&, const SeamStrip&) = default;
};
// The strips of a segment box: at the top unless it is the first segment, at the bottom unless it
// is the last. `scale` is the device pixel ratio (0 when unknown).
std::vector<SeamStrip> seamStrips(double width, double height, bool isFirst, bool isLast, double scale);

// What the reply quote says.
struct QuoteText {
  std::optional<std::string> author;  // none for deleted and hidden replies
  std::string text;
  bool italic = false;     // a deleted reply
  bool muted = false;      // deleted and hidden replies
  bool tappable = false;   // hidden replies have no tap
  std::string accessibleLabel;
};
QuoteText quoteText(const ReplyRef& reply, const std::string& authorName);

}  // namespace plimo::message_list
