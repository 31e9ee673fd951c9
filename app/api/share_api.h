#pragma once

// The share-link operations of one server client (always the home server's), and the three
// announcements every write makes: a change of the links, the completion of each create and
// update, and the completion of each "seen" of an alert. The announcements are synchronous: a
// listener runs inside the writing call, before the request has finished, and must not assume it has.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sigc++/signal.h>

#include "app/api/api.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/records/share_link.h"

namespace plimo {

// Whether an argument of an update was given: omitting one is not the same as giving null.
template <class T>
struct Given {
  bool given = false;
  std::optional<T> value;  // none: null
};

class ShareApi {
 public:
  // `api` must outlive this object.
  explicit ShareApi(Api& api) : _api(api) {}
  ShareApi(const ShareApi&) = delete;
  ShareApi& operator=(const ShareApi&) = delete;

  Api& api() const { return _api; }

  // One page of the links of a tab ("active" or "ended"), newest first, after the link `before`;
  // a malformed element is skipped. The flag: more pages follow.
  async::Task<std::pair<std::vector<ShareLink>, bool>> shareLinks(std::string tab,
                                                                  std::optional<int64_t> before = std::nullopt);
  // The link of a file or album; none when the service has none (404 "no_link").
  async::Task<std::optional<ShareLink>> shareLinkFor(int64_t botId, std::string fileId, bool album = false);
  // Where the shared item is: (chat id, message id).
  async::Task<std::pair<int64_t, int64_t>> shareLinkWhere(int64_t linkId);
  // The (chat id, file id) pairs of the files that have a link.
  async::Task<std::set<std::pair<int64_t, std::string>>> sharedFiles();
  // The link and whether it existed already. No password or expiry: sent as null.
  async::Task<std::pair<ShareLink, bool>> createShareLink(bool album, int64_t botId, std::string fileId,
                                                          std::optional<std::string> password,
                                                          std::optional<int64_t> expiresDays);
  async::Task<ShareLink> updateShareLink(int64_t id, Given<std::string> password = {},
                                         Given<int64_t> expiresDays = {});
  async::Task<void> turnOffShareLink(int64_t id);
  // Tells the service the owner saw the link's alert.
  async::Task<void> shareLinkSeen(int64_t id);

  // Every successful write (create, update, turn-off).
  sigc::signal<void()>& shareLinkChanges() { return _changes; }
  // The completion of each create and update, at send time; fails when the request fails.
  sigc::signal<void(async::Deferred<void>)>& shareLinkWriteRequests() { return _writeRequests; }
  // (link id, completion) of each "seen", at send time.
  sigc::signal<void(int64_t, async::Deferred<void>)>& shareLinkSeenChanges() { return _seen; }

 private:
  async::Task<Json> _shareWrite(std::string method, std::string subPath, std::optional<Json> body);

  Api& _api;
  sigc::signal<void()> _changes;
  sigc::signal<void(async::Deferred<void>)> _writeRequests;
  sigc::signal<void(int64_t, async::Deferred<void>)> _seen;
};

}  // namespace plimo
