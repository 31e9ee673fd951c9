#pragma once

// The signed-in session of the home client, shared by every client derived from it for another
// origin: a change made through any of them (a new own id, the group-files feature, a hook) reaches
// them all at once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

#include "app/async/abort.h"

namespace plimo {

struct ApiSession {
  // The session token, "" when none. Only the home client sends it, takes a new one or drops it: a
  // client of another origin authorises with its tickets.
  std::string token;
  // The signed-in account's id, 0 when none.
  int64_t ownId = 0;
  // The account's "group_files" feature.
  bool groupFiles = false;
  // The chat ids that are person chats.
  std::unordered_set<int64_t> people;

  // Hooks, each optional. A hook is called synchronously from the request's continuation; an
  // exception it throws fails that request.
  // Home client only: the token was taken ("" when dropped).
  std::function<void(const std::string& token)> onTokenTaken;
  // Home client only: the server refused the session token.
  std::function<void()> onUnauthorized;
  std::function<void(bool success, bool degraded)> onNetworkResult;
  // The caller's abort trigger of the request whose result onNetworkResult is reporting, and the
  // origin of the client that sent it (clients of several origins share this session); set only
  // during that call.
  std::optional<async::AbortTrigger> currentAbortTrigger;
  std::string currentOrigin;
  std::function<void()> onTransportFailure;
  std::function<void(int64_t chatId, bool needsUpdate)> onPeerNeedsUpdate;
};

}  // namespace plimo
