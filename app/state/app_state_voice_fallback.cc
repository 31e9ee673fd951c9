// The gender alias of a read-aloud voice the server does not know (the writes area saves it in the
// voice's place and keeps the exact voice on this device).

#include <optional>
#include <string>
#include <utility>

#include "app/api/account_api.h"
#include "app/kit/text.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/app_state_internal.h"

namespace plimo {
std::optional<std::string> AppState::voiceAlias(const VoiceList& voices, const std::string& voice) {
  if (voice == "male" || voice == "female") return std::nullopt;
  const VoiceChoice* known = voices.find(voice);
  return known != nullptr && !known->female() ? "male" : "female";
}

}  // namespace plimo
