/*
 * Holds the table behind the privacy screen and the helpers that match it with the account's
 * current choices. Row keys are the field names of Privacy's JSON form, so a single lookup by key
 * serves every row, and the choice values are compared with that JSON as they stand.
 */
#include "app/screens/privacy/privacy_rows.h"

#include "app/localisation/localisation.h"

namespace plimo {
namespace {

std::string t(std::string_view key) { return std::string(tr(key)); }

}  // namespace

// The call rows come last, so turning calls on or off leaves the order of the first five
// unchanged.
std::vector<PrivacyRow> privacyRows(bool calls) {
  const std::string everyone = t("Mọi người");
  std::vector<PrivacyRow> rows{
      {"find",
       t("Ai tìm thấy tôi bằng @tên"),
       {{"everyone", everyone}, {"nobody", t("Không ai (chỉ người có liên kết hoặc mã QR)")}}},
      {"message", t("Ai nhắn tin cho tôi"), {{"everyone", everyone}, {"contacts", t("Liên hệ của tôi")}}},
      {"last_seen",
       t("Lần truy cập cuối"),
       {{"everyone", everyone}, {"contacts", t("Liên hệ")}, {"nobody", t("Không ai")}}},
      {"read_receipts", t("Đã xem (✓✓)"), {{true, t("Bật|trạng thái")}, {false, t("Tắt|trạng thái")}}},
      {"avatar", t("Ảnh đại diện"), {{"everyone", everyone}, {"contacts", t("Liên hệ")}}},
  };
  if (calls) {
    rows.push_back({"call",
                    t("Ai gọi cho tôi"),
                    {{"everyone", everyone},
                     {"contacts_chatted", t("Liên hệ + người tôi đã nhắn qua lại")},
                     {"nobody", t("Không ai")}}});
    rows.push_back({"p2p",
                    t("Gọi thẳng máy-tới-máy (lộ địa chỉ IP)"),
                    {{"everyone", everyone},
                     {"contacts", t("Liên hệ")},
                     {"nobody", t("Không ai (luôn qua máy chuyển tiếp)")}}});
  }
  return rows;
}

Json privacyValueOf(const Privacy& privacy, const std::string& key) {
  const Json whole = privacy.toJson();
  auto found = whole.find(key);
  return found == whole.end() ? Json() : *found;
}

std::string privacyLabelOf(const PrivacyRow& row, const Privacy& privacy) {
  const Json current = privacyValueOf(privacy, row.key);
  for (const PrivacyChoice& choice : row.choices) {
    // JSON equality includes the type: the boolean true of read receipts does not match a text
    // "true".
    if (choice.value == current) return choice.label;
  }
  // Reached when the key is absent or its value is not among the choices, for example
  // "contacts_chatted" under "last_seen", which would read as everyone.
  return row.choices.empty() ? "" : row.choices.front().label;
}

std::string privacyValueKey(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  // Other kinds of value fall back to their JSON text, so null gives "null".
  return value.dump();
}

}  // namespace plimo
