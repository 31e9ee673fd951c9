#pragma once

// Opening a file of the account's storage goes the road a chat file goes: the file is probed on its
// own server and its link asked for, then it is downloaded (one download per file at a time, as the
// chat's own downloads) and handed to the desktop's application for it.

#include <string>

#include "app/async/task.h"
#include "app/records/storage_page.h"
#include "app/transfers/save_files.h"

namespace plimo {

class AppState;

// Fails as its steps do: an ApiException from the file's server (410 with "gone": true for a file
// gone there; also when the server is not one the state knows), DownloadCancelled when the download
// was cancelled, anything else otherwise. `state` must outlive the run.
async::Task<void> openStorageFile(AppState& state, StorageItem item, UriLauncher launcher = launchDefaultForUri);

}  // namespace plimo
