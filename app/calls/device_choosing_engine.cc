/*
 * Wraps a call engine so that the chosen audio devices take effect. newPeer makes the inner peer,
 * selects the choice again and returns the peer inside a FollowingPeer, which forwards its calls
 * and follows the device choice from the first attachMic until close.
 */
#include "app/calls/device_choosing_engine.h"

#include <functional>
#include <utility>

#include "app/kit/log.h"

namespace plimo::calls {
namespace {

// Passes everything to the inner peer; follows the device choice from the first attached microphone
// until the peer closes (or goes without closing).
class FollowingPeer final : public CallPeer {
 public:
  FollowingPeer(std::unique_ptr<CallPeer> inner, CallDevices& devices)
      : _inner(std::move(inner)), _devices(devices) {}
  ~FollowingPeer() override { _stopFollowing(); }

  async::Task<std::string> offer(bool iceRestart) override { return _inner->offer(iceRestart); }
  async::Task<std::string> answer(std::string offerSdp) override { return _inner->answer(std::move(offerSdp)); }
  async::Task<void> accept(std::string answerSdp) override { return _inner->accept(std::move(answerSdp)); }
  async::Task<void> addCandidate(Json candidate) override { return _inner->addCandidate(std::move(candidate)); }
  async::Task<void> setConfig(Json config) override { return _inner->setConfig(std::move(config)); }
  async::Task<void> setRed(bool red) override { return _inner->setRed(red); }
  async::Task<void> setMuted(bool muted) override { return _inner->setMuted(muted); }
  async::Task<void> setRemoteMuted(bool muted) override { return _inner->setRemoteMuted(muted); }
  async::Task<void> attachMic(MicStream stream) override {
    // follow() hands back the function that ends the following. A later microphone must not start
    // a second one, and one attached after close starts none, as only the destructor would then
    // end it.
    if (!_stopFollow && !_closed) _stopFollow = _devices.follow();
    return _inner->attachMic(std::move(stream));
  }
  async::Task<Json> stats(bool full) override { return _inner->stats(full); }
  async::Task<void> close() override {
    _closed = true;
    // Runs as soon as close() is called, even if the returned task is awaited later, because this
    // is a plain function and not a coroutine.
    _stopFollowing();
    return _inner->close();
  }
  sigc::signal<void(std::string)>& iceState() override { return _inner->iceState(); }
  sigc::signal<void(Json)>& candidates() override { return _inner->candidates(); }

 private:
  void _stopFollowing() {
    // Emptied before the call, so close followed by the destructor ends the following once.
    if (_stopFollow) std::exchange(_stopFollow, nullptr)();
  }

  std::unique_ptr<CallPeer> _inner;
  CallDevices& _devices;
  std::function<void()> _stopFollow;
  bool _closed = false;
};

}  // namespace

async::Task<MicStream> DeviceChoosingEngine::openMic() { co_return co_await _devices.openMic(); }

async::Task<std::unique_ptr<CallPeer>> DeviceChoosingEngine::newPeer(Json config) {
  // A failure here reaches the caller; only the device selection below may fail without losing the
  // peer.
  std::unique_ptr<CallPeer> peer = co_await _inner.newPeer(std::move(config));
  // The stack lists its devices only once a peer connection exists: the choice is selected now.
  try {
    co_await _devices.reapply();
  } catch (const std::exception& e) {
    logLine("calls", std::string("audio devices not applied: ") + e.what());
  }
  co_return std::make_unique<FollowingPeer>(std::move(peer), _devices);
}

}  // namespace plimo::calls
