/*
 * Puts a scrim and a card into the overlay host, places the card at the bottom, in the centre or
 * where the caller says, and lets a bottom card be dragged away. The sheet owns itself: a click on
 * the scrim, Escape, a Back, a long enough drag, or the loss of its route or host leads to
 * close(), which takes effect once and deletes the object from an idle callback. _place computes
 * the card's rectangle from _offset and the rise animation, so dragging only changes _offset and
 * asks the host for a new layout.
 */
#include "app/controls/bottom_sheet.h"

#include <algorithm>
#include <cmath>

#include <glibmm/main.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include "app/appearance/plimo_palette.h"
#include "app/controls/pointer_cursor.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_in.h"
#include "toolkit/navigator.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

constexpr double kMaxOffset = 400;

BottomSheet* gCurrent = nullptr;

constexpr const char* kStyle =
    ".bottom-sheet-scrim { background-color: @plimo_scrim; }"
    ".bottom-sheet-scrim.clear { background-color: transparent; }"
    ".bottom-sheet.placed, .bottom-sheet.centred { border-bottom-width: 1px; border-radius: 22px; }"
    ".bottom-sheet { background-color: @plimo_panel; border: 1px solid @plimo_line; border-bottom-width: 0;"
    " border-radius: 22px 22px 0 0; }";

}  // namespace

BottomSheet* BottomSheet::current() { return gCurrent; }

// Speed is in pixels per second. At 64 pixels the sheet goes at any speed, at 20 only when faster
// than 700, and at 16 or less it stays.
bool sheetDragDismisses(double offset, double velocity) { return offset >= 64 || (offset > 16 && velocity > 700); }

// An upward drag stops at 0, the resting place; from 390, a further 30 stops at 400.
double sheetDragOffset(double offset, double dy) { return std::clamp(offset + dy, 0.0, kMaxOffset); }

// Returns null when the context has no overlay host; onGone is not called then, and content
// without a parent is deleted. Otherwise the pointer is good only until the idle callback after
// close().
BottomSheet* BottomSheet::show(Gtk::Widget& context, Gtk::Widget& content, BottomSheetOptions options,
                               std::function<void()> onGone) {
  toolkit::OverlayHost* host = toolkit::OverlayHost::of(context);
  if (host == nullptr) {
    // Nobody else will take it.
    if (content.get_parent() == nullptr) delete &content;
    return nullptr;
  }
  return new BottomSheet(context, content, std::move(options), std::move(onGone), *host);
}

