/*
 * Ties a claim on a sound output to a wrapped video engine. The claim is one callback in _held:
 * _claim fills it through _begin, and _take empties it, so each claim is ended at most once. The
 * status subscription ends it when the video completes, and the other methods claim or end it
 * around the inner engine's calls.
 */
#include "app/voice/guarded_video_engine.h"

#include <exception>
#include <utility>

namespace plimo::voice {

GuardedVideoEngine::GuardedVideoEngine(std::unique_ptr<VideoEngine> inner,
                                       std::function<std::function<void()>()> begin)
    : _inner(std::move(inner)), _begin(std::move(begin)), _completed(_inner->status().value().completed) {
  _following = _inner->status().changed().connect([this](const VideoStatus& status) {
    // Only the change to completed ends the claim, so one made for a replay survives a repeated
    // completed status.
    if (status.completed && !_completed) {
      if (auto end = _take()) end();
    }
    _completed = status.completed;
  });
}

GuardedVideoEngine::~GuardedVideoEngine() {
  _following.disconnect();
  if (auto end = _take()) end();
}

void GuardedVideoEngine::_claim() {
  if (_disposed || _held) return;
  _held = _begin();
}

std::function<void()> GuardedVideoEngine::_take() { return std::exchange(_held, nullptr); }

async::Task<void> GuardedVideoEngine::open(std::string url, HeaderPairs headers, VideoTime start, bool play) {
  std::function<void()> before;
  if (play) {
    _claim();
  } else {
    // The old claim lasts until the inner open has finished; a play() meanwhile finds _held empty
    // and makes its own.
    before = _take();
  }
  std::exception_ptr failure;
  try {
    co_await _inner->open(std::move(url), std::move(headers), start, play);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      // Ends any claim still held; a failure here is dropped so that the caller gets the first
      // one.
      co_await pause();
    } catch (...) {
    }
  }
  if (before) before();
  if (failure) std::rethrow_exception(failure);
}

async::Task<void> GuardedVideoEngine::play() {
  _claim();
  std::exception_ptr failure;
  try {
    co_await _inner->play();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    try {
      co_await pause();
    } catch (...) {
    }
    std::rethrow_exception(failure);
  }
}

namespace {

// Runs `step`, then `end` (when set) whether the step succeeded or failed.
async::Task<void> thenEnd(async::Task<void> step, std::function<void()> end) {
  std::exception_ptr failure;
  try {
    co_await std::move(step);
  } catch (...) {
    failure = std::current_exception();
  }
  if (end) end();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

async::Task<void> GuardedVideoEngine::pause() {
  // Taken before the inner pause starts, so this call cannot end a claim that a play() makes while
  // it runs.
  auto end = _take();
  co_await thenEnd(_inner->pause(), std::move(end));
}

async::Task<void> GuardedVideoEngine::dispose() {
  // From here on _claim does nothing, so a late play() holds no output.
  _disposed = true;
  _following.disconnect();
  auto end = _take();
  co_await thenEnd(_inner->dispose(), std::move(end));
}

}  // namespace plimo::voice
