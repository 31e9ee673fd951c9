/*
 * Downloads a picture with one GET per hop on a session of its own. Redirects are not left to
 * libsoup: fetch resolves each Location and goes round its loop again, so the scheme check and the
 * choice to send the request's headers are made anew for every address. Each failure it raises
 * itself is an ApiException.
 */
#include "app/screens/chat/link_picture.h"

#include "app/api_exception.h"
#include "app/app_state.h"
#include "app/async/soup.h"
#include "app/kit/url.h"
#include "app/localisation.h"

namespace plimo::chat {

namespace {

// An address that could not be parsed matches nothing, not even another such one, so it gets no
// headers.
bool sameOrigin(const std::optional<kit::Origin>& a, const std::optional<kit::Origin>& b) {
  return a && b && a->scheme == b->scheme && a->host == b->host && a->effectivePort() == b->effectivePort();
}

// A Location may be relative: "/b/2.png" keeps the scheme and host of the base and replaces its
// path. Text that does not resolve gives none.
std::optional<std::string> resolved(const std::string& base, const std::string& reference) {
  GError* error = nullptr;
  gchar* text = g_uri_resolve_relative(base.c_str(), reference.c_str(), G_URI_FLAGS_NONE, &error);
  if (!text) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::string out(text);
  g_free(text);
  return out;
}

ApiException unusable() { return ApiException(0, std::string(tr("Không tải được ảnh."))); }

}  // namespace

LinkPictureRequest linkPictureRequest(AppState& state, int64_t chat, const std::string& link) {
  auto [headers, url] = state.linkImageOf(chat, link);
  return {std::move(url), std::move(headers)};
}

LinkPictureFetcher::LinkPictureFetcher() : _session(async::GObjectPtr<SoupSession>::adopt(soup_session_new())) {
  // A jar could only come from a feature added later; make sure none is there.
  soup_session_remove_feature_by_type(_session.get(), SOUP_TYPE_COOKIE_JAR);
}

async::Task<std::string> LinkPictureFetcher::fetch(LinkPictureRequest request, async::AbortSignal abort) {
  const std::optional<kit::Origin> credentialed = kit::parseOrigin(request.url);
  std::string url = request.url;
  // Hop 0 is the first request, so five redirects allow six requests; a redirect answered to the
  // sixth ends in the throw below the loop.
  for (int hop = 0; hop <= kMostRedirects; ++hop) {
    if (!kit::isHttpUrl(url)) throw unusable();
    async::GObjectPtr<SoupMessage> message = async::GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", url.c_str()));
    if (!message) throw unusable();
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
    // Compared with the first address, not the previous hop, so a chain that returns to the first
    // origin gets the headers again.
    if (sameOrigin(kit::parseOrigin(url), credentialed)) {
      for (const auto& [name, value] : request.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    async::HttpAnswer answer;
    try {
      answer = co_await async::sendAndRead(_session.get(), message.get(), abort, kMostBytes);
    } catch (const async::TransportError&) {
      throw ApiException::noConnection();
    } catch (const async::BodyTooLarge&) {
      throw unusable();
    }
    if (answer.status >= 300 && answer.status < 400) {
      const std::optional<std::string> location = answer.header("Location");
      std::optional<std::string> next = location ? resolved(url, *location) : std::nullopt;
      if (!next) throw unusable();
      // The next Location is resolved against this address.
      url = *next;
      continue;
    }
    if (answer.status >= 400) throw ApiException(static_cast<int>(answer.status), std::string(tr("Không tải được ảnh.")));
    co_return std::string(answer.text());
  }
  throw unusable();
}

}  // namespace plimo::chat
