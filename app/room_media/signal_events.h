#pragma once

// What the signalling connection hands to whoever owns the media transport (the publisher and
// subscriber peer connections): session descriptions and ICE candidates as the server sent them,
// untouched, and the ICE servers to use. Called on the loop; an implementation may call back into
// the SignalClient from inside (to send its answer, say) but must not destroy it there.

#include <string>
#include <vector>

#include "app/rooms/room_media_client.h"

namespace plimo::room_media {

// Which of the two peer connections a description or candidate belongs to.
enum class PeerSide { publisher, subscriber };

class SignalEvents {
 public:
  virtual ~SignalEvents() = default;
  // The ICE servers of the join answer, then of each resume's answer; a resume whose answer names
  // none gives the last ones again.
  virtual void onIceServers(const std::vector<rooms::MediaIceServer>& servers) = 0;
  // The server's answer to the publisher connection's offer.
  virtual void onPublisherAnswer(const std::string& sdp) = 0;
  // The server's offer for the subscriber connection; answer with SignalClient::sendAnswer.
  virtual void onSubscriberOffer(const std::string& sdp) = 0;
  // One remote candidate, as the JSON candidate-init text the server sent ("candidate", "sdpMid",
  // "sdpMLineIndex"); `final` marks the end of the server's candidates. A candidate may come before
  // the description it belongs to: keep it until that is set.
  virtual void onRemoteCandidate(PeerSide side, const std::string& candidateInit, bool final) = 0;
  // The websocket came back after a loss: the transport checks its connections (an ICE restart
  // where one failed meanwhile).
  virtual void onResumed() = 0;
};

}  // namespace plimo::room_media
