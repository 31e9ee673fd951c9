/*
 * Draws a row of theme tiles and reports which one the user taps, without changing the selection
 * itself. A click goes from the tile's on_toggled, which undoes the button's own toggle, through
 * the section's callback to the owner. The new selection appears only when setChoice is called,
 * which passes it to each tile through setSelected. A guard flag in the tile keeps these
 * programmatic toggles from being taken for clicks. Drawing is done by hand in cairo: each tile
 * paints its frame and then its child box.
 */
#include "app/screens/settings/appearance_section.h"

#include <atk/atk.h>
#include <cairomm/context.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/togglebutton.h>

#include "app/appearance/plimo_palette.h"
#include "app/controls/glass_surface.h"
#include "app/controls/pointer_cursor.h"
#include "app/controls/text_scale.h"
#include "app/controls/theme_css.h"
#include "app/localisation/localisation.h"
#include "toolkit/control_key.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

// The tile draws its own box: the button's themed frame and label colours stay out of it.
constexpr const char* kStyle =
    ".appearance-tile, .appearance-tile:checked, .appearance-tile:hover, .appearance-tile:active {"
    " background: none; border: none; box-shadow: none; padding: 0; }"
    ".appearance-tile label { color: @plimo_text; }";

// The tiles' order from left to right. It needs as many entries as the section's tile array: a
// slot left unfilled would be a null pointer in setChoice.
constexpr std::array<AppTheme, 3> kOrder{AppTheme::dark, AppTheme::light, AppTheme::system};

// The miniature chat of `p` in the box (x, y, w, h): header strip, then two or three bubbles.
void paintMiniChat(const Cairo::RefPtr<Cairo::Context>& cr, const PlimoPalette& p, double x, double y, double w,
                   double h, bool thirdBar) {
  setSourceColour(cr, p.chatBg);
  cr->rectangle(x, y, w, h);
  cr->fill();
  setSourceColour(cr, p.panel);
  cr->rectangle(x, y, w, 12);
  cr->fill();
  const double left = x + 6, inner = w - 12;
  // The first bubble starts 6 px below the 12 px header, and each takes 9 px plus a 4 px gap. From
  // y = 0 they start at 18, 31 and 44, so the third ends at 53, inside the 70 px thumbnail.
  double top = y + 12 + 6;
  // Draws one bubble and moves `top` down for the next, so the order of calls is the order on
  // screen. With w = 112, inner is 100 and the bubbles are 62, 55 and 40 px wide; a right one ends
  // at the inner edge.
  auto bar = [&](double fraction, bool right, Argb colour) {
    const double width = inner * fraction;
    addRoundedRect(cr, right ? left + inner - width : left, top, width, 9, 5);
    setSourceColour(cr, colour);
    cr->fill();
    top += 9 + 4;
  };
  bar(0.62, false, p.theirBubble);
  bar(0.55, true, p.mineBubble);
  if (thirdBar) bar(0.40, false, p.theirBubble);
}

// Always the two constant palettes, whatever palette is in force.
class Thumbnail : public Gtk::DrawingArea {
 public:
  // Only the height is requested; the width follows from the tile's share of the row.
  explicit Thumbnail(AppTheme theme) : _theme(theme) { set_size_request(-1, 70); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    // The clip rounds the corners of the square-edged miniatures. It is undone before the outline
    // is stroked, which would otherwise be cut along its edge.
    cr->save();
    addRoundedRect(cr, 0, 0, w, h, 9);
    cr->clip();
    switch (_theme) {
      case AppTheme::dark: paintMiniChat(cr, PlimoPalette::dark(), 0, 0, w, h, true); break;
      case AppTheme::light: paintMiniChat(cr, PlimoPalette::light(), 0, 0, w, h, true); break;
      case AppTheme::system:
        // Each half is a whole miniature of half the width, with two bubbles instead of three.
        paintMiniChat(cr, PlimoPalette::dark(), 0, 0, w / 2, h, false);
        paintMiniChat(cr, PlimoPalette::light(), w / 2, 0, w - w / 2, h, false);
        break;
    }
    cr->restore();
    // The half-pixel inset centres the 1 px line on pixel centres, so it stays sharp.
    addRoundedRect(cr, 0.5, 0.5, w - 1, h - 1, 9);
    setSourceColour(cr, 0x598C96AA);
    cr->set_line_width(1);
    cr->stroke();
    return true;
  }

