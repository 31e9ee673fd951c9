/*
 * Plays one sample at a time by turning engine signals into the settling of one Deferred. A play
 * ends the previous one, makes the engine if there is none, stores its Deferred in _current and
 * waits on it while _open runs as a task. The engine's end and error signals, the start timer, a
 * failed _open and stop() meet in _finish, which settles it. _currentId lets steps left over from
 * a replaced play see that they are out of date.
 */
#include "app/voice/sample_player.h"

#include "app/kit/log.h"

#include <algorithm>
#include <stdexcept>

namespace plimo::voice {

SamplePlayer::SamplePlayer(async::Clock& clock, std::function<std::unique_ptr<MpvAudio>()> makeEngine)
    : _makeEngine(std::move(makeEngine)), _startTimer(clock) {}

SamplePlayer::~SamplePlayer() {
  for (auto& link : _links) link.disconnect();
}

void SamplePlayer::_ready() {
  if (_engine) return;
  _engine = _makeEngine();
  _links.push_back(_engine->duration().changed().connect([this](const int64_t& us) { _durationUs = us; }));
  _links.push_back(_engine->position().changed().connect([this](const int64_t& us) {
    // The test uses whole milliseconds, like the division below, so an unknown or sub-millisecond
    // duration never becomes a zero divisor. Position 1,500,000 of 6,000,000 us gives 1500 / 6000
    // = 0.25.
    if (!_current || _durationUs / 1000 <= 0) return;
    const double part = static_cast<double>(us / 1000) / static_cast<double>(_durationUs / 1000);
    _progress.set(std::clamp(part, 0.0, 1.0));
  }));
  _links.push_back(_engine->completed().connect([this] { _finish(); }));
  _links.push_back(_engine->errors().connect([this](const std::string& text) {
    if (text.rfind("Failed to open", 0) == 0) _finish(text);
  }));
}

void SamplePlayer::_finish(std::optional<std::string> error) {
  // Moving from an optional leaves it engaged, hence the reset. _current is empty before the
  // Deferred settles, so a second ending signal finds nothing to settle.
  std::optional<async::Deferred<void>> pending = std::move(_current);
  _current.reset();
  _startTimer.stop();
  _progress.set(0.0);
  if (!pending || pending->settled()) return;
  if (error) {
    pending->reject(std::make_exception_ptr(std::runtime_error(*error)));
  } else {
    pending->resolve();
  }
}

async::Task<void> SamplePlayer::play(std::string url, HeaderPairs headers) {
  co_await stop();
  _ready();
  async::Deferred<void> pending;
  _current = pending;
  const int id = ++_currentId;
  // Counted from the start of the play, the open included: a source that never answers fails too.
  _startTimer.start(kStartLimit, [this, id] {
    if (_current && _currentId == id && _progress.value() == 0.0) _finish("timeout");
  });
  _tasks.add(_open(PlaySource{std::move(url), std::move(headers), false}, id));
  co_await pending.wait();
}

async::Task<void> SamplePlayer::_open(PlaySource source, int id) {
  try {
    co_await _engine->open(std::move(source));
    // A stop or a newer play may have come during the open; starting playback now would act for a
    // play that is over.
    if (!_current || _currentId != id) co_return;
    co_await _engine->play();
  } catch (const std::exception& e) {
    logLine("sample player", e.what());
    if (_current && _currentId == id) _finish(e.what());
  }
}

async::Task<void> SamplePlayer::stop() {
  _finish();
  if (_engine) co_await _engine->stop();
}

async::Task<void> SamplePlayer::dispose() {
  co_await stop();
  for (auto& link : _links) link.disconnect();
  _links.clear();
  _tasks.cancelAll();
  if (_engine) co_await _engine->dispose();
  _engine.reset();
  _durationUs = 0;
}

}  // namespace plimo::voice
