#pragma once

// One end of the night hours as a chip: the time ("22:00") as its label, "Từ" or "Đến" as its
// tooltip. A click opens a 24-hour picker (whatever the desktop's clock format) on that time; a
// picked time reaches `onChange` as "HH:MM", a cancelled picker changes nothing.

#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/spinbutton.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace plimo {

// Hours and minutes of "H:M": two integers around the first ":", or none (then no picker opens).
std::optional<std::pair<int, int>> parseTimeText(const std::string& text);
// "07:05": both parts padded to two digits.
std::string formatTimeText(int hour, int minute);

class TimeChip : public Gtk::Button {
 public:
  TimeChip(std::string label, std::string time, std::function<void(const std::string&)> onChange);

  void setTime(std::string time);
  // The picker while it is open (tests answer it); null otherwise.
  Gtk::Dialog* picker() { return _picker.get(); }
  Gtk::SpinButton* hourSpin() { return _hour.get(); }
  Gtk::SpinButton* minuteSpin() { return _minute.get(); }

 protected:
  void on_clicked() override;

 private:
  std::string _time;
  std::function<void(const std::string&)> _onChange;
  std::shared_ptr<char> _alive = std::make_shared<char>();
  std::unique_ptr<Gtk::Dialog> _picker;
  std::unique_ptr<Gtk::SpinButton> _hour;
  std::unique_ptr<Gtk::SpinButton> _minute;
};

}  // namespace plimo
