// The gender alias of a read-aloud voice the server does not know (the writes area saves it in the
// voice's place and keeps the exact voice on this device).

#include <optional>
#include <string>
#include <utility>

#include "app/account_api.h"
#include "app/app_environment.h"
#include "app/app_state.h"
#include "app/app_state_internal.h"
#include "app/kit/text.h"

namespace plimo {
std::optional<std::string> AppState::voiceAlias(const VoiceList& voices, const std::string& voice) {
  if (voice == "male" || voice == "female") return std::nullopt;
  const VoiceChoice* known = voices.find(voice);
  return known != nullptr && !known->female() ? "male" : "female";
}

}  // namespace plimo
