#pragma once

// The desktop's save-location and folder choosers (GTK's native file chooser, which goes through the
// desktop portal where there is one), behind the DeviceSaver of app/transfers/save_files.h.

#include <gtkmm/window.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/transfers/save_files.h"

namespace plimo {

class GtkDeviceSaver final : public DeviceSaver {
 public:
  // `parent`: the window the dialogs belong to; none: the application's active window, if any.
  explicit GtkDeviceSaver(Gtk::Window* parent = nullptr, UriLauncher launcher = launchDefaultForUri);

  async::Task<std::optional<std::string>> askSavePath(std::string name) override;
  async::Task<std::optional<std::string>> askFolder() override;

  // The folder the dialogs start in: the downloads folder when the desktop names one.
  static std::optional<std::filesystem::path> startFolder();

 private:
  Gtk::Window* _parent;
};

// The desktop's saver, for the owner of the views to hold and hand to what saves files.
std::unique_ptr<DeviceSaver> createDeviceSaver();

}  // namespace plimo
