#include "app/localisation/localisation.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/localisation/text_catalogue.h"

namespace plimo {
namespace {

class Localisation : public ::testing::Test {
 protected:
  void TearDown() override { setCurrentLanguage("vi"); }
};

struct LookupCase {
  std::string_view language;
  std::string_view key;
  std::string_view shown;
};

TEST_F(Localisation, LooksUpTheKeyInTheCurrentLanguage) {
  const LookupCase cases[] = {
      // Vietnamese: the key up to its first context mark.
      {"vi", "Đang chạy|liên kết", "Đang chạy"},
      {"vi", "Tắt|trạng thái|thêm", "Tắt"},
      {"vi", "Xoá", "Xoá"},
      {"vi", "", ""},
      {"vi", "|chỉ dấu", ""},
      // English: the whole key, mark included, in the first table that holds it.
      {"en", "Đang chạy|liên kết", "Active"},
      {"en", "Tắt|trạng thái", "Off"},
      {"en", "Không giới hạn|limit", "No limit"},
      {"en", "Đang chạy|không có", "Đang chạy|không có"},
      {"en", "Một câu không có trong bảng", "Một câu không có trong bảng"},
      {"en", "PLIMO Chat đã có bản mới", "A new version of PLIMO Chat is available"},
      // Keys in two tables: the earlier table wins.
      {"en", "Bỏ chọn", "Clear pick"},
      {"en", "Âm thanh", "Sound"},
      {"en", "Tin thoại", "Voice message"},
      {"en", "Tin nhắn lưu trữ", "Saved Messages"},
      // Keys with a line break, a leading blank and a trailing blank keep them.
      {"en", " sau {t}", " after {t}"},
      {"en", "Về việc #{id} “{t}”: ", "About task #{id} “{t}”: "},
      {"en", "✖️ Huỷ việc #{id} trong kế hoạch: {t}", "✖️ Cancel task #{id} of the plan: {t}"},
      // A key differing only by the variation selector is another key.
      {"en", "✖ Huỷ việc #{id} trong kế hoạch: {t}", "✖ Huỷ việc #{id} trong kế hoạch: {t}"},
  };
  for (const auto& c : cases) {
    setCurrentLanguage(c.language);
    EXPECT_EQ(tr(c.key), c.shown) << c.language << " " << c.key;
  }
}

TEST_F(Localisation, KeysWithLineBreaksHaveEnglishWithTheSameBreaks) {
  setCurrentLanguage("en");
  const std::string_view key = "Chưa có cuộc trò chuyện nào.\nTin nhắn với mọi người và nhóm chỉ có người sẽ ở đây.";
  const std::string_view english = tr(key);
  EXPECT_NE(english, key);
  EXPECT_EQ(std::count(english.begin(), english.end(), '\n'), 1);
}

TEST_F(Localisation, OnlyExactlyEnSelectsEnglish) {
  for (std::string_view language : {"fr", "EN", "", "en ", "vi", "english"}) {
    setCurrentLanguage(language);
    EXPECT_EQ(currentLanguage(), language);
    EXPECT_EQ(tr("Bỏ chọn"), "Bỏ chọn") << "language '" << language << "'";
  }
  setCurrentLanguage("en");
  EXPECT_EQ(tr("Bỏ chọn"), "Clear pick");
}

TEST_F(Localisation, TrfFillsEachPlaceholderOfTheTextOnce) {
  EXPECT_EQ(trf("Đã chọn {n}", {{"n", 3}}), "Đã chọn 3");
  setCurrentLanguage("en");
  EXPECT_EQ(trf("Đã chọn {n}", {{"n", 3}}), "3 selected");
  // English order of placeholders differs from the key's.
  EXPECT_EQ(trf("Phương án {i} trên {n}", {{"n", 4}, {"i", 2}}), "Option 2 of 4");
  setCurrentLanguage("vi");

  struct Case {
    std::string_view key;
    std::vector<TextValue> values;
    std::string_view filled;
  };
  const Case cases[] = {
      // A value that holds "{x}" (a user's name, say) is shown as written, whatever the order.
      {"A {a} B {x}", {{"a", "<{x}>"}, {"x", "X"}}, "A <{x}> B X"},
      {"A {a} B", {{"x", "X"}, {"a", "<{x}>"}}, "A <{x}> B"},
      {"{n} và {n}", {{"n", "{n}{n}"}}, "{n}{n} và {n}{n}"},
      // The first value of a name counts; braces that name nothing stay.
      {"{n}", {{"n", 1}, {"n", 2}}, "1"},
      {"{ {n}} {} {n", {{"n", 5}}, "{ 5} {} {n"},
      // Every occurrence is replaced.
      {"{bot} nhớ {bot}", {{"bot", "Bé"}}, "Bé nhớ Bé"},
      // Missing values stay as written; values without a placeholder change nothing.
      {"{a} {b}", {{"a", 1}, {"c", 2}}, "1 {b}"},
      {"Không có gì", {}, "Không có gì"},
      // Context marks are cut before filling.
      {"{bytes} · {n} tin|one", {{"bytes", "2 MB"}, {"n", 1}}, "2 MB · 1 tin"},
      // Text forms of values.
      {"{a} {b} {c} {d}", {{"a", -7L}, {"b", 2.5}, {"c", true}, {"d", std::string("chữ")}}, "-7 2.5 true chữ"},
      {"{x}", {{"x", 3.0}}, "3"},
      {"{x}", {{"x", uint64_t{18446744073709551615u}}}, "18446744073709551615"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trf(c.key, c.values), c.filled) << c.key;
  }
}

TEST_F(Localisation, LanguageForLocale) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"vi", "vi"}, {"VI", "vi"}, {"vi_VN", "vi"}, {"Vi-vn", "vi"}, {"vie", "vi"},
      {"en", "en"}, {"fr", "en"}, {"", "en"},      {"v", "en"},     {"C", "en"},
  };
  for (const auto& [code, language] : cases) {
    EXPECT_EQ(languageForLocale(code), language) << "'" << code << "'";
  }
}

