#pragma once

// Files the desktop integration writes for other programs to read (the autostart entry, the
// desktop choices): written whole or not at all, never through a planted link.

#include <map>
#include <string>
#include <sys/types.h>

namespace plimo::desktop {

// The XDG configuration base: "XDG_CONFIG_HOME" when set and not empty, else "HOME" (or
// `homeWhenUnset`) plus "/.config".
std::string configBase(const std::map<std::string, std::string>& environment, const std::string& homeWhenUnset);

// Writes `text` into "<path>.new" (created afresh, links not followed), flushes it and renames it
// over `path`, so a reader sees the old file or the new one and a link at `path` is replaced rather
// than written through. Creates the folder. Throws std::system_error.
void writeFileReplacing(const std::string& path, const std::string& text, mode_t mode);

}  // namespace plimo::desktop
