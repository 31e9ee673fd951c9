#pragma once

// The newest avatar id known for each chat id: a group under its group chat id, a bot under its bot
// id, a person and the own account under their account ids. Every live avatar listens to it. The
// application state teaches it (avatar frames, own changes, fresh profiles) and empties it at
// sign-out. Main thread only.
//
// The application state owns the one book of a run; views are handed it (AvatarSources).

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/async/change_notifier.h"

namespace plimo {

class AvatarBook : public async::ChangeNotifier {
 public:
  AvatarBook() = default;

  // Stores `avatar` for `id` and notifies, unless that is what is stored already.
  void learn(int64_t id, std::string avatar);
  // The stored avatar id, or `fallback` when nothing is stored for `id`.
  std::string of(int64_t id, std::string_view fallback) const;
  // Empties the book; notifies only when it held something.
  void clear();

 private:
  std::unordered_map<int64_t, std::string> _avatars;
};

}  // namespace plimo
