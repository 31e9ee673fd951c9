/*
 * Serves clipboard calls from the method channel with GTK's default clipboard. Reads are
 * asynchronous: handle moves the result into a heap-allocated Pending that travels through GTK as
 * user data, and onText or onUris takes it back, answers and frees it. A file list is offered
 * rather than copied out: setFiles leaves the URIs with the clipboard, which calls back for them
 * when a program asks to paste.
 */
#include "plugins/clipboard/clipboard_plugin.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "embed/method_arguments.h"
#include "embed/method_channel.h"
#include "plugins/local_paths.h"

namespace {

using plimo::embed::ByteArray;
using plimo::embed::EncodableValue;
using plimo::embed::MethodCall;
using plimo::embed::MethodResult;

GtkClipboard* clipboard() { return gtk_clipboard_get_default(gdk_display_get_default()); }

// A pending read keeps its result here until GTK calls back.
struct Pending {
  MethodResult result;
};

void onText(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  // GTK passes null when the clipboard has no text; the answer then carries no value, which
  // differs from an empty text.
  if (text == nullptr) return pending->result.success();
  pending->result.success(EncodableValue(std::string(text)));
}

void onUris(GtkClipboard*, gchar** uris, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  pending->result.success(plimo::embed::textList(plimo::plugins::localPathsOf(uris)));
}

// The file list's two forms: the standard URI list and the one GNOME's file managers paste.
void setFiles(const std::vector<std::string>& uris) {
  // The last number of each entry comes back as info in the callback below, 0 for the URI list and
  // 1 for the GNOME form, so the two must be changed together.
  static const GtkTargetEntry kTargets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0},
                                           {const_cast<gchar*>("x-special/gnome-copied-files"), 0, 1}};
  // Belongs to the clipboard once it is set; the second callback deletes it when the contents are
  // replaced or cleared.
  auto* held = new std::vector<std::string>(uris);
  gtk_clipboard_set_with_data(
      clipboard(), kTargets, G_N_ELEMENTS(kTargets),
      [](GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
        const auto& list = *static_cast<std::vector<std::string>*>(data);
        if (info == 0) {
          std::vector<gchar*> strv;
          for (const std::string& uri : list) strv.push_back(const_cast<gchar*>(uri.c_str()));
          // GTK expects a null-terminated array. The entries only borrow the strings in the held
          // list, which outlives this call.
          strv.push_back(nullptr);
          gtk_selection_data_set_uris(selection, strv.data());
          return;
        }
        std::string text = "copy";
        for (const std::string& uri : list) text += "\n" + uri;
        gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                               reinterpret_cast<const guchar*>(text.data()), static_cast<gint>(text.size()));
      },
      [](GtkClipboard*, gpointer data) { delete static_cast<std::vector<std::string>*>(data); }, held);
}

void handle(const MethodCall& call, MethodResult result) {
  const std::string& method = call.method;
  if (method == "setText") {
    std::optional<std::string> text = plimo::embed::textArgument(call.arguments, "text");
    if (!text) return result.error("bad_arguments", "text must be a text");
    gtk_clipboard_set_text(clipboard(), text->data(), static_cast<gint>(text->size()));
    result.success();
  } else if (method == "getText") {
    gtk_clipboard_request_text(clipboard(), onText, new Pending{std::move(result)});
  } else if (method == "setImage") {
    const EncodableValue* value = plimo::embed::argumentOf(call.arguments, "bytes");
    const ByteArray* bytes = value != nullptr ? value->getIf<ByteArray>() : nullptr;
    if (bytes == nullptr) return result.error("bad_arguments", "bytes must be a byte array");
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool written = gdk_pixbuf_loader_write(loader, bytes->data(), bytes->size(), nullptr);
    // Closed in any case: a loader dropped open complains.
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    // The loader owns the picture, so the clipboard must take its own reference before the loader
    // is released below.
    GdkPixbuf* picture = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (picture != nullptr) gtk_clipboard_set_image(clipboard(), picture);
    g_object_unref(loader);
    if (picture == nullptr) return result.error("bad_image", "the bytes are not a picture");
    result.success();
  } else if (method == "setFiles") {
    std::optional<std::vector<std::string>> paths = plimo::embed::textListArgument(call.arguments, "paths");
    if (!paths) return result.error("bad_arguments", "paths must be a list of texts");
    std::vector<std::string> uris;
    for (const std::string& path : *paths) {
      gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
      if (uri == nullptr) return result.error("bad_arguments", "not an absolute path: " + path);
      uris.emplace_back(uri);
      g_free(uri);
    }
    setFiles(uris);
    result.success();
  } else if (method == "getFiles") {
    gtk_clipboard_request_uris(clipboard(), onUris, new Pending{std::move(result)});
  } else {
    result.notImplemented();
  }
}

}  // namespace

void plimo_clipboard_plugin_register_with_registrar(plimo::embed::PluginRegistrar* registrar) {
  plimo::embed::MethodChannel channel(registrar->messenger(), "com.brastell.plimochat/clipboard");
  channel.setMethodCallHandler(handle);
}
