// AvatarsApi: the avatar preset catalogue, asked conditionally with its entity tag, and the avatar of
// the account, an own bot or a group.

#include "app/api/avatars_api.h"

#include <glib.h>

#include <optional>
#include <string>
#include <utility>

#include "app/api/api.h"
#include "app/api/files_api.h"
#include "app/api/multipart_form.h"
#include "app/records/avatar_catalog.h"
#include "app/records/chat_id.h"

namespace plimo {

// The coroutine owns `etag` by value, so the tag survives every suspension and can be handed back
// at the end.
async::Task<AvatarCatalogAnswer> AvatarsApi::avatarCatalog(Api& api, std::string etag) {
  HeaderList headers = co_await api._pass();
  // An empty tag means the caller holds no catalogue, so the request goes out unconditionally.
  if (!etag.empty()) headers.emplace_back("If-None-Match", etag);
  std::string url = api._u("/api/v1/avatars/presets");
  // The builder captures `url` and `headers` by reference. Both are locals of this coroutine, so
  // they stay alive while `_headers` is awaited.
  Api::BuildRequest build = [&](const async::AbortSignal&) { return Api::_message("GET", url, headers); };
  Api::HeadersOptions sending;
  sending.maxAnswer = Api::kListAnswer;
  try {
    ApiResponse response = co_await api._headers(std::move(build), std::move(sending));
    if (response.status == 304) {
      // Read the (empty) body to its end so the connection can serve the next request.
      co_await response.body.readAll();
      // On 304 the body member keeps its default and the caller's own tag is returned, so the
      // caller has to go on using the catalogue it already holds.
      AvatarCatalogAnswer unchanged;
      unchanged.etag = std::move(etag);
      co_return unchanged;
    }
    // A missing tag becomes "", which makes the next call with it unconditional again.
    std::string tag = response.header("etag").value_or("");
    Json body = co_await api._read(response, false);
    AvatarCatalogAnswer answer;
    answer.body = std::move(body);
    answer.etag = std::move(tag);
    co_return answer;
  } catch (const async::TransportError&) {
    // A broken transport and an abort are reported alike, so callers need only handle ApiException
    // for both.
    throw ApiException::noConnection();
  } catch (const async::AbortedError&) {
    throw ApiException::noConnection();
  }
}

// ---- Avatars --------------------------------------------------------------------------------------

std::string AvatarsApi::_avatarPath(std::optional<int64_t> botId, std::optional<int64_t> groupChatId) {
  // Written as -(id + base) so that the lowest int64 cannot overflow.
  if (groupChatId) return "/api/v1/groups/" + std::to_string(-(*groupChatId + kGroupChatBase)) + "/avatar";
  // The group was tested first and wins when both ids are given; with neither, the path falls
  // through to the account.
  if (botId) return "/api/v1/mybots/" + std::to_string(*botId) + "/avatar";
  return "/api/v1/me/avatar";
}

async::Task<std::string> AvatarsApi::uploadAvatar(Api& api, std::string bytes, std::optional<int64_t> botId,
                                                  std::optional<int64_t> groupChatId) {
  MultipartForm form;
  // `g_bytes_new` copies the data, so the form does not depend on `bytes`. The file name and type
  // are fixed, whatever image format is passed.
  form.addFile("photo", "avatar.png", "application/octet-stream",
               async::BytesPtr::adopt(g_bytes_new(bytes.data(), bytes.size())));
  // `voice` is false, so a 404 or 405 is handled as an ordinary answer.
  Json answer = co_await FilesApi::multipart(api, _avatarPath(botId, groupChatId), form, std::nullopt, false);
  co_return kit::reqString(answer, "avatar");
}

async::Task<std::string> AvatarsApi::choosePresetAvatar(Api& api, std::string presetId, std::optional<int64_t> botId,
                                                        std::optional<int64_t> groupChatId) {
  Json body = Json::object();
  // The id is sent with a prefix: "cat" becomes "preset:cat".
  body["avatar"] = "preset:" + presetId;
  Json answer = co_await api._sendJson("PUT", _avatarPath(botId, groupChatId), std::move(body));
  co_return kit::reqString(answer, "avatar");
}

async::Task<void> AvatarsApi::removeAvatar(Api& api, std::optional<int64_t> botId, std::optional<int64_t> groupChatId) {
  co_await api._sendJson("DELETE", _avatarPath(botId, groupChatId));
}

}  // namespace plimo
