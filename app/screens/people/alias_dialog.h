#pragma once

// The dialog that renames a contact: one field limited to 64 code points with its counter, and a save
// that keeps the dialog open with the reason when it fails.

#include <gtkmm/widget.h>

#include <functional>
#include <string>

#include "app/async/deferred.h"
#include "app/async/task.h"

namespace plimo {

// Shows the dialog near `context`; `save` gets the typed text. True once a save succeeded.
async::Deferred<bool> askAlias(Gtk::Widget& context, const std::string& alias, const std::string& hint,
                               std::function<async::Task<void>(std::string)> save);

}  // namespace plimo
