// Api: the avatar preset catalogue, asked conditionally with its entity tag.

#include <optional>
#include <string>
#include <utility>

#include "app/api.h"
#include "app/avatar_catalog.h"

namespace plimo {

async::Task<AvatarCatalogAnswer> Api::avatarCatalog(std::string etag) {
  HeaderList headers = co_await _pass();
  if (!etag.empty()) headers.emplace_back("If-None-Match", etag);
  std::string url = _u("/api/v1/avatars/presets");
  BuildRequest build = [&](const async::AbortSignal&) { return _message("GET", url, headers); };
  HeadersOptions sending;
  try {
    ApiResponse response = co_await _headers(std::move(build), std::move(sending));
    if (response.status == 304) {
      // Read the (empty) body to its end so the connection can serve the next request.
      co_await response.body.readAll();
      AvatarCatalogAnswer unchanged;
      unchanged.etag = std::move(etag);
      co_return unchanged;
    }
    std::string tag = response.header("etag").value_or("");
    Json body = co_await _read(response, false);
    AvatarCatalogAnswer answer;
    answer.body = std::move(body);
    answer.etag = std::move(tag);
    co_return answer;
  } catch (const async::TransportError&) {
    throw ApiException::noConnection();
  } catch (const async::AbortedError&) {
    throw ApiException::noConnection();
  }
}

}  // namespace plimo
