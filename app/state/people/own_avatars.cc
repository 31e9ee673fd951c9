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
namespace {

// The picture the server answered for `owner`, taken while the session that asked still runs.
async::Task<void> tookPicture(StateLife& life, PeopleState& people, int64_t owner, async::Task<std::string> answer) {
  const uint64_t asked = life.generation();
  std::string avatar = co_await std::move(answer);
  if (life.current(asked)) people.sawAvatar(owner, avatar);
}

}  // namespace

int64_t PeopleState::_ownerOf(std::optional<int64_t> botId, std::optional<int64_t> groupId) const {
  if (groupId) return *groupId;
  if (botId) return *botId;
  return _links.user() != nullptr ? _links.user()->id : 0;
}

async::Task<void> PeopleState::choosePresetAvatar(std::string presetId, std::optional<int64_t> botId,
                                                  std::optional<int64_t> groupId) {
  co_await tookPicture(_life, *this, _ownerOf(botId, groupId),
                       AvatarsApi::choosePresetAvatar(_home, std::move(presetId), botId, groupId));
}

async::Task<void> PeopleState::removeAvatar(std::optional<int64_t> botId, std::optional<int64_t> groupId) {
  const int64_t owner = _ownerOf(botId, groupId);
  const uint64_t asked = _life.generation();
  co_await AvatarsApi::removeAvatar(_home, botId, groupId);
  if (_life.current(asked)) sawAvatar(owner, "");
}

async::Task<void> PeopleState::uploadAvatar(std::string bytes, std::optional<int64_t> botId,
                                            std::optional<int64_t> groupId) {
  co_await tookPicture(_life, *this, _ownerOf(botId, groupId),
                       AvatarsApi::uploadAvatar(_home, std::move(bytes), botId, groupId));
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
