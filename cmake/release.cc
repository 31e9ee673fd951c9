// The running version's text, set by the build (cmake/Release.cmake).
#include "plimo/version.h"

namespace plimo {
const char* const kVersion = PLIMO_VERSION_TEXT;
const char* const kRelease = PLIMO_RELEASE_TEXT;
}  // namespace plimo
