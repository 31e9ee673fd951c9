#pragma once

// The multi-line form of AppTextField (maxLines above 1: the composer, notes): a text view that grows
// with its text from minLines to maxLines and scrolls beyond. Its edits go through the same input
// formatters as the single-line field; Enter starts a new line. Positions are characters.

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>
#include <sigc++/sigc++.h>

#include <string>

#include "app/controls/app_text_field.h"

namespace plimo {

class AppTextView : public Gtk::ScrolledWindow {
 public:
  // Over `buffer` when one is given (text that outlives the field), else over a buffer of its own.
  explicit AppTextView(AppTextFieldOptions options, Glib::RefPtr<Gtk::TextBuffer> buffer = {});
  ~AppTextView() override;

  // The whole value, formatters not asked (as when the program itself fills the field).
  void setValue(const TextEditingValue& value);
  TextEditingValue value() const;
  std::string text() const;

  Gtk::TextView& textView() { return _view; }
  const AppTextFieldOptions& options() const { return _options; }

 protected:
  void on_map() override;

 private:
  void _onInsert(const Gtk::TextBuffer::iterator& at, const Glib::ustring& text, int bytes);
  void _onErase(const Gtk::TextBuffer::iterator& start, const Gtk::TextBuffer::iterator& end);
  // Runs the formatters over an edit; true when it may go through as it is. Otherwise the edit is
  // stopped and what the formatters gave is shown once GTK has finished with the edit's positions.
  bool _format(const TextEditingValue& before, const TextEditingValue& after, const char* signal);
  void _show(const TextEditingValue& value);
  void _fitLines();
  // After the text changed or the caret moved, once the lines are laid out: the caret's line
  // scrolled fully into view, with whole lines at the edges.
  void _wantCaretShown();
  void _showCaret();

  AppTextFieldOptions _options;
  Gtk::TextView _view;
  bool _applying = false;
  bool _focusedOnce = false;
  std::vector<sigc::connection> _connections;
  sigc::connection _pendingShow;
  sigc::connection _pendingCaret;
  bool _caretWanted = false;  // until the user scrolls: the view keeps following the caret
  bool _scrolling = false;    // the view moves itself
};

}  // namespace plimo
