#pragma once

#include <cstdint>
#include <string>

namespace plimo::dev {

class Model;

struct DemoSeed {
  int64_t accountId = 0;
  std::string username;
  std::string password;
  std::string token;
};

// Fills the model with the demo world: a signed-in demo account (with `token`, or a fresh one
// when empty), a few people with person chats, a group and an echoing bot, each with a little
// unread history; one person chat pinned, one muted, and a folder with a person chat and the group.
// The bot's chat holds a plan; with `pins`, also two more bot messages, both pinned (the older by the
// bot, the newer by the demo account).
DemoSeed seedDemo(Model& model, const std::string& token, bool pins = false);

}  // namespace plimo::dev
