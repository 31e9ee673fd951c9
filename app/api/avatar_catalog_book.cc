/*
 * Holds one catalogue and replaces it in stages: the built-in one at construction, then the copy
 * in the device store, then the server's answer. A refresh goes through the memo, restores the
 * cache, decides whether to ask the server, and writes the result back. Each replacement goes
 * through _set, so listeners hear of cached and fetched catalogues alike.
 */
#include "app/api/avatar_catalog_book.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/api/api.h"
#include "app/api/avatars_api.h"
#include "app/kit/log.h"
#include "app/localstores/local_store.h"

namespace plimo {

AvatarCatalogBook::AvatarCatalogBook(async::Clock& clock) : _clock(&clock), _catalog(AvatarCatalog::builtIn()) {}

bool AvatarCatalogBook::stale() const {
  return !_catalog.fetchedAtMs || _clock->wallMs() - *_catalog.fetchedAtMs >= kStaleAfterMs;
}

async::Task<void> AvatarCatalogBook::refresh(Api& api, LocalStore& store, bool ifStale) {
  Api* apiPtr = &api;
  LocalStore* storePtr = &store;
  std::function<async::Task<void>()> run = [this, apiPtr, storePtr, ifStale] {
    return _refresh(*apiPtr, *storePtr, ifStale);
  };
  co_await _inFlight.get(std::move(run));
}

async::Task<void> AvatarCatalogBook::_refresh(Api& api, LocalStore& store, bool ifStale) {
  try {
    // This comes before the stale check because the cached fetch time decides whether a request is
    // needed.
    co_await _restore(store);
    if (ifStale && !stale()) co_return;
    // The built-in catalogue never came from the server: its empty tag must not be offered.
    std::string tag = _catalog.fetchedAtMs ? _catalog.etag : std::string();
    AvatarCatalogAnswer answer = co_await AvatarsApi::avatarCatalog(api, tag);
    int64_t now = _clock->wallMs();
    // Without a body the held catalogue stays, marked as seen now, so its 24 hours start again.
    AvatarCatalog fresh = answer.body ? AvatarCatalog::fromJson(*answer.body, answer.etag, now) : _catalog.seenAt(now);
    _set(std::move(fresh));
    co_await store.write(kStoreKey, kit::dumpJson(_catalog.toJson()));
  } catch (const async::AbortedError&) {
    // Cancellation must reach the awaiting caller and is not logged as a failure.
    throw;
  } catch (const std::exception& e) {
    logError("avatar catalogue", e);
  }
}

async::Task<void> AvatarCatalogBook::_restore(LocalStore& store) {
  if (_restored) co_return;
  // Set before the first suspension, so a failed read is not tried again in this run.
  _restored = true;
  try {
    std::optional<std::string> text = co_await store.read(kStoreKey);
    if (!text || text->empty()) co_return;
    std::optional<Json> cached = kit::parseJsonObject(*text);
    if (!cached) co_return;
    std::optional<int64_t> fetchedAt = kit::asInt(cached->value("fetched_at", Json()));
    std::string tag = kit::stringOr(*cached, "etag");
    _set(AvatarCatalog::fromJson(*cached, std::move(tag), fetchedAt));
  } catch (const async::AbortedError&) {
    throw;
  } catch (const std::exception& e) {
    logError("avatar catalogue", e);
  }
}

void AvatarCatalogBook::_set(AvatarCatalog catalog) {
  _catalog = std::move(catalog);
  _changed.emit();
}

}  // namespace plimo