BottomSheet::BottomSheet(Gtk::Widget& context, Gtk::Widget& content, BottomSheetOptions options,
                         std::function<void()> onGone, toolkit::OverlayHost& host)
    : _host(host),
      _options(std::move(options)),
      _onGone(std::move(onGone)),
      _rise(host.clock(), _options.rise, 1) {
  toolkit::addScreenStyle(kStyle);
  auto* window = dynamic_cast<Gtk::Window*>(context.get_toplevel());
  // Noted before the card takes the focus, so that close() can hand it back.
  if (Gtk::Widget* focus = window != nullptr ? window->get_focus() : nullptr) _focusBefore.set(focus->gobj());

  const bool placed = static_cast<bool>(_options.place);
  _scrim.get_style_context()->add_class("bottom-sheet-scrim");
  if (placed) _scrim.get_style_context()->add_class("clear");
  if (!_options.scrimKey.empty()) toolkit::setControlKey(_scrim, _options.scrimKey);
  if (!_options.scrimName.empty()) {
    _scrim.get_accessible()->set_role(Atk::ROLE_PUSH_BUTTON);
    _scrim.get_accessible()->set_name(_options.scrimName);
  }
  _scrim.add_events(Gdk::BUTTON_RELEASE_MASK);
  _scrim.signal_button_release_event().connect([this](GdkEventButton*) {
    close();
    return true;
  });
  applyPointerCursor(_scrim, PointerCursor::click);

  _card.get_style_context()->add_class("bottom-sheet");
  if (placed) _card.get_style_context()->add_class("placed");
  if (!_options.key.empty()) toolkit::setControlKey(_card, _options.key);
  _card.get_accessible()->set_role(Atk::ROLE_DIALOG);
  if (!_options.name.empty()) _card.get_accessible()->set_name(_options.name);
  _card.set_can_focus(true);
  _card.set_focus_on_click(false);
  _card.add_events(Gdk::KEY_PRESS_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON1_MOTION_MASK);
  _card.signal_key_press_event().connect(sigc::mem_fun(*this, &BottomSheet::_key), false);
  _card.signal_button_press_event().connect(sigc::mem_fun(*this, &BottomSheet::_press));
  _card.signal_motion_notify_event().connect(sigc::mem_fun(*this, &BottomSheet::_motion));
  _card.signal_button_release_event().connect(sigc::mem_fun(*this, &BottomSheet::_release));
  _card.add(_column);
  _handle.set_size_request(38, 4);
  _handle.set_halign(Gtk::ALIGN_CENTER);
  _handle.set_margin_top(10);
  _handle.signal_draw().connect([](const Cairo::RefPtr<Cairo::Context>& cr) {
    const Rgba c = toRgba(palette::line());
    cr->set_source_rgba(c.red, c.green, c.blue, c.alpha);
    // Two half circles of radius 2, centred at 2 and 36, round the ends of the 38 by 4 handle. The
    // line joining them is the upper edge, and closing the path draws the lower one.
    cr->arc(2, 2, 2, 1.5707963267948966, 4.71238898038469);
    cr->arc(36, 2, 2, -1.5707963267948966, 1.5707963267948966);
    cr->close_path();
    cr->fill();
    return true;
  });
  if (!_options.handleKey.empty()) toolkit::setControlKey(_handle, _options.handleKey);
  if (!placed) _column.pack_start(_handle, Gtk::PACK_SHRINK);
  _column.pack_start(content, Gtk::PACK_EXPAND_WIDGET);

  _route = toolkit::Route::of(context);
  if (_route != nullptr) {
    // The route can go first (the window closing takes its navigator before its overlays).
    _route->add_destroy_notify_callback(this, [](void* sheet) -> void* {
      static_cast<BottomSheet*>(sheet)->_route = nullptr;
      return nullptr;
    });
    _entry = std::make_shared<toolkit::LocalHistoryEntry>();
    // A Back removes the entry and so closes the sheet. When close() removes the entry itself,
    // _closed is already set and this call returns at once.
    _entry->onRemove = [this] { close(); };
    _route->addLocalHistoryEntry(_entry);
    if (toolkit::Navigator* nav = _route->navigator()) {
      // A popped route stays with its navigator until its exit ends; the stack's depth drops at once.
      const size_t depth = nav->depth();
      _navChanged = nav->signalChanged().connect([this, nav, depth] {
        // Only a stack lower than at opening closes the sheet: opened at depth 2, it stays through
        // a push to 3 and goes at 1.
        if (_route == nullptr || _route->navigator() == nullptr || nav->depth() < depth) close();
      });
    }
  }
  _hostGone = _host.signalGone().connect([this] { close(); });
  _host.insert(toolkit::OverlayLayer::menus, _scrim);
  _host.insert(toolkit::OverlayLayer::menus, _card,
               [this](int w, int h, Gtk::Widget& card) { return _place(w, h, card); });
  _scrim.show_all();
  _card.show_all();
  // Comes after show_all, which would make a hidden handle visible again.
  _showCentred(!placed && _options.centreFrom > 0 && _host.get_allocated_width() >= _options.centreFrom);
  _card.grab_focus();
  gCurrent = this;
  if (!placed && !_centred && _options.rise.count() > 0 && Gtk::Settings::get_default()->property_gtk_enable_animations().get_value()) {
    // Connected before the animation starts, so its first status is heard too.
    _rise.signalStatus().connect([this](toolkit::MotionStatus status) {
      toolkit::followDropIn(_card, _rise, status, _riseTick);
    });
    _rise.setValue(0);
    _rise.animateTo(1, _options.rise, toolkit::easeOutCubic);
  }
  // Asks for the focus again once the handlers now running have returned, as they may have moved
  // it. track_obj drops the call if the sheet is deleted first.
  Glib::signal_idle().connect_once(sigc::track_obj([this] {
    if (!_closed) _card.grab_focus();
  }, *this));
}

BottomSheet::~BottomSheet() {
  _alive.reset();
  // The route may live on, and its destroy callback would otherwise write to a deleted sheet.
  if (_route != nullptr) _route->remove_destroy_notify_callback(this);
}

void BottomSheet::close() {
  if (_closed) return;
  // Set before the steps below, since removing the entry or the overlays can call close() again.
  _closed = true;
  // A newer sheet may have taken this place, and closing an older one must not clear it.
  if (gCurrent == this) gCurrent = nullptr;
  _rise.stop();
  if (_riseTick != 0) {
    _card.remove_tick_callback(_riseTick);
    _riseTick = 0;
  }
  _navChanged.disconnect();
  _hostGone.disconnect();
  if (_route != nullptr && _entry != nullptr) {
    // The local pointer keeps the entry alive until the route has finished removing it.
    auto entry = std::move(_entry);
    _route->removeLocalHistoryEntry(entry);
  }
  if (_host.holds(_card)) _host.remove(_card);
  if (_host.holds(_scrim)) _host.remove(_scrim);
  if (GtkWidget* before = _focusBefore.get()) gtk_widget_grab_focus(before);
  // The end may come from inside the card's own handlers: the sheet goes once they have returned.
  Glib::signal_idle().connect_once([this] { delete this; });
  // Called last, with the overlays removed and the focus handed back, so the callback may open
  // another sheet. The object itself still exists at this point.
  if (std::function<void()> gone = std::move(_onGone)) gone();
}

