#pragma once

// A message row as selection mode wraps it: while selection mode is on, a tinted background when any
// of the row's messages is selected, a 34-pixel column with the row's check mark before it, and a
// layer over the whole row that takes every press and toggles the row (Shift+click draws a range);
// the row underneath then receives no pointer input. While it is off, the row alone with a column of
// no width. It follows the selection's changes itself: mode switches change the column and the
// layer, and only changes of its own messages repaint the tint. When selection mode turns on while
// the row stands, its mark slides in from the left over 150 ms; a row built in selection mode shows
// its mark in place. The slide ends on the clock's time, frames or not: the mark then takes its
// column's place again.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/overlay.h>

#include "app/async/clock.h"
#include "app/screens/chat/chat_selection_bar.h"
#include "app/selection/chat_selection.h"

namespace plimo::chat {

class SelectionRow : public Gtk::Overlay {
 public:
  // `row` (owned by the caller, who outlives this wrapper or removes it first) shows the messages
  // `ids` of the row whose first message is `firstId` at segment `seg`; `clock` times the mark's
  // slide and outlives the row.
  SelectionRow(Gtk::Widget& row, int64_t firstId, int seg, std::vector<int64_t> ids,
               selection::ChatSelection& selection, async::Clock& clock);
  ~SelectionRow() override;

  bool tinted() const { return _tinted; }
  const SelectMark& mark() const { return _mark; }
  // How far the mark stands left of its place now, in pixels (0 once it slid in).
  int markShift() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  // The mark takes its place from the clock at each layout, so that a layout shows the slide's moment.
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void _changed(const selection::SelectionChange& change);
  void _mode(bool slide);
  void _endSlide();
  void _placeMark();
  void _syncTint();
  bool _pressed(GdkEventButton* event);

  int64_t _firstId;
  int _seg;
  std::vector<int64_t> _ids;
  selection::ChatSelection& _selection;
  async::Clock& _clock;
  sigc::connection _listening;
  bool _tinted = false;
  Gtk::Box _line{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Box _column;
  SelectMark _mark;
  std::optional<int64_t> _slideStart;  // while the mark slides in
  guint _slideTick = 0;
  async::Timer _slideEnd;
  Gtk::EventBox _taps;
};

}  // namespace plimo::chat
