/*
 * Lets the user place, zoom and crop a picture inside a circle and hands the result, or nothing,
 * to a callback. The constructor builds every control and starts the decoding; until that ends
 * there is no geometry, and the zoom and move handlers do nothing. Afterwards the geometry holds
 * the zoom and pan, and input by wheel, drag, key, slider or button changes it and then calls
 * _changed(), which moves the slider and queues the redraws. Positions are passed to it as
 * fractions of the circle's diameter, so they don't depend on the window's size. Leaving goes
 * through _close(), which reports once.
 */
#include "app/screens/avatar/avatar_cropper.h"

#include <gdk/gdkkeysyms.h>
#include <gdkmm/general.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/gesturemultipress.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include "app/async/off_loop.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "toolkit/control_key.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

std::string t(std::string_view key) { return std::string(tr(key)); }

constexpr double kKeyStep = 0.03;
// Zoom steps are factors, so one step in and one step out cancel each other unless a limit of the
// range comes between.
constexpr double kKeyZoom = 1.1;
constexpr double kButtonZoom = 1.25;
constexpr int kPreviewSides[3] = {56, 40, 28};
// The reduced copy's shorter side: enough for the largest preview at the deepest zoom on a
// double-density screen (56 x 6 x 2).
constexpr int kReducedSide = 672;

// plimo_crop_back gets its value from defineBackground(); the rules below only refer to it.
constexpr const char* kStyle =
    ".avatar-cropper { background-color: @plimo_crop_back; }"
    ".avatar-cropper-title { color: @plimo_text; font-size: 17pt; font-weight: 700; }"
    ".avatar-cropper-bar .plimo-icon { color: @plimo_text; font-size: 24px; }"
    ".avatar-cropper-message { color: @plimo_muted; font-size: 15pt; }"
    ".avatar-cropper-controls { background-color: @plimo_panel; padding: 12px 16px; }"
    ".avatar-cropper-controls .plimo-icon { color: @plimo_text; font-size: 22px; }"
    ".avatar-cropper-hint { color: @plimo_muted; font-size: 12.5pt; }"
    "#crop-zoom highlight { background-color: @plimo_teal; }"
    "#crop-zoom trough { background-color: @plimo_line; }"
    ".avatar-cropper-cancel { border: 1px solid @plimo_line; border-radius: 12px; min-height: 48px;"
    " background-image: none; background-color: transparent; box-shadow: none; }"
    ".avatar-cropper-cancel label { color: @plimo_text; font-size: 15pt; font-weight: 600; }"
    "#crop-done { background-image: none; background-color: @plimo_teal_fill; border: none; box-shadow: none;"
    " border-radius: 12px; min-height: 48px; }"
    "#crop-done label { color: @plimo_on_teal_fill; font-size: 15pt; font-weight: 700; }"
    "#crop-done:disabled { opacity: 0.6; }";

// A near-black page on the dark palette, the palette's ink on the light one.
void defineBackground(Gtk::Widget& page) {
  Gdk::RGBA ink;
  const bool found = page.get_style_context()->lookup_color("plimo_ink", ink);
  // The palette is told by the brightness of its ink colour: channels of 0.95, 0.96 and 0.98 add
  // up to 2.89, above 1.5, and count as light. If the colour can't be found, the near-black page
  // is used.
  const bool light = found && (ink.get_red() + ink.get_green() + ink.get_blue()) > 1.5;
  const std::string css = std::string("@define-color plimo_crop_back ") + (light ? "@plimo_ink" : "#05070F") + ";";
  // The local string dies at the return. The interned copy lasts as long as the process, and equal
  // text gives the same pointer again.
  toolkit::addScreenStyle(g_intern_string(css.c_str()));
}

// What the decoding hands back: the picture, and the same ready to paint. Cairo surfaces are shared
// with an atomic count, since they are made on a worker.
struct Decoded {
  OpenedPicture opened;
  std::shared_ptr<cairo_surface_t> full;
  // Either a smaller copy or the very same surface as `full`; it is set whenever `full` is, so the
  // painting code needs to test only one of them.
  std::shared_ptr<cairo_surface_t> reduced;
};

