// The chat map and its tie to the home client's set of person chat ids.

#include "app/state/chats/chat_bots.h"

#include <utility>
#include <vector>

namespace plimo::app_state {

const BotInfo* ChatBots::find(int64_t chatId) const {
  auto found = _map.find(chatId);
  return found == _map.end() ? nullptr : &found->second;
}

void ChatBots::set(BotInfo profile) {
  if (profile.isPerson && _people) _people->insert(profile.id);
  const int64_t id = profile.id;
  _map.insert_or_assign(id, std::move(profile));
}

std::vector<int64_t> ChatBots::keys() const {
  std::vector<int64_t> ids;
  ids.reserve(_map.size());
  for (const auto& [id, profile] : _map) ids.push_back(id);
  return ids;
}

void ChatBots::clear() {
  _map.clear();
  if (_people) _people->clear();
}

}  // namespace plimo::app_state
