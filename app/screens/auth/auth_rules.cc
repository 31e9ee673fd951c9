/*
 * Judges the values of the sign-in form without touching any widget. The user name is trimmed
 * first and may pass as an e-mail address at sign-in, while the password is only measured.
 */
#include "app/screens/auth/auth_rules.h"

#include <glibmm/ustring.h>

#include "app/kit/text.h"
#include "app/localisation/localisation.h"

namespace plimo {
namespace {

constexpr size_t kPasswordUnits = 8;

bool asciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool asciiDigit(char c) { return c >= '0' && c <= '9'; }

// "^[A-Za-z][A-Za-z0-9_]{3,31}$"
bool usernameShape(std::string_view name) {
  // Bytes can be counted as characters here because the loop below refuses anything outside ASCII.
  if (name.size() < 4 || name.size() > 32 || !asciiLetter(name.front())) return false;
  for (char c : name.substr(1)) {
    if (!asciiLetter(c) && !asciiDigit(c) && c != '_') return false;
  }
  return true;
}

bool hasWhiteSpace(std::string_view text) {
  // A GTK entry always holds UTF-8; anything else is no address.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return true;
  // Steps by whole characters, so white space outside ASCII is found too.
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    if (kit::isWhiteSpace(g_utf8_get_char(p))) return true;
  }
  return false;
}

}  // namespace

bool looksLikeEmail(std::string_view text) {
  if (hasWhiteSpace(text)) return false;
  const size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view domain = text.substr(at + 1);
  if (domain.find('@') != std::string_view::npos) return false;
  // Keeps the subtraction below from wrapping. In "a.b" the middle part is "." and passes; in
  // ".ab" it is "a" and fails.
  if (domain.size() < 3) return false;
  // A dot strictly inside the domain.
  return domain.substr(1, domain.size() - 2).find('.') != std::string_view::npos;
}

std::optional<std::string> usernameProblem(std::string_view text, bool signUp) {
  const std::string_view name = kit::trim(text);
  if (usernameShape(name) || (!signUp && looksLikeEmail(name))) return std::nullopt;
  return std::string(tr("4–32 ký tự: chữ, số, gạch dưới; bắt đầu bằng chữ"));
}

std::optional<std::string> passwordProblem(std::string_view text) {
  // A character outside the basic plane counts as two units, so four such emoji already reach 8.
  if (kit::utf16Length(text) >= kPasswordUnits) return std::nullopt;
  return std::string(tr("Mật khẩu cần ít nhất 8 ký tự"));
}

}  // namespace plimo
