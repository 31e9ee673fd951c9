#pragma once

// A bot the user just made, with its access token: the only time the client sees the token
// without asking for a new one.

#include <string>

#include "app/records/bot_info.h"

namespace plimo {

struct CreatedBot {
  BotInfo bot;
  std::string token;

  friend bool operator==(const CreatedBot&, const CreatedBot&) = default;
};

}  // namespace plimo
