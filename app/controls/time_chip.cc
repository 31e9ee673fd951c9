#include "app/controls/time_chip.h"

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <charconv>

#include "app/localisation/localisation.h"
#include "toolkit/control_key.h"

namespace plimo {
namespace {

std::optional<int> wholeNumber(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::string twoDigits(int n) { return (n >= 0 && n < 10 ? "0" : "") + std::to_string(n); }

std::unique_ptr<Gtk::SpinButton> spin(int max, int value, const std::string& key, std::string_view name) {
  auto adjustment = Gtk::Adjustment::create(value, 0, max, 1, 5);
  auto button = std::make_unique<Gtk::SpinButton>(adjustment, 1, 0);
  button->set_numeric(true);
  button->set_wrap(true);
  button->set_width_chars(2);
  // Two digits always: the picker is a 24-hour clock.
  button->signal_output().connect([raw = button.get()] {
    raw->set_text(twoDigits(raw->get_value_as_int()));
    return true;
  });
  button->get_accessible()->set_name(std::string(name));
  toolkit::setControlKey(*button, key);
  return button;
}

}  // namespace

std::optional<std::pair<int, int>> parseTimeText(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto hour = wholeNumber(std::string_view(text).substr(0, colon));
  auto minute = wholeNumber(std::string_view(text).substr(colon + 1));
  if (!hour || !minute) return std::nullopt;
  return std::pair{*hour, *minute};
}

std::string formatTimeText(int hour, int minute) {
  return twoDigits(hour) + ":" + twoDigits(minute);
}

TimeChip::TimeChip(std::string label, std::string time, std::function<void(const std::string&)> onChange)
    : _onChange(std::move(onChange)) {
  set_tooltip_text(label);
  get_accessible()->set_description(label);
  setTime(std::move(time));
}

void TimeChip::setTime(std::string time) {
  _time = std::move(time);
  set_label(_time);
}

void TimeChip::on_clicked() {
  auto parts = parseTimeText(_time);
  if (!parts || _picker) return;
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  _picker = std::make_unique<Gtk::Dialog>(get_tooltip_text(), true);
  if (window != nullptr && window->get_is_toplevel()) _picker->set_transient_for(*window);
  // Both named after the chip ("Từ", "Đến"); their keys tell the hour from the minute.
  const std::string name = get_tooltip_text();
  _hour = spin(23, parts->first, "time-hour", name);
  _minute = spin(59, parts->second, "time-minute", name);
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
  row->set_halign(Gtk::ALIGN_CENTER);
  row->set_margin_top(12);
  row->set_margin_bottom(12);
  row->pack_start(*_hour, Gtk::PACK_SHRINK);
  row->pack_start(*Gtk::manage(new Gtk::Label(":")), Gtk::PACK_SHRINK);
  row->pack_start(*_minute, Gtk::PACK_SHRINK);
  _picker->get_content_area()->pack_start(*row, Gtk::PACK_SHRINK);
  toolkit::setControlKey(*_picker->add_button(std::string(tr("Huỷ")), Gtk::RESPONSE_CANCEL), "time-cancel");
  toolkit::setControlKey(*_picker->add_button(std::string(tr("Xong")), Gtk::RESPONSE_OK), "time-ok");
  _picker->signal_response().connect([this](int response) {
    std::optional<std::string> picked;
    if (response == Gtk::RESPONSE_OK) {
      _hour->update();
      _minute->update();
      picked = formatTimeText(_hour->get_value_as_int(), _minute->get_value_as_int());
    }
    _picker->hide();
    // The picker goes after its own signal has returned.
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<char>(_alive)] {
      if (alive.expired()) return;
      _picker.reset();
      _hour.reset();
      _minute.reset();
    });
    if (picked && _onChange) _onChange(*picked);
  });
  _picker->show_all();
}

}  // namespace plimo
