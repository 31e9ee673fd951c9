/*
 * Draws the line between read and unread messages: a chip with a dot and text between two
 * hairlines, which fades as a whole when the controller says so. Counts reach the controller
 * first, and its changed signal starts the fade in _faded; the look is set separately in _restyle.
 * The hairlines and the dot keep no colours of their own but read the divider's members when
 * drawn, so a restyle needs only new member values and a redraw.
 */
#include "app/screens/chat/rows/unread_divider.h"

#include <algorithm>
#include <cmath>

#include <atk/atk.h>
#include <gtkmm/drawingarea.h>

#include "app/controls/text_scale.h"
#include "app/controls/wallpaper.h"
#include "app/message_list/unread_labels.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "toolkit/control_key.h"
#include "toolkit/implicit_animation.h"

namespace plimo::chat {

namespace {

// One physical pixel high, fading from transparent at the outer edge to the line colour at the chip.
class Hairline : public Gtk::DrawingArea {
 public:
  // `ink` and `allRead` are kept as references to the divider's members, so they must live as long
  // as the hairline does.
  Hairline(bool towardsRight, const PlimoPalette& ink, const bool& allRead)
      : _towardsRight(towardsRight), _ink(ink), _allRead(allRead) {
    set_size_request(-1, 1);
    set_valign(Gtk::ALIGN_CENTER);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width();
    // On a display with scale factor 2 this is 0.5 logical pixels, which is one device pixel.
    const double h = 1.0 / std::max(1, get_scale_factor());
    Argb line = _ink.unreadLine;
    // withAlpha replaces the alpha instead of scaling it, so the present one is multiplied in
    // first: 0x80 would become 0x33.
    if (_allRead) line = withAlpha(line, ((line >> 24) / 255.0) * 0.4);
    auto gradient = Cairo::LinearGradient::create(0, 0, w, 0);
    const double a = (line >> 24) / 255.0;
    const double r = ((line >> 16) & 0xFF) / 255.0, g = ((line >> 8) & 0xFF) / 255.0, b = (line & 0xFF) / 255.0;
    // The transparent stop keeps the line's red, green and blue, so only the opacity changes along
    // the line and the hue does not drift.
    gradient->add_color_stop_rgba(_towardsRight ? 0 : 1, r, g, b, 0);
    gradient->add_color_stop_rgba(_towardsRight ? 1 : 0, r, g, b, a);
    cr->set_source(gradient);
    cr->rectangle(0, (get_allocated_height() - h) / 2, w, h);
    cr->fill();
    return true;
  }

 private:
  bool _towardsRight;
  const PlimoPalette& _ink;
  const bool& _allRead;
};

// Zero and negative counts both read as all read.
bool allReadAt(int count) { return count < 1; }

}  // namespace

UnreadDivider::UnreadDivider(async::Clock& clock, message_list::UnreadDividerController& controller, int count)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12),
      _clock(clock),
      _controller(controller),
      _count(count),
      _chip(Gtk::ORIENTATION_HORIZONTAL, 0, 0, message_list::Corners{14, 14, 14, 14}) {
  toolkit::setControlKey(*this, "unread-line");
  set_margin_top(12);
  set_margin_bottom(8);
  auto* left = Gtk::make_managed<Hairline>(true, _ink, _allReadLook);
  auto* right = Gtk::make_managed<Hairline>(false, _ink, _allReadLook);
  _dot.set_size_request(6, 6);
  _dot.set_valign(Gtk::ALIGN_CENTER);
  _chipContent.set_margin_start(12);
  _chipContent.set_margin_end(12);
  _chipContent.pack_start(_dot, Gtk::PACK_SHRINK);
  _chipContent.pack_start(_text, Gtk::PACK_SHRINK);
  _chip.set_size_request(-1, 28);
  _chip.pack_start(_chipContent, Gtk::PACK_SHRINK);
  _chipContent.set_valign(Gtk::ALIGN_CENTER);
  pack_start(*left, Gtk::PACK_EXPAND_WIDGET);
  pack_start(_chip, Gtk::PACK_SHRINK);
  pack_start(*right, Gtk::PACK_EXPAND_WIDGET);
  // Connected to run before the default handler, and returning true ends the emission there.
  _dot.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    setSource(cr, allReadAt(_count) ? _ink.muted : _ink.teal);
    cr->arc(3, 3, 3, 0, 2 * M_PI);
    cr->fill();
    return true;
  }, false);
  _dot.set_app_paintable(true);
  _changed = _controller.signalChanged().connect([this] { _faded(); });
  // A turn of the theme puts a new style sheet in force, which every widget hears of.
  signal_style_updated().connect(sigc::mem_fun(*this, &UnreadDivider::_restyleOnNewInk));
  // The signal is connected before this call, so a change that the first count causes is heard
  // too.
  _controller.update(count);
  _restyle();
  // A row whose controller has already faded starts out invisible.
  if (_controller.faded()) set_opacity(0);
  show_all();
}

