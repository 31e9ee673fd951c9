/*
 * Puts a reporting bin around message rows; the caller's own wrapping runs first, so the bin is
 * outermost and its draw covers whatever that wrapping added.
 */
#include "app/screens/chat/first_message_paint.h"

#include <utility>

namespace plimo::chat {

FirstMessagePaint::FirstMessagePaint(Gtk::Widget& child, FirstMessageTrace& trace) : _trace(trace) {
  add(child);
}

bool FirstMessagePaint::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const bool handled = Gtk::Bin::on_draw(cr);
  // Noted after the base class has drawn the child, with the allocated size so that the trace can
  // tell an empty row.
  _trace.notePaint(get_child() != nullptr, get_allocated_width(), get_allocated_height());
  return handled;
}

Gtk::Widget* traceFirstMessagePaint(Gtk::Widget& child, FirstMessageTrace* trace) {
  if (trace == nullptr) return &child;
  auto* paint = Gtk::make_managed<FirstMessagePaint>(child, *trace);
  paint->show();
  return paint;
}

MessageListView::WrapRow tracedRows(MessageListView::WrapRow inner, FirstMessageTrace* trace) {
  if (trace == nullptr) return inner;
  return [inner = std::move(inner), trace](Gtk::Widget& bubble, const MessageListView::RowInfo& row) -> Gtk::Widget* {
    Gtk::Widget* shown = inner ? inner(bubble, row) : &bubble;
    return traceFirstMessagePaint(*shown, trace);
  };
}

}  // namespace plimo::chat
