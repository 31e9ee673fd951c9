#pragma once

// The looks of the search views (home search results, find in chat, the share-link sheet), installed
// once on the screen.

#include <gtkmm/entry.h>

namespace plimo {

void installSearchStyles();

// The entry draws no face of its own (its rounded row does), over the theme's entries.
void bareEntry(Gtk::Entry& entry, int fontPx = 0);

}  // namespace plimo
