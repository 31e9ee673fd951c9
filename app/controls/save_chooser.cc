/*
 * Asks the user for a save path or a folder through native dialogs, without blocking the main
 * loop. Both questions set up a dialog and await runChooser, which turns the dialog's response
 * signal into a value the coroutine can wait for. An empty result means that nothing was chosen,
 * and callers get it unchanged.
 */
#include "app/controls/save_chooser.h"

#include <gtkmm/application.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/dialog.h>
#include <gtkmm/filefilter.h>

#include <memory>
#include <utility>

#include "app/async/deferred.h"
#include "app/localisation/localisation.h"

namespace plimo {
namespace {

Gtk::Window* activeWindow() {
  // With no default application, or one that is not a GTK application, the cast gives null and the
  // dialog simply gets no parent.
  auto* app = dynamic_cast<Gtk::Application*>(Gio::Application::get_default().get());
  return app != nullptr ? app->get_active_window() : nullptr;
}

// Shows the dialog and waits for its answer: the chosen path, or none on cancel. The dialog stays
// alive (held by the response handler) until it has answered.
async::Task<std::optional<std::string>> runChooser(Glib::RefPtr<Gtk::FileChooserNative> dialog) {
  async::Deferred<std::optional<std::string>> answer;
  auto connection = std::make_shared<sigc::connection>();
  *connection = dialog->signal_response().connect([dialog, answer, connection](int response) mutable {
    std::optional<std::string> chosen;
    if (response == Gtk::RESPONSE_ACCEPT) {
      std::string path = dialog->get_filename();
      // A choice without a local path comes back as an empty name and counts as a cancel.
      if (!path.empty()) chosen = std::move(path);
    }
    connection->disconnect();  // drops the handler's hold on the dialog
    answer.resolve(std::move(chosen));
  });
  // Shown only after the handler is connected, so no response can be missed.
  dialog->show();
  co_return co_await answer.wait();
}

}  // namespace

// The parent is a borrowed pointer, read again at each question, so a window given here must
// outlive the use of this saver.
GtkDeviceSaver::GtkDeviceSaver(Gtk::Window* parent, UriLauncher launcher)
    : DeviceSaver(std::move(launcher)), _parent(parent) {}

std::optional<std::filesystem::path> GtkDeviceSaver::startFolder() { return userDownloadsFolder(); }

async::Task<std::optional<std::string>> GtkDeviceSaver::askSavePath(std::string name) {
  // This one cleaned name picks the filter, fills the name field and later guides the extension,
  // so the three agree.
  const std::string suggested = safeFileName(name);
  Glib::RefPtr<Gtk::FileChooserNative> dialog = Gtk::FileChooserNative::create(
      std::string(tr("Lưu thành…")), Gtk::FILE_CHOOSER_ACTION_SAVE, std::string(tr("Lưu")));
  if (Gtk::Window* parent = _parent ? _parent : activeWindow()) dialog->set_transient_for(*parent);
  dialog->set_modal(true);
  // An existing file is never replaced: the download picks a free name beside it instead.
  dialog->set_do_overwrite_confirmation(false);
  if (std::optional<SaveFilter> filter = saveFilterFor(suggested)) {
    Glib::RefPtr<Gtk::FileFilter> group = Gtk::FileFilter::create();
    group->set_name(filter->label);
    group->add_pattern(filter->pattern);
    dialog->add_filter(group);
  }
  if (auto folder = startFolder()) dialog->set_current_folder(folder->string());
  dialog->set_current_name(suggested);
  std::optional<std::string> chosen = co_await runChooser(dialog);
  // A cancel leaves before the extension step, which needs a real path.
  if (!chosen) co_return std::nullopt;
  co_return withSuggestedExtension(std::move(*chosen), suggested);
}

async::Task<std::optional<std::string>> GtkDeviceSaver::askFolder() {
  Glib::RefPtr<Gtk::FileChooserNative> dialog = Gtk::FileChooserNative::create(
      std::string(tr("Tải xuống")), Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER, std::string(tr("Chọn")));
  if (Gtk::Window* parent = _parent ? _parent : activeWindow()) dialog->set_transient_for(*parent);
  dialog->set_modal(true);
  if (auto folder = startFolder()) dialog->set_current_folder(folder->string());
  // A folder is returned as chosen; the extension step of askSavePath has no place here.
  co_return co_await runChooser(dialog);
}

// Made without a parent, so each dialog attaches to the window that is active when it is asked
// for.
std::unique_ptr<DeviceSaver> createDeviceSaver() { return std::make_unique<GtkDeviceSaver>(); }

}  // namespace plimo
