/*
 * Maps chat ids to avatar ids and notifies listeners only when the stored content changes.
 */
#include "app/api/avatar_book.h"

namespace plimo {

void AvatarBook::learn(int64_t id, std::string avatar) {
  auto found = _avatars.find(id);
  if (found != _avatars.end() && found->second == avatar) return;
  _avatars.insert_or_assign(id, std::move(avatar));
  notifyChanged();
}

std::string AvatarBook::of(int64_t id, std::string_view fallback) const {
  // An empty avatar id that was learned counts as stored, so it wins over the fallback.
  auto found = _avatars.find(id);
  return found == _avatars.end() ? std::string(fallback) : found->second;
}

void AvatarBook::clear() {
  if (_avatars.empty()) return;
  _avatars.clear();
  notifyChanged();
}

}  // namespace plimo
