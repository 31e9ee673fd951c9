/*
 * Wraps the message list in an overlay and feeds pointer drags to `_tracker`, which works back
 * through its hooks: finding rows, changing the selection, scrolling, and starting or stopping
 * frame ticks. The gesture handlers only translate GTK events into `down`, `move` and `end`. The
 * badge takes its place from the tracker after a move or an end, but its text from the selection's
 * change signal. Gesture, ticker and signal all call into this object, so the destructor cuts them
 * off first.
 */
#include "app/screens/chat/drag_selection.h"

#include <gdkmm/frameclock.h>

#include "app/appearance/text_size.h"
#include "app/localisation/localisation.h"
#include "toolkit/screen_style.h"

namespace plimo::chat {
namespace {

const std::string kStyle =
    ".drag-count { background-color: @plimo_panel_high; color: @plimo_text; border: 1px solid @plimo_line;"
    " border-radius: 6px; padding: 3px 8px; font-size: " + cssFontSize(12) + "; font-weight: 600; }";

// The badge sits 12 right of and 18 below the pointer.
constexpr int kBadgeDx = 12;
constexpr int kBadgeDy = 18;

// Exactly the primary button of a mouse (no other button held, no touch screen or pen).
bool primaryMouseOnly(const GdkEvent* event) {
  // The type test also turns away touch events and the extra double-press event.
  if (event == nullptr || event->type != GDK_BUTTON_PRESS || event->button.button != GDK_BUTTON_PRIMARY) return false;
  const guint others = GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
  // `state` describes the buttons as they were before this press, so a set bit means another
  // button was already down.
  if ((event->button.state & others) != 0) return false;
  GdkDevice* source = gdk_event_get_source_device(event);
  // An event without a source device counts as a mouse. Touchpads pass as well.
  return source == nullptr || gdk_device_get_source(source) == GDK_SOURCE_MOUSE ||
         gdk_device_get_source(source) == GDK_SOURCE_TOUCHPAD;
}

}  // namespace

DragSelect::DragSelect(Gtk::Widget& child, MessageListView& list, selection::ChatSelection& selection,
                       std::function<void()> olderEdge)
    : _list(list),
      _selection(selection),
      _olderEdge(std::move(olderEdge)),
      _tracker([this] {
        // This lambda runs at once and hands the tracker its full set of hooks. The hooks capture
        // `this`, so the object must stay where it is.
        selection::DragTracker::Hooks hooks;
        hooks.rowAt = [this](selection::Point p) { return rowAt(p.x, p.y); };
        hooks.dragRange = [this](size_t anchor, size_t row) { _selection.dragRange(anchor, row); };
        hooks.dragStart = [this] { _selection.dragStart(); };
        hooks.olderEdge = [this] {
          if (_olderEdge) _olderEdge();
        };
        hooks.scrollAttached = [this] { return _list.list().get_mapped(); };
        hooks.offset = [this] { return _list.list().offset(); };
        hooks.minOffset = [this] { return _list.list().minOffset(); };
        hooks.maxOffset = [this] { return _list.list().maxOffset(); };
        hooks.jumpTo = [this](double to) {
          toolkit::ListView& view = _list.list();
          // setOffset would clamp a list that stands beyond its extents straight to them.
          if (to < view.minOffset() || to > view.maxOffset()) {
            // `correctOffset` takes a difference, `setOffset` a position. At offset 500 with a
            // maximum of 520, a jump to 530 corrects by 30, while a jump to 510 sets 510.
            view.correctOffset(to - view.offset());
          } else {
            view.setOffset(to);
          }
        };
        hooks.startTicker = [this] { _startTicker(); };
        hooks.stopTicker = [this] { _stopTicker(); };
        return hooks;
      }()) {
  toolkit::addScreenStyle(kStyle);
  set_name("drag-select");
  add(child);
  _badge.get_style_context()->add_class("drag-count");
  _badge.set_halign(Gtk::ALIGN_START);
  _badge.set_valign(Gtk::ALIGN_START);
  _badge.set_no_show_all(true);
  add_overlay(_badge);
  // Lets pointer events through the badge to the rows beneath it.
  set_overlay_pass_through(_badge, true);
  // Fills the badge before the first change signal arrives.
  _countChanged();

  // Seen before the rows see it and never claimed, so the list scrolls, selects text and opens
  // menus as it would without the area.
  _drag = Gtk::GestureDrag::create(*this);
  // Button 0 means any button. The tracker therefore hears of unsuitable presses too, with a false
  // flag from `primaryMouseOnly`.
  _drag->set_button(0);
  _drag->set_propagation_phase(Gtk::PHASE_CAPTURE);
  _gestureSignals = {
      _drag->signal_drag_begin().connect(sigc::mem_fun(*this, &DragSelect::_began)),
      _drag->signal_drag_update().connect(sigc::mem_fun(*this, &DragSelect::_updated)),
      _drag->signal_drag_end().connect([this](double, double) { _ended(); }),
      _drag->signal_cancel().connect([this](GdkEventSequence*) { _ended(); })};
  _selectionChanged = _selection.selection().changed().connect(
      [this](const selection::SelectionChange&) { _countChanged(); });
}

DragSelect::~DragSelect() {
  // The widget's teardown cancels the gesture after these members are gone: nothing may reach them.
  for (sigc::connection& connection : _gestureSignals) connection.disconnect();
  _drag->set_propagation_phase(Gtk::PHASE_NONE);
  _selectionChanged.disconnect();
  _stopTicker();
}

// Probes only the rows the list currently shows, then returns the index in the selection's own
// rows, not the position on screen. A row at top 100 with height 40 takes y from 100 to just below
// 140. The result is none over a gap, or when the row's key is not among the selection's rows.
std::optional<size_t> DragSelect::rowAt(double x, double y) const {
  toolkit::ListView& view = _list.list();
  for (const toolkit::RowKey& key : view.visibleKeys()) {
    Gtk::Widget* row = view.rowWidget(key);
    if (row == nullptr || !row->get_mapped()) continue;
    int left = 0;
    int top = 0;
    // Fails when the two widgets share no ancestor; such a row has no place to compare with.
    if (!row->translate_coordinates(const_cast<DragSelect&>(*this), 0, 0, left, top)) continue;
    // Left and top edges belong to the row; right and bottom edges to the next one.
    if (x < left || y < top || x >= left + row->get_allocated_width() || y >= top + row->get_allocated_height()) {
      continue;
    }
    const std::vector<message_list::MessageRow>& shown = _selection.shown().rows;
    for (size_t i = 0; i < shown.size(); ++i) {
      if (message_list::rowKey(shown[i]) == key) return i;
    }
  }
  return std::nullopt;
}

void DragSelect::_began(double x, double y) {
  // Later updates give only the distance from this point, so it is kept to rebuild the position.
  _start = {x, y};
  GdkEventSequence* sequence = _drag->get_current_sequence();
  // The mouse has no sequence; each touch has its own.
  _pointer = sequence == nullptr ? 0 : static_cast<int>(reinterpret_cast<intptr_t>(sequence) & 0x7fffffff);
  _tracker.down(_pointer, _start, primaryMouseOnly(_drag->get_last_event(sequence)));
}

void DragSelect::_updated(double dx, double dy) {
  const selection::Point at{_start.x + dx, _start.y + dy};
  // GTK reports a height of 1 before the first layout. The tracker then gets no height instead of
  // a false one.
  const bool laidOut = get_allocated_height() > 1;
  std::optional<double> height;
  if (laidOut) height = get_allocated_height();
  _tracker.move(_pointer, at, at, height);
  _showBadge();
}

// Serves both a normal end and a cancel, so an interrupted drag is closed in the tracker as well.
void DragSelect::_ended() {
  _tracker.end(_pointer);
  _showBadge();
}

void DragSelect::_showBadge() {
  const std::optional<selection::Point> at = _tracker.badgeAt();
  if (!at) {
    _badge.hide();
    return;
  }
  // With the pointer at (100, 40) the margins are 112 and 58. A pointer at x = -30 would give -18,
  // which becomes 0 because a margin cannot be negative.
  _badge.set_margin_start(std::max(0, static_cast<int>(at->x) + kBadgeDx));
  _badge.set_margin_top(std::max(0, static_cast<int>(at->y) + kBadgeDy));
  _badge.show();
}

void DragSelect::_countChanged() {
  const size_t n = _selection.selection().count();
  _badge.set_text(n == 1 ? std::string(tr("1 tin")) : trf("{n} tin", {{"n", n}}));
}

void DragSelect::_startTicker() {
  // A second start keeps the running clock instead of adding another callback.
  if (_ticker) return;
  _tickStart = -1;
  _ticker = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const gint64 now = clock->get_frame_time();
    // Time counts from the first frame, not from the call, so the first tick is 0. Frame times are
    // in microseconds: a frame 500'000 later ticks at 0.5 seconds.
    if (_tickStart < 0) _tickStart = now;
    _tracker.tick(static_cast<double>(now - _tickStart) / 1e6);
    // True keeps the callback for the next frame; `_stopTicker` is what ends it.
    return true;
  });
}

void DragSelect::_stopTicker() {
  if (!_ticker) return;
  remove_tick_callback(*_ticker);
  // Emptying the id lets `_startTicker` work again and turns a repeated stop into a no-op.
  _ticker.reset();
}

}  // namespace plimo::chat
