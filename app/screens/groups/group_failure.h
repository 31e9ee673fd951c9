#pragma once

// What the group screens say when an action fails: the server's own words for a refusal; for anything
// else (an answer that cannot be read) a plain apology, the cause logged, so that no screen is left
// busy with a failure nobody told.

#include <exception>
#include <string>

namespace plimo {

std::string groupFailureText(const std::exception& e);

}  // namespace plimo