// A scale of 1 keeps one surface pixel for each picture pixel, so the surface's width can stand
// for the picture's width in _paintPicture(). The shared pointer's deleter gives back the
// reference that the create call returned.
std::shared_ptr<cairo_surface_t> paintable(GdkPixbuf* image) {
  return std::shared_ptr<cairo_surface_t>(gdk_cairo_surface_create_from_pixbuf(image, 1, nullptr),
                                          cairo_surface_destroy);
}

// Works on nothing but its argument and its result, so it can run on a worker. Without an image it
// returns early with both surfaces empty, and `opened` carries the reason.
Decoded decode(const std::string& bytes) {
  Decoded out;
  out.opened = openForCrop(bytes);
  GdkPixbuf* image = out.opened.image.get();
  if (image == nullptr) return out;
  out.full = paintable(image);
  const int w = gdk_pixbuf_get_width(image);
  const int h = gdk_pixbuf_get_height(image);
  // The shorter side decides: 4000 x 3000 gives 672 / 3000 = 0.224 and a copy of 896 x 672. For
  // 800 x 600 the result is 1.12, and the picture is shared instead of being enlarged.
  const double shrink = double(kReducedSide) / std::min(w, h);
  if (shrink >= 1) {
    out.reduced = out.full;
    return out;
  }
  auto reduced = async::adoptGObject(gdk_pixbuf_scale_simple(image, std::max(1, int(std::lround(w * shrink))),
                                                             std::max(1, int(std::lround(h * shrink))),
                                                             GDK_INTERP_BILINEAR));
  // Scaling returns null when memory runs out; the previews then paint from the full picture.
  out.reduced = reduced ? paintable(reduced.get()) : out.full;
  return out;
}

}  // namespace

