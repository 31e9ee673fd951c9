#pragma once

// Pictures behind web links in a message. They come through the link-picture service of the server
// that homes the chat, with that server's own picture credential; nothing else ever gets one. The
// fetch keeps no cookies and sends none, and follows redirects itself: a hop to another origin goes
// without the credential.

#include <cstdint>
#include <string>

#include <libsoup/soup.h>

#include "app/api.h"
#include "app/async/abort.h"
#include "app/async/gobject_ptr.h"
#include "app/async/task.h"

namespace plimo {
class AppState;
}

namespace plimo::chat {

struct LinkPictureRequest {
  std::string url;
  HeaderList headers;  // for the origin of `url` only
};

// The request for the picture behind `link` in chat `chat`.
LinkPictureRequest linkPictureRequest(AppState& state, int64_t chat, const std::string& link);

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

}  // namespace plimo::chat
