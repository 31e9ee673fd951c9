#pragma once

// Plug-in modules that ship beside libappcore (libmpv's and the WebRTC stack's): opened on first use,
// kept for the life of the process, never unloaded, since their libraries keep threads and
// process-wide state that outlive any one object.

#include <filesystem>
#include <string>

namespace plimo::kit {

// The folder of the shared object that holds `address` (code of this library: the modules lie beside
// it); empty when the loader cannot tell.
std::filesystem::path folderHolding(const void* address);

// Opens the module at `path`, keeps it resident and answers its `symbol`. Throws runtime_error,
// prefixed by `what`, when the module does not open or lacks the symbol.
void* residentSymbol(const std::filesystem::path& path, const char* symbol, const std::string& what);

}  // namespace plimo::kit
