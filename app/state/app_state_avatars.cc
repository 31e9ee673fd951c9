// The avatar operations of the account and of the bots and groups it owns. They go to the home
// server; what it answers is taught to the avatar book, and to the account when it is its own.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/api/avatars_api.h"
#include "app/state/app_state.h"

namespace plimo {
namespace {

// The id whose picture an operation changes.
int64_t ownerOf(const AppState& state, std::optional<int64_t> botId, std::optional<int64_t> groupId) {
  if (groupId) return *groupId;
  if (botId) return *botId;
  return state.user() != nullptr ? state.user()->id : 0;
}

}  // namespace

async::Task<void> AppState::choosePresetAvatar(std::string presetId, std::optional<int64_t> botId,
                                               std::optional<int64_t> groupId) {
  const int64_t owner = ownerOf(*this, botId, groupId);
  const uint64_t asked = generation();
  std::string avatar = co_await AvatarsApi::choosePresetAvatar(*_api, std::move(presetId), botId, groupId);
  if (!disposed() && generation() == asked) _sawAvatar(owner, avatar);
}

async::Task<void> AppState::removeAvatar(std::optional<int64_t> botId, std::optional<int64_t> groupId) {
  const int64_t owner = ownerOf(*this, botId, groupId);
  const uint64_t asked = generation();
  co_await AvatarsApi::removeAvatar(*_api, botId, groupId);
  if (!disposed() && generation() == asked) _sawAvatar(owner, "");
}

async::Task<void> AppState::uploadAvatar(std::string bytes, std::optional<int64_t> botId, std::optional<int64_t> groupId) {
  const int64_t owner = ownerOf(*this, botId, groupId);
  const uint64_t asked = generation();
  std::string avatar = co_await AvatarsApi::uploadAvatar(*_api, std::move(bytes), botId, groupId);
  if (!disposed() && generation() == asked) _sawAvatar(owner, avatar);
}

}  // namespace plimo
