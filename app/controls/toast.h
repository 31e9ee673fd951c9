#pragma once

// The shorthands every screen uses to tell a short result: a top notice with the message, and the
// same with an undo action shown for longer.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <gtkmm/widget.h>

namespace plimo {

// A button label and what it runs.
using ToastAction = std::pair<std::string, std::function<void()>>;

// A top notice on the overlay host above `context`.
void toast(Gtk::Widget& context, const std::string& message, std::optional<ToastAction> action = std::nullopt,
           bool warning = false);

// A top notice shown for 5 s with the action "Hoàn tác" running `undo`.
void undoToast(Gtk::Widget& context, const std::string& message, std::function<void()> undo);

}  // namespace plimo
