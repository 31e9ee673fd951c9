/*
 * Lets input formatters rule on an edit before the buffer changes, and keeps the caret's line in
 * view. The insert and erase handlers work out the value the edit would give and hand it to
 * _format; when the formatters want something else, the edit is stopped and _show writes their
 * value from an idle callback. _applying marks the view's own writes, which skip the formatters.
 * Scrolling to the caret also waits for an idle callback, and _scrolling tells the view's own
 * moves from other ones.
 */
#include "app/controls/app_text_view.h"

#include <glibmm/main.h>

#include <algorithm>

#include "app/appearance/plimo_palette.h"
#include "app/controls/theme_css.h"
#include "toolkit/control_key.h"

namespace plimo {
namespace {

// Counts characters rather than bytes, because buffer offsets are in characters: an accented
// letter of two UTF-8 bytes counts as 1.
size_t characters(const std::string& text) { return Glib::ustring(text).size(); }

}  // namespace

AppTextView::AppTextView(AppTextFieldOptions options, Glib::RefPtr<Gtk::TextBuffer> shared)
    : _options(std::move(options)), _view(shared ? shared : Gtk::TextBuffer::create()) {
  if (!_options.key.empty()) toolkit::setControlKey(_view, _options.key);
  if (!_options.hint.empty()) _view.get_accessible()->set_name(_options.hint);
  get_style_context()->add_class("plimo-input-area");
  _view.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  // Tab moves the focus on instead of typing a tab character.
  _view.set_accepts_tab(false);
  _view.set_left_margin(12);
  _view.set_right_margin(12);
  // The space above and below the text lies outside the scrolled lines, so that a scrolled field
  // shows whole lines between its edges.
  _view.set_margin_top(10);
  _view.set_margin_bottom(10);
  Gtk::InputHints hints = Gtk::INPUT_HINT_NONE;
  if (!_options.autocorrect) hints |= Gtk::INPUT_HINT_NO_SPELLCHECK;
  if (_options.enableSuggestions) hints |= Gtk::INPUT_HINT_WORD_COMPLETION;
  _view.set_input_hints(hints);
  set_sensitive(_options.enabled.value_or(true));
  set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Makes the window ask for its text's natural height, so it grows between the two limits that
  // _fitLines sets.
  set_propagate_natural_height(true);
  add(_view);

  auto buffer = _view.get_buffer();
  // Before GTK's own handlers, so a refused edit never reaches the text.
  _connections.push_back(buffer->signal_insert().connect(sigc::mem_fun(*this, &AppTextView::_onInsert), false));
  _connections.push_back(buffer->signal_erase().connect(sigc::mem_fun(*this, &AppTextView::_onErase), false));
  _connections.push_back(buffer->signal_changed().connect([this] {
    if (_options.onChanged) _options.onChanged(text());
  }));
  // A new style can bring a new font, and the height limits are measured in lines of that font.
  _connections.push_back(_view.signal_style_updated().connect([this] { _fitLines(); }));
  // GTK 3 style sheets cannot see focus inside a container: the area is told.
  _connections.push_back(_view.signal_focus_in_event().connect([this](GdkEventFocus*) {
    get_style_context()->add_class("focused");
    return false;
  }));
  _connections.push_back(_view.signal_focus_out_event().connect([this](GdkEventFocus*) {
    get_style_context()->remove_class("focused");
    return false;
  }));
  // The hint is drawn over the empty text where the first line starts, in the muted colour.
  _connections.push_back(_view.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
    if (_options.hint.empty() || _view.get_buffer()->size() > 0) return false;
    Glib::RefPtr<Pango::Layout> layout = _view.create_pango_layout(_options.hint);
    // Clamped because Pango takes a negative width as no wrapping: a view 10 pixels wide less 12
    // on each side would give -14.
    layout->set_width(std::max(0, _view.get_allocated_width() - _view.get_left_margin() - _view.get_right_margin()) *
                      PANGO_SCALE);
    layout->set_wrap(Pango::WRAP_WORD_CHAR);
    setSourceColour(cr, PlimoPalette::current().muted);
    cr->move_to(_view.get_left_margin(), 0);
    layout->show_in_cairo_context(cr);
    return false;
  }, true));
  _connections.push_back(_view.get_buffer()->signal_changed().connect([this] {
    _view.queue_draw();
    _wantCaretShown();
  }));
  _connections.push_back(buffer->signal_mark_set().connect(
      [this](const Gtk::TextBuffer::iterator&, const Glib::RefPtr<Gtk::TextBuffer::Mark>& mark) {
        // Other marks move too, such as the selection's other end; only the caret's mark matters
        // here.
        if (mark == _view.get_buffer()->get_insert()) _wantCaretShown();
      }));
  // The lines' heights arrive as the view lays them out: a caret still wanted in view follows.
  _connections.push_back(get_vadjustment()->signal_changed().connect([this] {
    if (_caretWanted) _wantCaretShown();
  }));
  _connections.push_back(get_vadjustment()->signal_value_changed().connect([this] {
    // A move that _showCaret did not make ends the following, until the next edit or caret move
    // asks for it again.
    if (!_scrolling) _caretWanted = false;
  }));
  _fitLines();
}

