/*
 * Turns the transports' callbacks into awaitable tasks and uses them to carry an offer and answer
 * between two sides. Each side is its transport's listener and passes candidates to the other,
 * which holds them until becomeReady. A test calls make for both sides, sets any keys, then calls
 * connect, and may renegotiate afterwards.
 */
#include "tests/app/calls/room_media/room_pair.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/async/deferred.h"
#include "tests/support/loop_until.h"

namespace plimo::testing {

using namespace std::chrono_literals;
using room_media::PeerRole;

// The callback holds a copy of the Deferred, which shares its outcome with the one awaited here.
// An empty error means success; any other text is thrown from the await as a runtime_error.
async::Task<std::string> sdpOf(std::function<void(room_media::SdpDone)> start) {
  async::Deferred<std::string> result;
  start([result](std::string sdp, std::string error) mutable {
    if (error.empty()) {
      result.resolve(std::move(sdp));
    } else {
      result.reject(std::make_exception_ptr(std::runtime_error(error)));
    }
  });
  co_return co_await result.wait();
}

async::Task<void> doneOf(std::function<void(room_media::Done)> start) {
  // Borrows sdpOf with an empty description. Capturing by reference works because this coroutine,
  // which owns start, stays suspended until the callback has come.
  co_await sdpOf([&](room_media::SdpDone done) { start([done](std::string error) { done({}, error); }); });
}

void RoomSide::onCandidate(PeerRole role, room_media::IceCandidate candidate) {
  // A publisher's candidates are for the other side's subscriber, and the other way round.
  PeerRole to = role == PeerRole::publisher ? PeerRole::subscriber : PeerRole::publisher;
  if (!other->ready) {
    // Stored under the role it is meant for, so becomeReady can add it without swapping again.
    other->held.emplace_back(to, std::move(candidate));
    return;
  }
  other->transport->addCandidate(to, std::move(candidate), [](std::string) {});
}

void RoomSide::onRemoteAudio(room_media::RemoteAudio track) {
  remotes.push_back(track);
  // The identity must be set before the track arrives, as a track received earlier is not bound
  // later.
  if (!bindAs.empty()) transport->bindRemote(track.trackId, bindAs);
}

void RoomSide::becomeReady() {
  ready = true;
  for (auto& [role, candidate] : held) transport->addCandidate(role, candidate, [](std::string) {});
  held.clear();
}

std::optional<rooms::EncryptionState> RoomSide::lastState() const {
  if (states.empty()) return std::nullopt;
  return states.back().second;
}

RoomPair::RoomPair() {
  // The sides point at each other inside this object, so a pair that was copied or moved would
  // still point into the old one.
  a.other = &b;
  b.other = &a;
}

RoomPair::~RoomPair() {
  for (RoomSide* side : {&a, &b}) {
    // Both transports close while both sides still exist, since a late candidate reaches across to
    // the other side.
    if (side->transport) side->transport->close();
  }
}

room_media::RoomTransportOptions RoomPair::options() const {
  room_media::RoomTransportOptions options;
  options.iceServers = {{{turn.url()}, turn.user(), turn.password()}};
  options.relayOnly = true;
  options.loopbackOnly = true;
  return options;
}

void RoomPair::make(RoomSide& side, bool withKeys, room_media::RoomTransportOptions options) {
  // Without keys the store stays null and is passed on as such.
  if (withKeys) side.keys = room_media::loadFrameKeyStore({});
  side.transport = room_media::loadRoomTransport(options, side.keys);
  side.transport->setListener(&side);
}

void RoomPair::setKey(RoomSide& side, const std::string& identity, int index, const std::string& text) {
  room_media::ModuleFrameKeyProvider provider(side.keys);
  runTask(provider.setKey(identity, index, text));
}

void RoomPair::connect() {
  a.transport->setLocalIdentity("alice");
  b.bindAs = "alice";
  // A failed ASSERT only leaves connect; the calling test goes on unless it checks for the failure
  // itself.
  ASSERT_EQ(a.transport->publishMicrophone(), "");
  ASSERT_FALSE(a.transport->microphoneTrackId().empty());
  runTask([&]() -> async::Task<void> {
    offer = co_await sdpOf([&](room_media::SdpDone done) { a.transport->publisherOffer(false, std::move(done)); });
    answer = co_await sdpOf([&](room_media::SdpDone done) { b.transport->subscriberOffer(offer, std::move(done)); });
    // B has its remote description once it has answered, A only after accepting that answer, so
    // their held candidates are released at different steps.
    b.becomeReady();
    co_await sdpOf([&](room_media::SdpDone done) {
      a.transport->publisherAnswer(answer, [done](std::string error) { done({}, error); });
    });
    a.becomeReady();
  }());
  ASSERT_TRUE(runUntil([&] { return a.connected(PeerRole::publisher) && b.connected(PeerRole::subscriber); }, 10s))
      << "A: " << a.ice[PeerRole::publisher] << ", B: " << b.ice[PeerRole::subscriber] << "\n" << turn.log();
  ASSERT_TRUE(runUntil([&] { return !b.remotes.empty(); }, 5s));
}

// Both sides stay ready from connect, so new candidates are passed on at once.
void RoomPair::renegotiate(bool iceRestart) {
  runTask([&]() -> async::Task<void> {
    offer = co_await sdpOf([&](room_media::SdpDone done) { a.transport->publisherOffer(iceRestart, std::move(done)); });
    answer = co_await sdpOf([&](room_media::SdpDone done) { b.transport->subscriberOffer(offer, std::move(done)); });
    co_await sdpOf([&](room_media::SdpDone done) {
      a.transport->publisherAnswer(answer, [done](std::string error) { done({}, error); });
    });
  }());
}

}  // namespace plimo::testing
