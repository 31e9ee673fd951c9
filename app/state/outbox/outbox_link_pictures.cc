// Link pictures come through the account's home server, whatever server homes their chat: it alone
// runs the link-picture service the account signed in to, and its own credential goes with them.

#include "app/api/media_api.h"
#include "app/state/outbox/outbox.h"

namespace plimo {

std::pair<HeaderList, std::string> Outbox::linkImage(const std::string& url) {
  return {MediaApi::imageHeaders(_api), MediaApi::linkImageUrl(_api, url)};
}

}  // namespace plimo
