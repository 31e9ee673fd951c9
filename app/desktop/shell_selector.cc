#include "app/desktop/shell_selector.h"

namespace plimo::desktop {

bool trySelectWindowsFile(const std::filesystem::path&, const std::function<bool(std::function<bool()>)>&) {
  // No Windows shell here: nothing is run, on or off the loop.
  return false;
}

}  // namespace plimo::desktop