void BottomSheet::dragBy(double dy) {
  if (_closed || _options.place || _centred) return;
  _offset = sheetDragOffset(_offset, dy);
  _host.relayout();
}

void BottomSheet::dragEnd(double velocity) {
  if (_closed || _centred) return;
  // A rule given by the caller replaces the default one entirely.
  const bool gone = _options.dismisses ? _options.dismisses(_offset, velocity) : sheetDragDismisses(_offset, velocity);
  if (gone) {
    close();
  } else if (_offset != 0) {
    _offset = 0;
    _host.relayout();
  }
}

bool BottomSheet::_press(GdkEventButton* event) {
  if (_options.place || _centred || event->button != 1 || event->type != GDK_BUTTON_PRESS || _closed) return false;
  // Root coordinates are used because the card moves under the pointer, and positions relative to
  // the card would move with it.
  _dragging = Drag{.startRoot = event->y_root, .startOffset = _offset, .lastRoot = event->y_root, .lastTime = event->time};
  return true;
}

bool BottomSheet::_motion(GdkEventMotion* event) {
  if (!_dragging || _closed) return false;
  Drag& d = *_dragging;
  // A move of 12 pixels in 16 milliseconds gives 750. Events with the same time keep the last
  // speed, which also avoids dividing by zero.
  if (event->time > d.lastTime) d.velocity = (event->y_root - d.lastRoot) * 1000.0 / double(event->time - d.lastTime);
  d.lastRoot = event->y_root;
  d.lastTime = event->time;
  // The target is the starting offset plus the pointer's whole travel, and dragBy wants only the
  // difference: 50 pixels of travel with the card at 30 passes 20. This stays the last use of d,
  // as a new layout can switch to the centred form and reset _dragging.
  dragBy(d.startOffset + (event->y_root - d.startRoot) - _offset);
  return true;
}

bool BottomSheet::_release(GdkEventButton* event) {
  if (event->button != 1 || !_dragging) return false;
  // Copied out first, because the reset destroys the drag it belongs to.
  const double velocity = _dragging->velocity;
  _dragging.reset();
  dragEnd(velocity);
  return true;
}

bool BottomSheet::_key(GdkEventKey* event) {
  if (event->keyval != GDK_KEY_Escape) return false;
  close();
  return true;
}

// The distance still to climb: with riseBy at 30 and the animation at 0.4, the card sits 18 pixels
// low.
double BottomSheet::rising() const { return (1 - _rise.value()) * _options.riseBy; }

void BottomSheet::_showCentred(bool centred) {
  _centred = centred;
  _handle.set_visible(!centred);
  auto style = _card.get_style_context();
  if (centred) {
    style->add_class("centred");
    // Only the bottom form can be dragged, so a drag under way ends here and the card is at rest
    // if the form changes back.
    _offset = 0;
    _dragging.reset();
  } else {
    style->remove_class("centred");
  }
}

Gdk::Rectangle BottomSheet::_place(int width, int height, Gtk::Widget& card) {
  if (_options.place) return _options.place(width, height, card);
  const bool centred = _options.centreFrom > 0 && width >= _options.centreFrom;
  // A resize across centreFrom switches the form. This comes before measuring, since the handle
  // and the borders count in the card's height.
  if (centred != _centred) _showCentred(centred);
  if (centred) {
    // Leaves at least 16 pixels on each side: a host 1000 wide with centredWidth 480 gives a card
    // of 480 at x 260, and one 400 wide gives 368 at 16.
    const int w = std::max(0, _options.centredWidth > 0 ? std::min(_options.centredWidth, width - 32) : width - 32);
    int minimum = 0;
    int natural = 0;
    card.get_preferred_height_for_width(w, minimum, natural);
    const int h = std::max(0, std::min(natural, height - _options.topGap));
    return Gdk::Rectangle((width - w) / 2, (height - h) / 2, w, h);
  }
  const int w = _options.maxWidth > 0 ? std::min(_options.maxWidth, width) : width;
  int minimum = 0;
  int natural = 0;
  card.get_preferred_height_for_width(w, minimum, natural);
  // Content taller than the host less topGap is held to that height.
  const int h = std::max(0, std::min(natural, height - _options.topGap));
  // In a host 800 high, a card of 500 dragged by 20 after its rise has ended starts at 320, and
  // its lowest 20 pixels lie below the edge.
  return Gdk::Rectangle((width - w) / 2, height - h + static_cast<int>(std::lround(_offset + rising())), w, h);
}

}  // namespace plimo
