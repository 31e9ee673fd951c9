/*
 * Wraps a video player whose stream is opened with a pass that can expire, and reopens the stream
 * when playback fails or a seek comes too close to the expiry. The player's status runs through
 * _follow, which republishes it, holds it back during a reopen or answers an error with a reopen.
 * User commands go to the player and are remembered for the next open. `_generation` marks the
 * newest reopen, so an older one gives up after waiting for its pass.
 */
#include "app/voice/renewing_engine.h"

#include "app/kit/log.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

namespace plimo::voice {
namespace {

using std::chrono::seconds;

constexpr int64_t kFailureWindowMs = 300000;
constexpr size_t kRepairsPerWindow = 3;
constexpr int64_t kPassMarginMs = 30000;

VideoTime distance(VideoTime a, VideoTime b) { return a > b ? a - b : b - a; }

std::string failureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

RenewingEngine::RenewingEngine(std::unique_ptr<VideoEngine> inner, PassSource passes, std::function<int64_t()> nowMs)
    : _inner(std::move(inner)), _passes(std::move(passes)), _nowMs(std::move(nowMs)) {
  _following = _inner->status().changed().connect([this](const VideoStatus& s) { _follow(s); });
}

RenewingEngine::~RenewingEngine() {
  _disposed = true;
  _following.disconnect();
}

void RenewingEngine::_publish(VideoStatus status) {
  if (_disposed) return;
  _status.set(std::move(status));
}

bool RenewingEngine::_cached(VideoTime t) const { return t >= _cachedFrom && t <= _shown.buffered; }

void RenewingEngine::_follow(const VideoStatus& inner) {
  if (_disposed) return;
  if (inner.error.empty()) {
    _inError = false;
    // Read before the targets are cleared below, so the status that completes a reopen may jump:
    // from 40 s to a target of 90 s is shown, not suppressed.
    const bool hadTarget = _reopenTarget || _seekTarget;
    if (_reopenTarget) {
      const VideoTime target = *_reopenTarget;
      if (inner.buffering || inner.duration.count() <= 0 || distance(inner.position, target) > seconds(2)) {
        VideoStatus held = _shown;
        held.position = target;
        held.buffering = true;
        _publish(std::move(held));
        return;
      }
      _reopenTarget.reset();
    }
    if (_seekTarget && !inner.buffering && distance(inner.position, *_seekTarget) < seconds(2)) _seekTarget.reset();
    VideoStatus next = inner;
    // A jump forward that no reopen or seek explains is the player's own hiccup: not shown.
    if (!hadTarget && next.position - _shown.position > seconds(3)) next.position = _shown.position;
    _shown = next;
    _publish(std::move(next));
    return;
  }
  // Only the first of several error statuses in a row counts, until one without an error arrives.
  if (_inError) return;
  _inError = true;
  const int64_t now = _nowMs();
  while (!_failures.empty() && now - _failures.front() > kFailureWindowMs) _failures.pop_front();
  // With failures at 0, 60 and 120 s repaired, a fourth at 200 s is shown to the user. At 301 s
  // the first has left the window and a repair is allowed again.
  if (_failures.size() >= kRepairsPerWindow) {
    _reopenTarget.reset();
    _publish(inner);
    return;
  }
  _failures.push_back(now);
  // A target not yet reached comes first, as the shown position may still be the old one: a failed
  // seek from 10 s to 90 s reopens at 90 s.
  const VideoTime target = _reopenTarget ? *_reopenTarget : _seekTarget ? *_seekTarget : _shown.position;
  _tasks.add(_reopen(target, true));
}

async::Task<void> RenewingEngine::_reopen(VideoTime target, bool renew) {
  const uint64_t generation = ++_generation;
  _reopenTarget = target;
  _seekTarget.reset();
  _cachedFrom = target;
  VideoStatus held = _shown;
  held.position = target;
  held.buffering = true;
  _publish(std::move(held));
  VideoPass pass;
  try {
    pass = co_await _passes(renew);
  } catch (...) {
    const std::string text = failureText(std::current_exception());
    logLine("video", "no new ticket: " + text);
    if (generation == _generation && !_disposed) {
      _reopenTarget.reset();
      VideoStatus failed = _shown;
      failed.error = text;
      failed.buffering = false;
      failed.playing = false;
      _publish(std::move(failed));
    }
    co_return;
  }
  // A second seek during the wait starts a newer reopen, and this one must not open the player at
  // the old target.
  if (generation != _generation || _disposed) co_return;
  _expiryMs = pass.expiryMs;
  // `_wantPlaying` is read after the wait, so a pause made meanwhile holds. Mute is not an
  // argument of open and is applied again afterwards.
  co_await _inner->open(_url, std::move(pass.headers), target, _wantPlaying);
  if (_wantMuted && generation == _generation && !_disposed) co_await _inner->setMuted(true);
}

async::Task<void> RenewingEngine::open(std::string url, HeaderPairs, VideoTime, bool) {
  _url = url;
  _cachedFrom = VideoTime{0};
  _wantPlaying = true;
  VideoPass pass = co_await _passes(false);
  if (_disposed) co_return;
  _expiryMs = pass.expiryMs;
  co_await _inner->open(std::move(url), std::move(pass.headers), VideoTime{0}, true);
}

template <class F>
void RenewingEngine::_showWanted(F apply) {
  // While a reopen is under way the player's own status is held back: the view follows the user.
  if (!_reopenTarget) return;
  // Both copies change: the published one carries the held position, while `_shown` is the base
  // for later held statuses.
  apply(_shown);
  VideoStatus now = _status.value();
  apply(now);
  _publish(std::move(now));
}

async::Task<void> RenewingEngine::play() {
  _wantPlaying = true;
  _showWanted([](VideoStatus& s) { s.playing = true; });
  co_await _inner->play();
}

async::Task<void> RenewingEngine::pause() {
  _wantPlaying = false;
  _showWanted([](VideoStatus& s) { s.playing = false; });
  co_await _inner->pause();
}

async::Task<void> RenewingEngine::setMuted(bool muted) {
  _wantMuted = muted;
  _showWanted([muted](VideoStatus& s) { s.muted = muted; });
  co_await _inner->setMuted(muted);
}

async::Task<void> RenewingEngine::seek(VideoTime t) {
  const bool cached = _cached(t);
  // With 25000 ms left on the pass, an uncached target needs a reopen; with exactly 30000 ms the
  // player seeks itself. During a reopen, a seek always starts another one at the new target.
  if ((_expiryMs && *_expiryMs - _nowMs() < kPassMarginMs && !cached) || _reopenTarget) {
    _tasks.add(_reopen(t, false));
    co_return;
  }
  if (!cached) _cachedFrom = t;
  _seekTarget = t;
  co_await _inner->seek(t);
}

async::Task<void> RenewingEngine::dispose() {
  if (_disposed) co_return;
  _disposed = true;
  // Makes a reopen still waiting for its pass give up.
  ++_generation;
  _following.disconnect();
  co_await _inner->dispose();
  _status.release();
}

}  // namespace plimo::voice
