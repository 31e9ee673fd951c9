/*
 * Turns an Escape press that reaches this wrapper into a call of the back action. With a
 * registration given, the registered handler sees the press first and remembers its time and key
 * code; on_key_press_event() then goes back only for that same press. The wrapper takes the focus
 * when the window has none, so that key presses arrive here.
 */
#include "app/controls/desktop_back_navigation.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/window.h>

#include <exception>

#include "app/kit/log.h"
#include "toolkit/focus_region.h"

namespace plimo {

DesktopBackNavigation::DesktopBackNavigation(Gtk::Widget& child, Inputs inputs) : _inputs(std::move(inputs)) {
  set_name("desktop-back");
  set_visible_window(false);
  set_can_focus(true);
  add(child);
  signal_hierarchy_changed().connect(sigc::hide([this] {
    _register();
    _takeFocusIfFree();
  }));
  signal_map().connect(sigc::mem_fun(*this, &DesktopBackNavigation::_takeFocusIfFree), true);
}

DesktopBackNavigation::~DesktopBackNavigation() {
  // The registered handler captures this, so it must not outlast the wrapper.
  if (_unregister) _unregister();
}

void DesktopBackNavigation::_register() {
  // Waits until the wrapper sits in a real window: get_toplevel() also answers for a loose widget
  // tree.
  if (_registered || !_inputs.registerEscape || get_toplevel() == nullptr || !get_toplevel()->get_is_toplevel()) {
    return;
  }
  _registered = true;
  _unregister = _inputs.registerEscape(*this, [this](const GdkEventKey& event) {
    const bool voiceChat = _inputs.voiceChatOwnsEscape && _inputs.voiceChatOwnsEscape();
    if (voiceChat) {
      _remembered.reset();
    } else {
      _remembered = Press{event.time, event.hardware_keycode};
    }
    // The press is only noted here, not used up, so it can travel on to on_key_press_event().
    return false;
  });
}

void DesktopBackNavigation::_takeFocusIfFree() {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (window == nullptr || !window->get_is_toplevel()) return;
  if (window->get_focus() == nullptr) grab_focus();
}

bool DesktopBackNavigation::on_focus(Gtk::DirectionType direction) {
  return toolkit::focusChildrenOnly(*this, direction);
}

bool DesktopBackNavigation::on_key_press_event(GdkEventKey* event) {
  if (event->keyval != GDK_KEY_Escape) return Gtk::EventBox::on_key_press_event(event);
  // The popup closes itself.
  if (_inputs.popupOnTop && _inputs.popupOnTop()) return false;
  // A remembered {5000, 9} matches only a press at time 5000 with key code 9.
  const bool mine = !_unregister || _remembered == Press{event->time, event->hardware_keycode};
  if (mine) {
    _remembered.reset();
    // Runs inside GTK's key dispatch: nothing may unwind through it.
    try {
      if (_inputs.back) _inputs.back();
    } catch (const std::exception& e) {
      logError("back", e);
    }
  }
  // Also when the voice chat used it: the same press never goes back as well.
  return true;
}

}  // namespace plimo
