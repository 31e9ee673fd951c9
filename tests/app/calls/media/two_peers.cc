/*
 * Builds two engines that each record one tone and listen for the other's, then runs an offer and
 * answer between one peer on each. Candidates come through signals wired before the offer is made:
 * each goes to the opposite side, which queues it until its remote description is set and
 * afterwards keeps the adding task in steps. The destructor and statsOfB block on the peers' tasks
 * through runTask, while negotiate and restart are left for the caller to run.
 */
#include "tests/app/calls/media/two_peers.h"

#include "tests/support/loop_until.h"

namespace plimo::testing {
namespace {

std::unique_ptr<calls::WebrtcCallEngine> testEngine(int tone, int listen) {
  calls::media::RtcOptions options;
  options.testAudio = true;
  options.toneHz = tone;
  options.listenHz = listen;
  return calls::loadCallEngine(options);
}

}  // namespace

TwoPeers::TwoPeers(const TurnServer& turn) : config(calls::rtcConfig({turn.iceServer()}, true)) {
  a.engine = testEngine(kToneA, kToneB);
  b.engine = testEngine(kToneB, kToneA);
}

TwoPeers::~TwoPeers() {
  for (MediaSide* side : {&a, &b}) {
    // These tasks add candidates to the peer, so they are dropped before it is closed and freed.
    side->steps.clear();
    if (side->peer) runTask(side->peer->close());
    side->peer.reset();
  }
}

void TwoPeers::_handOver(MediaSide& to, Json candidate) {
  if (!to.ready || !to.peer) {
    to.candidates.push_back(std::move(candidate));
    return;
  }
  to.steps.push_back(to.peer->addCandidate(std::move(candidate)));
}

void TwoPeers::_wire(MediaSide& self, MediaSide& other) {
  self.peer->candidates().connect([this, &other](Json candidate) { _handOver(other, std::move(candidate)); });
  self.peer->iceState().connect([&self](std::string state) {
    self.iceState = state;
    self.iceStates.push_back(state);
  });
}

async::Task<void> TwoPeers::negotiate() {
  a.peer = co_await a.media().newPeer(config);
  b.peer = co_await b.media().newPeer(config);
  _wire(a, b);
  _wire(b, a);
  for (MediaSide* side : {&a, &b}) {
    if (side->micWith) {
      Json constraints = *side->micWith;
      side->mic = co_await side->media().openMicWith(constraints);
    } else {
      side->mic = co_await side->media().openMic();
    }
  }
  std::string offer = co_await a.peer->offer(false);
  std::string answer = co_await b.peer->answer(offer);
  b.ready = true;
  co_await a.peer->accept(answer);
  a.ready = true;
  co_await b.peer->attachMic(b.mic);
  co_await a.peer->attachMic(a.mic);
  // Both sides are ready by now, so a candidate arriving during these awaits goes to steps and
  // cannot grow the list being walked.
  for (MediaSide* side : {&a, &b}) {
    std::vector<Json> held = std::move(side->candidates);
    side->candidates.clear();
    for (Json& candidate : held) co_await side->peer->addCandidate(candidate);
  }
}

async::Task<void> TwoPeers::restart() {
  co_await a.peer->setConfig(config);
  co_await b.peer->setConfig(config);
  std::string offer = co_await a.peer->offer(true);
  std::string answer = co_await b.peer->answer(offer);
  co_await a.peer->accept(answer);
}

Json TwoPeers::statsOfB(bool full) { return runTask(b.peer->stats(full)); }

}  // namespace plimo::testing
