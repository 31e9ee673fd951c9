#pragma once

// The icon of a chat folder in the folder strip, the rail, the folder sheet and the folders page.

#include <gtkmm/label.h>

namespace plimo {

struct ChatFolder;

// The folder's icon: its emoji at `size` px, else a folder glyph of size + 2 px.
Gtk::Label* folderIcon(const ChatFolder* folder, int size = 24);

}  // namespace plimo
