#pragma once

// Where a downloaded chat file goes and how the desktop is asked about it: the file-name rule for
// every name that comes from the service or a user, the save route, the steps of the save-as dialog
// (the dialog itself is GTK: app/controls/save_chooser.h), the default path in the downloads folder,
// and the launcher that opens a file or shows its folder.

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/async/task.h"

namespace plimo {

// A name that is safe on every common file system: no path separators or reserved characters, no
// control or direction marks, no leading or trailing blanks and dots, no reserved device names, at
// most 180 UTF-8 bytes with the extension kept where it fits. Never empty ("tep" stands in for
// nothing). Ill-formed UTF-8 is repaired first.
std::string safeFileName(std::string_view name);

// Where a kept file goes. The first three are the routes of phone platforms.
enum class SaveRoute { photos, files, phoneDownloads, chosenPath, desktopDownloads, browser };

// The outcome of keeping a file.
enum class SaveResult { photos, files, downloads, desktop, cancelled, denied, failed };

// On this platform always chosenPath: the user picks the place.
SaveRoute saveRouteFor(std::string_view kind, std::string_view mime, std::string_view name, bool saveAs);

// The extension of the last path segment (split at "/" and "\"), dot included: the part from its last
// "." when that dot is neither its first nor its last character; "" when there is none.
std::string fileExtension(std::string_view name);

// The one file-type group the save dialog offers for a suggested name: "PDF" accepting "*.pdf".
struct SaveFilter {
  std::string label;    // the extension without its dot, upper case
  std::string pattern;  // "*." and the extension without its dot, lower case
};
std::optional<SaveFilter> saveFilterFor(std::string_view suggestedName);

// The path the user chose, with the suggested name's extension appended when it has none of its own.
std::string withSuggestedExtension(std::string chosen, std::string_view suggestedName);

// The desktop's downloads and documents folders, when the user's folder settings name them.
std::optional<std::filesystem::path> userDownloadsFolder();
std::optional<std::filesystem::path> userDocumentsFolder();

// The default path of a file in the downloads folder: the downloads folder, else the documents folder,
// else the temporary folder, then "/" and safeFileName(name). The path may name an existing file (the
// download manager then picks a free name).
std::filesystem::path desktopDownloadPath(std::string_view name);
std::filesystem::path desktopDownloadPath(std::string_view name,
                                          const std::optional<std::filesystem::path>& downloads,
                                          const std::optional<std::filesystem::path>& documents,
                                          const std::filesystem::path& temporary);

// The launcher refused or found no application; the text is the desktop's reason.
class LaunchFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The operation does not exist on this platform.
class UnsupportedOperation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// "file://" address of an absolute path (a relative one is taken from the working folder), with
// every byte that needs it percent-encoded.
std::string fileUri(const std::filesystem::path& path);

// Opens an address with the desktop's default application for it. Throws LaunchFailed.
using UriLauncher = std::function<async::Task<void>(std::string uri)>;
async::Task<void> launchDefaultForUri(std::string uri);

// Waits for the path that `pathSource` yields and opens that file with its default application.
// The launcher's failure reaches the caller, as does a failure of `pathSource`.
async::Task<void> openFileLink(std::function<async::Task<std::filesystem::path>()> pathSource,
                               UriLauncher launcher = launchDefaultForUri);

// Always fails with UnsupportedOperation("Browser downloads require the web").
async::Task<void> browserDownload(std::string address, std::string name);

// The saver: the dialogs of the desktop and the launcher of folders. The owner of the views makes one
// (createDeviceSaver() in app/controls/save_chooser.h) and hands it on; the dialogs are GTK, so they
// are virtual here and made there.
class DeviceSaver {
 public:
  explicit DeviceSaver(UriLauncher launcher = launchDefaultForUri) : _launcher(std::move(launcher)) {}
  virtual ~DeviceSaver() = default;
  DeviceSaver(const DeviceSaver&) = delete;
  DeviceSaver& operator=(const DeviceSaver&) = delete;

  // The chosen path for a file called `name` (made safe first), or none when the user cancels. The
  // dialog starts in the downloads folder and suggests the safe name.
  virtual async::Task<std::optional<std::string>> askSavePath(std::string name) = 0;
  // The chosen folder, or none.
  virtual async::Task<std::optional<std::string>> askFolder() = 0;

  // Shows the folder that holds `path` in the file manager. Throws LaunchFailed.
  async::Task<void> openFolderOf(std::filesystem::path path);

  // Hands a downloaded file to a phone route; the desktop routes answer `desktop`, the browser route
  // `failed`. Nothing on this platform calls it with a phone route.
  SaveResult keep(const std::filesystem::path& path, std::string_view mime, std::string_view name,
                  SaveRoute route) const;

 protected:
  const UriLauncher& launcher() const { return _launcher; }

 private:
  UriLauncher _launcher;
};

}  // namespace plimo