 private:
  AppTheme _theme;
};

// The teal circle with a check in onFill.
class CheckBadge : public Gtk::DrawingArea {
 public:
  CheckBadge() { set_size_request(18, 18); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    // All coordinates are fixed for the requested 18 px square; a larger allocation does not scale
    // or centre the badge.
    cr->arc(9, 9, 9, 0, 2 * M_PI);
    setSourceColour(cr, palette::teal());
    cr->fill();
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    cr->set_line_join(Cairo::LINE_JOIN_ROUND);
    cr->set_line_width(2);
    cr->move_to(5, 9.4);
    cr->line_to(7.9, 12.2);
    cr->line_to(13.2, 6.3);
    setSourceColour(cr, PlimoPalette::current().onFill);
    cr->stroke();
    return true;
  }
};

}  // namespace

std::string appearanceLabel(AppTheme theme) {
  switch (theme) {
    case AppTheme::dark: return std::string(tr("Tối"));
    case AppTheme::light: return std::string(tr("Sáng"));
    case AppTheme::system: return std::string(tr("Theo hệ thống"));
  }
  return {};
}

// One button for assistive tools (a toggle button, checked when chosen), labelled with the theme's
// name; what it draws inside is hidden from them.
class AppearanceTile : public Gtk::ToggleButton {
 public:
  AppearanceTile(AppTheme theme, std::function<void(AppTheme)> onChoose)
      : _theme(theme), _thumbnail(theme), _onChoose(std::move(onChoose)) {
    const std::string name(storedName(theme));
    toolkit::setControlKey(*this, "appearance-" + name);
    _box.set_name("appearance-tile-" + name);
    _badge.set_name("appearance-check-" + name);
    set_relief(Gtk::RELIEF_NONE);
    set_can_focus(true);
    get_style_context()->add_class("appearance-tile");

    _box.set_margin_start(6);
    _box.set_margin_end(6);
    _box.set_margin_top(8);
    _box.set_margin_bottom(10);
    _box.pack_start(_thumbnail, Gtk::PACK_SHRINK);
    _caption.set_halign(Gtk::ALIGN_CENTER);
    _caption.set_margin_top(8);
    _caption.pack_start(_badge, Gtk::PACK_SHRINK);
    _caption.pack_start(_label, Gtk::PACK_SHRINK);
    _label.set_text(appearanceLabel(theme));
    // The two-line limit works only together with wrapping and ellipsizing; longer translations
    // end in "…".
    _label.set_lines(2);
    _label.set_line_wrap(true);
    _label.set_ellipsize(Pango::ELLIPSIZE_END);
    _label.set_justify(Gtk::JUSTIFY_CENTER);
    Pango::AttrList attributes;
    auto size = Pango::Attribute::create_attr_size(pangoTextSize(14));
    auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_MEDIUM);
    attributes.insert(size);
    attributes.insert(weight);
    _label.set_attributes(attributes);
    _box.pack_start(_caption, Gtk::PACK_SHRINK);
    add(_box);
    show_all();

    AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(gobj()));
    atk_object_set_name(accessible, appearanceLabel(theme).c_str());
    for (Gtk::Widget* inner : {static_cast<Gtk::Widget*>(&_thumbnail), static_cast<Gtk::Widget*>(&_badge),
                               static_cast<Gtk::Widget*>(&_label)}) {
      atk_object_set_role(gtk_widget_get_accessible(inner->gobj()), ATK_ROLE_REDUNDANT_OBJECT);
    }
  }

  AppTheme theme() const { return _theme; }

  // Brings the tile to the given state without running the callback. set_active emits the toggled
  // signal when the state changes, and _settingUp makes on_toggled ignore it.
  void setSelected(bool selected) {
    _selected = selected;
    _settingUp = true;
    set_active(selected);
    _settingUp = false;
    _badge.set_visible(selected);
    // Keeps a later show_all on a parent from revealing the badge of a tile that is not chosen.
    _badge.set_no_show_all(!selected);
    _caption.set_spacing(selected ? 5 : 0);
    setReacts(*this, !selected);
    queue_draw();
  }

 protected:
  void on_toggled() override {
    if (_settingUp) return;
    // The button's own toggling never stands: the section shows the choice it is given.
    _settingUp = true;
    set_active(_selected);
    _settingUp = false;
    // Runs last, with the button already back in step with _selected, because the callback may
    // lead to setSelected on this same tile. Tapping the chosen tile reports nothing.
    if (!_selected && _onChoose) _onChoose(_theme);
  }

  // Replaces the button's own drawing, so the child box must be drawn explicitly, after the
  // background that would cover it.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const PlimoPalette& p = PlimoPalette::current();
    const double w = get_allocated_width(), h = get_allocated_height();
    // The 1 px inset leaves room for the outer half of the 2 px border, which would otherwise be
    // clipped.
    addRoundedRect(cr, 1, 1, w - 2, h - 2, 14);
    if (_selected) {
      const double opacity = p.brightness == Brightness::light ? 0.1 : 0.14;
      // Puts the rounded opacity in the top byte over teal's RGB: 0.14 * 255 + 0.5 is 36.2, so
      // alpha is 36.
      setSourceColour(cr, (static_cast<Argb>(opacity * 255 + 0.5) << 24) | (p.teal & 0xFFFFFF));
    } else {
      setSourceColour(cr, p.panel);
    }
    cr->fill_preserve();
    cr->set_line_width(2);
    setSourceColour(cr, _selected ? p.teal : p.line);
    cr->stroke();
    propagate_draw(_box, cr);
    return true;
  }

 private:
  AppTheme _theme;
  bool _selected = false;
  bool _settingUp = false;
  Gtk::Box _box{Gtk::ORIENTATION_VERTICAL};
  Thumbnail _thumbnail;
  Gtk::Box _caption{Gtk::ORIENTATION_HORIZONTAL};
  CheckBadge _badge;
  Gtk::Label _label;
  std::function<void(AppTheme)> _onChoose;
};

AppearanceSection::AppearanceSection(AppTheme choice, std::function<void(AppTheme)> onChoose)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _choice(choice), _onChoose(std::move(onChoose)) {
  toolkit::addScreenStyle(kStyle);
  set_valign(Gtk::ALIGN_START);
  // Equal widths for all tiles, whatever the length of their labels.
  _row.set_homogeneous(true);
  _row.set_valign(Gtk::ALIGN_START);
  _row.set_margin_start(16);
  _row.set_margin_top(12);
  _row.set_margin_end(16);
  _row.set_margin_bottom(8);
  for (size_t i = 0; i < kOrder.size(); ++i) {
    _tiles[i] = std::make_unique<AppearanceTile>(kOrder[i], [this](AppTheme theme) {
      if (_onChoose) _onChoose(theme);
    });
    _tiles[i]->set_valign(Gtk::ALIGN_START);
    _row.pack_start(*_tiles[i], Gtk::PACK_EXPAND_WIDGET);
  }
  pack_start(_row, Gtk::PACK_SHRINK);

  _note.set_text(std::string(
      tr("Mặc định: Tối. Đổi là áp ngay, cho mọi thiết bị đăng nhập tài khoản này. “Theo hệ thống” đi theo chế độ "
         "sáng/tối của từng máy.")));
  _note.set_line_wrap(true);
  _note.set_xalign(0);
  _note.set_margin_start(18);
  _note.set_margin_top(2);
  _note.set_margin_end(18);
  _note.set_margin_bottom(12);
  _note.set_name("appearance-note");
  _note.get_style_context()->add_class("dim-label");
  Pango::AttrList attributes;
  auto size = Pango::Attribute::create_attr_size(pangoTextSize(13));
  attributes.insert(size);
  _note.set_attributes(attributes);
  pack_start(_note, Gtk::PACK_SHRINK);
  show_all();
  // Must follow show_all, which makes the badge of every tile visible; this hides all but the
  // chosen one's.
  setChoice(choice);
}

// Defined here because the header only declares AppearanceTile, and unique_ptr needs the complete
// type to delete it.
AppearanceSection::~AppearanceSection() = default;

void AppearanceSection::setChoice(AppTheme choice) {
  _choice = choice;
  // Visits every tile, so the previous choice is cleared in the same pass; the section's callback
  // is not run.
  for (auto& tile : _tiles) tile->setSelected(tile->theme() == choice);
}

}  // namespace plimo
