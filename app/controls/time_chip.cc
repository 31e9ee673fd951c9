/*
 * Shows a time on a button and lets the user change it through a picker whose answer arrives
 * later. A click parses the chip's text, opens the picker with a shared slot for the result, and
 * starts a coroutine that waits for the answer. The picker fills the slot before it pops its route
 * with true, so the coroutine finds the time there when it resumes. A picked time goes to the
 * callback and leaves the chip's own text alone; setTime is what changes that.
 */
#include "app/controls/time_chip.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <charconv>

#include "app/controls/confirm_in_app.h"
#include "app/controls/in_app_dialog.h"
#include "app/localisation/localisation.h"
#include "toolkit/control_key.h"
#include "toolkit/focus_region.h"
#include "toolkit/navigator.h"
#include "toolkit/route.h"

namespace plimo {
namespace {

// The number must take up the whole text: "07" gives 7, while "12a", " 7", an empty text or a
// value too large for int give none. A minus sign is accepted, and no range is checked here.
std::optional<int> wholeNumber(std::string_view text) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Pads 0 to 9 only: 7 becomes "07", 12 stays "12" and -5 stays "-5".
std::string twoDigits(int n) { return (n >= 0 && n < 10 ? "0" : "") + std::to_string(n); }

// The range runs from 0 to `max` inclusive and wraps, so one step up from 23 hours shows 00.
std::unique_ptr<Gtk::SpinButton> spin(int max, int value, const std::string& key, std::string_view name) {
  auto adjustment = Gtk::Adjustment::create(value, 0, max, 1, 5);
  auto button = std::make_unique<Gtk::SpinButton>(adjustment, 1, 0);
  button->set_numeric(true);
  button->set_wrap(true);
  button->set_width_chars(2);
  // Two digits always: the picker is a 24-hour clock.
  button->signal_output().connect([raw = button.get()] {
    raw->set_text(twoDigits(raw->get_value_as_int()));
    // True tells GTK that the text is set; with false it would write its own "7" over "07".
    return true;
  });
  button->get_accessible()->set_name(std::string(name));
  toolkit::setControlKey(*button, key);
  return button;
}

// The picker: hours and minutes side by side, "Huỷ" and "Xong". "Xong" keeps the time it shows in
// `picked` and pops the route with true.
class TimePicker : public Gtk::Box {
 public:
  TimePicker(const std::string& name, int hour, int minute, std::shared_ptr<std::optional<std::string>> picked)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
        _picked(std::move(picked)),
        // Both named after the chip ("Từ", "Đến"); their keys tell the hour from the minute.
        _hour(spin(23, hour, "time-hour", name)),
        _minute(spin(59, minute, "time-minute", name)) {
    setUpInAppDialog(*this, _title, "time-picker", name);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    row->set_halign(Gtk::ALIGN_CENTER);
    row->set_margin_top(4);
    row->set_margin_bottom(4);
    row->pack_start(*_hour, Gtk::PACK_SHRINK);
    row->pack_start(*Gtk::make_managed<Gtk::Label>(":"), Gtk::PACK_SHRINK);
    row->pack_start(*_minute, Gtk::PACK_SHRINK);
    pack_start(*row, Gtk::PACK_SHRINK);
    toolkit::setControlKey(_cancel, "time-cancel");
    toolkit::setControlKey(_ok, "time-ok");
    _cancel.signal_clicked().connect([this] { _finish(false); });
    _ok.signal_clicked().connect([this] {
      // Commits digits still being typed, so the values read below match what the fields show.
      _hour->update();
      _minute->update();
      *_picked = formatTimeText(_hour->get_value_as_int(), _minute->get_value_as_int());
      _finish(true);
    });
    pack_start(*inAppDialogActions(_cancel, std::string(tr("Huỷ")), _ok, std::string(tr("Xong"))), Gtk::PACK_SHRINK);
    show_all();
  }

  Gtk::SpinButton& hour() { return *_hour; }
  Gtk::SpinButton& minute() { return *_minute; }

 protected:
  bool on_focus(Gtk::DirectionType direction) override { return toolkit::focusChildrenOnly(*this, direction); }

 private:
  // Pops at most once, and only while the picker's route is the current one; a click at any other
  // time does nothing.
  void _finish(bool done) {
    toolkit::Route* route = toolkit::Route::of(*this);
    if (_finished || route == nullptr || !route->isCurrent()) return;
    _finished = true;
    route->navigator()->pop(done);
  }

  // Shared with TimeChip::_await, so the result can be read after this widget is gone.
  std::shared_ptr<std::optional<std::string>> _picked;
  bool _finished = false;
  Gtk::Label _title;
  std::unique_ptr<Gtk::SpinButton> _hour;
  std::unique_ptr<Gtk::SpinButton> _minute;
  Gtk::Button _cancel;
  Gtk::Button _ok;
};

}  // namespace

// Splits at the first colon: "22:00" gives 22 and 0, "7:5" gives 7 and 5, and "1:2:3" gives none
// because "2:3" is not a number.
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

// Neither calls `_onChange` nor touches a picker that is already open.
void TimeChip::setTime(std::string time) {
  _time = std::move(time);
  set_label(_time);
}

// Expires the weak pointer in a waiting _await, which then leaves the chip alone.
TimeChip::~TimeChip() { _alive.reset(); }

void TimeChip::on_clicked() {
  auto parts = parseTimeText(_time);
  if (!parts || _picker != nullptr) return;
  auto picked = std::make_shared<std::optional<std::string>>();
  auto picker = std::make_unique<TimePicker>(get_tooltip_text(), parts->first, parts->second, picked);
  TimePicker& raw = *picker;
  async::Deferred<bool> answer = askInPopup(*this, std::move(picker));
  // An answer that is already settled leaves nothing to wait for, so the picker pointers stay
  // null.
  if (answer.settled()) return;
  _picker = &raw;
  _hour = &raw.hour();
  _minute = &raw.minute();
  async::spawn(_await(std::move(answer), std::move(picked)), "time-chip");
}

async::Task<void> TimeChip::_await(async::Deferred<bool> answer, std::shared_ptr<std::optional<std::string>> picked) {
  // Taken before the wait, because `this` may not be valid after it.
  std::weak_ptr<char> alive = _alive;
  const bool done = co_await answer.wait();
  // The chip may have gone with its page while the picker was up.
  if (alive.expired()) co_return;
  // Cleared before the callback runs, so a new picker can open from then on.
  _picker = nullptr;
  _hour = nullptr;
  _minute = nullptr;
  if (done && *picked && _onChange) _onChange(**picked);
}

}  // namespace plimo
