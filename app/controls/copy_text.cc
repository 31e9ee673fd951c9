#include "app/controls/copy_text.h"

#include <gtkmm/clipboard.h>

namespace plimo {

void copyText(const std::string& text) {
  Glib::RefPtr<Gtk::Clipboard> clipboard = Gtk::Clipboard::get();
  clipboard->set_text(text);
  // Kept after the process ends, where a clipboard manager runs.
  clipboard->store();
}

}  // namespace plimo
