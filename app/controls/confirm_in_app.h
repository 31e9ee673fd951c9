#pragma once

// The application's own yes-or-no dialog, asked before every destructive or consequential step. It
// lies over the pages as a popup: the confirm button (or Enter, when allowed) gives true; the cancel
// button, Escape or a press outside give false. A held Enter confirms once only, and Enter with a
// modifier is ignored.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/widget.h>

#include "app/async/deferred.h"

namespace plimo {

struct ConfirmOptions {
  // The cancel button's label; "Huỷ" by default.
  std::optional<std::string> cancel;
  // Paints the confirm button in the palette's danger colour.
  bool danger = false;
  bool enterConfirms = true;
};

// Shown on the navigator of `context` (or the one under its overlay host); without one the answer is
// false at once.
async::Deferred<bool> confirmInApp(Gtk::Widget& context, const std::string& title, const std::string& message,
                                   const std::string& confirmLabel, ConfirmOptions options = {});

// Shows `dialog` as a popup on the navigator of `context`: true when the dialog popped its route with
// true, false for any other end (Escape, a press outside, the dialog going with its whole stack) and
// at once without a navigator. `shown` runs once the dialog stands in its window, before it takes the
// focus.
async::Deferred<bool> askInPopup(Gtk::Widget& context, std::unique_ptr<Gtk::Widget> dialog,
                                 const std::function<void()>& shown = {});

}  // namespace plimo
