/*
 * Carries call events between the application and a system call interface. Reports go out through
 * _report and _invoke as background work whose failures do not come back to the caller. The
 * payload pending at start is fetched once through _readPayload; it holds either a one-to-one
 * call, given out by takePendingCall, or a room, given out by takePendingRoom, and each is handed
 * over one time. The payload must have been read before takePendingCall can find anything, while
 * takePendingRoom does the waiting itself.
 */
#include "app/calls/native_calls.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "app/kit/log.h"

namespace plimo::calls {
namespace {

constexpr std::chrono::seconds kMaxRoomRing{50};
constexpr std::chrono::seconds kMaxPendingRing{3600};

// One shared slot behind a function, built on first use, so its construction order against other
// statics does not matter.
std::function<std::unique_ptr<NativeCalls>()>& platformOverride() {
  static std::function<std::unique_ptr<NativeCalls>()> make;
  return make;
}

// Exactly 32 lower-case hexadecimal digits.
bool hex32(std::string_view text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isHex32(const Json* value) { return value && value->is_string() && hex32(value->get<std::string>()); }

std::string textOr(const Json& map, const char* key) {
  const Json* value = kit::member(map, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool isTrue(const Json& map, const char* key) {
  const Json* value = kit::member(map, key);
  return value && value->is_boolean() && value->get<bool>();
}

// A finite number of seconds, cut to whole seconds and kept within 0..max; anything else none.
std::optional<std::chrono::seconds> ringTime(const Json& map, std::chrono::seconds max) {
  const Json* value = kit::member(map, "expires_in");
  if (!value || !value->is_number()) return std::nullopt;
  const double seconds = value->get<double>();
  if (!std::isfinite(seconds)) return std::nullopt;
  // Too long a time is capped here, not refused: with a max of 50, 75 gives 50, 50.9 gives 50 and
  // -3 gives 0. Clamping first also keeps the cast in range.
  const double cut = std::clamp(std::trunc(seconds), 0.0, static_cast<double>(max.count()));
  return std::chrono::seconds(static_cast<int64_t>(cut));
}

}  // namespace

std::unique_ptr<NativeCalls> NativeCalls::platform() {
  if (platformOverride()) return platformOverride()();
  return std::make_unique<NoNativeCalls>();
}

NativeCalls::PlatformOverride::PlatformOverride(std::function<std::unique_ptr<NativeCalls>()> make) {
  platformOverride() = std::move(make);
}

// Empties the slot without restoring an earlier maker, so overrides must not overlap.
NativeCalls::PlatformOverride::~PlatformOverride() { platformOverride() = nullptr; }

std::string roomNativeId(std::string_view session) {
  // The prefix test comes first: a session shorter than three characters fails it, so substr(3) is
  // never called past the end.
  if (session.substr(0, 3) != "gc_" || !hex32(session.substr(3))) {
    throw std::invalid_argument("session: not a room session");
  }
  return std::string(session.substr(3));
}

std::string_view nativeEndWord(std::string_view reason) {
  if (reason == "answeredElsewhere" || reason == "answered_elsewhere") return "answeredElsewhere";
  if (reason == "declinedElsewhere") return "declinedElsewhere";
  if (reason == "timeout") return "unanswered";
  if (reason == "failed" || reason == "unreachable") return "failed";
  // Every reason not matched above, an unknown one included, becomes "remote"; matching is
  // case-sensitive.
  return "remote";
}

std::optional<NativeRoomAction> readRoomPush(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  const Json* callId = kit::member(payload, "call_id");
  const Json* from = kit::member(payload, "from");
  if (!isHex32(callId) || !isHex32(kit::member(payload, "room_id"))) return std::nullopt;
  // Ties the session to the call id, so the id that gets claimed equals what roomNativeId gives
  // for this session.
  if (textOr(payload, "session") != "gc_" + callId->get<std::string>()) return std::nullopt;
  if (!from || !from->is_number_integer()) return std::nullopt;
  NativeRoomAction room;
  room.callId = callId->get<std::string>();
  room.roomId = textOr(payload, "room_id");
  room.session = textOr(payload, "session");
  room.from = from->get<int64_t>();
  room.name = textOr(payload, "name");
  room.title = textOr(payload, "title");
  room.ringTime = ringTime(payload, kMaxRoomRing);
  return room;
}

// ---- ChannelNativeCalls -----------------------------------------------------------------------------

async::Task<Json> ChannelNativeCalls::_invoke(std::string method, Json arguments) {
  try {
    co_return co_await _channel.invoke(method, std::move(arguments));
  } catch (const NativeCallChannel::MissingImplementation&) {
    co_return Json();
  } catch (const std::exception&) {
    // Names the method only, leaving out the arguments and the error text.
    logLine("calls", "native " + method + " failed");
    co_return Json();
  }
}

// Starts the invocation and returns without waiting for its reply; the task is handed to _calls.
// Nothing is started after dispose.
void ChannelNativeCalls::_report(std::string method, Json arguments) {
  if (_disposed) return;
  // The lambda takes everything as parameters because they live in the coroutine frame, while
  // captures would vanish with the closure when this method returns.
  auto run = [](ChannelNativeCalls* self, std::string method, Json arguments) -> async::Task<void> {
    co_await self->_invoke(std::move(method), std::move(arguments));
  };
  _calls.add(run(this, std::move(method), std::move(arguments)));
}

async::Task<Json> ChannelNativeCalls::_readPayload() {
  if (!_pending) {
    async::Deferred<Json> read;
    // Set before the call starts, so a second reader arriving while it is under way waits on the
    // same answer and does not ask again.
    _pending = read;
    auto run = [](ChannelNativeCalls* self, async::Deferred<Json> read) -> async::Task<void> {
      std::string method = "takePendingCall";
      Json none;
      Json payload = co_await self->_invoke(std::move(method), std::move(none));
      // A room the system interface holds is claimed at once, so that its ring is not shown twice.
      if (payload.is_object() && payload.contains("room_id")) {
        // Claiming comes before resolve, so those waiting for the payload already find the room
        // claimed.
        if (auto room = readRoomPush(payload)) self->claimRoom(room->callId);
      }
      // Stored before resolve as well: takePendingCall reads this copy without waiting once
      // readPending is done.
      self->_payload = payload;
      read.resolve(std::move(payload));
    };
    _calls.add(run(this, read));
  }
  async::Deferred<Json> shared = *_pending;
  co_return co_await shared.wait();
}

async::Task<void> ChannelNativeCalls::readPending() { co_await _readPayload(); }

std::optional<VoipToken> ChannelNativeCalls::takeVoipToken() { return std::exchange(_voipToken, std::nullopt); }

std::optional<PendingNativeCall> ChannelNativeCalls::takePendingCall() {
  if (!_payload || _pendingCallTaken) return std::nullopt;
  const Json& payload = *_payload;
  const Json* callId = kit::member(payload, "call_id");
  const Json* from = kit::member(payload, "from");
  if (!payload.is_object() || payload.contains("room_id") || !callId || !callId->is_string() || !from ||
      !from->is_number_integer()) {
    return std::nullopt;
  }
  _pendingCallTaken = true;
  PendingNativeCall call;
  call.callId = callId->get<std::string>();
  call.from = from->get<int64_t>();
  call.name = textOr(payload, "name");
  call.answered = isTrue(payload, "answered");
  call.ended = isTrue(payload, "ended");
  call.muted = isTrue(payload, "muted");
  call.held = isTrue(payload, "held");
  call.shownNatively = isTrue(payload, "shown_natively");
  if (auto ring = ringTime(payload, kMaxPendingRing)) call.ringTime = *ring;
  return call;
}

Json ChannelNativeCalls::_callArguments(const CallInfo& call) const {
  return Json{{"call_id", call.callId}, {"name", call.peer.name()}, {"handle", std::to_string(call.peer.id)}};
}

void ChannelNativeCalls::reportIncoming(const CallInfo& call) {
  Json arguments = _callArguments(call);
  arguments["video"] = false;
  // An absolute moment, unlike the "expires_in" read from payloads; left out when the call has
  // none.
  if (call.expiresAt) arguments["expires_at"] = wholeSeconds(*call.expiresAt);
  _report("reportIncoming", std::move(arguments));
}

void ChannelNativeCalls::reportOutgoing(const CallInfo& call) { _report("reportOutgoing", _callArguments(call)); }

void ChannelNativeCalls::reportAnswering(const std::string& callId) {
  _report("reportAnswering", Json{{"call_id", callId}});
}

void ChannelNativeCalls::reportConnected(const std::string& callId) {
  _report("reportConnected", Json{{"call_id", callId}});
}

void ChannelNativeCalls::reportEnded(const std::string& callId, std::string_view reason, bool local) {
  Json arguments{{"call_id", callId}, {"reason", std::string(nativeEndWord(reason))}};
  if (local) arguments["local"] = true;
  _report("reportEnded", std::move(arguments));
}

void ChannelNativeCalls::setMuted(const std::string& callId, bool muted) {
  _report("setMuted", Json{{"call_id", callId}, {"muted", muted}});
}

void ChannelNativeCalls::clearMissedCalls() { _report("clearMissedCalls", Json()); }

// Only blocks later reports; it does not cancel invocations already started.
void ChannelNativeCalls::dispose() { _disposed = true; }

std::optional<async::Deferred<void>> ChannelNativeCalls::ringsNativelyPending() const {
  if (_ringsNatively) return std::nullopt;
  return _ringsNativelyKnown;
}

void ChannelNativeCalls::setRingsNatively(bool rings) {
  // Stored before resolving, so a woken waiter reads the new value.
  _ringsNatively = rings;
  _ringsNativelyKnown.resolve();
}

void ChannelNativeCalls::claimRoom(const std::string& nativeId) {
  // Keeps an id from standing in both lists at once: claiming again takes it off the released
  // ones.
  std::erase(_released, nativeId);
  _claimed.insert(nativeId);
}

void ChannelNativeCalls::releaseRoom(const std::string& nativeId) {
  // Dropping the claim and testing for it in one step also stops a second release from listing the
  // id twice.
  if (_claimed.erase(nativeId) == 0) return;
  _released.push_back(nativeId);
  while (_released.size() > kReleasedKept) _released.pop_front();
}

async::Task<std::optional<PendingNativeRoom>> ChannelNativeCalls::takePendingRoom() {
  Json payload = co_await _readPayload();
  // Tested after the wait, with no suspension between here and setting the flag, so two
  // overlapping calls on one thread cannot both get the room.
  if (_pendingRoomTaken || !payload.is_object() || !payload.contains("room_id")) co_return std::nullopt;
  std::optional<NativeRoomAction> push = readRoomPush(payload);
  if (!push) co_return std::nullopt;
  _pendingRoomTaken = true;
  PendingNativeRoom room{*push};
  room.answered = isTrue(payload, "answered");
  room.ended = isTrue(payload, "ended");
  co_return room;
}

}  // namespace plimo::calls