AvatarCropper::AvatarCropper(std::string bytes, std::function<void(std::optional<AvatarCrop>)> onClose)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _onClose(std::move(onClose)) {
  defineBackground(*this);
  toolkit::addScreenStyle(kStyle);
  get_style_context()->add_class("avatar-cropper");
  set_can_focus(true);
  add_events(Gdk::KEY_PRESS_MASK | Gdk::BUTTON_PRESS_MASK);

  _bar.get_style_context()->add_class("avatar-cropper-bar");
  _cancelIcon.set_label("close");
  _cancelIcon.get_style_context()->add_class("plimo-icon");
  _cancelIcon.set_relief(Gtk::RELIEF_NONE);
  _cancelIcon.set_tooltip_text(t("Huỷ"));
  _cancelIcon.get_accessible()->set_name(t("Huỷ"));
  toolkit::setControlKey(_cancelIcon, "crop-close");
  _cancelIcon.signal_clicked().connect([this] { _close(std::nullopt); });
  _title.set_text(t("Cắt ảnh đại diện"));
  _title.get_style_context()->add_class("avatar-cropper-title");
  _bar.pack_start(_cancelIcon, Gtk::PACK_SHRINK, 4);
  _bar.pack_start(_title, Gtk::PACK_SHRINK, 8);
  pack_start(_bar, Gtk::PACK_SHRINK);

  _ring.set_size_request(32, 32);
  pack_start(_ring, Gtk::PACK_EXPAND_WIDGET);
  _message.get_style_context()->add_class("avatar-cropper-message");
  _message.set_line_wrap(true);
  _message.set_justify(Gtk::JUSTIFY_CENTER);
  _message.set_max_width_chars(40);
  pack_start(_message, Gtk::PACK_EXPAND_WIDGET);

  toolkit::setControlKey(_stage, "crop-stage");
  _stage.add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK |
                    Gdk::POINTER_MOTION_MASK);
  _stage.signal_draw().connect(sigc::mem_fun(*this, &AvatarCropper::_drawStage));
  // The cursor belongs to the stage's window, which doesn't exist before the widget is realized.
  _stage.signal_realize().connect([this] {
    _stage.get_window()->set_cursor(Gdk::Cursor::create(get_display(), "grab"));
  });
  _stage.signal_scroll_event().connect([this](GdkEventScroll* event) {
    if (!_geometry) return false;
    double dy = 0;
    if (event->direction == GDK_SCROLL_SMOOTH) {
      dy = event->delta_y * 50;  // a smooth step in logical pixels
    } else if (event->direction == GDK_SCROLL_UP || event->direction == GDK_SCROLL_DOWN) {
      // A wheel notch counts as 50 pixels: up multiplies the zoom by 1.0015^50, about 1.078, and
      // down divides by the same factor. Sideways notches are left to other handlers.
      dy = event->direction == GDK_SCROLL_UP ? -50 : 50;
    } else {
      return false;
    }
    const double d = _frame();
    // The pointer's offset from the stage's centre, in circle diameters. On a 600 x 500 stage the
    // circle is 452 wide, so a pointer at (526, 250) gives (0.5, 0), the circle's right edge.
    const CropPoint around{(event->x - _stage.get_allocated_width() / 2.0) / d,
                           (event->y - _stage.get_allocated_height() / 2.0) / d};
    setZoom(_geometry->zoom() * std::pow(1.0015, -dy), around);
    return true;
  });
  // Both gestures have to stay in members: a GTK 3 widget holds no reference to its gestures, and
  // they would stop working once the last pointer is dropped.
  _drag = Gtk::GestureDrag::create(_stage);
  _drag->signal_drag_begin().connect([this](double x, double y) {
    if (!_geometry) return;
    _startZoom = _geometry->zoom();
    _startPan = _geometry->pan();
    const double d = _frame();
    _startFocal = {(x - _stage.get_allocated_width() / 2.0) / d, (y - _stage.get_allocated_height() / 2.0) / d};
  });
  // GTK reports the offset from where the drag began, not from the last update. The new position
  // is therefore worked out from the values saved at the start; adding to the current pan would
  // count the same movement again and again.
  _drag->signal_drag_update().connect([this](double dx, double dy) {
    if (!_geometry) return;
    const double d = _frame();
    _geometry->scaleGesture(_startZoom, _startPan, _startFocal, {_startFocal.x + dx / d, _startFocal.y + dy / d}, 1);
    _changed();
  });
  _taps = Gtk::GestureMultiPress::create(_stage);
  _taps->signal_pressed().connect([this](int presses, double, double) {
    // Only the second press of a series toggles, so a third quick press doesn't toggle back.
    if (presses == 2 && _geometry) {
      _geometry->toggleZoom();
      _changed();
    }
  });
  pack_start(_stage, Gtk::PACK_EXPAND_WIDGET);

  // The controls.
  _controls.get_style_context()->add_class("avatar-cropper-controls");
  _controls.set_halign(Gtk::ALIGN_FILL);
  _controls.set_size_request(-1, -1);
  _zoomOut.set_label("remove");
  _zoomOut.get_style_context()->add_class("plimo-icon");
  _zoomOut.set_relief(Gtk::RELIEF_NONE);
  _zoomOut.set_tooltip_text(t("Thu nhỏ ảnh"));
  _zoomOut.get_accessible()->set_name(t("Thu nhỏ ảnh"));
  toolkit::setControlKey(_zoomOut, "crop-zoom-out");
  _zoomOut.signal_clicked().connect([this] {
    if (_geometry) setZoom(_geometry->zoom() / kButtonZoom);
  });
  _zoom.set_range(CropGeometry::kMinZoom, CropGeometry::kMaxZoom);
  _zoom.set_draw_value(false);
  _zoom.set_value(1);
  toolkit::setControlKey(_zoom, "crop-zoom");
  _zoom.get_accessible()->set_name(t("Phóng to"));
  _zoom.signal_value_changed().connect([this] {
    // _changed() moves the slider too, and that emits this signal; the flag lets only the user's
    // own changes through to the geometry.
    if (!_syncingSlider && _geometry) setZoom(_zoom.get_value());
  });
  _zoomIn.set_label("add");
  _zoomIn.get_style_context()->add_class("plimo-icon");
  _zoomIn.set_relief(Gtk::RELIEF_NONE);
  _zoomIn.set_tooltip_text(t("Phóng to"));
  _zoomIn.get_accessible()->set_name(t("Phóng to"));
  toolkit::setControlKey(_zoomIn, "crop-zoom-in");
  _zoomIn.signal_clicked().connect([this] {
    if (_geometry) setZoom(_geometry->zoom() * kButtonZoom);
  });
  _zoomRow.pack_start(_zoomOut, Gtk::PACK_SHRINK);
  _zoomRow.pack_start(_zoom, Gtk::PACK_EXPAND_WIDGET);
  _zoomRow.pack_start(_zoomIn, Gtk::PACK_SHRINK);
  _controls.pack_start(_zoomRow, Gtk::PACK_SHRINK);

  for (int i = 0; i < 3; ++i) {
    const int side = kPreviewSides[i];
    _previews[i].set_size_request(side, side);
    _previews[i].set_valign(Gtk::ALIGN_CENTER);
    _previews[i].signal_draw().connect(
        [this, side](const Cairo::RefPtr<Cairo::Context>& cr) { return _drawPreview(cr, side); });
    _previewRow.pack_start(_previews[i], Gtk::PACK_SHRINK, 5);
  }
  _hint.set_text(t("Kéo để đặt ảnh, chụm hoặc cuộn để phóng to"));
  _hint.get_style_context()->add_class("avatar-cropper-hint");
  _hint.set_lines(2);
  _hint.set_line_wrap(true);
  _hint.set_ellipsize(Pango::ELLIPSIZE_END);
  _hint.set_xalign(0);
  _previewRow.pack_start(_hint, Gtk::PACK_EXPAND_WIDGET, 8);
  _controls.pack_start(_previewRow, Gtk::PACK_SHRINK, 8);

  _buttons.set_homogeneous(true);
  _buttons.set_spacing(12);
  _cancel.set_label(t("Huỷ"));
  _cancel.get_style_context()->add_class("avatar-cropper-cancel");
  toolkit::setControlKey(_cancel, "crop-cancel");
  _cancel.signal_clicked().connect([this] { _close(std::nullopt); });
  _use.set_label(t("Dùng ảnh này"));
  toolkit::setControlKey(_use, "crop-done");
  _use.signal_clicked().connect([this] { done(); });
  _buttons.pack_start(_cancel);
  _buttons.pack_start(_use);
  _controls.pack_start(_buttons, Gtk::PACK_SHRINK);
  pack_start(_controls, Gtk::PACK_SHRINK);

  // show_all() makes every child visible, so _show() has to follow it to hide what doesn't fit the
  // current state.
  show_all();
  _show();
  _decoding = _decode(std::move(bytes));
}

