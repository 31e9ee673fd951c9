/*
 * Carries a voice chat driver through the life of the system's audio session. Attaching installs
 * the driver's hooks, subscribes to the port, begins the session and reports the routes; once the
 * driver is finished, its own change signal starts the detaching. Work begun from a signal goes
 * into _tasks, and steps run through _safely, which turns a failure into a log line. _detached
 * silences the handlers and is checked again after the route query, because detaching may have
 * begun during the wait.
 */
#include "app/voice_chat/voice_chat_background.h"

#include "app/kit/log.h"
#include "app/voice/recorder_backend.h"

#include <utility>

namespace plimo::voice_chat {

namespace {

constexpr std::string_view kArea = "voice chat background";

// The desktop has no audio session to ask for: always granted, the speaker only, no events.
class DesktopAudioPort final : public SystemAudioPort {
 public:
  async::Task<bool> begin() override { co_return true; }
  async::Task<VoiceRoutes> routes() override { co_return VoiceRoutes{VoiceRoute::speaker, {}}; }
  async::Task<bool> reactivate() override { co_return true; }
  async::Task<void> setRoute(VoiceRoute) override { co_return; }
  async::Task<void> end() override { co_return; }
};

async::Task<void> nothing() { co_return; }

}  // namespace

std::unique_ptr<SystemAudioPort> platformAudioPort() { return std::make_unique<DesktopAudioPort>(); }

VoiceChatBackground::VoiceChatBackground(async::Clock& clock, std::unique_ptr<SystemAudioPort> port)
    : _clock(clock), _port(std::move(port)) {}

// The slots capture `this`, and sigc++ does not drop a plain lambda's connection when the captured
// object dies.
VoiceChatBackground::~VoiceChatBackground() {
  for (auto& c : _subscriptions) c.disconnect();
}

std::unique_ptr<VoiceChatBackground> VoiceChatBackground::platform(async::Clock& clock) {
  auto background = std::make_unique<VoiceChatBackground>(clock, platformAudioPort());
  background->release = [] { return nothing(); };
  return background;
}

// boundedWait hands the failure back as a value, so a step that throws or overruns `limit` ends as
// a log line and the caller goes on to its next step. `name` is taken by value to stay alive
// across the wait.
async::Task<void> VoiceChatBackground::_safely(std::string name, async::Task<void> step, async::Millis limit) {
  if (std::exception_ptr failure = co_await voice::boundedWait(_clock, limit, std::move(step))) {
    logLine(kArea, name + " failed (" + voice::recorderErrorType(failure) + ")");
  }
}

async::Task<void> VoiceChatBackground::attach(VoiceChatDriver& driver) {
  if (_driver || _detached) co_return;
  _driver = &driver;
  _muted = driver.muted();
  _ringing = driver.calling();
  SystemAudioPort* port = _port.get();
  // The hook holds the bare port, which this object owns; the driver drops both hooks when it
  // finishes.
  driver.takeBackSound = [port] { return port->reactivate(); };
  driver.micOpened = [this] { _micOpened(); };
  _subscriptions.push_back(_port->interruptions().connect([this] {
    if (_driver && !_detached) ++_interruptionCount;
  }));
  _subscriptions.push_back(_port->holdEvents().connect([this] {
    if (!_driver || _detached) return;
    _driver->hold();
    _tasks.add(_routes());
  }));
  _subscriptions.push_back(_port->routeEvents().connect([this] {
    if (_driver && !_detached) _tasks.add(_routes());
  }));
  _subscriptions.push_back(_actions.connect([this](VoiceKeepAliveAction action) {
    if (!_driver || _detached) return;
    if (action == VoiceKeepAliveAction::toggleMute) {
      _driver->toggleMute();
    } else {
      _driver->end();
    }
  }));
  _subscriptions.push_back(driver.signalChanged().connect([this] { _changed(); }));
  // Starts true, so a begin that throws is not taken for a refusal.
  bool granted = true;
  co_await _safely("begin", [](SystemAudioPort& port, bool& granted) -> async::Task<void> {
    granted = co_await port.begin();
  }(*_port, granted));
  // Only an explicit refusal counts.
  if (!granted && !_detached && _driver) _driver->soundRefused();
  co_await _routes();
}

async::Task<void> VoiceChatBackground::_routes() {
  if (!_driver || _detached) co_return;
  try {
    VoiceRoutes routes = co_await _port->routes();
    if (_detached || !_driver) co_return;
    _driver->routesChanged(routes.current, std::move(routes.offered));
  } catch (...) {
    logLine("voice chat", "routes unknown (" + voice::recorderErrorType(std::current_exception()) + ")");
  }
}

void VoiceChatBackground::_changed() {
  if (!_driver || _detached) return;
  if (_driver->finished()) {
    _tasks.add(detach());
    return;
  }
  if (_driver->muted() != _muted || _driver->calling() != _ringing) {
    _muted = _driver->muted();
    _ringing = _driver->calling();
    // This platform's keep-alive shows nothing; the step stays for the order of the steps.
    if (_shown) _tasks.add(_safely("update", nothing()));
  }
}

void VoiceChatBackground::_micOpened() {
  if (_shown || _detached) return;
  _shown = true;
  _tasks.add(_safely("show", nothing()));
}

async::Task<void> VoiceChatBackground::detach() {
  // The first caller creates the Deferred and starts the steps; later callers wait on a copy of
  // the same one, so release and the port's end run once.
  if (!_detaching) {
    _detaching = async::Deferred<void>();
    _tasks.add(_detach());
  }
  async::Deferred<void> done = *_detaching;
  co_await done.wait();
}

// The order matters: handlers off first, then the indicator, the driver's closing work, release,
// and the audio session last, so that the ended tone can still use it. With 3000 ms for each of
// the four steps, a detach in which all of them hang waits about 12 s.
async::Task<void> VoiceChatBackground::_detach() {
  _detached = true;
  for (auto& c : _subscriptions) c.disconnect();
  _subscriptions.clear();
  if (_shown) {
    co_await _safely("hide", nothing());
    _shown = false;
  }
  if (_driver) {
    std::optional<async::Deferred<void>> closing = _driver->closing();
    auto wait = [](std::optional<async::Deferred<void>> closing) -> async::Task<void> {
      if (closing) co_await closing->wait();
    };
    co_await _safely("close", wait(closing));
  }
  if (release) co_await _safely("release", release());
  co_await _safely("end", _port->end());
  _detaching->resolve();
}

async::Task<void> VoiceChatBackground::setRoute(VoiceRoute route) { co_await _safely("route", _port->setRoute(route)); }

}  // namespace plimo::voice_chat
