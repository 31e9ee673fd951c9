#pragma once

// The room views in a real window over a real state signed in against the service double with
// group calls, on the virtual clock. Two controllers serve them: the state's own, which the home
// socket's room frames reach (pushed by the double's control interface), and one of the fixture on
// the state's server client whose joins connect the fake media client and fake keys, so a room can
// be live without a media server. Its room frames are handed to it as the socket would.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <map>
#include <memory>
#include <string>

#include "app/api/room_frames.h"
#include "app/calls/turn_tickets.h"
#include "app/records/chat_id.h"
#include "app/rooms/room_calls.h"
#include "app/state/calls/calls_state.h"
#include "app/state/health/connection_health.h"
#include "plimo_room_crypto/bytes.h"
#include "plimo_room_crypto/session/device_key_store.h"
#include "tests/app/rooms/fake_room_client.h"
#include "tests/app/screens/home/home_list_fixture.h"
#include "tests/support/gtk/top_notice_text.h"

namespace plimo::testing {

class RoomViewsTest : public HomeListTest {
 protected:
  static constexpr int64_t kGroup = 77;
  static constexpr int64_t kOtherGroup = 78;
  static inline const std::string kOwn = "p_00000000000000aa";
  static inline const std::string kRoom = std::string(32, 'c');
  static inline const std::string kOtherRoom = std::string(32, 'e');
  static inline const std::string kSession = "gc_" + std::string(32, 'd');

  RoomViewsTest()
      : deviceKeys(
            [this](std::string key) -> async::Task<std::optional<std::string>> {
              auto found = storedKeys.find(key);
              co_return found == storedKeys.end() ? std::nullopt : std::optional<std::string>(found->second);
            },
            [this](std::string key, std::string value) -> async::Task<void> {
              storedKeys[key] = value;
              co_return;
            }),
        roomFrames(clock),
        tickets(
            [this]() -> async::Task<TurnTicket> {
              TurnTicket ticket;
              ticket.expiresAt = Instant(std::chrono::milliseconds(clock.wallMs() + 600000));
              co_return ticket;
            },
            clock) {
    window.set_default_size(420, 720);
  }
  ~RoomViewsTest() override {
    if (window.get_child() != nullptr) window.remove();
    host.reset();
    if (calls) calls->dispose();
    calls.reset();
  }

  static int64_t chatOf(int64_t group) { return -group - kGroupChatBase; }

  // Chi, with calls and group calls, signed in with the home socket up; `calls` made.
  void start() {
    chi = service.createAccount("chi", "Chi", {{"features", {{"calls", true}, {"group_calls", true}}}});
    signIn("chi");
    ASSERT_TRUE(clock.runUntil([&] { return state->calls().roomCalls() != nullptr && state->health().homeSocketUp(); }));
    makeCalls();
  }
  void makeCalls() {
    rooms::RoomCalls::Deps deps;
    deps.api = &state->api();
    deps.clock = &clock;
    deps.deviceId = "device-0001";
    deps.deviceKeys = &deviceKeys;
    deps.rooms = &roomFrames;
    deps.devices = &devices;
    // The one-to-one call hangs up: it is no longer in progress.
    deps.endCall = [this]() -> async::Task<void> {
      ++hangups;
      otherBusy = false;
      co_return;
    };
    deps.isBlocked = [](int64_t) { return false; };
    deps.onLibraryFailed = [] {};
    deps.otherCallBusy = [this] { return otherBusy; };
    deps.stopVoiceChat = [] {};
    deps.tickets = &tickets;
    deps.loadMediaClient = [this]() -> rooms::RoomMediaClient& {
      if (!mediaAvailable) throw std::runtime_error("no module");
      return client;
    };
    deps.makeKeys = [this](const rooms::RoomCalls::KeyParams& params) {
      auto made = std::make_unique<rooms::testing::FakeKeys>();
      made->own = params.identity;
      keys = made.get();
      return made;
    };
    calls = std::make_unique<rooms::RoomCalls>(std::move(deps));
  }

  // A window holding `view` over an overlay host.
  void showView(Gtk::Widget& view) { show(view); }

