/*
 * Shows how full the account is, as two styled labels over a hand-drawn bar. The constructor fixes
 * the label layout and then calls update, which later summaries go through as well. It rewrites
 * both texts with fresh Pango attributes, stores the percentage and the clamped fraction, and
 * queues a redraw. _drawBar takes the length and colour of the fill from those two stored values.
 */
#include "app/screens/storage/storage_quota_bar.h"

#include <algorithm>
#include <numbers>

#include "app/controls/text_scale.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/storage/storage_figures.h"
#include "toolkit/control_key.h"

namespace plimo::storage {
namespace {

constexpr int kBarHeight = 8;

void sized(PangoAttrList* attrs, double size) {
  chat::addAttribute(attrs, textSizeAttribute(size));
}

void bold(PangoAttrList* attrs, guint start, guint end) {
  chat::addAttribute(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD), start, end);
}

// Takes over the caller's reference to `attrs`: the label holds its own, so the caller must not
// use the list after this call.
void apply(Gtk::Label& label, const std::string& text, PangoAttrList* attrs) {
  label.set_text(text);
  gtk_label_set_attributes(label.gobj(), attrs);
  pango_attr_list_unref(attrs);
}

}  // namespace

StorageQuotaBar::StorageQuotaBar(const StorageSummary& summary, bool stacked)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8),
      _stacked(stacked),
      _texts(stacked ? Gtk::ORIENTATION_VERTICAL : Gtk::ORIENTATION_HORIZONTAL, stacked ? 4 : 8) {
  _used.set_xalign(0);
  _free.set_xalign(stacked ? 0 : 1);
  _texts.pack_start(_used, stacked ? Gtk::PACK_SHRINK : Gtk::PACK_EXPAND_WIDGET);
  _texts.pack_start(_free, Gtk::PACK_SHRINK);
  pack_start(_texts, Gtk::PACK_SHRINK);
  _bar.set_size_request(-1, kBarHeight);
  _bar.signal_draw().connect(sigc::mem_fun(*this, &StorageQuotaBar::_drawBar), false);
  toolkit::setControlKey(_bar, "storage-quota-bar");
  pack_start(_bar, Gtk::PACK_SHRINK);
  update(summary);
}

void StorageQuotaBar::update(const StorageSummary& summary) {
  _pct = summary.pct;
  const FillLevel level = fillLevel(summary.pct);
  const Argb emphasis = quotaText(summary.pct);
  const Argb muted = palette::muted();

  const std::string usedPart = gbText(summary.used);
  const std::string usedText = usedPart + " / " + gbText(summary.quota);
  PangoAttrList* used = pango_attr_list_new();
  sized(used, 12);
  // Attribute ranges count bytes, not characters, so std::string sizes fit them directly. The part
  // after the used amount stays muted until the level leaves normal.
  chat::addColour(used, emphasis, 0, usedPart.size());
  chat::addColour(used, level == FillLevel::normal ? muted : emphasis, usedPart.size());
  bold(used, 0, usedPart.size());
  apply(_used, usedText, used);

  PangoAttrList* free = pango_attr_list_new();
  sized(free, _stacked ? 16 : 12);
  const Argb freeColour = level != FillLevel::normal ? emphasis : _stacked ? PlimoPalette::current().text : muted;
  chat::addColour(free, freeColour);
  if (level == FillLevel::full) {
    apply(_free, std::string(tr("Đã hết dung lượng")), free);
  } else {
    // The template keeps its placeholder so the amount can be bold inside the translated sentence.
    const std::string pattern(tr(level == FillLevel::almostFull ? "còn {free} · sắp đầy" : "còn {free}"));
    const std::string amount = gbText(summary.free);
    // `at` is a byte offset and 6 is the length of "{free}". In "còn {free}" it is 5, as ò takes
    // two bytes in UTF-8, so a four-byte amount is bold from byte 5 up to 9. A translation without
    // the placeholder is shown as it stands.
    const size_t at = pattern.find("{free}");
    std::string text = pattern;
    if (at != std::string::npos) {
      text = pattern.substr(0, at) + amount + pattern.substr(at + 6);
      bold(free, static_cast<guint>(at), static_cast<guint>(at + amount.size()));
    }
    apply(_free, text, free);
  }

  // 150 used of a quota of 100 gives 1.0, a full bar, while _pct keeps the summary's own
  // percentage for the colour.
  const double fraction =
      summary.quota == 0 ? 0 : std::clamp(static_cast<double>(summary.used) / static_cast<double>(summary.quota), 0.0, 1.0);
  _fraction = fraction;
  _bar.queue_draw();
}

bool StorageQuotaBar::_drawBar(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double width = _bar.get_allocated_width();
  const double radius = kBarHeight / 2.0;
  auto pill = [&](double length, Argb colour) {
    if (length <= 0) return;
    // The two round ends need 8 px: a fraction of 0.01 on a 200 px bar is 2 px long and is drawn
    // as an 8 px dot, while a fraction of 0 draws nothing.
    const double w = std::max(length, 2 * radius);
    cr->begin_new_sub_path();
    cr->arc(radius, radius, radius, std::numbers::pi / 2, 3 * std::numbers::pi / 2);
    cr->arc(w - radius, radius, radius, -std::numbers::pi / 2, std::numbers::pi / 2);
    cr->close_path();
    Rgba c = toRgba(colour);
    cr->set_source_rgba(c.red, c.green, c.blue, c.alpha);
    cr->fill();
  };
  pill(width, palette::line());
  pill(width * _fraction, storageQuotaColor(_pct));
  return true;
}

}  // namespace plimo::storage
