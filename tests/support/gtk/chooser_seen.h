#pragma once

// The file chooser a native chooser falls back to on a desktop without a portal, as the user sees it:
// its title and the names of its filters.

#include <glibmm/main.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace plimo::testing {

struct ChooserSeen {
  bool shown = false;
  std::string title;
  std::vector<std::string> filters;
};

// Looks every 20 ms for a shown file chooser dialog; notes what it shows and cancels it. Disconnect
// the result when the test is over.
inline sigc::connection cancelChooser(ChooserSeen& seen) {
  return Glib::signal_timeout().connect([&seen] {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* at = windows; at != nullptr && found == nullptr; at = at->next) {
      auto* widget = GTK_WIDGET(at->data);
      if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_mapped(widget)) found = widget;
    }
    g_list_free(windows);
    if (found == nullptr) return true;
    const char* title = gtk_window_get_title(GTK_WINDOW(found));
    seen.title = title != nullptr ? title : "";
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(found));
    for (GSList* at = filters; at != nullptr; at = at->next) {
      const char* name = gtk_file_filter_get_name(GTK_FILE_FILTER(at->data));
      seen.filters.emplace_back(name != nullptr ? name : "");
    }
    g_slist_free(filters);
    seen.shown = true;
    gtk_dialog_response(GTK_DIALOG(found), GTK_RESPONSE_CANCEL);
    return false;
  }, 20);
}

}  // namespace plimo::testing