AvatarCropper::~AvatarCropper() = default;

async::Task<void> AvatarCropper::_decode(std::string bytes) {
  // The job owns the bytes and captures nothing of the page; the members are filled only after the
  // await.
  std::function<Decoded()> job = [bytes = std::move(bytes)] { return decode(bytes); };
  Decoded decoded = co_await async::runOffLoop<Decoded>(std::move(job));
  OpenedPicture& opened = decoded.opened;
  _tooBig = opened.tooBig;
  _failed = opened.failed;
  if (opened.image) {
    _image = std::move(opened.image);
    _full = std::move(decoded.full);
    _reduced = std::move(decoded.reduced);
    // An existing geometry is what marks the page as ready, so it is made last, once the picture
    // and both surfaces are in place.
    _geometry.emplace(gdk_pixbuf_get_width(_image.get()), gdk_pixbuf_get_height(_image.get()));
  }
  _show();
  // Moves the keyboard to the page itself, so that the arrow, zoom, Enter and Escape keys reach
  // on_key_press_event().
  grab_focus();
}

// Shows one of three states: the ring while no outcome is known, the message after a failure, or
// the stage once there is a geometry. It runs once at construction and again when the decoding
// ends.
void AvatarCropper::_show() {
  const bool decoding = !_tooBig && !_failed && !_geometry;
  _ring.set_visible(decoding);
  if (decoding) _ring.start(); else _ring.stop();
  if (_tooBig) {
    toolkit::setControlKey(_message, "crop-too-big");
    // _tooBig is the megapixel limit to show as well as the sign that the picture went over it.
    _message.set_text(trf("Ảnh lớn quá (tối đa {n} megapixel); hãy chọn ảnh nhỏ hơn.", {{"n", *_tooBig}}));
  } else if (_failed) {
    toolkit::setControlKey(_message, "crop-failed");
    _message.set_text(t("Không mở được ảnh này trên thiết bị. Hãy chọn ảnh JPEG, PNG hoặc WebP."));
  }
  _message.set_visible(_tooBig || _failed);
  _stage.set_visible(_geometry.has_value());
  _use.set_sensitive(_geometry.has_value() && !_busy);
  _changed();
}

