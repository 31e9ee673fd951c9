#pragma once

// The text lookup. Every UI text is written in Vietnamese where it is used, and that text is also
// the key of its English form in the built-in catalogue (app/localisation/text_catalogue.h). A key may end in a
// context mark, "|" and a word ("Tắt|trạng thái"), so that two uses of one Vietnamese word can carry
// different English texts; Vietnamese shows the part before the first "|".
//
// The language state is process-wide and belongs to the main loop's thread: set it there, look texts
// up there.

#include <concepts>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace plimo {

// The key in the current language. Never allocates: the result views either the key itself or the
// catalogue's constant text, so it lives as long as the key does.
std::string_view tr(std::string_view key);

// A placeholder value for trf, shown by its text form.
class TextArg {
 public:
  TextArg(std::string_view text) : _text(text) {}
  TextArg(const char* text) : _text(text) {}
  TextArg(std::string text) : _text(std::move(text)) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  TextArg(T number) : _text(std::to_string(number)) {}
  // The shortest text that reads back as the same number ("2.5", "3", "1e+21").
  TextArg(double number);
  TextArg(bool flag) : _text(flag ? "true" : "false") {}

  std::string_view text() const { return _text; }

 private:
  std::string _text;
};

using TextValue = std::pair<std::string_view, TextArg>;

// tr(key) with its placeholders filled: every "{name}" of the translated text is replaced by the text of
// the first value with that name. Only the text itself is read for placeholders, never an inserted
// value, so a name or message that holds "{x}" is shown as written. A placeholder without a value stays
// as written; a value without a placeholder changes nothing.
//   trf("Đã chọn {n}", {{"n", 3}})
std::string trf(std::string_view key, std::initializer_list<TextValue> values);
std::string trf(std::string_view key, std::span<const TextValue> values);

// "vi" or "en" (or whatever the account's settings hold: any value other than exactly "en" selects
// Vietnamese). Starts as "vi".
std::string_view currentLanguage();
void setCurrentLanguage(std::string_view language);
bool englishInForce();

// The language of the system locale, chosen once at start. Starts as "vi".
std::string_view deviceLanguage();
void setDeviceLanguage(std::string_view language);

// "vi" when the locale's language code begins with "vi" in any letter case, else "en".
std::string_view languageForLocale(std::string_view code);

// The language code of the system's first locale ("vi" of "vi_VN.UTF-8"), lower case; "" when unknown.
std::string systemLanguageCode();

// The privacy and terms pages of the service's public web site, with "?lang=en" while English is in
// force.
std::string privacyUrl();
std::string termsUrl();

}  // namespace plimo
