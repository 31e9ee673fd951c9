#include "app/screens/chat/chat_selection_row.h"

#include <algorithm>
#include <cmath>

#include <gtkmm/settings.h>

#include "app/appearance/plimo_palette.h"
#include "app/controls/pointer_cursor.h"
#include "app/screens/chat/rows/rich_text_view.h"
#include "toolkit/control_key.h"
#include "toolkit/tick_source.h"

namespace plimo::chat {
namespace {

constexpr int kColumn = 34;
constexpr int kSlideMs = 150;
// The tint reaches beyond the row's sides.
constexpr int kTintOverhang = 12;

// The row's text can be selected, except while whole messages are.
void textSelectable(Gtk::Widget& widget, bool selectable) {
  if (auto* text = dynamic_cast<RichTextView*>(&widget)) {
    text->setSelectable(selectable);
    return;
  }
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
    for (Gtk::Widget* child : container->get_children()) textSelectable(*child, selectable);
  }
}

}  // namespace

SelectionRow::SelectionRow(Gtk::Widget& row, int64_t firstId, int seg, std::vector<int64_t> ids,
                           selection::ChatSelection& selection, async::Clock& clock)
    : _firstId(firstId),
      _seg(seg),
      _ids(std::move(ids)),
      _selection(selection),
      _clock(clock),
      _mark(firstId, selection.selection()),
      _slideEnd(clock) {
  _column.set_size_request(kColumn, 22);
  _column.set_valign(Gtk::ALIGN_CENTER);
  // Shown with selection mode only, whatever shows the row's parents.
  _column.set_no_show_all(true);
  _mark.show();
  _column.pack_start(_mark, Gtk::PACK_EXPAND_WIDGET);
  _line.pack_start(_column, Gtk::PACK_SHRINK);
  _line.pack_start(row, Gtk::PACK_EXPAND_WIDGET);
  add(_line);
  toolkit::setControlKey(_taps, "select-row-" + std::to_string(firstId) + "-" + std::to_string(seg));
  _taps.set_visible_window(false);
  _taps.set_above_child(true);
  _taps.set_no_show_all(true);
  _taps.signal_button_press_event().connect(sigc::mem_fun(*this, &SelectionRow::_pressed), false);
  applyPointerCursor(_taps, PointerCursor::click);
  add_overlay(_taps);
  _listening = _selection.selection().changed().connect(sigc::mem_fun(*this, &SelectionRow::_changed));
  show_all();
  _mode(false);
  // A row built while its messages are selected (scrolled into view, or rebuilt) starts tinted.
  _syncTint();
}

SelectionRow::~SelectionRow() {
  _listening.disconnect();
  _slideEnd.stop();
  // A row its list lets go of is gone on GTK's side first, and its tick callbacks with it.
  toolkit::removeTickCallback(*this, _slideTick);
}

void SelectionRow::_changed(const selection::SelectionChange& change) {
  if (change.modeChanged) _mode(true);
  const bool mine = std::any_of(_ids.begin(), _ids.end(), [&](int64_t id) {
    return change.added.contains(id) || change.removed.contains(id);
  });
  if (!mine && !change.modeChanged) return;
  _syncTint();
}

void SelectionRow::_syncTint() {
  const bool tinted = _selection.selection().active() &&
                      std::any_of(_ids.begin(), _ids.end(), [&](int64_t id) { return _selection.selection().selected(id); });
  if (tinted != _tinted) {
    _tinted = tinted;
    queue_draw();
  }
}

void SelectionRow::_mode(bool slide) {
  const bool on = _selection.selection().active();
  _column.set_visible(on);
  _taps.set_visible(on);
  textSelectable(_line, !on);
  _endSlide();
  bool animations = true;
  if (Glib::RefPtr<Gtk::Settings> settings = Gtk::Settings::get_default()) {
    animations = settings->property_gtk_enable_animations();
  }
  if (!on || !slide || !animations) return;
  _slideStart = _clock.monotonicMs();
  _slideTick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
    _placeMark();
    if (markShift() > 0) return true;
    _slideTick = 0;
    _endSlide();
    return false;
  });
  _slideEnd.start(async::Millis(kSlideMs), [this] { _endSlide(); });
}

void SelectionRow::_endSlide() {
  _slideEnd.stop();
  if (_slideTick != 0) remove_tick_callback(_slideTick);
  _slideTick = 0;
  if (!_slideStart) return;
  _slideStart.reset();
  _placeMark();
}

void SelectionRow::_placeMark() {
  // GTK allocates a widget that asks again at its last place, and skips a box whose own place did not
  // change: the column's box must ask too, so that it puts the mark back in its column before the
  // row's allocation shifts it.
  _column.queue_allocate();
  queue_allocate();
}

int SelectionRow::markShift() const {
  if (!_slideStart) return 0;
  const double t = std::clamp(static_cast<double>(_clock.monotonicMs() - *_slideStart) / kSlideMs, 0.0, 1.0);
  const double eased = 1 - (1 - t) * (1 - t) * (1 - t);  // ease-out
  return static_cast<int>(std::lround(kColumn * (1 - eased)));
}

void SelectionRow::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::Overlay::on_size_allocate(allocation);
  const int shift = markShift();
  if (shift == 0 || !_column.get_visible()) return;
  Gtk::Allocation mark = _mark.get_allocation();
  mark.set_x(mark.get_x() - shift);
  _mark.size_allocate(mark);
}

bool SelectionRow::_pressed(GdkEventButton* event) {
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return true;
  const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
  _selection.tapRow(_firstId, _seg, _ids, shift);
  return true;
}

bool SelectionRow::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (_tinted) {
    const PlimoPalette& palette = PlimoPalette::current();
    const Rgba accent = toRgba(palette.teal);
    cr->save();
    cr->reset_clip();
    cr->set_source_rgba(accent.red, accent.green, accent.blue, palette.brightness == Brightness::dark ? 0.14 : 0.11);
    cr->rectangle(-kTintOverhang, 0, get_allocated_width() + 2 * kTintOverhang, get_allocated_height());
    cr->fill();
    cr->restore();
  }
  return Gtk::Overlay::on_draw(cr);
}

}  // namespace plimo::chat
