#pragma once

// Files named by a "text/uri-list" that a drop or a paste hands over.

#include <filesystem>
#include <string>
#include <vector>

namespace plimo {

// The local paths among `uris`, in order. A URI that is not a file URI (a web address dragged from a
// browser) is left out, and so is a file URI naming another machine: GLib would give its path as if
// it were on this one.
std::vector<std::filesystem::path> localFilePaths(const std::vector<std::string>& uris);

}  // namespace plimo