// A shared buffer can outlive the view and the idle callbacks hold this, so both the pending
// callbacks and the signal connections are cut here.
AppTextView::~AppTextView() {
  _pendingShow.disconnect();
  _pendingCaret.disconnect();
  for (auto& c : _connections) c.disconnect();
}

std::string AppTextView::text() const {
  auto buffer = const_cast<Gtk::TextView&>(_view).get_buffer();
  return buffer->get_text(true);
}

// The caret is the selection's moving end and the base its fixed one. They are equal with nothing
// selected, and the base is the larger after selecting backwards.
TextEditingValue AppTextView::value() const {
  auto buffer = const_cast<Gtk::TextView&>(_view).get_buffer();
  const int caret = buffer->get_insert()->get_iter().get_offset();
  const int base = buffer->get_selection_bound()->get_iter().get_offset();
  return {text(), static_cast<size_t>(base), static_cast<size_t>(caret), {}};
}

// A formatter result still waiting to be shown is dropped first, or it would overwrite this value
// a moment later. Only the formatters are skipped: onChanged still hears of the new text.
void AppTextView::setValue(const TextEditingValue& value) {
  _pendingShow.disconnect();
  _applying = true;
  _show(value);
  _applying = false;
}

// _showCaret does nothing while the view is unmapped, so the request is made again here. Autofocus
// is taken on the first map only, so that hiding and showing the view later does not pull the
// focus back.
void AppTextView::on_map() {
  Gtk::ScrolledWindow::on_map();
  _wantCaretShown();
  if (_options.autofocus && !_focusedOnce) {
    _focusedOnce = true;
    _view.grab_focus();
  }
}

// Runs before the text is in the buffer, so value() still gives the state before the edit. The
// insert is described as replacing the empty range at its offset.
void AppTextView::_onInsert(const Gtk::TextBuffer::iterator& at, const Glib::ustring& text, int) {
  if (_applying || _options.inputFormatters.empty()) return;
  const TextEditingValue before = value();
  const size_t offset = static_cast<size_t>(at.get_offset());
  _format(before, splicedValue(before.text, offset, offset, text.raw()), "insert-text");
}

void AppTextView::_onErase(const Gtk::TextBuffer::iterator& start, const Gtk::TextBuffer::iterator& end) {
  if (_applying || _options.inputFormatters.empty()) return;
  const TextEditingValue before = value();
  const TextEditingValue after =
      splicedValue(before.text, static_cast<size_t>(start.get_offset()), static_cast<size_t>(end.get_offset()), "");
  _format(before, after, "delete-range");
}

bool AppTextView::_format(const TextEditingValue& before, const TextEditingValue& after, const char* signal) {
  const TextEditingValue shown = formatEdit(_options.inputFormatters, before, after);
  if (shown == after) return true;
  // GTK's default handler makes the actual change to the buffer; stopping the emission keeps it
  // from running.
  g_signal_stop_emission_by_name(_view.get_buffer()->gobj(), signal);
  // With the old text and caret handed back, refusing the edit is enough. If a formatter limits
  // "abc" to 3 characters, a typed "d" ends here.
  if (shown.text == before.text && shown.selectionExtent == before.selectionExtent) return false;
  // The buffer must not change under the edit's iterators: the text is replaced right after.
  _pendingShow.disconnect();
  // High priority runs ahead of GDK's events and redraws, so the next key press meets the replaced
  // text.
  _pendingShow = Glib::signal_idle().connect(
      [this, shown] {
        _applying = true;
        _show(shown);
        _applying = false;
        return false;
      },
      Glib::PRIORITY_HIGH);
  return false;
}

