/*
 * Returns each key unchanged, so texts appear as written.
 */
#include "app/localisation.h"

namespace plimo {

std::string_view tr(std::string_view key) { return key; }

}  // namespace plimo
