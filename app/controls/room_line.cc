/*
 * Builds a centred pill of icon and wrapping text, either inside a button or bare. The constructor
 * decides once, by whether a tap action was given, and puts the style and the control key on
 * whichever widget is the outer one.
 */
#include "app/controls/room_line.h"

#include <gtkmm/cssprovider.h>

#include "toolkit/control_key.h"

namespace plimo {

namespace {

Glib::RefPtr<Gtk::CssProvider> pillStyle() {
  // Built at the first call and shared by every pill after it, so the style text is parsed once.
  static Glib::RefPtr<Gtk::CssProvider> provider = [] {
    auto css = Gtk::CssProvider::create();
    css->load_from_data(
        ".room-line { border: 1px solid alpha(currentColor, 0.35); border-radius: 999px; padding: 3px 12px;"
        " background: transparent; box-shadow: none; min-height: 0; }"
        " button.room-line, button.room-line:backdrop { color: inherit; }"
        " button.room-line:hover { background: alpha(currentColor, 0.08); }"
        " .room-line label { font-size: smaller; }");
    return css;
  }();
  return provider;
}

void stylePill(Gtk::Widget& widget) {
  widget.get_style_context()->add_provider(pillStyle(), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  widget.get_style_context()->add_class("room-line");
}

}  // namespace

RoomLine::RoomLine(const std::string& text, std::function<void()> onTap)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL), _onTap(std::move(onTap)) {
  set_halign(Gtk::ALIGN_CENTER);
  _icon.set_from_icon_name("call-start-symbolic", Gtk::ICON_SIZE_MENU);
  // Server text: plain, never markup.
  _label.set_text(text);
  _label.set_line_wrap(true);
  _label.set_justify(Gtk::JUSTIFY_CENTER);
  _label.set_max_width_chars(40);
  _pill.set_halign(Gtk::ALIGN_CENTER);
  _pill.pack_start(_icon, Gtk::PACK_SHRINK);
  _pill.pack_start(_label, Gtk::PACK_SHRINK);
  // Here the button carries the outline and _pill is only its content; styling both would draw two
  // borders. Without an action _button stays out of the box, and _pill is styled itself.
  if (_onTap) {
    _button.set_relief(Gtk::RELIEF_NONE);
    _button.add(_pill);
    stylePill(_button);
    // The label names the button for assistive tools.
    _button.get_accessible()->set_name(text);
    // Capturing this is sound because _button is a member and its handler goes with it.
    _button.signal_clicked().connect([this] {
      if (_onTap) _onTap();
    });
    toolkit::setControlKey(_button, kKey);
    pack_start(_button, Gtk::PACK_SHRINK);
  } else {
    stylePill(_pill);
    toolkit::setControlKey(_pill, kKey);
    pack_start(_pill, Gtk::PACK_SHRINK);
  }
  show_all();
}

}  // namespace plimo
