#pragma once

// The chat map: one profile per known chat, tied to the home client's set of person chat ids so
// that a person chat is addressed as one. Storing a person profile adds its id to that set;
// `remove` keeps the id there (the chat stays a person chat); `clear` empties both (sign-out).
//
// No GTK here. Main thread only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_set>
#include <vector>

#include "app/records/bot_info.h"

namespace plimo::app_state {

class ChatBots {
 public:
  // `people` must outlive the map; the chats service binds its home client's set before every use.
  void bind(std::unordered_set<int64_t>* people) { _people = people; }
  const BotInfo* find(int64_t chatId) const;
  bool containsKey(int64_t chatId) const { return _map.contains(chatId); }
  void set(BotInfo profile);
  void remove(int64_t chatId) { _map.erase(chatId); }
  std::vector<int64_t> keys() const;
  size_t size() const { return _map.size(); }
  void clear();
  const std::map<int64_t, BotInfo>& all() const { return _map; }

 private:
  std::map<int64_t, BotInfo> _map;
  std::unordered_set<int64_t>* _people = nullptr;
};

}  // namespace plimo::app_state
