#pragma once

// The end-of-speech silence of voice chats as a settings row: the title, a line "Ngừng nói 1,2 giây
// là gửi" that follows the thumb while it moves, and a slider from 600 to 2500 ms in steps of 100.
// Nothing is saved while the thumb moves; when the drag ends, the value rounded to 100 ms is handed
// to `onChange` once, and only when it differs from the stored value.

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>

#include <functional>
#include <optional>
#include <string>

namespace plimo {

// The seconds text of a silence in milliseconds: rounded to whole milliseconds, then to tenths of a
// second with halves going up (1250 is "1,3"), a decimal comma in Vietnamese, filled into "{s} giây".
std::string silenceSecondsText(double ms);
// The value saved when a drag ends at `value`: the nearest multiple of 100 (halves go up).
int silenceToSave(double value);

class SilenceSlider : public Gtk::Box {
 public:
  SilenceSlider(int storedMs, std::function<void(int ms)> onChange);

  // The stored value changed (the server's answer); a drag in progress keeps its own value.
  void setStored(int storedMs);
  std::string labelText() const { return _line.get_text(); }
  Gtk::Scale& slider() { return _slider; }

  // The two halves of a drag, as the slider's pointer events report them.
  void dragTo(double value);
  void endDrag();

 private:
  void _refresh();
  void _valueChanged();

  int _stored;
  std::optional<double> _dragging;
  std::function<void(int)> _onChange;
  bool _pressed = false;
  bool _applying = false;
  Gtk::Box _head{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label _icon;
  Gtk::Box _texts{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label _title;
  Gtk::Label _line;
  Gtk::Scale _slider;
};

}  // namespace plimo
