#include "app/appearance/app_theme.h"

#include <gtest/gtest.h>

#include <string>

namespace plimo {
namespace {

TEST(AppThemeNames, StoredNamesAndTextForms) {
  EXPECT_EQ(storedName(AppTheme::dark), "dark");
  EXPECT_EQ(storedName(AppTheme::light), "light");
  EXPECT_EQ(storedName(AppTheme::system), "system");
  EXPECT_EQ(toString(AppTheme::system), "AppTheme.system");
  EXPECT_EQ(toString(AppTheme::dark), "AppTheme.dark");
}

TEST(AppThemeNames, ParseStored) {
  using namespace std::string_literals;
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
