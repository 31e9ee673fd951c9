/*
 * Turns the facts about a message into what its row paints and reads out: tick label and colour,
 * sender colour, picture height, size text, seam strips and quote texts. The functions are
 * independent of each other and keep no state, so the same arguments and interface language give
 * the same result.
 */
#include "app/message_list/bubble_marks.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/localisation/size_text.h"

namespace plimo::message_list {

SentTicks sentTicks(bool read, const TickChat& chat, const PlimoPalette& palette) {
  SentTicks ticks;
  ticks.doubleTick = read;
  // The saved chat wins over the other flags for the label, but its colour below still follows
  // read and the person and groupReads flags.
  if (chat.saved) {
    ticks.label = tr("Đã lưu");
  } else if (chat.person || chat.groupReads) {
    ticks.label = tr(read ? "Đã xem" : "Đã gửi");
  } else {
    ticks.label = tr(read ? "Bot đã nhận" : "Đã gửi, bot chưa nhận");
  }
  if (!read) {
    ticks.color = palette.mineMuted;
  } else if (chat.person || chat.groupReads) {
    ticks.color = palette.teal;
  } else {
    ticks.color = palette.tealText;
  }
  return ticks;
}

Argb senderColor(std::string_view name, Brightness brightness) {
  static constexpr std::array<Argb, 7> kDark = {0xFF5EEAD4, 0xFFA78BFA, 0xFFFBBF24, 0xFFF472B6,
                                                0xFF60A5FA, 0xFF86EFAC, 0xFFFB923C};
  static constexpr std::array<Argb, 7> kLight = {0xFF0F766E, 0xFF6D28D9, 0xFFB45309, 0xFFBE185D,
                                                 0xFF1D4ED8, 0xFF15803D, 0xFFC2410C};
  uint32_t h = 0;
  // The mask keeps the hash within 31 bits, and unsigned wrap-around leaves those low bits
  // correct. The name "A" gives 65, and 65 % 7 is 2, the third colour; an empty name gives the
  // first.
  for (char16_t unit : kit::toUtf16(name)) h = ((h * 31u) + unit) & 0x7FFFFFFFu;
  return (brightness == Brightness::light ? kLight : kDark)[h % 7];
}

double chatImageHeight(double width, int64_t fileWidth, int64_t fileHeight) {
  const double aspect = (fileWidth < 1 || fileHeight < 1) ? 4.0 / 3.0
                                                          : static_cast<double>(fileWidth) / static_cast<double>(fileHeight);
  // Width 300 with unknown dimensions gives 225; a file of 100 by 1000 would give 3000 and is held
  // at 420.
  return std::clamp(width / aspect, 60.0, 420.0);
}

std::string sizeText(int64_t bytes) {
  constexpr int64_t kMiB = 1048576;
  // Adding 1023 before the division rounds up: 1 byte shows 1 KB, 0 or a negative count 0 KB, and
  // 1048575 bytes 1024 KB.
  if (bytes < kMiB) return std::to_string((std::max<int64_t>(bytes, 0) + 1023) / 1024) + " KB";
  return shownFixed(static_cast<double>(bytes) / static_cast<double>(kMiB), 1) + " MB";
}

std::vector<SeamStrip> seamStrips(double width, double height, bool isFirst, bool isLast, double scale) {
  const double p = scale > 0 ? 1.0 / scale : 1.0;
  std::vector<SeamStrip> strips;
  // Each strip is inset by p on both sides, so a box no wider than 2 * p would leave it no width.
  if (width <= 2 * p || height <= 0) return strips;
  const double h = std::min(height, 1.0);
  if (!isFirst) strips.push_back({p, 0, width - 2 * p, h});
  if (!isLast) strips.push_back({p, height - h, width - 2 * p, h});
  return strips;
}

QuoteText quoteText(const ReplyRef& reply, const std::string& authorName) {
  QuoteText quote;
  // Deleted is tested before hidden, so a reply with both flags gets the deleted text and stays
  // tappable. Both early returns leave the author unset.
  if (reply.deleted) {
    quote.text = tr("Tin đã bị xoá");
    quote.italic = true;
    quote.muted = true;
    quote.tappable = true;  // tells the reader the message is gone
    quote.accessibleLabel = quote.text;
    return quote;
  }
  if (reply.hidden) {
    quote.text = tr("Tin bị ẩn");
    quote.muted = true;
    quote.accessibleLabel = quote.text;
    return quote;
  }
  quote.author = authorName;
  quote.text = replyPreview(reply);
  quote.tappable = true;
  // The sentence ends with its own full stop: a quote that ends with one is read without it.
  std::string spoken = quote.text;
  while (spoken.ends_with('.')) spoken.pop_back();
  quote.accessibleLabel = trf("Trả lời {name}: {text}. Chạm để xem tin gốc", {{"name", authorName}, {"text", spoken}});
  return quote;
}

}  // namespace plimo::message_list
