#pragma once

// Showing a saved file selected in the file manager goes through the Windows shell on Windows. This
// build runs on Linux, where the save-file code opens the containing folder with the launcher
// instead, so the selector answers false without touching anything.

#include <filesystem>
#include <functional>

namespace plimo::desktop {

// Whether the file manager now shows `path` selected. `runOutsideUi` would run the selection off the
// UI loop where there is one to run.
bool trySelectWindowsFile(const std::filesystem::path& path, const std::function<bool(std::function<bool()>)>& runOutsideUi = {});

}  // namespace plimo::desktop
