#pragma once

// A WebSocket client whose HTTP/1.1 upgrade is our own: libsoup's connect follows redirects, taking
// the handshake's headers and subprotocols to wherever the answer points, and gathers a message of
// any size from any number of frames. Here the handshake goes to the URL's host and nowhere else (any
// answer but 101 fails it), no extension is offered, and every incoming message is counted across
// its frames as it arrives (frame_limit.h). The open connection is libsoup's.

#include <libsoup/soup.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/async/abort.h"
#include "app/async/gobject_ptr.h"
#include "app/async/task.h"

namespace plimo::async {

struct WebsocketRequest {
  // The parsed "ws" or "wss" URL.
  UriPtr uri;
  std::vector<std::string> protocols;  // offered subprotocols; none when empty
  std::vector<std::pair<std::string, std::string>> headers;
  // The largest incoming message, summed over its frames: a larger one fails the connection (its
  // "error" signal, then "closed").
  uint64_t maxMessageBytes = 0;
};

// Checks the request before anything goes out: throws std::invalid_argument for a URL that is not an
// absolute "ws" or "wss" URL with a host, or for a header or subprotocol that could break the request.
WebsocketRequest websocketRequest(const std::string& url, std::vector<std::string> protocols,
                                  std::vector<std::pair<std::string, std::string>> headers,
                                  uint64_t maxMessageBytes);

// Connects, sends the upgrade and checks the answer. Fails with TransportError when no connection is
// made, when the answer is not a 101 upgrade (a redirect included: its status is in the message), when
// its Sec-WebSocket-Accept is wrong or it picks a subprotocol or an extension that was not offered;
// with AbortedError on abort.
Task<GObjectPtr<SoupWebsocketConnection>> openWebsocket(WebsocketRequest request, AbortSignal abort = {});

}  // namespace plimo::async
