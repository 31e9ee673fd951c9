/*
 * Holds the style sheet shared by the storage screens and small builders for the labels, icons and
 * bars that use it. The sheet has to be installed with addStorageStyles() before its classes have
 * any effect; the builders only attach class names and don't install it. Text and icons get their
 * colours from the sheet, while the bar is painted by hand and looks up the same named palette
 * colours when it draws. The builders return managed widgets by reference, so the container a
 * widget is packed into becomes its owner.
 */
#include "app/screens/storage/storage_styles.h"

#include <algorithm>

#include "toolkit/screen_style.h"

#include "app/appearance/text_size.h"

namespace plimo::storage {
namespace {

// The toolkit's buttons draw an inset highlight and a text shadow that read as white rules and blur
// on a dark page: every storage button clears both.
const std::string kStyle =
    "#storage-screen, #storage-files-page, #device-cache-screen { background-color: @plimo_ink; }"
    ".storage-title { font-size: " + cssFontSize(16) + "; font-weight: 700; }"
    ".storage-page-title { font-size: " + cssFontSize(18) + "; font-weight: 600; }"
    ".storage-heading { color: @plimo_teal_text; font-size: " + cssFontSize(12) + "; font-weight: 700; }"
    ".storage-card { background-color: @plimo_panel; border: 1px solid @plimo_line; border-radius: 16px; }"
    ".storage-card.padded { padding: 14px 16px; }"
    ".storage-card separator { background-color: @plimo_line; min-height: 1px; }"
    ".storage-muted { color: @plimo_muted; font-size: " + cssFontSize(12) + "; }"
    ".storage-big { font-size: " + cssFontSize(26) + "; font-weight: 700; }"
    ".storage-error { color: @plimo_danger; }"
    ".storage-kept { color: @plimo_amber_text; font-size: " + cssFontSize(11) + "; }"
    ".storage-warning { background-color: alpha(@plimo_amber, 0.12); border-radius: 16px; padding: 14px; }"
    ".storage-warning label, .storage-warning .plimo-icon { color: @plimo_amber_text; }"
    ".storage-warning.full label, .storage-warning.full .plimo-icon { color: @plimo_danger; }"
    ".storage-chevron { color: @plimo_muted; }"
    ".storage-saved-mark { background-color: @plimo_teal; border-radius: 999px; color: @plimo_on_fill; font-size: 22px; }"
    "button.storage-row, button.storage-icon-button, button.storage-chip, button.storage-text,"
    " button.storage-outlined, button.storage-tile, .storage-pill button {"
    " background-image: none; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none; }"
    "button.storage-row { background-color: transparent; border: none; border-radius: 0; min-height: 52px;"
    " padding: 0 14px; }"
    "button.storage-row:hover { background-color: alpha(@plimo_text, 0.04); }"
    "button.storage-row.current { background-color: alpha(@plimo_teal, 0.08); }"
    "button.storage-row label { color: @plimo_text; }"
    "button.storage-row label.storage-muted { color: @plimo_muted; }"
    "button.storage-row .plimo-icon { font-size: 20px; }"
    "button.storage-row:disabled { opacity: 0.5; }"
    "button.storage-icon-button { background-color: transparent; border: none; border-radius: 999px;"
    " min-width: 36px; min-height: 36px; padding: 0; color: @plimo_text; }"
    "button.storage-icon-button:hover { background-color: alpha(@plimo_text, 0.08); }"
    "button.storage-chip { background-color: transparent; border: 1px solid @plimo_line; border-radius: 999px;"
    " min-height: 30px; padding: 0 12px; }"
    "button.storage-chip label { color: @plimo_muted; }"
    "button.storage-chip:checked, button.storage-chip.selected { background-color: @plimo_panel_high;"
    " border-color: alpha(@plimo_teal, 0.5); }"
    "button.storage-chip:checked label, button.storage-chip.selected label { color: @plimo_teal_text;"
    " font-weight: 700; }"
    "button.storage-chip:disabled { opacity: 0.5; }"
    "button.storage-text { background-color: transparent; border: none; padding: 0 8px; min-height: 32px; }"
    "button.storage-text label { color: @plimo_teal_text; font-weight: 600; }"
    "button.storage-text.warning label { color: @plimo_amber_text; }"
    "button.storage-text:hover { background-color: alpha(@plimo_teal, 0.08); }"
    "button.storage-text:disabled label { color: @plimo_muted; }"
    "button.storage-outlined { background-color: transparent; border: 1px solid @plimo_line; border-radius: 12px;"
    " min-height: 44px; padding: 0 14px; }"
    "button.storage-outlined label, button.storage-outlined image { color: @plimo_text; }"
    "button.storage-outlined.danger { border-color: alpha(@plimo_danger, 0.5); }"
    "button.storage-outlined.danger label, button.storage-outlined.danger image { color: @plimo_danger; }"
    "button.storage-outlined.warning { border-color: alpha(@plimo_amber_text, 0.6); }"
    "button.storage-outlined.warning label { color: @plimo_amber_text; }"
    "button.storage-outlined:disabled { opacity: 0.45; }"
    "button.storage-outlined.compact { min-height: 32px; border-radius: 10px; }"
    ".storage-pill button { background-color: @plimo_panel_high; border: 1px solid @plimo_line;"
    " border-radius: 999px; min-height: 30px; padding: 0 10px; color: @plimo_text; }"
    ".storage-pill button cellview, .storage-pill button arrow { color: @plimo_text; }"
    ".storage-pill.active button cellview { color: @plimo_teal_text; }"
    "button.storage-tile { background-color: @plimo_panel_high; border: none; border-radius: 10px; padding: 6px 10px; }"
    "button.storage-tile label { color: @plimo_text; }"
    "button.storage-tile label.storage-muted { color: @plimo_muted; }"
    "button.storage-tile.grid { padding: 0; min-height: 0; min-width: 0; }"
    ".storage-badge { background-color: alpha(black, 0.55); color: #ffffff; border-radius: 6px; padding: 1px 5px;"
    " font-size: " + cssFontSize(11) + "; }"
    "button.storage-tile label.storage-badge { color: #ffffff; }"
    "button.storage-tile label.storage-kept { color: @plimo_amber_text; }"
    "button.storage-tile label.small { font-size: " + cssFontSize(11) + "; }"
    "button.storage-tile.picked { box-shadow: inset 0 0 0 2px @plimo_teal; }"
    // The pick badge: a 21-pixel ring, clear until picked, then filled with the accent under the check.
    "checkbutton.storage-pick check { min-width: 17px; min-height: 17px; margin: 0; border-radius: 999px;"
    " border: 2px solid @plimo_muted; background-image: none; background-color: transparent; box-shadow: none; }"
    "checkbutton.storage-pick.on-image check { border-color: alpha(#ffffff, 0.9); }"
    "checkbutton.storage-pick check:checked { background-color: @plimo_teal; border-color: alpha(#ffffff, 0.9);"
    " color: #ffffff; }"
    "checkbutton.storage-pick.kept check { border-color: alpha(@plimo_muted, 0.35); }"
    "checkbutton.storage-pick:disabled check { opacity: 0.5; }"
    "button.storage-delete { background-image: none; background-color: @plimo_danger; color: #ffffff; border: none;"
    " box-shadow: none; text-shadow: none; font-weight: 700; }"
    "button.storage-delete label, button.storage-delete image { color: #ffffff; }"
    "button.storage-nudge { background-image: none; box-shadow: none; text-shadow: none; border: none;"
    " background-color: alpha(@plimo_amber, 0.12); border-radius: 16px; margin: 4px 12px; padding: 6px 14px; }"
    "button.storage-nudge label { color: @plimo_amber_text; }"
    ".settings-row .plimo-icon.storage-almost-full { color: @plimo_amber; }"
    ".storage-almost-full-text { color: @plimo_amber_text; font-size: " + cssFontSize(12) + "; }"
    ".storage-skeleton { background-color: alpha(@plimo_muted, 0.25); border-radius: 6px; }";

}  // namespace

// The rules use @plimo_ colours that this sheet doesn't define, so the palette has to supply them.
// A label inside a storage button is coloured by a rule such as "button.storage-tile label", which
// outranks a plain ".storage-kept". That is why the sheet repeats the muted, kept and badge
// colours under the button; a new label class with its own colour needs the same to show inside
// one.
void addStorageStyles() { toolkit::addScreenStyle(kStyle); }

// Adds to the classes a widget already has and removes none, so a state class that comes and goes
// has to be taken off by the caller.
void styled(Gtk::Widget& widget, std::initializer_list<const char*> classes) {
  for (const char* c : classes) widget.get_style_context()->add_class(c);
}

Gtk::Label& storageLabel(const std::string& text, std::initializer_list<const char*> classes, bool wrap) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  // GTK centres a label's text in the space it is given; 0 moves it to the start, so that stacked
  // labels line up.
  l->set_xalign(0);
  if (wrap) {
    l->set_line_wrap(true);
    // Caps the natural width at about 40 characters. A wrapping label would otherwise ask for the
    // length of its whole text on one line and could widen the page.
    l->set_max_width_chars(40);
  }
  // The classes go on last but in no needed order: styling is worked out when the label is shown,
  // not when it is made.
  styled(*l, classes);
  return *l;
}

