// The avatar operations of the account and of the bots and groups it owns. They go to the home
// server; what it answers is taught to the avatar book, and to the account when it is its own.
// The preset catalogue they choose from is kept here too.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/state/people/people_state.h"

#include "app/api/avatars_api.h"

namespace plimo {

int64_t PeopleState::_ownerOf(std::optional<int64_t> botId, std::optional<int64_t> groupId) const {
  if (groupId) return *groupId;
  if (botId) return *botId;
  return _links.user() != nullptr ? _links.user()->id : 0;
}

async::Task<void> PeopleState::choosePresetAvatar(std::string presetId, std::optional<int64_t> botId,
                                                  std::optional<int64_t> groupId) {
  const int64_t owner = _ownerOf(botId, groupId);
  const uint64_t asked = _life.generation();
  std::string avatar = co_await AvatarsApi::choosePresetAvatar(_home, std::move(presetId), botId, groupId);
  if (_life.current(asked)) sawAvatar(owner, avatar);
}

async::Task<void> PeopleState::removeAvatar(std::optional<int64_t> botId, std::optional<int64_t> groupId) {
  const int64_t owner = _ownerOf(botId, groupId);
  const uint64_t asked = _life.generation();
  co_await AvatarsApi::removeAvatar(_home, botId, groupId);
  if (_life.current(asked)) sawAvatar(owner, "");
}

async::Task<void> PeopleState::uploadAvatar(std::string bytes, std::optional<int64_t> botId,
                                            std::optional<int64_t> groupId) {
  const int64_t owner = _ownerOf(botId, groupId);
  const uint64_t asked = _life.generation();
  std::string avatar = co_await AvatarsApi::uploadAvatar(_home, std::move(bytes), botId, groupId);
  if (_life.current(asked)) sawAvatar(owner, avatar);
}

void PeopleState::sawAvatar(int64_t id, const std::string& avatar) {
  _avatarBook.learn(id, avatar);
  _links.ownAvatar(id, avatar);
}

AvatarCatalogBook& PeopleState::avatarCatalog() {
  if (!_avatarCatalog) _avatarCatalog = std::make_unique<AvatarCatalogBook>(_clock);
  return *_avatarCatalog;
}

async::Task<void> PeopleState::refreshAvatarCatalog(bool ifStale) {
  co_await avatarCatalog().refresh(_home, _keyValues, ifStale);
}

}  // namespace plimo
