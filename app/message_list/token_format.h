#pragma once

// Token counts as compact text ("12,3 nghìn", in English "12.3K") and the colour of a model family,
// for job details.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/appearance/plimo_palette.h"

namespace plimo::message_list {

// Below 1000 the plain number; else three significant digits in thousands, millions or billions,
// written for the interface language.
std::string tokenText(int64_t count);

// "claude", "gpt", "grok" and "gemini" have colours of their own, "plimo" is teal, others muted.
Argb famColor(std::string_view family, const PlimoPalette& palette);

}  // namespace plimo::message_list
