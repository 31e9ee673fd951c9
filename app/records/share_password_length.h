#pragma once

// The length to which the share-link password rule (4 to 64 characters) applies: the code points of
// the text after canonical composition (NFC), so that "e" + U+0301 counts as the one letter the
// service also counts. The password itself is sent as typed.

#include <cstddef>
#include <string_view>

namespace plimo {

// Runs on every keystroke: an ASCII text is counted without decoding or normalising.
size_t sharePasswordLength(std::string_view utf8);

}  // namespace plimo
