/*
 * Converts lists of toast cards to text and back, the text being "toast:" followed by a JSON
 * array. `encodeList` builds it from `toJson`; `decodeList` checks the prefix, parses the rest and
 * passes each element to `fromJson`. One refused card refuses the whole list, so a caller gets the
 * complete list or none. `fromEntrypoint` takes the same text out of the start arguments.
 */
#include "app/desktop/gtk/toast_args.h"

#include <exception>

namespace plimo::desktop {
namespace {

constexpr std::string_view kListPrefix = "toast:";

// A text member: the fallback when missing, none when present with another type.
std::optional<std::string> textOr(const Json& object, const char* key, const char* fallback) {
  const auto found = object.find(key);
  if (found == object.end()) return std::string(fallback);
  if (!found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Demands a real JSON boolean: 1 or "true" counts as false.
bool isTrue(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

bool ToastArgs::operator==(const ToastArgs& other) const {
  // Sizes go first because the loop indexes both lists; the same buttons in another order are not
  // equal.
  if (buttons.size() != other.buttons.size()) return false;
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (buttons[i].id != other.buttons[i].id || buttons[i].label != other.buttons[i].label) return false;
  }
  return id == other.id && title == other.title && body == other.body && avatar == other.avatar &&
         avatarId == other.avatarId && kind == other.kind && leaving == other.leaving &&
         collapsing == other.collapsing && lang == other.lang;
}

// Members at their usual value are left out. A plain message without avatar, buttons or flags is
// written with four members: id, title, body and lang.
Json ToastArgs::toJson() const {
  Json out{{"id", id}, {"title", title}, {"body", body}, {"lang", lang}};
  if (!avatar.empty()) out["avatar"] = avatar;
  if (avatarId != 0) out["avatar_id"] = avatarId;
  if (leaving) out["leaving"] = true;
  if (collapsing) out["collapsing"] = true;
  if (kind != "message") out["kind"] = kind;
  if (!buttons.empty()) {
    Json list = Json::array();
    for (const ToastButton& button : buttons) list.push_back(Json{{"id", button.id}, {"label", button.label}});
    out["buttons"] = std::move(list);
  }
  return out;
}

// Strict on the id and the texts, where a wrong type refuses the card, and lenient on the rest,
// where a wrong type is passed over.
std::optional<ToastArgs> ToastArgs::fromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto id = value.find("id");
  if (id == value.end() || !id->is_string()) return std::nullopt;
  ToastArgs card;
  card.id = id->get<std::string>();
  std::optional<std::string> title = textOr(value, "title", "");
  std::optional<std::string> body = textOr(value, "body", "");
  std::optional<std::string> lang = textOr(value, "lang", "vi");
  if (!title || !body || !lang) return std::nullopt;
  card.title = std::move(*title);
  card.body = std::move(*body);
  card.lang = std::move(*lang);
  const auto avatar = value.find("avatar");
  if (avatar != value.end() && avatar->is_string()) card.avatar = avatar->get<std::string>();
  const auto avatarId = value.find("avatar_id");
  // An integer such as 12 is taken; 12.0 or "12" leaves the field as it was.
  if (avatarId != value.end() && avatarId->is_number_integer()) card.avatarId = avatarId->get<int64_t>();
  card.collapsing = isTrue(value, "collapsing");
  // Collapsing implies leaving: a card that carries just `"collapsing": true` is read with both
  // flags set.
  card.leaving = isTrue(value, "leaving") || card.collapsing;
  const auto kind = value.find("kind");
  // Anything but the exact string "call" becomes "message", so an unknown kind is still shown as a
  // message.
  card.kind = kind != value.end() && kind->is_string() && kind->get<std::string>() == "call" ? "call" : "message";
  const auto buttons = value.find("buttons");
  if (buttons != value.end() && buttons->is_array()) {
    for (const Json& button : *buttons) {
      if (!button.is_object()) continue;
      const auto buttonId = button.find("id");
      // A button without a string id is skipped and the card survives, whereas a label of the
      // wrong type below refuses the card. A missing label becomes empty text.
      if (buttonId == button.end() || !buttonId->is_string()) continue;
      std::optional<std::string> label = textOr(button, "label", "");
      if (!label) return std::nullopt;
      card.buttons.push_back(ToastButton{buttonId->get<std::string>(), std::move(*label)});
    }
  }
  return card;
}

std::optional<std::vector<ToastArgs>> ToastArgs::decodeList(std::string_view text) {
  // `substr` stops at the end of the text, so input shorter than the prefix simply compares
  // unequal.
  if (text.substr(0, kListPrefix.size()) != kListPrefix) return std::nullopt;
  try {
    // Malformed JSON throws and ends as none, while "toast:[]" is valid and gives an empty list.
    const Json list = Json::parse(text.substr(kListPrefix.size()));
    if (!list.is_array()) return std::nullopt;
    std::vector<ToastArgs> cards;
    for (const Json& element : list) {
      std::optional<ToastArgs> card = fromJson(element);
      if (!card) return std::nullopt;
      cards.push_back(std::move(*card));
    }
    return cards;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string ToastArgs::encodeList(const std::vector<ToastArgs>& cards) {
  Json list = Json::array();
  for (const ToastArgs& card : cards) list.push_back(card.toJson());
  return std::string(kListPrefix) + kit::dumpJson(list);
}

std::optional<std::vector<ToastArgs>> ToastArgs::fromEntrypoint(const std::vector<std::string>& arguments) {
  // The size is checked before any indexing. The cards are in the third argument and the second is
  // not looked at: "multi_window", "1", "toast:[]" gives an empty list, and two arguments give
  // none.
  if (arguments.size() < 3 || arguments[0] != "multi_window") return std::nullopt;
  return decodeList(arguments[2]);
}

}  // namespace plimo::desktop
