#pragma once

// PlayerRelay: how a network source that needs a credential reaches the media player. libmpv's HTTP
// client resends every header it is given on every redirect, to any host, so the player never holds
// the session token or a ticket. It reads a loopback address of this relay instead, one per source
// and valid while its lease lives. The relay fetches the source through our own HTTP client, with
// the source's headers and redirects off, passes the player's range on, and the status, type,
// length, ranges and body back as they come.
//
// A redirect within the source's origin is followed here, with the headers (at most 8 hops). One to
// another origin goes back to the player as it came: the player follows it holding nothing. A
// redirect to another scheme, too many hops or a failure below HTTP before the answer give 502; a
// failure during the body cuts the player's connection, so a short body never passes for a whole
// one.
//
// Main thread only. The loopback server listens on 127.0.0.1 from the first lease on; an address is
// a random 128-bit path, and any other path answers 404.

#include "app/async/gobject_ptr.h"
#include "app/voice/play_source.h"

#include <libsoup/soup.h>

#include <memory>
#include <string>

namespace plimo::voice {

struct RelayState;

class PlayerRelay {
 public:
  // One address. When the lease goes, the address answers 404 and its running transfers are cut.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();
    const std::string& address() const { return _address; }

   private:
    friend class PlayerRelay;
    Lease(std::weak_ptr<RelayState> state, std::string token, std::string address);
    void _end();
    std::weak_ptr<RelayState> _state;
    std::string _token;
    std::string _address;
  };

  // `client` fetches the sources; the relay holds a reference.
  explicit PlayerRelay(async::GObjectPtr<SoupSession> client);
  ~PlayerRelay();
  PlayerRelay(const PlayerRelay&) = delete;
  PlayerRelay& operator=(const PlayerRelay&) = delete;

  // A new address serving `source`. Throws std::invalid_argument when the source is not an http or
  // https URL, std::runtime_error when the loopback server cannot listen.
  Lease lease(PlaySource source);

 private:
  std::shared_ptr<RelayState> _state;
};

}  // namespace plimo::voice
