#pragma once

// The HTTP client of upload chunks and the request type that reports how much of its body went out.
// Upload connections are reset at once when closed (SO_LINGER on, linger time 0), so an aborted chunk
// does not linger in the kernel sending data the server will throw away.

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/async/gobject_ptr.h"

namespace plimo {

// A new HTTP client whose every new connection gets a zero linger time once its socket is
// connected (also the socket to a proxy). TLS, proxies, redirects and keep-alive are the client's
// defaults. A socket that refuses the option is used unchanged; the failure is logged once per run.
async::GObjectPtr<SoupSession> createUploadClient();

// Sets SO_LINGER on with a linger time of 0. False when the socket refused it.
bool setZeroLinger(GSocket* socket);

// A request with a fixed body of bytes, handed to the connection in slices of kSlice bytes.
// `onBytesSent` gets the end offset of each slice once the slice was taken and the connection asks
// for more, so the last report equals the body length; an empty body reports nothing, and nothing is
// reported after the reader cancels. Reports come on the thread that sends the request.
class ProgressUploadRequest {
 public:
  static constexpr size_t kSlice = 262144;

  // The message to hand to the sending step (Api::_headers with the upload client). The abort
  // signal that the sending step gives its request builder drops the connection. `headers` are
  // name and value pairs, in the order they are sent.
  static async::GObjectPtr<SoupMessage> make(std::string_view method, const std::string& url,
                                             const std::vector<std::pair<std::string, std::string>>& headers,
                                             async::BytesPtr body,
                                             std::function<void(uint64_t)> onBytesSent,
                                             const char* contentType = "application/octet-stream");

  // The body stream of such a request.
  static async::GObjectPtr<GInputStream> sendBody(async::BytesPtr body,
                                                   std::function<void(uint64_t)> onBytesSent);
};

}  // namespace plimo
