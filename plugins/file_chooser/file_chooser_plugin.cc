/*
 * Shows a native GTK file chooser for a method call and answers when the user does. handle picks
 * the action from the method name, sets up the dialog and returns with it still open; the result
 * waits in a heap-allocated Choosing, which onResponse takes back, answers and frees.
 */
#include "plugins/file_chooser/file_chooser_plugin.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "embed/method_arguments.h"
#include "embed/method_channel.h"

namespace {

using plimo::embed::EncodableValue;
using plimo::embed::MethodCall;
using plimo::embed::MethodResult;

// The many flag is kept with the result because it decides the shape of the answer, a list or a
// single text.
struct Choosing {
  MethodResult result;
  bool many;
};

void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Choosing> choosing(static_cast<Choosing*>(data));
  std::vector<std::string> paths;
  // Any other response leaves paths empty, which is answered below with no value.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* file = files; file != nullptr; file = file->next) {
      paths.emplace_back(static_cast<const char*>(file->data));
    }
    // Frees the names along with the list; paths already holds copies.
    g_slist_free_full(files, g_free);
  }
  // The reference from gtk_file_chooser_native_new, held until the answer.
  g_object_unref(dialog);
  if (paths.empty()) return choosing->result.success();
  // With multiple selection on, even one chosen file is answered as a list of one.
  if (choosing->many) return choosing->result.success(plimo::embed::textList(paths));
  choosing->result.success(EncodableValue(paths.front()));
}

void handle(GtkWidget* view, const MethodCall& call, MethodResult result) {
  GtkFileChooserAction action;
  const char* accept = "_Open";
  if (call.method == "openFiles") {
    action = GTK_FILE_CHOOSER_ACTION_OPEN;
  } else if (call.method == "saveFile") {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    accept = "_Save";
  } else if (call.method == "chooseFolder") {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    accept = "_Select";
  } else {
    return result.notImplemented();
  }
  const std::string title = plimo::embed::textArgument(call.arguments, "title").value_or("");
  GtkWidget* top = view != nullptr ? gtk_widget_get_toplevel(view) : nullptr;
  // For a widget that isn't inside a window, GTK returns the topmost widget it finds, which need
  // not be a window; the dialog then has no parent.
  GtkWindow* parent = top != nullptr && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent, action, accept, "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  const bool many = call.method == "openFiles" && plimo::embed::boolArgument(call.arguments, "multiple").value_or(false);
  if (many) gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    std::optional<std::string> name = plimo::embed::textArgument(call.arguments, "suggestedName");
    if (name) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name->c_str());
  }
  // The result is moved away here, so nothing after this line may answer the call; onResponse owns
  // the object from then on.
  auto* choosing = new Choosing{std::move(result), many};
  g_signal_connect(dialog, "response", G_CALLBACK(onResponse), choosing);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void plimo_file_chooser_plugin_register_with_registrar(plimo::embed::PluginRegistrar* registrar) {
  GtkWidget* view = registrar->view();
  plimo::embed::MethodChannel channel(registrar->messenger(), "com.brastell.plimochat/file_chooser");
  channel.setMethodCallHandler(
      [view](const MethodCall& call, MethodResult result) { handle(view, call, std::move(result)); });
}
