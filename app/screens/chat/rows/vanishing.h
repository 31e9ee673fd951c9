#pragma once

// A view that can shrink and fade away before what it shows is dropped: a removed message row, or one
// picture of an album whose other pictures stay. Its height goes to `factor` times its natural height
// over 250 ms with an ease-out curve (at once when the desktop turns animations off), its top staying
// in place while the bottom is cut away; then, after the frame that ended it, it says so once.
//
// Every change of its laid-out height is reported through `onShrink` (positive when it shrank), so
// that the list can hold the reader's place; the first layout reports nothing.

#include <cstdint>
#include <functional>
#include <optional>

#include <gtkmm/box.h>

#include "app/async/clock.h"
#include "app/message_list/media_holds.h"

namespace plimo::chat {

class Vanishing : public Gtk::Box {
 public:
  static constexpr int kVanishMs = 250;

  // `clock` times the shrink; it outlives the view.
  explicit Vanishing(async::Clock& clock, Gtk::Orientation orientation = Gtk::ORIENTATION_VERTICAL);
  ~Vanishing() override;

  // Starts the shrink unless it runs or ran; `gone` runs once, after the frame that ended it, unless
  // the view was shown again or destroyed first.
  void vanish(std::function<void()> gone);
  // Shows the view again at once, without a reverse animation; a pending `gone` never runs.
  void restore();
  bool vanishing() const { return _start.has_value(); }
  // 1 while the view stands, down to 0 as it vanishes.
  double factor() const { return _factor; }

  // Told the height lost on each layout that changed it; runs during layout, so it only records.
  std::function<void(double lost)> onShrink;

 protected:
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  // One step of the shrink; true while it goes on.
  bool _step();

  async::Clock& _clock;
  double _factor = 1;
  std::optional<int64_t> _start;
  bool _animated = true;
  bool _ended = false;  // the end was queued once
  guint _tick = 0;
  std::function<void()> _gone;
  message_list::ShrinkReport _report;
};

}  // namespace plimo::chat