void AvatarCropper::_changed() {
  if (_geometry) {
    // Setting the value emits the slider's signal at once, within this call. Without the flag the
    // handler would call setZoom(), which comes back here.
    _syncingSlider = true;
    _zoom.set_value(_geometry->zoom());
    _syncingSlider = false;
  }
  _stage.queue_draw();
  for (Gtk::DrawingArea& preview : _previews) preview.queue_draw();
}

// The circle's diameter in logical pixels: the stage's shorter side less 24 on each side, so 600 x
// 500 gives 452. Callers divide by it, and the floor of 80 keeps it above zero on a tiny or not
// yet allocated stage.
double AvatarCropper::_frame() const {
  const double w = _stage.get_allocated_width();
  const double h = _stage.get_allocated_height();
  return std::max(80.0, std::min(w, h) - 48);
}

// `around` is the point the zoom is centred on, measured from the circle's centre in diameters.
// _changed() then brings the slider to the zoom that the geometry actually took.
void AvatarCropper::setZoom(double zoom, CropPoint around) {
  if (!_geometry) return;
  _geometry->setZoom(zoom, around);
  _changed();
}

void AvatarCropper::moveBy(CropPoint delta) {
  if (!_geometry) return;
  _geometry->moveBy(delta);
  _changed();
}

void AvatarCropper::done() {
  // The Enter key gets here without going through the button, so a greyed button alone wouldn't
  // stop a call before the decoding, during a rendering or after the close.
  if (!_geometry || !_image || _busy || _closed) return;
  _busy = true;
  _use.set_sensitive(false);
  std::optional<std::string> png = renderSquare(_image.get(), _geometry->cropRect(), _geometry->outputSide());
  if (!png) {
    // The user may try again.
    _busy = false;
    _use.set_sensitive(true);
    return;
  }
  _close(AvatarCrop{std::move(*png)});
}

void AvatarCropper::_close(std::optional<AvatarCrop> crop) {
  if (_closed) return;
  // Set before the callback runs, so that a second close, even one made from within it, reports
  // nothing more.
  _closed = true;
  // Released with the page's close.
  _image = {};
  // The geometry stays, so a draw that comes after the close is stopped by the test for _full in
  // the draw handlers.
  _full.reset();
  _reduced.reset();
  // Comes last: no member is read here after the owner has been told.
  if (_onClose) _onClose(std::move(crop));
}

bool AvatarCropper::on_button_press_event(GdkEventButton* event) {
  // The mouse's Back button anywhere on the page closes without a result.
  if (event->button == 8) {
    _close(std::nullopt);
    return true;
  }
  return Gtk::Box::on_button_press_event(event);
}

bool AvatarCropper::on_key_press_event(GdkEventKey* event) {
  switch (event->keyval) {
    // Arrows push the picture's frame, not the picture: Left moves the picture right, which brings
    // its left part into the circle.
    case GDK_KEY_Left: moveBy({kKeyStep, 0}); return true;
    case GDK_KEY_Right: moveBy({-kKeyStep, 0}); return true;
    case GDK_KEY_Up: moveBy({0, kKeyStep}); return true;
    case GDK_KEY_Down: moveBy({0, -kKeyStep}); return true;
    case GDK_KEY_equal:
    case GDK_KEY_plus:
    case GDK_KEY_KP_Add:
      if (_geometry) setZoom(_geometry->zoom() * kKeyZoom);
      return true;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      if (_geometry) setZoom(_geometry->zoom() / kKeyZoom);
      return true;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      done();
      return true;
    case GDK_KEY_Escape:
      _close(std::nullopt);
      return true;
    default:
      return Gtk::Box::on_key_press_event(event);
  }
}