Gtk::Label& storageHeading(const std::string& text) {
  // Upper case is made through Glib::ustring because the text is UTF-8: a byte-by-byte conversion
  // would leave accented letters such as "ữ" small. The result is what the label holds, so reading
  // its text back gives capitals, not the string passed in.
  Gtk::Label& l = storageLabel(std::string(Glib::ustring(text).uppercase()), {"storage-heading"});
  l.set_margin_top(10);
  l.set_margin_bottom(2);
  l.set_margin_start(4);
  return l;
}

// A bar filled to `fraction` in `colour`, or an empty grey placeholder without one.
Gtk::DrawingArea& storageFillBar(std::optional<double> fraction, bool amber, int height) {
  auto* area = Gtk::make_managed<Gtk::DrawingArea>();
  // A width of -1 requests none, so the bar is as wide as its container makes it; only the height
  // is fixed.
  area->set_size_request(-1, height);
  // Drawing happens long after this function has returned, so the values are captured by copy. The
  // raw area pointer stays valid because the handler belongs to that same widget and goes with it.
  // A bar can't be given a new fraction later: the caller replaces it, as the settings section
  // does on each refresh.
  area->signal_draw().connect([area, fraction, amber](const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = area->get_allocated_width();
    const double h = area->get_allocated_height();
    auto style = area->get_style_context();
    Gdk::RGBA track;
    // The colour is looked up at each draw, so a new palette shows at the next redraw. The
    // translucent grey keeps the track visible when the name isn't defined.
    if (!style->lookup_color("plimo_line", track)) track.set_rgba(0.5, 0.5, 0.5, 0.3);
    // Traces a pill from the left edge: a half circle at the right end, then one at the left, with
    // close_path() joining them. For a bar 200 wide and 4 high the radius is 2 and the centres lie
    // at x 198 and x 2. Both centres share one height only while the width is at least the height,
    // which the fill below makes sure of.
    auto rounded = [&](double width) {
      const double r = std::min(h / 2, width / 2);
      cr->begin_new_sub_path();
      cr->arc(width - r, r, r, -G_PI / 2, G_PI / 2);
      cr->arc(r, h - r, r, G_PI / 2, 3 * G_PI / 2);
      cr->close_path();
    };
    cr->set_source_rgba(track.get_red(), track.get_green(), track.get_blue(), track.get_alpha());
    // The track covers the full width first, and the fill is painted over it from the left.
    rounded(w);
    cr->fill();
    // No fraction and a fraction of 0 look the same: just the track. The test also keeps the
    // minimum width below from drawing a dot for an empty account.
    if (fraction && *fraction > 0) {
      Gdk::RGBA fill;
      // The amber flag changes only the fill colour; the track is the same in both states. The
      // fixed green is used if the palette lacks the name.
      if (!style->lookup_color(amber ? "plimo_amber" : "plimo_teal", fill)) fill.set_rgba(0, 0.6, 0.5, 1);
      cr->set_source_rgba(fill.get_red(), fill.get_green(), fill.get_blue(), fill.get_alpha());
      // A tiny share is raised to the bar's height so that it still shows as a round dot: 0.005 of
      // 200 is 1 pixel, drawn as 4 in a bar 4 high, while 0.45 gives the true 90. Fractions above
      // 1 aren't cut here; the settings section clamps its value before the call.
      rounded(std::max(h, w * *fraction));
      cr->fill();
    }
    // Marks the draw as handled, which ends the signal's emission here.
    return true;
  });
  return *area;
}

// An icon is a label holding the icon's name, so the sheet sets its colour and size through the
// "plimo-icon" class with the ordinary text properties, as the warning card and the rows do.
Gtk::Label& storageIcon(const char* name) {
  auto* l = Gtk::make_managed<Gtk::Label>(name);
  styled(*l, {"plimo-icon"});
  return *l;
}

}  // namespace plimo::storage
