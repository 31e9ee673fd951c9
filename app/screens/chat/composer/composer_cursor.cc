#include "app/screens/chat/composer/composer_cursor.h"

#include <gtkmm/settings.h>

namespace plimo::chat {

namespace {

// Resting composers, and the blink setting they found before the first of them rested.
int restingCount = 0;
bool blinkBefore = true;

}  // namespace

ComposerCursor::ComposerCursor(Gtk::TextView& view, async::Clock& clock) : _view(view), _idle(clock) {
  Glib::RefPtr<Gtk::TextBuffer> buffer = _view.get_buffer();
  _signals.push_back(buffer->signal_changed().connect([this] { _stirred(); }));
  _signals.push_back(buffer->signal_mark_set().connect(
      [this](const Gtk::TextIter&, const Glib::RefPtr<Gtk::TextMark>& mark) {
        // The caret or the selection's end moved.
        if (mark && (mark->get_name() == "insert" || mark->get_name() == "selection_bound")) _stirred();
      }));
  _signals.push_back(_view.signal_focus_in_event().connect(
      [this](GdkEventFocus*) {
        _stirred();
        return false;
      },
      false));
  _signals.push_back(_view.signal_focus_out_event().connect(
      [this](GdkEventFocus*) {
        _stirred();
        return false;
      },
      false));
  if (_view.has_focus()) _stirred();
}

ComposerCursor::~ComposerCursor() {
  for (sigc::connection& connection : _signals) connection.disconnect();
  _idle.stop();
  if (!_resting) return;
  // The view may be going too: only the setting is given back.
  _resting = false;
  if (--restingCount == 0) {
    if (Glib::RefPtr<Gtk::Settings> settings = Gtk::Settings::get_default()) settings->property_gtk_cursor_blink() = blinkBefore;
  }
}

void ComposerCursor::_stirred() {
  _wake();
  _idle.stop();
  if (!_view.has_focus()) return;
  _idle.start(kRestAfter, [this] { _rest(); });
}

void ComposerCursor::_rest() {
  if (_resting || !_view.has_focus()) return;
  // A selected range keeps its own look.
  if (_view.get_buffer()->get_has_selection()) return;
  Glib::RefPtr<Gtk::Settings> settings = Gtk::Settings::get_default();
  if (!settings) return;
  _resting = true;
  if (restingCount++ == 0) blinkBefore = settings->property_gtk_cursor_blink();
  settings->property_gtk_cursor_blink() = false;
  _refreshCaret();
}

void ComposerCursor::_wake() {
  if (!_resting) return;
  _resting = false;
  if (--restingCount == 0) {
    if (Glib::RefPtr<Gtk::Settings> settings = Gtk::Settings::get_default()) settings->property_gtk_cursor_blink() = blinkBefore;
  }
  _refreshCaret();
}

void ComposerCursor::_refreshCaret() {
  if (!_view.get_cursor_visible()) return;
  // Hidden and shown again, the caret is drawn at once and blinks as the setting now says.
  _view.set_cursor_visible(false);
  _view.set_cursor_visible(true);
}

}  // namespace plimo::chat
