#pragma once

// The composer's resting caret: while the field has the focus and nothing happened for 5 s (no edit,
// no caret move, no change of focus), its caret stops blinking and stays visible. Any edit, caret
// move or focus change ends the rest and the caret blinks again. With a selected range the caret is
// not forced.
//
// GTK reads whether carets blink from the screen's settings, and only the focused field blinks: a
// resting composer turns blinking off there and gives the setting back when it wakes (one setting
// for however many composers rest).

#include <gtkmm/textview.h>

#include "app/async/clock.h"

namespace plimo::chat {

class ComposerCursor {
 public:
  static constexpr async::Millis kRestAfter{5000};

  // `view` and `clock` outlive the cursor.
  ComposerCursor(Gtk::TextView& view, async::Clock& clock);
  ~ComposerCursor();
  ComposerCursor(const ComposerCursor&) = delete;
  ComposerCursor& operator=(const ComposerCursor&) = delete;

  bool resting() const { return _resting; }

 private:
  // Something happened in the field: the rest ends, and a focused field waits 5 s again.
  void _stirred();
  void _rest();
  void _wake();
  // Makes the view read the blink setting again (its caret restarts or stops blinking).
  void _refreshCaret();

  Gtk::TextView& _view;
  async::Timer _idle;
  bool _resting = false;
  std::vector<sigc::connection> _signals;
};

}  // namespace plimo::chat
