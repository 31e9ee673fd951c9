/*
 * Builds a button whose icon, label and progress ring share one centred row, with the busy flag
 * choosing between the ring and the text. The setters store their value in _options and then call
 * _update, which derives visibility, style class and accessible state from it. A new setter has to
 * do the same, or the view keeps the old state.
 */
#include "app/controls/gradient_button.h"

#include <atk/atk.h>

#include "app/controls/pointer_cursor.h"
#include "toolkit/control_key.h"

namespace plimo {

GradientButton::GradientButton(GradientButtonOptions options) : _options(std::move(options)) {
  get_style_context()->add_class("gradient-button");
  if (!_options.key.empty()) toolkit::setControlKey(*this, _options.key);

  _icon.get_style_context()->add_class("plimo-icon");
  _icon.set_no_show_all(true);
  // Shown and hidden by _update only: a show_all() of the window must not bring the label back
  // beside the ring.
  _label.set_no_show_all(true);
  _label.set_ellipsize(Pango::ELLIPSIZE_END);
  _label.set_single_line_mode(true);
  _label.set_lines(1);
  _content.set_halign(Gtk::ALIGN_CENTER);
  _content.set_valign(Gtk::ALIGN_CENTER);
  _content.pack_start(_icon, Gtk::PACK_SHRINK);
  _content.pack_start(_label, Gtk::PACK_SHRINK);
  _ring.set_size_request(22, 22);
  _ring.set_halign(Gtk::ALIGN_CENTER);
  _ring.set_valign(Gtk::ALIGN_CENTER);
  _ring.set_no_show_all(true);
  _content.pack_start(_ring, Gtk::PACK_SHRINK);
  add(_content);
  _content.show();
  _update();
}

void GradientButton::setBusy(bool busy) {
  _options.busy = busy;
  _update();
}

void GradientButton::setLabel(const std::string& label) {
  _options.label = label;
  _update();
}

void GradientButton::setOnTap(std::function<void()> onTap) {
  _options.onTap = std::move(onTap);
  _update();
}

void GradientButton::on_clicked() {
  // Clicks while busy are dropped here, and the second test matters because calling an empty
  // std::function throws.
  if (_options.busy || !_options.onTap) return;
  _options.onTap();
}

void GradientButton::_update() {
  const bool busy = _options.busy;
  _label.set_text(_options.label);
  _label.set_visible(!busy);
  if (_options.icon) _icon.set_text(*_options.icon);
  _icon.set_visible(_options.icon.has_value() && !busy);
  _ring.set_visible(busy);
  if (busy) {
    _ring.start();
  } else {
    _ring.stop();
  }
  auto style = get_style_context();
  if (busy) {
    style->add_class("busy");
  } else {
    style->remove_class("busy");
  }
  // The name is set from the option, so it stays the same while the label is hidden behind the
  // ring.
  get_accessible()->set_name(_options.label);
  AtkObject* accessible = get_accessible()->gobj();
  atk_object_notify_state_change(accessible, ATK_STATE_BUSY, busy);
  setReacts(*this, !busy && _options.onTap);
}

}  // namespace plimo

