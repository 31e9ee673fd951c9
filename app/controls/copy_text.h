#pragma once

#include <string>

namespace plimo {

// Puts `text` on the system clipboard as plain text. Shows nothing: callers follow it with a toast.
void copyText(const std::string& text);

}  // namespace plimo
