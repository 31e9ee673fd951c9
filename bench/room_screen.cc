// Figures of the room call screen, printed one per line with their goals: on a grid of 32 people,
// the cost of one active-speaker change (the controller's notification, the screen's update and the
// layout that follows) and how many person tiles it rebuilt (goal: one, the speaker's).
// The room is joined through the service double with the fake media client and keys, so the figures
// are the screen's own. Needs a display: run it with tests/support/with-display (the
// bench_room_screen target does).

#include <glib.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "app/api/room_frames.h"
#include "app/async/virtual_clock.h"
#include "app/calls/turn_tickets.h"
#include "app/kit/url.h"
#include "app/localisation/localisation.h"
#include "app/localstores/local_store.h"
#include "app/records/chat_id.h"
#include "app/rooms/room_calls.h"
#include "app/screens/rooms/room_call_screen.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "plimo_room_crypto/bytes.h"
#include "plimo_room_crypto/session/device_key_store.h"
#include "tests/app/rooms/fake_room_client.h"
#include "tests/app/state/memory_keyring.h"
#include "tests/support/context_scope.h"
#include "tests/support/dev_service.h"
#include "tests/support/temp_home.h"
#include "bench/home_parts.h"

namespace {

using namespace plimo;

// Signs in to the service double, joins a room through RoomCalls with a fake media client and fake
// keys, fills its roster and shows the call screen on it. It then calls the client's room listener
// directly with alternating speaker lists and runs the loops dry after each, timing both together.
// The order matters: the join's answer is prepared before the join, the roster follows it, and the
// first layout is settled before counting starts. The objects in the dependencies are passed by
// pointer or reference, so they are declared before the calls object and outlive it.
constexpr int kPeople = 32;
constexpr int kChanges = 50;
constexpr int64_t kGroup = 77;
const std::string kRoom(32, 'c');
const std::string kSession = "gc_" + std::string(32, 'd');
const std::string kOwn = "p_00000000000000aa";

// The offset keeps these apart from the bench's own identity, which ends in 0xaa: person 1 becomes
// p_0000000000000101. The text needs 19 bytes with its terminator, so the buffer has room.
std::string identityOf(int n) {
  char text[24];
  std::snprintf(text, sizeof text, "p_%016x", n + 0x100);
  return text;
}

// Encodes JSON as one base64url segment of the join token; the caller adds the dots.
std::string part(const Json& json) {
  const std::string text = json.dump();
  return room_crypto::b64u(room_crypto::Bytes(text.begin(), text.end()));
}

// Stands in where the calls need devices. follow returns a callable that does nothing, because
// calling an empty std::function would throw.
struct NoDevices final : rooms::RoomDevices {
  async::Task<void> reapply() override { co_return; }
  std::function<void()> follow() override { return [] {}; }
};

// Work on one context can queue work on the other, so the loop ends only after a pass in which
// neither had any. No step blocks, and the cap of 10000 passes stops a source that is always ready
// from hanging the bench. The comma expression makes b true whenever GTK had an event, whatever
// iteration returns.
void settle(GMainContext* mine) {
  for (int i = 0; i < 10000; ++i) {
    const bool a = g_main_context_iteration(mine, FALSE);
    const bool b = Gtk::Main::events_pending() && (Gtk::Main::iteration(false), true);
    if (!a && !b) break;
  }
}

// Exceptions from the task are swallowed and done is set either way, so this tells that the task
// ended, not that it succeeded. Callers therefore check the outcome themselves: the signed-in
// user, or the phase of the call.
bool runToEnd(async::VirtualClock& clock, async::Task<void> task) {
  bool done = false;
  auto wrap = [](async::Task<void> inner, bool* done) -> async::Task<void> {
    try {
      co_await std::move(inner);
    } catch (...) {
    }
    *done = true;
  };
  async::Task<void> running = wrap(std::move(task), &done);
  return clock.runUntil([&] { return done; });
}

}  // namespace