void AppTextView::_show(const TextEditingValue& value) {
  auto buffer = _view.get_buffer();
  buffer->set_text(value.text);
  const int length = static_cast<int>(characters(value.text));
  // Positions past the end are pulled back to it: a caret at 10 in a text of 4 characters lands at
  // 4.
  const int base = std::min<int>(static_cast<int>(value.selectionBase), length);
  const int extent = std::min<int>(static_cast<int>(value.selectionExtent), length);
  // The first argument places the caret and the second the selection's other end.
  buffer->select_range(buffer->get_iter_at_offset(extent), buffer->get_iter_at_offset(base));
}

void AppTextView::_fitLines() {
  // Measured as the view lays its lines out, in the font its style gives it.
  int width = 0, oneLine = 0, twoLines = 0;
  _view.create_pango_layout("Xg")->get_pixel_size(width, oneLine);
  _view.create_pango_layout("Xg\nXg")->get_pixel_size(width, twoLines);
  // The step from one line to the next is a difference of two layouts, so spacing between lines is
  // counted. If one line measures 17 and two measure 36, the step is 19; with margins of 20 and
  // lines from 1 to 5, the limits are 37 and 113.
  const int line = twoLines - oneLine;
  const int margins = _view.get_margin_top() + _view.get_margin_bottom();
  const int minLines = std::max(1, _options.minLines.value_or(1));
  const int maxLines = std::max(minLines, _options.maxLines);
  set_min_content_height(oneLine + (minLines - 1) * line + margins);
  set_max_content_height(oneLine + (maxLines - 1) * line + margins);
}

// One edit can call this several times, for the changed text, the moved mark and the new height.
// They share one pending callback.
void AppTextView::_wantCaretShown() {
  _caretWanted = true;
  if (_pendingCaret.connected()) return;
  // After GTK's own layout and validation of the lines, which run at higher priorities.
  _pendingCaret = Glib::signal_idle().connect([this] {
    _showCaret();
    return false;
  });
}

void AppTextView::_showCaret() {
  if (!get_mapped()) return;
  Glib::RefPtr<Gtk::Adjustment> scroll = _view.get_vadjustment();
  const double page = scroll->get_page_size();
  // The furthest the view can scroll, or 0 when all the text fits.
  const double last = std::max(0.0, scroll->get_upper() - page);
  Gdk::Rectangle caret;
  _view.get_iter_location(_view.get_buffer()->get_insert()->get_iter(), caret);
  const double top = caret.get_y(), bottom = caret.get_y() + caret.get_height();
  double value = scroll->get_value();
  if (top < value) value = top;
  // Tested after the top edge, so the bottom wins when the caret is taller than the page. With a
  // page of 90 at 0, a caret from 100 to 120 moves the view to 30.
  if (bottom > value + page) value = bottom - page;
  value = std::clamp(value, 0.0, last);
  // A line cut at the top edge: the view starts at the next one when the caret's line stays whole.
  Gtk::TextIter at;
  _view.get_iter_at_location(at, 0, static_cast<int>(value));
  _view.backward_display_line_start(at);
  Gdk::Rectangle line;
  _view.get_iter_location(at, line);
  if (line.get_y() < value) {
    Gtk::TextIter next = at;
    if (_view.forward_display_line(next)) {
      Gdk::Rectangle below;
      _view.get_iter_location(next, below);
      // Going on from 30 with lines of 20, the line at 20 is cut and the next starts at 40. The
      // view moves to 40, since the caret's end at 120 is still within 40 plus 90 and the scroll
      // range allows it.
      if (below.get_y() >= value && top >= below.get_y() && bottom <= below.get_y() + page && below.get_y() <= last) {
        value = below.get_y();
      }
    }
  }
  if (value == scroll->get_value()) return;
  _scrolling = true;
  scroll->set_value(value);
  _scrolling = false;
}

}  // namespace plimo
