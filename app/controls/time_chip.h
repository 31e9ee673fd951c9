#pragma once

// One end of the night hours as a chip: the time ("22:00") as its label, "Từ" or "Đến" as its
// tooltip. A click opens a 24-hour picker (whatever the desktop's clock format) on that time, one of
// the application's in-app dialogs over the pages; a picked time reaches `onChange` as "HH:MM", a
// cancelled or dismissed picker changes nothing.

#include <gtkmm/button.h>
#include <gtkmm/spinbutton.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/async/deferred.h"
#include "app/async/task.h"

namespace plimo {

// Hours and minutes of "H:M": two integers around the first ":", or none (then no picker opens).
std::optional<std::pair<int, int>> parseTimeText(const std::string& text);
// "07:05": both parts padded to two digits.
std::string formatTimeText(int hour, int minute);

class TimeChip : public Gtk::Button {
 public:
  TimeChip(std::string label, std::string time, std::function<void(const std::string&)> onChange);
  ~TimeChip() override;

  void setTime(std::string time);
  // The picker while it is open (keyed "time-picker"); null otherwise.
  Gtk::Widget* picker() { return _picker; }
  Gtk::SpinButton* hourSpin() { return _hour; }
  Gtk::SpinButton* minuteSpin() { return _minute; }

 protected:
  void on_clicked() override;

 private:
  async::Task<void> _await(async::Deferred<bool> answer, std::shared_ptr<std::optional<std::string>> picked);

  std::string _time;
  std::function<void(const std::string&)> _onChange;
  std::shared_ptr<char> _alive = std::make_shared<char>();
  // The open picker's widgets, owned by its popup route; cleared when it is answered.
  Gtk::Widget* _picker = nullptr;
  Gtk::SpinButton* _hour = nullptr;
  Gtk::SpinButton* _minute = nullptr;
};

}  // namespace plimo
