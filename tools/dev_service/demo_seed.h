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
DemoSeed seedDemo(Model& model, const std::string& token);

}  // namespace plimo::dev