bool AvatarCropper::_drawStage(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!_geometry || !_full) return false;
  const double w = _stage.get_allocated_width();
  const double h = _stage.get_allocated_height();
  const double d = _frame();
  const double iw = cairo_image_surface_get_width(_full.get());
  const double ih = cairo_image_surface_get_height(_full.get());
  // Stage pixels for each pixel of the full picture: scaleAt() answers in circle diameters, and d
  // turns that into pixels.
  const double k = _geometry->scaleAt(_geometry->zoom()) * d;
  const CropPoint pan = _geometry->pan();
  cr->save();
  // Puts the picture's centre at the stage's centre plus the pan. With a 600 x 500 stage, d = 452,
  // k = 0.5, a picture of 1200 x 904 and no pan, its corner lands at (0, 24), and its height fills
  // the circle from 24 to 476. A pan of 0.1 in x would shift it right by 45.2.
  cr->translate(w / 2 + pan.x * d - iw * k / 2, h / 2 + pan.y * d - ih * k / 2);
  _paintPicture(cr, k);
  cr->restore();
  // Everything outside the circle darkened (even-odd), then the circle outlined.
  cr->set_fill_rule(Cairo::FILL_RULE_EVEN_ODD);
  cr->rectangle(0, 0, w, h);
  cr->arc(w / 2, h / 2, d / 2, 0, 2 * std::numbers::pi);
  cr->set_source_rgba(0x05 / 255.0, 0x07 / 255.0, 0x0F / 255.0, 0xC8 / 255.0);
  cr->fill();
  cr->arc(w / 2, h / 2, d / 2, 0, 2 * std::numbers::pi);
  cr->set_source_rgba(1, 1, 1, 0.85);
  cr->set_line_width(1.5);
  cr->stroke();
  return true;
}

bool AvatarCropper::_drawPreview(const Cairo::RefPtr<Cairo::Context>& cr, int side) {
  if (!_geometry || !_full) return false;
  const CropRect r = _geometry->cropRect();
  cr->arc(side / 2.0, side / 2.0, side / 2.0, 0, 2 * std::numbers::pi);
  cr->clip();
  // Scales the crop square to the preview's side, then shifts its corner to the origin. For side
  // 56 and a crop of 800 at (200, 100), k is 0.07 and the shift is (-14, -7).
  const double k = side / r.side;
  cr->translate(-r.left * k, -r.top * k);
  _paintPicture(cr, k);
  return true;
}

// `k` is in logical pixels for each pixel of the full picture, whichever surface is used; the
// caller has already moved the origin to the picture's corner.
void AvatarCropper::_paintPicture(const Cairo::RefPtr<Cairo::Context>& cr, double k) {
  cairo_surface_t* source = _full.get();
  const double fullWidth = cairo_image_surface_get_width(_full.get());
  const double reducedWidth = cairo_image_surface_get_width(_reduced.get());
  // The reduced copy while it has at least as many pixels as the screen shows.
  if (k * get_scale_factor() * fullWidth <= reducedWidth) source = _reduced.get();
  // Makes up for the smaller surface, so both cover the same area: 4000 / 896 is about 4.46, and
  // it is 1 for the full picture.
  const double toSource = fullWidth / cairo_image_surface_get_width(source);
  cr->save();
  cr->scale(k * toSource, k * toSource);
  cairo_set_source_surface(cr->cobj(), source, 0, 0);
  // The filter belongs to the pattern that the line above has just made, so it must be set after
  // the source, at each painting.
  cairo_pattern_set_filter(cairo_get_source(cr->cobj()), CAIRO_FILTER_GOOD);
  cr->paint();
  cr->restore();
}

}  // namespace plimo
