// Link pictures come through the server that homes their chat, which alone gets its own credential.

#include "app/api/media_api.h"
#include "app/state/app_state.h"

namespace plimo {

std::pair<HeaderList, std::string> AppState::linkImageOf(int64_t chatId, const std::string& url) {
  Api& client = _clientOfChat(chatId);
  return {MediaApi::imageHeaders(client), MediaApi::linkImageUrl(client, url)};
}

}  // namespace plimo
