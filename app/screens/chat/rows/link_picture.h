#pragma once

// Pictures behind web links in a message. They come through the link-picture service of the server
// that homes the chat, with that server's own picture credential; nothing else ever gets one. The
// fetch keeps no cookies and sends none, and follows redirects itself: a hop to another origin goes
// without the credential.

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gdkmm/pixbuf.h>
#include <sigc++/functors/slot.h>

#include <libsoup/soup.h>

#include "app/api/api.h"
#include "app/async/abort.h"
#include "app/async/gobject_ptr.h"
#include "app/async/task.h"
#include "app/async/task_group.h"

namespace plimo {
class AppState;
}

namespace plimo::chat {

struct LinkPictureRequest {
  std::string url;
  HeaderList headers;  // for the origin of `url` only
};

// The request for the picture behind `link`, in a chat on any server: through the home server.
LinkPictureRequest linkPictureRequest(AppState& state, const std::string& link);

class LinkPictureFetcher {
 public:
  static constexpr int kMostRedirects = 5;
  static constexpr size_t kMostBytes = size_t{20} << 20;

  LinkPictureFetcher();

  // The picture's bytes. Fails with ApiException for a status of 400 or more, too many redirects or a
  // redirect to something that is not http(s), and for transport failures.
  async::Task<std::string> fetch(LinkPictureRequest request, async::AbortSignal abort = {});

 private:
  // A session of its own: no cookie jar, no shared state with the API clients.
  async::GObjectPtr<SoupSession> _session;
};

// The link pictures of one chat's rows: each link is fetched once and decoded on a worker at the
// width shown (never more than kMostPixels, and within the bytes of that width, so a hostile picture
// cannot take the memory), and every row that shows it is told. Only the pictures used last are kept,
// within kMostKeptBytes, and only kMostAtOnce fetches run at once.
class LinkPictureLoader {
 public:
  static constexpr int64_t kMostPixels = 40'000'000;
  static constexpr size_t kMostKeptBytes = size_t{24} << 20;
  static constexpr size_t kMostAtOnce = 3;
  // The most picture links of one text that are shown.
  static constexpr size_t kMostPerText = 40;
  using Shown = sigc::slot<void(Glib::RefPtr<Gdk::Pixbuf>)>;

  // `state` outlives the loader.
  explicit LinkPictureLoader(AppState& state);
  ~LinkPictureLoader();

  // Calls `shown` with the picture, at most `width` pixels wide, once it is there (at once when it
  // is); nothing when it fails. A slot tracking a widget that went away is not called.
  void load(const std::string& link, int width, Shown shown);
  size_t kept() const { return _pictures.size(); }

 private:
  using Key = std::pair<std::string, int>;  // link, width
  async::Task<void> _fetch(Key key);
  void _next();

  AppState& _state;
  LinkPictureFetcher _fetcher;
  std::list<std::pair<Key, Glib::RefPtr<Gdk::Pixbuf>>> _pictures;  // most recently used first
  size_t _keptBytes = 0;
  std::map<Key, std::vector<Shown>> _waiting;
  std::deque<Key> _queued;
  size_t _running = 0;
  async::TaskGroup _tasks{"link pictures"};
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo::chat