TEST_F(Localisation, LegalPagesFollowTheLanguage) {
  EXPECT_TRUE(privacyUrl().starts_with("https://"));
  EXPECT_TRUE(privacyUrl().ends_with("/privacy")) << privacyUrl();
  EXPECT_TRUE(termsUrl().ends_with("/terms")) << termsUrl();
  setCurrentLanguage("en");
  EXPECT_TRUE(privacyUrl().ends_with("/privacy?lang=en")) << privacyUrl();
  EXPECT_TRUE(termsUrl().ends_with("/terms?lang=en")) << termsUrl();
  setCurrentLanguage("EN");
  EXPECT_TRUE(privacyUrl().ends_with("/privacy"));
}

TEST_F(Localisation, DeviceLanguageIsKeptApartFromTheCurrentOne) {
  setDeviceLanguage("en");
  setCurrentLanguage("vi");
  EXPECT_EQ(deviceLanguage(), "en");
  EXPECT_EQ(currentLanguage(), "vi");
  setDeviceLanguage("vi");
}

TEST_F(Localisation, SystemLanguageCodeIsTheLanguagePartOfTheFirstLocale) {
  const std::string code = systemLanguageCode();
  EXPECT_EQ(code.find_first_of("_.@"), std::string::npos) << code;
  for (char c : code) EXPECT_FALSE(c >= 'A' && c <= 'Z') << code;
}

std::set<std::string> placeholderNames(std::string_view text) {
  std::set<std::string> names;
  for (size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    const size_t close = text.find('}', open);
    if (close == std::string_view::npos) break;
    names.emplace(text.substr(open + 1, close - open - 1));
  }
  return names;
}

TEST(TextCatalogue, EveryKeyLooksUpAsItsFirstTable) {
  std::map<std::string_view, std::string_view> first;
  size_t entries = 0;
  for (const auto& table : catalogue::tables()) {
    std::set<std::string_view> inTable;
    for (const auto& entry : table) {
      ++entries;
      EXPECT_TRUE(inTable.insert(entry.key).second) << "twice in one table: " << entry.key;
      first.emplace(entry.key, entry.english);
    }
  }
  EXPECT_GE(entries, 1524u);
  EXPECT_EQ(catalogue::index().size(), first.size());
  EXPECT_EQ(entries - first.size(), 21u) << "keys that stand in two tables";

  setCurrentLanguage("en");
  for (const auto& [key, english] : first) {
    EXPECT_EQ(tr(key), english) << key;
  }
  setCurrentLanguage("vi");
}

TEST(TextCatalogue, TablesHoldTheirSizes) {
  const size_t sizes[] = {913, 42, 21, 117, 74, 111, 58, 21, 69, 33, 21, 4, 31, 9};
  const auto& tables = catalogue::tables();
  EXPECT_GE(tables[0].size(), sizes[0]);  // table 1 also holds the program's own additions
  for (size_t i = 1; i < catalogue::kTableCount; ++i) EXPECT_EQ(tables[i].size(), sizes[i]) << "table " << i + 1;
}

TEST(TextCatalogue, EnglishTextsKeepTheirKeysPlaceholders) {
  for (const auto& table : catalogue::tables()) {
    for (const auto& entry : table) {
      EXPECT_EQ(placeholderNames(entry.key), placeholderNames(entry.english)) << entry.key;
    }
  }
}

}  // namespace
}  // namespace plimo