  static std::string part(const Json& json) {
    const std::string text = json.dump();
    return room_crypto::b64u(room_crypto::Bytes(text.begin(), text.end()));
  }
  static Json answer(const std::string& identity, int64_t people = 0) {
    const std::string token = part(Json{{"alg", "none"}}) + "." + part(Json{{"sub", identity}}) + ".";
    return Json{{"token", token},        {"identity", identity},        {"session", kSession},
                {"room_id", kRoom},      {"key", {{"mode", "wait"}}},   {"url", "wss://media.example"},
                {"ice_servers", Json::array()}, {"people", people}};
  }
  // A room state frame of `group`'s room, `startedAgo` seconds old (none: no start).
  Json roomState(int64_t group, const std::string& room, std::optional<std::string> session, int64_t people,
                 std::optional<int64_t> startedAgo, const std::string& title = "Nhóm bạn") {
    Json frame{{"type", "room_state"}, {"room_id", room}, {"group_id", group}, {"people", people}, {"title", title}};
    frame["session"] = session ? Json(*session) : Json(nullptr);
    if (startedAgo) frame["started_at"] = static_cast<double>(clock.wallMs()) / 1000.0 - static_cast<double>(*startedAgo);
    return frame;
  }
  // The fixture's controller joins kGroup's room (waiting for its key), `startedAgo` seconds old.
  void joinOwn(int64_t people = 1, std::optional<int64_t> startedAgo = 3725) {
    calls->onFrame(roomState(kGroup, kRoom, kSession, people, startedAgo));
    service.failNext("POST", joinPath(kRoom), 200, {}, answer(kOwn, people));
    runStep(calls->startOrJoin(chatOf(kGroup)));
    ASSERT_TRUE(clock.runUntil([&] { return calls->phase() != RoomPhase::joining; }));
    ASSERT_EQ(calls->phase(), RoomPhase::waitingKey);
  }
  // The key arrives: the microphone may be on.
  void keyArrives() {
    keys->addKey(1, 7);
    keys->switchTo(1);
    room_crypto::KeyClientEvent allowed{.kind = room_crypto::KeyClientEvent::Kind::micAllowed};
    allowed.allowed = true;
    keys->emit(allowed);
    ASSERT_TRUE(clock.runUntil([&] { return calls->keyReady(); }));
  }
  void roster(const Json& members) {
    calls->onFrame(Json{{"type", "room_roster"}, {"session", kSession}, {"members", members}});
  }
  static Json member(const std::string& p, int64_t id, const std::string& name, bool keeper = false) {
    Json m{{"p", p}, {"id", id}, {"name", name}};
    if (keeper) m["keeper"] = true;
    return m;
  }

  Gtk::Widget* key(const std::string& name) { return findKey(host.get(), name); }
  template <class W>
  W* keyed(const std::string& name) {
    return dynamic_cast<W*>(key(name));
  }
  bool has(const std::string& name) { return shown(key(name)); }
  void click(const std::string& name) {
    auto* button = keyed<Gtk::Button>(name);
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(shown(button)) << name;
    button->clicked();
    idle();
  }
  std::string textOf(const std::string& name) {
    auto* label = keyed<Gtk::Label>(name);
    return label != nullptr ? std::string(label->get_text()) : "<none>";
  }
  std::string notice() {
    const std::string text = host ? topNoticeText(*host) : "";
    return text.empty() ? "<none>" : text;
  }
  bool waitFor(const std::function<bool()>& done) { return pump(done, std::chrono::seconds(10)); }
  // A join of a room whose id is known (its chat's room block holds it).
  static std::string joinPath(const std::string& room) { return "/api/v1/call-rooms/" + room + "/join"; }
  size_t joinRequests(const std::string& room) { return service.requestsTo("POST", joinPath(room)).size(); }

  struct NoDevices final : rooms::RoomDevices {
    async::Task<void> reapply() override { co_return; }
    std::function<void()> follow() override { return [] {}; }
  };

  DevService::Account chi;
  std::map<std::string, std::string> storedKeys;
  room_crypto::StoredDeviceKeyStore deviceKeys;
  RoomFrames roomFrames;
  calls::TurnTickets tickets;
  NoDevices devices;
  rooms::testing::FakeRoomClient client;
  bool mediaAvailable = true;
  bool otherBusy = false;
  int hangups = 0;
  rooms::testing::FakeKeys* keys = nullptr;
  std::unique_ptr<rooms::RoomCalls> calls;
};

}  // namespace plimo::testing
