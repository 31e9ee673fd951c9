/*
 * Loads the pictures behind links and keeps the recently used ones. LinkPictureLoader::load
 * answers from the kept list or parks the callback under its link and width; _next starts queued
 * loads up to kMostAtOnce, and _fetch downloads through LinkPictureFetcher, decodes, stores and
 * calls everyone waiting. A failed load drops its callbacks without calling them. The shared
 * _alive flag tells a resumed _fetch whether the loader still exists.
 */
#include "app/screens/chat/rows/link_picture.h"

#include <algorithm>
#include <cstdio>


#include "app/api/api_exception.h"
#include "app/api/picture_decode.h"
#include "app/async/soup.h"
#include "app/kit/url.h"
#include "app/localisation/localisation.h"
#include "app/state/app_state.h"
#include "app/state/outbox/outbox.h"

namespace plimo::chat {

namespace {

// Makes a Location value absolute: "b.png" against a base path /img/a.png gives /img/b.png. Gives
// nothing when either part does not parse.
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

// Status 0 stands for failures without an HTTP error status, such as an oversized body or too many
// redirects.
ApiException unusable() { return ApiException(0, std::string(tr("Không tải được tệp."))); }

}  // namespace

LinkPictureRequest linkPictureRequest(AppState& state, const std::string& link) {
  auto [headers, url] = state.outbox().linkImage(link);
  return {std::move(url), std::move(headers)};
}

LinkPictureFetcher::LinkPictureFetcher() : _session(async::GObjectPtr<SoupSession>::adopt(soup_session_new())) {
  // A jar could only come from a feature added later; make sure none is there.
  soup_session_remove_feature_by_type(_session.get(), SOUP_TYPE_COOKIE_JAR);
}

async::Task<std::string> LinkPictureFetcher::fetch(LinkPictureRequest request, async::AbortSignal abort) {
  const std::optional<kit::Origin> credentialed = kit::parseOrigin(request.url);
  std::string url = request.url;
  // The first request is hop 0, so a limit of 3 would allow four requests. The address is checked
  // on every hop, which stops a redirect to another scheme.
  for (int hop = 0; hop <= kMostRedirects; ++hop) {
    if (!kit::isHttpUrl(url)) throw unusable();
    async::GObjectPtr<SoupMessage> message = async::GObjectPtr<SoupMessage>::adopt(soup_message_new("GET", url.c_str()));
    if (!message) throw unusable();
    // libsoup would otherwise follow redirects inside one send, past the checks of this loop.
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
    // The headers go only to the origin they were made for; a redirect elsewhere is requested
    // without them.
    if (kit::sameOrigin(kit::parseOrigin(url), credentialed)) {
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
      // Resolved against the current hop's address, not the first one. A 3xx answer without a
      // Location ends the load.
      std::optional<std::string> next = location ? resolved(url, *location) : std::nullopt;
      if (!next) throw unusable();
      url = *next;
      continue;
    }
    if (answer.status >= 400) throw ApiException(static_cast<int>(answer.status), std::string(tr("Không tải được tệp.")));
    co_return std::string(answer.text());
  }
  throw unusable();
}

LinkPictureLoader::LinkPictureLoader(AppState& state) : _state(state) {}

// Running tasks hold their own copy of the flag, so they can read it after the loader is gone.
LinkPictureLoader::~LinkPictureLoader() { *_alive = false; }

void LinkPictureLoader::load(const std::string& link, int width, Shown shown) {
  // The width is part of the key: one link at two widths is loaded and kept twice. Negative widths
  // count as 0.
  const Key key{link, std::max(0, width)};
  for (auto it = _pictures.begin(); it != _pictures.end(); ++it) {
    if (it->first != key) continue;
    // Moves the hit to the front, as pictures are dropped from the back.
    _pictures.splice(_pictures.begin(), _pictures, it);
    shown(it->second);
    return;
  }
  std::vector<Shown>& waiting = _waiting[key];
  waiting.push_back(std::move(shown));
  // An entry in _waiting means the key is already queued or loading, so later callers just join
  // it.
  if (waiting.size() > 1) return;
  _queued.push_back(key);
  _next();
}

void LinkPictureLoader::_next() {
  while (_running < kMostAtOnce && !_queued.empty()) {
    Key key = std::move(_queued.front());
    _queued.pop_front();
    // Counted before the task is made, since the end of a task calls _next again.
    ++_running;
    _tasks.add(_fetch(std::move(key)));
  }
}

async::Task<void> LinkPictureLoader::_fetch(Key key) {
  const std::shared_ptr<bool> alive = _alive;
  struct Turn {
    LinkPictureLoader* loader;
    std::shared_ptr<bool> alive;
    // Runs on every way out of _fetch, giving the slot back and starting the next queued load.
    ~Turn() {
      if (!*alive) return;
      --loader->_running;
      loader->_next();
    }
  } turn{this, alive};
  const std::string& link = key.first;
  std::string bytes;
  try {
    LinkPictureRequest request = linkPictureRequest(_state, link);
    bytes = co_await _fetcher.fetch(std::move(request));
  } catch (const std::exception& e) {
    // Forgetting the key lets a later load try again.
    if (*alive) _waiting.erase(key);
    std::fprintf(stderr, "plimochat: link pictures: a picture did not load: %s\n", e.what());
    co_return;
  }
  if (!*alive) co_return;
  // Decoded on a worker, at the width shown: a picture of tens of megapixels takes long.
  async::Task<Picture> decoding = decodePictureOffLoop(std::move(bytes), kMostPixels, 0, key.second);
  Picture decoded = co_await std::move(decoding);
  if (!*alive) co_return;
  Glib::RefPtr<Gdk::Pixbuf> picture = decoded ? Glib::wrap(decoded.release(), false) : Glib::RefPtr<Gdk::Pixbuf>();
  // Taken out before the callbacks run, so one that calls load again finds the kept picture
  // instead of a stale entry.
  std::vector<Shown> waiting = std::move(_waiting[key]);
  _waiting.erase(key);
  if (!picture) co_return;
  _pictures.emplace_front(key, picture);
  _keptBytes += pictureBytes(picture->gobj());
  // The newest is kept whatever it weighs (it is bounded on its own by the decode).
  while (_keptBytes > kMostKeptBytes && _pictures.size() > 1) {
    _keptBytes -= pictureBytes(_pictures.back().second->gobj());
    _pictures.pop_back();
  }
  for (Shown& shown : waiting) shown(picture);
}

}  // namespace plimo::chat
