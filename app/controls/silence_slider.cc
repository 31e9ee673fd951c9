/*
 * A settings row whose label and slider both show either the stored value or, during a drag, the
 * dragged one. Slider changes enter through _valueChanged(), which passes them to dragTo();
 * endDrag() then rounds the value and reports it. With the pointer the end comes on button
 * release, with the keyboard straight after the change. _refresh() is the one place that writes
 * the value back to the widgets, under a flag that keeps its own write from counting as input.
 */
#include "app/controls/silence_slider.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/localisation/localisation.h"
#include "app/localisation/size_text.h"
#include "toolkit/control_key.h"

namespace plimo {
namespace {

// Milliseconds, like the stored value. With this step the slider gets 20 marks, from 600 to 2500
// inclusive.
constexpr double kMin = 600;
constexpr double kMax = 2500;
constexpr double kStep = 100;

}  // namespace

std::string silenceSecondsText(double ms) {
  // Whole tenths from whole milliseconds: printf's "%.1f" rounds an exact half to even (1250 would
  // read "1,2") but an inexact one by its binary value (1350 reads "1,4"), so halves would not agree.
  const long tenths = std::lround(static_cast<double>(std::lround(ms)) / 100.0);
  // Splitting the integer keeps floating point out of the digits: 1250 ms gives 13 tenths, so
  // whole is 1 and tenth is 3.
  const long whole = tenths / 10;
  const long tenth = tenths % 10;
  return trf("{s} giây", {{"s", shownDecimal(std::to_string(whole) + "." + std::to_string(tenth))}});
}

// The division comes first so that lround picks the step: 1249 gives 12 and saves 1200, 1250 gives
// 12.5, rounds to 13 and saves 1300.
int silenceToSave(double value) { return static_cast<int>(std::lround(value / kStep) * kStep); }

SilenceSlider::SilenceSlider(int storedMs, std::function<void(int)> onChange)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4), _stored(storedMs), _onChange(std::move(onChange)) {
  toolkit::setControlKey(*this, "set-voice-silence");
  _icon.set_text("timer");
  _icon.get_style_context()->add_class("plimo-icon");
  _title.set_text(std::string(tr("Ngưỡng im lặng")));
  _title.set_xalign(0);
  _line.set_xalign(0);
  _line.get_style_context()->add_class("plimo-fg-muted");
  toolkit::setControlKey(_line, "set-voice-silence-label");
  _texts.pack_start(_title, Gtk::PACK_SHRINK);
  _texts.pack_start(_line, Gtk::PACK_SHRINK);
  _head.pack_start(_icon, Gtk::PACK_SHRINK);
  _head.pack_start(_texts, Gtk::PACK_EXPAND_WIDGET);

  _slider.set_range(kMin, kMax);
  _slider.set_increments(kStep, kStep);
  _slider.set_digits(0);
  _slider.set_draw_value(true);
  _slider.set_value_pos(Gtk::POS_RIGHT);
  for (int mark = static_cast<int>(kMin); mark <= static_cast<int>(kMax); mark += static_cast<int>(kStep)) {
    _slider.add_mark(mark, Gtk::POS_BOTTOM, "");
  }
  _slider.signal_format_value().connect([](double value) { return Glib::ustring(silenceSecondsText(value)); });
  _slider.get_accessible()->set_name(std::string(tr("Ngưỡng im lặng")));
  toolkit::setControlKey(_slider, "set-voice-silence-slider");
  // Before the slider's own handlers: the press starts a drag, the release ends it.
  _slider.signal_button_press_event().connect(
      [this](GdkEventButton*) {
        _pressed = true;
        // Returning false lets the event go on to the scale, which still has to move the thumb.
        return false;
      },
      false);
  _slider.signal_button_release_event().connect(
      [this](GdkEventButton*) {
        _pressed = false;
        // A press that never changed the value has left no drag to end.
        if (_dragging) endDrag();
        return false;
      },
      false);
  // Connected only after set_range(), which can move the value into the range by itself and would
  // otherwise look like a user's change.
  _slider.signal_value_changed().connect(sigc::mem_fun(*this, &SilenceSlider::_valueChanged));

  pack_start(_head, Gtk::PACK_SHRINK);
  pack_start(_slider, Gtk::PACK_SHRINK);
  _refresh();
}

void SilenceSlider::setStored(int storedMs) {
  // During a drag this only changes what endDrag() compares with, since _refresh() prefers the
  // dragged value.
  _stored = storedMs;
  _refresh();
}

void SilenceSlider::dragTo(double value) {
  _dragging = value;
  _refresh();
}

void SilenceSlider::endDrag() {
  if (!_dragging) return;
  const int ms = silenceToSave(*_dragging);
  // Cleared before the callback runs, so the row shows the stored value again until setStored()
  // brings the new one. With 1200 stored and a drag to 1340, the thumb returns to 1200 and the
  // callback gets 1300.
  _dragging.reset();
  _refresh();
  if (ms != _stored && _onChange) _onChange(ms);
}

void SilenceSlider::_valueChanged() {
  if (_applying) return;
  dragTo(_slider.get_value());
  // A change without the pointer (the keyboard) is a whole drag at once.
  if (!_pressed) endDrag();
}

void SilenceSlider::_refresh() {
  const double shown = _dragging.value_or(static_cast<double>(_stored));
  const std::string seconds = silenceSecondsText(shown);
  _line.set_text(trf("Ngừng nói {s} là gửi", {{"s", seconds}}));
  // set_value() emits value-changed before it returns. Without the flag, showing a stored value
  // would be taken for a keyboard change and could be saved.
  _applying = true;
  // A stored value outside the range stays as it is: with 3000 the thumb rests at 2500 while the
  // line above still tells 3000 ms.
  _slider.set_value(std::clamp(shown, kMin, kMax));
  _applying = false;
}

}  // namespace plimo
