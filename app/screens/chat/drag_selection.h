#pragma once

// The drag-select area over a chat's message list: a press of the primary mouse button on one row
// and a drag onto others selects every row in between (the ranges are the chat selection's), a count
// badge follows the pointer, and holding the pointer near the top or bottom edge scrolls the list on
// the frame clock. It watches the pointer in the capture phase and never takes an event from the list.
//
// Rows are found among the list's visible rows by their keys, and named by their index in the chat
// selection's shown rows (the rows of the screen's last build).

#include <functional>
#include <optional>

#include <gtkmm/gesturedrag.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include "app/screens/chat/message_list_view.h"
#include "app/selection/chat_selection.h"
#include "app/selection/drag_tracker.h"

namespace plimo::chat {

class DragSelect : public Gtk::Overlay {
 public:
  // `child` (the message area holding `list`), `list` and `selection` outlive the area; `olderEdge`
  // loads older history when the edge scroll cannot go further.
  DragSelect(Gtk::Widget& child, MessageListView& list, selection::ChatSelection& selection,
             std::function<void()> olderEdge = {});
  ~DragSelect() override;

  // The index in the selection's shown rows of the visible row under a point of this area, or none.
  std::optional<size_t> rowAt(double x, double y) const;
  // A pointer still held over the area drags a range from `row` (selection entered from a row's menu).
  void begin(size_t row) { _tracker.begin(row); }

  const selection::DragTracker& tracker() const { return _tracker; }
  // The count badge ("1 tin", "{n} tin"), shown while a mouse drag runs.
  const Gtk::Label& badge() const { return _badge; }

 private:
  void _began(double x, double y);
  void _updated(double dx, double dy);
  void _ended();
  void _showBadge();
  void _countChanged();
  void _startTicker();
  void _stopTicker();

  MessageListView& _list;
  selection::ChatSelection& _selection;
  std::function<void()> _olderEdge;
  Gtk::Label _badge;
  Glib::RefPtr<Gtk::GestureDrag> _drag;
  selection::Point _start;
  int _pointer = 0;
  std::optional<guint> _ticker;
  gint64 _tickStart = -1;
  sigc::connection _selectionChanged;
  selection::DragTracker _tracker;
};

}  // namespace plimo::chat
