// The privacy rows: their order, their choices, and the label a stored value reads as.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/localisation/localisation.h"
#include "app/screens/privacy/privacy_rows.h"

namespace plimo {
namespace {

std::vector<std::string> keysOf(const std::vector<PrivacyRow>& rows) {
  std::vector<std::string> keys;
  for (const auto& row : rows) keys.push_back(row.key);
  return keys;
}

// Each choice goes through privacyValueKey, so the boolean choices of read_receipts can be
// compared in the same list of strings as the named ones, as "true" and "false".
std::vector<std::string> valuesOf(const PrivacyRow& row) {
  std::vector<std::string> values;
  for (const auto& choice : row.choices) values.push_back(privacyValueKey(choice.value));
  return values;
}

TEST(PrivacyRowsTest, FiveRowsWithoutCallsSevenWithTheCallRowsLast) {
  EXPECT_EQ(keysOf(privacyRows(false)),
            (std::vector<std::string>{"find", "message", "last_seen", "read_receipts", "avatar"}));
  EXPECT_EQ(keysOf(privacyRows(true)),
            (std::vector<std::string>{"find", "message", "last_seen", "read_receipts", "avatar", "call", "p2p"}));
}

TEST(PrivacyRowsTest, EachRowOffersItsOwnChoicesInOrder) {
  const struct {
    const char* key;
    std::vector<std::string> values;
  } cases[] = {
      {"find", {"everyone", "nobody"}},
      {"message", {"everyone", "contacts"}},
      {"last_seen", {"everyone", "contacts", "nobody"}},
      {"read_receipts", {"true", "false"}},
      {"avatar", {"everyone", "contacts"}},
      {"call", {"everyone", "contacts_chatted", "nobody"}},
      {"p2p", {"everyone", "contacts", "nobody"}},
  };
  const auto rows = privacyRows(true);
  for (const auto& c : cases) {
    // The comparison sits inside the inner loop, so a row that is missing altogether would compare
    // nothing and pass. The flag turns that case into a failure that names the key.
    bool found = false;
    for (const auto& row : rows) {
      if (row.key != c.key) continue;
      found = true;
      EXPECT_EQ(valuesOf(row), c.values) << c.key;
    }
    EXPECT_TRUE(found) << c.key;
  }
}

TEST(PrivacyRowsTest, TheLabelIsTheCurrentChoicesOrTheFirstWhenNoneMatches) {
  setCurrentLanguage("vi");
  const auto rows = privacyRows(true);
  // Returns a copy of the row, and an empty PrivacyRow when no key matches.
  auto row = [&](const std::string& key) {
    for (const auto& r : rows) {
      if (r.key == key) return r;
    }
    return PrivacyRow{};
  };
  Privacy privacy;
  EXPECT_EQ(privacyLabelOf(row("read_receipts"), privacy), "Bật");
  privacy.readReceipts = false;
  EXPECT_EQ(privacyLabelOf(row("read_receipts"), privacy), "Tắt");
  // The message row offers only "everyone" and "contacts", so "nobody" matches no choice and the
  // label falls back to the first one.
  privacy.message = "nobody";
  EXPECT_EQ(privacyLabelOf(row("message"), privacy), "Mọi người");
  privacy.call = "contacts_chatted";
  EXPECT_EQ(privacyLabelOf(row("call"), privacy), "Liên hệ + người tôi đã nhắn qua lại");
  privacy.lastSeen = "contacts";
  EXPECT_EQ(privacyLabelOf(row("last_seen"), privacy), "Liên hệ");
  setCurrentLanguage("en");
  // Without calls the rows are find, message, last_seen, read_receipts and avatar, so index 3 is
  // read_receipts. readReceipts is still false from above, hence "Off". The rows are asked for
  // again after the language change.
  EXPECT_EQ(privacyLabelOf(privacyRows(false)[3], privacy), "Off");
  EXPECT_EQ(privacyRows(false)[0].title, "Who can find me by @username");
  setCurrentLanguage("vi");
}

}  // namespace
}  // namespace plimo
