#pragma once

// Opening a web link from a message, rich text or the picture viewer in the external browser.

#include <stdexcept>
#include <string>

#include "app/async/task.h"
#include "app/transfers/save_files.h"

namespace plimo::desktop {

// The text is not a URL.
class BadLink : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True for the schemes a link may open: http and https with a host, and mailto. Anything else
// (file:, a desktop entry, a custom handler) could run or reveal something on this device from a
// message. Throws BadLink when `url` does not parse.
bool linkAllowed(const std::string& url);

// Hands an allowed link to the desktop's launcher. False when the link is refused or the launcher
// fails; BadLink goes to the caller.
async::Task<bool> openLink(std::string url, UriLauncher launcher = launchDefaultForUri);

}  // namespace plimo::desktop
