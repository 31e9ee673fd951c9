/*
 * Checks the two text forms an appearance takes: colours written as CSS for the GTK style sheet,
 * and theme names written to and read back from storage. The colour test runs single values and
 * then both whole palettes through the writer under a locale with a decimal comma. The name tests
 * need no set-up and fix the exact words, with parsing expected to return nothing for unknown
 * text.
 */
#include "app/appearance/app_theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/appearance/app_theme_css.h"
#include "tests/support/numeric_locale.h"

namespace plimo {
namespace {

// GTK's style sheet parser reads only a decimal point; the process's LC_NUMERIC is the user's.
TEST(AppThemeCss, ColoursKeepADecimalPointUnderADecimalCommaLocale) {
  testing::CommaLocale comma;
  if (!comma.taken()) GTEST_SKIP() << comma.missing();
  // Alpha is the top byte over 255, written with three significant digits: 0x9E is 158 / 255 =
  // 0.62 and 0x14 is 20 / 255 = 0.0784. Full alpha drops to the short hex form.
  const std::pair<Argb, const char*> cases[] = {
      {0xFF0E1430, "#0e1430"},
      {0x9E0B1020, "rgba(11,16,32,0.62)"},
      {0x14FFFFFF, "rgba(255,255,255,0.0784)"},
      {0x80000000, "rgba(0,0,0,0.502)"},
      {0x00FFFFFF, "rgba(255,255,255,0)"},
  };
  for (const auto& [colour, css] : cases) EXPECT_EQ(cssColour(colour), css) << std::hex << colour;
  // Every rgba() of the sheet has four parts: a decimal comma would make a fifth.
  for (const PlimoPalette* palette : {&PlimoPalette::dark(), &PlimoPalette::light()}) {
    const std::string sheet = buildAppTheme(*palette);
    int colours = 0;
    for (size_t at = sheet.find("rgba("); at != std::string::npos; at = sheet.find("rgba(", at + 1), ++colours) {
      const std::string colour = sheet.substr(at, sheet.find(')', at) + 1 - at);
      EXPECT_EQ(std::count(colour.begin(), colour.end(), ','), 3) << colour;
    }
    // Without a single match the loop above would check nothing and still pass.
    EXPECT_GT(colours, 0);
  }
}

TEST(AppThemeNames, StoredNamesAndTextForms) {
  EXPECT_EQ(storedName(AppTheme::dark), "dark");
  EXPECT_EQ(storedName(AppTheme::light), "light");
  EXPECT_EQ(storedName(AppTheme::system), "system");
  EXPECT_EQ(toString(AppTheme::system), "AppTheme.system");
  EXPECT_EQ(toString(AppTheme::dark), "AppTheme.dark");
}

TEST(AppThemeNames, ParseStored) {
  using namespace std::string_literals;
  // The s suffix keeps the full length: as a plain C string, the case with a zero byte after dark
  // would end there and read as dark.
  const std::pair<std::optional<std::string>, std::optional<AppTheme>> cases[] = {
      {std::nullopt, std::nullopt},
      {""s, std::nullopt},
      {"dark"s, AppTheme::dark},
      {"light"s, AppTheme::light},
      {"system"s, AppTheme::system},
      {"  light\n"s, AppTheme::light},
      {"\t system \r\n"s, AppTheme::system},
      {"\xEF\xBB\xBF" "dark\n"s, AppTheme::dark},       // a byte order mark
      {"\xC2\xA0light\xE2\x80\xA8"s, AppTheme::light},  // no-break space, line separator
      {"Light"s, std::nullopt},
      {"DARK"s, std::nullopt},
      {"darkness"s, std::nullopt},
      {"li ght"s, std::nullopt},
      {"dark\0"s, std::nullopt},   // not text
      {"dark\xFF"s, std::nullopt}, // not UTF-8
      {"\xFF"s, std::nullopt},
  };
  for (const auto& [text, theme] : cases) {
    EXPECT_EQ(parseStored(text ? std::optional<std::string_view>(*text) : std::nullopt), theme)
        << (text ? *text : "(none)");
  }
}

}  // namespace
}  // namespace plimo
