#pragma once

// One source of a message search as the application state hands it out: a server searched over all
// of the user's chats, or the one chat of a find-in-chat (whose pages come through
// AppState::searchInChat).

#include <cstdint>
#include <optional>
#include <string>

namespace plimo {

class Api;

struct SearchSource {
  // Set for the search inside one chat.
  std::optional<int64_t> chat;
  // The searched server's origin as text; "" for the one-chat source, which follows its chat's home.
  std::string origin;
  // The searched server's client, owned by the state; null for the one-chat source.
  Api* api = nullptr;

  friend bool operator==(const SearchSource&, const SearchSource&) = default;
};

}  // namespace plimo
