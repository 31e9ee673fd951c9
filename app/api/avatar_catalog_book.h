#pragma once

// The one catalogue of preset avatars that the avatar editor listens to: the built-in catalogue until
// the device cache or the server has a better one. Refreshes ask the server with the entity tag of the
// catalogue held, so an unchanged catalogue costs a 304.

#include <sigc++/signal.h>

#include "app/async/clock.h"
#include "app/async/memo.h"
#include "app/async/task.h"
#include "app/records/avatar_catalog.h"

namespace plimo {

class Api;
class LocalStore;

class AvatarCatalogBook {
 public:
  // The device store key of the cached catalogue.
  static constexpr const char* kStoreKey = "plimochat.avatar_catalog";
  // A catalogue fetched this long ago counts as stale.
  static constexpr int64_t kStaleAfterMs = 24LL * 60 * 60 * 1000;

  // `clock` must outlive the book.
  explicit AvatarCatalogBook(async::Clock& clock);
  AvatarCatalogBook(const AvatarCatalogBook&) = delete;
  AvatarCatalogBook& operator=(const AvatarCatalogBook&) = delete;

  const AvatarCatalog& catalog() const { return _catalog; }
  // The cache was tried in this run.
  bool restored() const { return _restored; }
  // Never fetched, or fetched at least 24 hours ago.
  bool stale() const;
  // Emitted whenever the catalogue is replaced.
  sigc::signal<void()>& changed() { return _changed; }

  // Restores the cache once per run, then (unless `ifStale` and the catalogue is fresh) asks the
  // server and caches the answer. A refresh in flight is joined by every caller. Never fails: a
  // catalogue that cannot be fetched, read or cached leaves the last good one. `api` and `store`
  // must stay alive until it completes.
  async::Task<void> refresh(Api& api, LocalStore& store, bool ifStale = false);

 private:
  async::Task<void> _refresh(Api& api, LocalStore& store, bool ifStale);
  async::Task<void> _restore(LocalStore& store);
  void _set(AvatarCatalog catalog);

  async::Clock* _clock;
  AvatarCatalog _catalog;
  bool _restored = false;
  sigc::signal<void()> _changed;
  async::Memo<void> _inFlight;
};

}  // namespace plimo