UnreadDivider::~UnreadDivider() {
  // The slot is a lambda holding `this`, which sigc does not track, so it has to be cut by hand or
  // the controller could call into a destroyed divider.
  _changed.disconnect();
  // A divider torn down with its list has lost its GTK widget first, and its frame callbacks with it.
  if (_tick != 0 && gobj() != nullptr) remove_tick_callback(_tick);
}

// The controller is told of every count, also a repeated one; only a different count restyles.
// Going from 3 to 0 switches to the muted look, the fade being the controller's decision.
void UnreadDivider::setCount(int count) {
  _controller.update(count);
  if (count == _count) return;
  _count = count;
  _restyle();
}

void UnreadDivider::setWallpaper(std::string name) {
  if (name == _wallpaper) return;
  _wallpaper = std::move(name);
  _restyleOnNewInk();
}

// Style updates also come for reasons other than a palette change, and two wallpapers can give the
// same ink; comparing first avoids a needless restyle.
void UnreadDivider::_restyleOnNewInk() {
  if (wallInk(_wallpaper) != _ink) _restyle();
}

void UnreadDivider::_restyle() {
  // _ink and _allReadLook are set first because the hairlines and the dot read the members when
  // the redraw at the end reaches them.
  _ink = wallInk(_wallpaper);
  const PlimoPalette& p = _ink;
  const bool allRead = allReadAt(_count);
  _allReadLook = allRead;
  const bool light = p.brightness == Brightness::light;
  const Argb fill = allRead ? p.panel : (light ? 0xFFDFF0EC : 0xFF0F2A35);
  _chip.setColours(fill, allRead ? std::nullopt : std::optional<Argb>(p.unreadLine));
  const std::string text = message_list::unreadDividerText(_count);
  _text.set_text(text);
  PangoAttrList* attrs = pango_attr_list_new();
  addColour(attrs, allRead ? p.muted : p.unreadText);
  addAttribute(attrs, textSizeAttribute(13.5));
  addAttribute(attrs, pango_attr_weight_new(PANGO_WEIGHT_SEMIBOLD));
  addAttribute(attrs, pango_attr_letter_spacing_new(static_cast<int>(0.1 * PANGO_SCALE)));
  gtk_label_set_attributes(_text.gobj(), attrs);
  // The label holds its own reference to the list, so the one from pango_attr_list_new is released
  // here.
  pango_attr_list_unref(attrs);
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(gobj()))) {
    atk_object_set_name(atk, text.c_str());
    atk_object_set_role(atk, ATK_ROLE_LABEL);
  }
  queue_draw();
}

// A cubic ease-out: halfway in time, 1 - 0.5³ = 0.875 of the change is done, so a row fading out
// is already at 0.125. The clamp holds the end value when a frame comes late.
double UnreadDivider::fadeOpacity() const {
  if (!_fading) return _controller.faded() ? 0.0 : 1.0;
  const double t = std::clamp(static_cast<double>(_clock.monotonicMs() - _fadeFrom) / kFadeMs, 0.0, 1.0);
  const double eased = 1 - std::pow(1 - t, 3);
  return _controller.faded() ? 1 - eased : eased;
}

void UnreadDivider::_faded() {
  // Only one frame callback may run at a time; a change during a fade drops the old one and starts
  // the timing again.
  if (_tick != 0) {
    remove_tick_callback(_tick);
    _tick = 0;
  }
  // With animations off, fadeOpacity gives the end value at once and no callback is added.
  _fading = toolkit::platformAnimationsOn();
  _fadeFrom = _clock.monotonicMs();
  set_opacity(fadeOpacity());
  if (!_fading) return;
  // The fade follows the frame clock; how far it went is read from the clock.
  _tick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
    const double opacity = fadeOpacity();
    set_opacity(opacity);
    const bool done = _clock.monotonicMs() - _fadeFrom >= kFadeMs;
    if (done) {
      _fading = false;
      // Returning false below removes the callback, so its id is cleared here to keep _faded and
      // the destructor from removing it again.
      _tick = 0;
    }
    return !done;
  });
}

}  // namespace plimo::chat