int main(int argc, char** argv) {
  Gtk::Main gtk(argc, argv);
  setCurrentLanguage("vi");
  testing::TempHome home;
  testing::ContextScope scope;
  async::VirtualClock clock;
  testing::DevService service;
  service.createAccount("chi", "Chi", {{"features", {{"calls", true}, {"group_calls", true}}}});

  AppEnvironment environment(clock, bench::homeParts(home, service.origin()));
  auto state = std::make_unique<AppState>(environment);
  if (!runToEnd(clock, state->signIn("chi", "secret123")) || state->user() == nullptr) {
    std::fprintf(stderr, "room screen bench: the sign-in failed\n");
    return 1;
  }

  // Backs the device key store in memory. Both lambdas hold it by reference, so it must outlive
  // them.
  std::map<std::string, std::string> stored;
  room_crypto::StoredDeviceKeyStore deviceKeys(
      [&stored](std::string key) -> async::Task<std::optional<std::string>> {
        auto found = stored.find(key);
        co_return found == stored.end() ? std::nullopt : std::optional<std::string>(found->second);
      },
      [&stored](std::string key, std::string value) -> async::Task<void> {
        stored[key] = value;
        co_return;
      });
  RoomFrames frames(clock);
  calls::TurnTickets tickets(
      [&clock]() -> async::Task<TurnTicket> {
        TurnTicket ticket;
        // Ten minutes ahead on the virtual clock, the same clock the ticket holder is given.
        ticket.expiresAt = Instant(std::chrono::milliseconds(clock.wallMs() + 600000));
        co_return ticket;
      },
      clock);
  NoDevices devices;
  rooms::testing::FakeRoomClient client;
  // Borrowed from the object makeKeys hands over. It stays null until keys are made, which the
  // check after the join relies on.
  rooms::testing::FakeKeys* keys = nullptr;
  rooms::RoomCalls::Deps deps;
  deps.api = &state->api();
  deps.clock = &clock;
  deps.deviceId = "device-0001";
  deps.deviceKeys = &deviceKeys;
  deps.rooms = &frames;
  deps.devices = &devices;
  deps.endCall = []() -> async::Task<void> { co_return; };
  deps.isBlocked = [](int64_t) { return false; };
  deps.onLibraryFailed = [] {};
  deps.otherCallBusy = [] { return false; };
  deps.stopVoiceChat = [] {};
  deps.tickets = &tickets;
  // Hands out the bench's own fake, so the measuring loop can later reach the listener through
  // client.room.
  deps.loadMediaClient = [&client]() -> rooms::RoomMediaClient& { return client; };
  deps.makeKeys = [&keys](const rooms::RoomCalls::KeyParams& params) {
    auto made = std::make_unique<rooms::testing::FakeKeys>();
    made->own = params.identity;
    keys = made.get();
    return made;
  };
  rooms::RoomCalls calls(std::move(deps));

  calls.onFrame(Json{{"type", "room_state"}, {"room_id", kRoom}, {"group_id", kGroup}, {"session", kSession},
                     {"people", kPeople}, {"title", "Nhóm"}});
  // An unsigned token: header, payload and an empty signature after the last dot. Its subject is
  // the same identity as in the answer below and in the roster's first entry.
  const std::string token = part(Json{{"alg", "none"}}) + "." + part(Json{{"sub", kOwn}}) + ".";
  // Despite the method's name this prepares a 200 answer. It has to be in place before
  // startOrJoin, and its room and session repeat those of the room_state frame.
  service.failNext("POST", "/api/v1/call-rooms/" + kRoom + "/join", 200, {},
                   Json{{"token", token}, {"identity", kOwn}, {"session", kSession}, {"room_id", kRoom},
                        {"key", {{"mode", "wait"}}}, {"url", "wss://media.example"}, {"ice_servers", Json::array()},
                        {"people", kPeople}});
  runToEnd(clock, calls.startOrJoin(-kGroup - kGroupChatBase));
  // The prepared answer has key mode "wait", so a join that went through stands in waitingKey
  // here. An error thrown inside the join would show only through this check.
  if (calls.phase() != RoomPhase::waitingKey || keys == nullptr) {
    std::fprintf(stderr, "room screen bench: the join did not go through\n");
    return 1;
  }
  // The own entry comes first and the loop adds persons 1 to 31, which makes the 32 that the check
  // after the window is shown expects.
  Json members = Json::array({Json{{"p", kOwn}, {"id", state->user()->id}, {"name", "Chi"}}});
  for (int i = 1; i < kPeople; ++i) {
    members.push_back(Json{{"p", identityOf(i)}, {"id", 100 + i}, {"name", "Người " + std::to_string(i)}});
  }
  calls.onFrame(Json{{"type", "room_roster"}, {"session", kSession}, {"members", members}});

  Gtk::Window window;
  window.set_default_size(420, 900);
  // The window owns the managed screen; this pointer is kept only to read tileBuilds.
  auto* screen = Gtk::make_managed<rooms_view::RoomCallScreen>(calls, *state, clock, [] {});
  window.add(*screen);
  window.show_all();
  // Lets the first build and layout finish, so their cost and their tiles stay out of the figures.
  settle(scope.context());
  if (calls.people().size() != static_cast<size_t>(kPeople)) {
    std::fprintf(stderr, "room screen bench: %zu people listed\n", calls.people().size());
    return 1;
  }

  double totalMs = 0;
  int rebuilt = 0;
  // Even steps name one speaker and odd steps send an empty list: i = 0 names person 1, i = 1
  // nobody, i = 2 person 2. The 50 changes thus cover persons 1 to 25; the modulo would wrap after
  // 31 and never picks 0, which is not in the roster.
  for (int i = 0; i < kChanges; ++i) {
    const int before = screen->tileBuilds();
    // A person starts speaking, then stops: each change concerns one person.
    const std::vector<std::string> speaker =
        i % 2 == 0 ? std::vector<std::string>{identityOf(1 + (i / 2) % (kPeople - 1))} : std::vector<std::string>{};
    // Real time in microseconds, not the virtual clock, and read after the speaker list is built.
    const int64_t start = g_get_monotonic_time();
    client.room->listener->onActiveSpeakers(speaker);
    // Inside the timed span because the listener call alone would miss updates and layout that
    // wait for the loop.
    settle(scope.context());
    totalMs += static_cast<double>(g_get_monotonic_time() - start) / 1000.0;
    rebuilt += screen->tileBuilds() - before;
  }
  const double perChange = totalMs / kChanges;
  const double tilesPerChange = static_cast<double>(rebuilt) / kChanges;
  std::printf("active-speaker change on a %d-person grid: %.2f ms (goal: under one 16 ms frame)\n", kPeople, perChange);
  std::printf("person tiles rebuilt per change: %.2f (goal: 1)\n",
              tilesPerChange);
  calls.dispose();
  return 0;
}
