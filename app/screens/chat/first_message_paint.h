#pragma once

// The message rows' part of the first-message trace: while the trace runs, each row of the chat's
// message list sits in a FirstMessagePaint, which draws the row as usual and then tells the trace
// that a message was painted (a row laid out with an empty size does not count). With the trace
// off the rows are shown as they are.

#include <gtkmm/bin.h>

#include "app/localstores/first_message_trace.h"
#include "app/screens/chat/message_list_view.h"

namespace plimo::chat {

class FirstMessagePaint : public Gtk::Bin {
 public:
  // `trace` outlives the view (it lives for the process).
  FirstMessagePaint(Gtk::Widget& child, FirstMessageTrace& trace);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  FirstMessageTrace& _trace;
};

// `child` in a managed FirstMessagePaint when `trace` is on (not null), else `child` itself.
Gtk::Widget* traceFirstMessagePaint(Gtk::Widget& child, FirstMessageTrace* trace);

// The list's row wrapping with the trace around each row: `inner` first (none: the bubble alone).
MessageListView::WrapRow tracedRows(MessageListView::WrapRow inner, FirstMessageTrace* trace);

}  // namespace plimo::chat
