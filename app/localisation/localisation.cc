/*
 * Turns Vietnamese key texts into the text to show and holds the process-wide language state
 * behind that choice. tr() reads a single flag: while it is off the key itself is the source of
 * the answer, otherwise findEnglish() searches the catalogue's index. trf() fills placeholders in
 * whatever tr() returned. setCurrentLanguage() sets the language name and the flag together, while
 * the device language is stored apart and affects no lookup.
 */
#include "app/localisation/localisation.h"
#include "app/localisation/catalogue_key.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>

#include "app/localisation/text_catalogue.h"

#include "plimo/version.h"

namespace plimo {
namespace {

// The two strings change only on the main thread; the flag is what every lookup reads, so it is an
// atomic that a lookup from any thread may read without tearing.
std::string& currentText() {
  // Allocated once and never freed, so lookups made while other static objects are being destroyed
  // still find a live string.
  static std::string* text = new std::string("vi");
  return *text;
}

std::string& deviceText() {
  static std::string* text = new std::string("vi");
  return *text;
}

std::atomic<bool> gEnglish{false};

// The English text of a key, or nothing when no table holds it. One binary search over the index of
// distinct keys, which already points at the first table that holds each key.
const std::string_view* findEnglish(std::string_view key) {
  const auto& tables = catalogue::tables();
  const auto index = catalogue::index();
  auto keyOf = [&](const catalogue::IndexEntry& e) { return tables[e.table][e.entry].key; };
  // The binary search needs the index sorted by key in string_view order; an entry out of place
  // would make existing keys look absent.
  auto it = std::lower_bound(index.begin(), index.end(), key,
                             [&](const catalogue::IndexEntry& e, std::string_view k) { return keyOf(e) < k; });
  if (it == index.end() || keyOf(*it) != key) return nullptr;
  return &tables[it->table][it->entry].english;
}

std::string webPage(std::string_view path) {
  std::string url = "https://";
  url += kSiteHost;
  url += path;
  if (englishInForce()) url += "?lang=en";
  return url;
}

}  // namespace

TextArg::TextArg(double number) {
  if (std::isnan(number)) {
    _text = "NaN";
    return;
  }
  if (std::isinf(number)) {
    _text = number > 0 ? "Infinity" : "-Infinity";
    return;
  }
  // The shortest form of a double takes at most 24 characters, as in "-2.2250738585072014e-308",
  // so 32 are enough.
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
  _text.assign(buffer, ec == std::errc() ? end : buffer);
}

bool isCatalogueKey(std::string_view key) { return findEnglish(key) != nullptr; }

std::string_view tr(std::string_view key) {
  if (!gEnglish.load(std::memory_order_relaxed)) {
    return key.substr(0, key.find('|'));
  }
  if (const std::string_view* english = findEnglish(key)) return *english;
  return key;
}

std::string trf(std::string_view key, std::span<const TextValue> values) {
  const std::string_view text = tr(key);
  std::string filled;
  filled.reserve(text.size());
  size_t done = 0;
  for (size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    const size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const auto value = std::find_if(values.begin(), values.end(), [&](const TextValue& v) { return v.first == name; });
    // An unknown name skips only its "{", so a placeholder inside it is still found: with a value
    // for n, "{a{n}" first yields the name "a{n", then the search from the next "{" finds "n" and
    // "{a" is kept as text.
    if (value == values.end()) continue;
    filled.append(text.substr(done, open - done)).append(value->second.text());
    done = close + 1;
    open = close;
  }
  filled.append(text.substr(done));
  return filled;
}

std::string trf(std::string_view key, std::initializer_list<TextValue> values) {
  return trf(key, std::span<const TextValue>(values.begin(), values.size()));
}

std::string_view currentLanguage() { return currentText(); }

void setCurrentLanguage(std::string_view language) {
  // Views handed out earlier by currentLanguage() must not be used after this, because the
  // assignment overwrites or replaces their buffer.
  currentText().assign(language);
  gEnglish.store(language == "en", std::memory_order_relaxed);
}

bool englishInForce() { return gEnglish.load(std::memory_order_relaxed); }

std::string_view deviceLanguage() { return deviceText(); }

void setDeviceLanguage(std::string_view language) { deviceText().assign(language); }

std::string_view languageForLocale(std::string_view code) {
  const bool vietnamese = code.size() >= 2 && g_ascii_tolower(code[0]) == 'v' && g_ascii_tolower(code[1]) == 'i';
  return vietnamese ? "vi" : "en";
}

std::string systemLanguageCode() {
  const gchar* const* names = g_get_language_names();
  if (names == nullptr || names[0] == nullptr) return {};
  std::string_view locale = names[0];
  // "vi_VN.UTF-8" is cut at "_" to "vi"; "C.UTF-8" is cut at "." and becomes "c", which
  // languageForLocale() maps to "en".
  locale = locale.substr(0, locale.find_first_of("_.@"));
  std::string code(locale);
  for (char& c : code) c = g_ascii_tolower(c);
  return code;
}

std::string privacyUrl() { return webPage("/privacy"); }

std::string termsUrl() { return webPage("/terms"); }

}  // namespace plimo
