#pragma once

// A selection owner in this process that offers `uris` as "text/uri-list" on `clipboard`, as a file
// manager's copy or drag does. The list is kept until the next offer.

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace plimo::testing {

inline void offerUris(GtkClipboard* clipboard, const std::vector<std::string>& uris) {
  static std::vector<std::string> offered;
  offered = uris;
  GtkTargetEntry target{const_cast<char*>("text/uri-list"), 0, 0};
  gtk_clipboard_set_with_data(
      clipboard, &target, 1,
      [](GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
        std::vector<gchar*> list;
        for (std::string& uri : offered) list.push_back(uri.data());
        list.push_back(nullptr);
        gtk_selection_data_set_uris(data, list.data());
      },
      nullptr, nullptr);
}

}  // namespace plimo::testing
