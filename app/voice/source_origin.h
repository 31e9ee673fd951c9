#pragma once

// Keeps a source's headers (the session token) on the source's own origin. libmpv's HTTP client
// resends custom headers on every redirect, to any host; so the redirects of an HTTP source with
// headers are followed here first, with HEAD requests that never follow by themselves. A hop to
// another origin ends the walk: the player gets that URL without any header.

#include "app/async/task.h"
#include "app/voice/play_source.h"

#include <libsoup/soup.h>

#include <string_view>

namespace plimo::voice {

// True for "http://" and "https://" URLs.
bool isNetworkUrl(std::string_view url);

// Same scheme, host and port.
bool sameOrigin(std::string_view a, std::string_view b);

// The source to hand the player. A source without headers, or a local one, comes back unchanged;
// so does one whose check fails below HTTP (the player then reports its own open failure). Throws
// std::invalid_argument for a redirect to a scheme other than http or https.
async::Task<PlaySource> keepHeadersOnOrigin(SoupSession* session, PlaySource source);

}  // namespace plimo::voice
