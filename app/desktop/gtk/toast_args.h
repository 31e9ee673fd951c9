#pragma once

// ToastArgs: one card of a toast window, the JSON it travels in and the card-list text ("toast:" and
// a JSON array) the main window sends a toast window, on its command line and in each "show". A
// list is taken whole or not at all: one malformed card refuses the list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/controls/toast_card.h"
#include "app/kit/json_read.h"

namespace plimo::desktop {

struct ToastArgs {
  std::string id;
  std::string title;
  std::string body;
  std::string avatar;
  int64_t avatarId = 0;
  std::string kind = "message";  // "message" or "call"
  std::vector<ToastButton> buttons;
  bool leaving = false;
  // Shrinking away; a collapsing card is always leaving too.
  bool collapsing = false;
  std::string lang = "vi";

  bool operator==(const ToastArgs& other) const;
  bool isCall() const { return kind == "call"; }

  // Keys in a fixed order; the optional ones only when they say something.
  Json toJson() const;
  // None unless `value` is an object with a text "id" and every present "title", "body", "lang" and
  // button "label" is text.
  static std::optional<ToastArgs> fromJson(const Json& value);
  // None unless `text` is "toast:" and a JSON array of valid cards.
  static std::optional<std::vector<ToastArgs>> decodeList(std::string_view text);
  // The main window of this platform opens no toast window, so nothing encodes a list here.
  static std::string encodeList(const std::vector<ToastArgs>& cards);  // not on Linux
  // The cards of a toast window's command line (the arguments after the program's name): at least
  // three, the first "multi_window", the third a card list; none for a main window's.
  static std::optional<std::vector<ToastArgs>> fromEntrypoint(const std::vector<std::string>& arguments);
};

}  // namespace plimo::desktop
