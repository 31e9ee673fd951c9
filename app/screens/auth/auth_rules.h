#pragma once

// The sign-in form's checks. They run only when the form is submitted, never while typing, and each
// gives the text that shows under its field, or none when the value passes.

#include <optional>
#include <string>
#include <string_view>

namespace plimo {

// A name shaped like an e-mail address: no white space, exactly one "@" that is not the first
// character, at least three characters after it, among which a "." that is neither the first nor the
// last of them.
bool looksLikeEmail(std::string_view text);

// The user name on its trimmed text: a letter, then 3 to 31 letters, digits or "_" (ASCII only). At
// sign-in an e-mail-like name passes too; at sign-up it does not.
std::optional<std::string> usernameProblem(std::string_view text, bool signUp);

// At least 8 UTF-16 code units of the text as typed: a password is never trimmed.
std::optional<std::string> passwordProblem(std::string_view text);

}  // namespace plimo
