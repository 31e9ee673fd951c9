// Quick sign-in. It rests on a key that only a face or fingerprint check unlocks; this platform has no
// such key store, so the kind is none and everything built on it stays dormant: no label, no switch,
// no offer, no automatic sign-in and never a request.

#include <optional>
#include <string>

#include "app/app_state.h"

namespace plimo {

std::string AppState::quickLabel() const { return ""; }

bool AppState::quickSwitchShown() const { return quickKind() != QuickKind::none; }

bool AppState::offerQuick() const { return quickKind() != QuickKind::none && _session.user.has_value(); }

bool AppState::quickOn() const { return false; }

std::optional<RememberedAccount> AppState::takeAutoQuick() { return std::nullopt; }

async::Task<bool> AppState::enableQuick(std::optional<std::string>) { co_return false; }

async::Task<void> AppState::disableQuick() { co_return; }

}  // namespace plimo
