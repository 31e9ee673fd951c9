// The key session over real live sockets to the service double, whose relay plays the service's part.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/api/api.h"
#include "app/api/live_socket.h"
#include "app/api/room_frames.h"
#include "plimo_room_crypto/errors.h"
#include "plimo_room_crypto/session/device_key_store.h"
#include "plimo_room_crypto/session/room_key_session.h"
#include "tests/app/api/api_fixture.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using room_crypto::KeyClientEvent;
using room_crypto::KeyMode;
using room_crypto::KeyPhase;
using room_crypto::RoomKeySession;
using Kind = KeyClientEvent::Kind;

const std::string kSession = "gc_0123456789abcdef0123456789abcdef";

std::string mediaToken(const std::string& identity) {
  auto part = [](const nlohmann::json& json) { return room_crypto::b64u(room_crypto::bytesOf(json.dump())); };
  return part({{"alg", "none"}}) + "." + part({{"sub", identity}, {"exp", 2000000000}}) + ".";
}

// start() as a task with a value, for the fixture's outcomes.
async::Task<bool> started(RoomKeySession& session) {
  co_await session.start();
  co_return true;
}

// A device key store in memory; a held read keeps the load waiting.
struct MemoryKeys {
  std::map<std::string, std::string> entries;
  std::optional<async::Deferred<void>> hold;
  room_crypto::StoredDeviceKeyStore store{
      [this](std::string key) -> async::Task<std::optional<std::string>> {
        if (hold) {
          async::Deferred<void> wait = *hold;
          co_await wait.wait();
        }
        auto found = entries.find(key);
        if (found == entries.end()) co_return std::nullopt;
        co_return found->second;
      },
      [this](std::string key, std::string value) -> async::Task<void> {
        entries[key] = value;
        co_return;
      }};
};

// One device in the room: its account, server client, live socket and key session.
struct Device {
  std::string identity;
  DevService::Account account;
  std::unique_ptr<Api> api;
  std::unique_ptr<LiveSocket> socket;
  MemoryKeys keys;
  std::unique_ptr<RoomKeySession> session;
  std::vector<KeyClientEvent> events;

  std::optional<std::array<uint8_t, 4>> lastIndexes() const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->kind == Kind::verify) return it->indexes;
    }
    return std::nullopt;
  }
  int count(Kind kind) const {
    int n = 0;
    for (const auto& e : events) n += e.kind == kind ? 1 : 0;
    return n;
  }
};

class KeySessionTest : public ServiceTest {
 protected:
  void SetUp() override { service.helloFrames(false); }
  void TearDown() override {
    for (auto& d : devices) {
      if (d->session) d->session->dispose();
      d->socket.reset();
    }
    scope.settle(20);
  }

  // A device with its session, neither connected nor started.
  Device& make(KeyMode mode) {
    auto d = std::make_unique<Device>();
    const size_t n = devices.size() + 1;
    d->identity = "p_" + std::string(15, '0') + std::to_string(n);
    d->account = service.createAccount("room" + std::to_string(n));
    d->api = homeApi(d->account.token);
    d->socket = std::make_unique<LiveSocket>(
        d->api->socketEndpoint(), [](const Json&) {}, [](bool) {}, [](bool) {});
    Device* raw = d.get();
    RoomKeySession::Options o;
    o.rooms = &d->api->rooms();
    o.clock = &clock;
    o.keys = &d->keys.store;
    o.session = kSession;
    o.identity = d->identity;
    o.mode = mode;
    o.token = mediaToken(d->identity);
    d->session = std::make_unique<RoomKeySession>(std::move(o));
    d->session->listen([raw](const KeyClientEvent& e) { raw->events.push_back(e); });
    devices.push_back(std::move(d));
    return *raw;
  }
  // A started and connected device; connected first, the session learns of no reconnection.
  Device& add(KeyMode mode, bool connectFirst = false) {
    Device& d = make(mode);
    if (connectFirst) connect(d);
    finish(started(*d.session));
    if (!connectFirst) connect(d);
    return d;
  }
  void connect(Device& d) {
    d.socket->open();
    EXPECT_TRUE(waitReal([&] { return d.socket->ready(); }));
  }
  // Runs real I/O and virtual time until every device is ready under `epoch`.
  bool converge(uint32_t epoch) {
    return clock.runUntil(
        [&] {
          for (auto& d : devices) {
            if (!d->session || d->session->epoch() != epoch || d->session->phase() != KeyPhase::ready) return false;
          }
          return true;
        },
        // Virtual time moves (the 1.5 s commit) only after 100 ms without real I/O, so a loaded
        // machine never looks like a lost pong.
        Millis(5000), Millis(20000), Millis(100));
  }
  std::vector<nlohmann::json> roomFramesSent() {
    std::vector<nlohmann::json> out;
    for (const auto& f : service.socketFrames()) {
      if (f.text.empty() || f.text[0] != '{') continue;
      auto j = nlohmann::json::parse(f.text);
      if (j.value("type", "").rfind("room_", 0) == 0) out.push_back(j);
    }
    return out;
  }
  void expectSameKeysAndIndexes(uint32_t epoch) {
    const Device& first = *devices.front();
    for (auto& d : devices) {
      ASSERT_TRUE(d->session->currentKey()) << d->identity;
      EXPECT_EQ(d->session->currentKey()->epoch(), epoch);
      EXPECT_EQ(d->session->currentKey()->bytes(), first.session->currentKey()->bytes()) << d->identity;
      EXPECT_EQ(d->lastIndexes(), first.lastIndexes()) << d->identity;
    }
  }

  std::vector<std::unique_ptr<Device>> devices;
};

TEST_F(KeySessionTest, FourDevicesAgreeAndAgainWhenOneLeaves) {
  add(KeyMode::create);
  ASSERT_TRUE(converge(1));
  for (uint32_t n = 2; n <= 3; ++n) {
    add(KeyMode::wait);
    ASSERT_TRUE(converge(n)) << "after device " << n << " joined";
  }
  // The fourth device's box for the new epoch is lost: it asks once the commit names a key it lacks,
  // and the holder's answer switches it without another commit.
  service.control("POST", "/_control/room_keys/drop_boxes", {{"identity", "p_0000000000000004"}, {"times", 1}});
  Device& fourth = add(KeyMode::wait);
  ASSERT_TRUE(converge(4));
  expectSameKeysAndIndexes(4);
  EXPECT_EQ(fourth.count(Kind::switched), 1);
  // It switched on the holder's answer to its request: one "room_key_have" (a box that arrives
  // before the commit gives a second one, at the switch).
  int haves = 0;
  for (const auto& e : fourth.events) {
    haves += e.kind == Kind::send && e.frame["type"] == "room_key_have" && e.frame["epoch"] == 4 ? 1 : 0;
  }
  EXPECT_EQ(haves, 1);
  int commits = 0;
  for (const auto& f : roomFramesSent()) commits += f["type"] == "room_key_commit" && f["epoch"] == 4 ? 1 : 0;
  EXPECT_EQ(commits, 1);
  const auto before = devices.front()->lastIndexes();

  fourth.session->dispose();
  fourth.session.reset();
  fourth.socket.reset();
  devices.pop_back();
  ASSERT_TRUE(converge(5));
  expectSameKeysAndIndexes(5);
  EXPECT_NE(devices.front()->lastIndexes(), before);
}

TEST_F(KeySessionTest, ReconnectionResendsResumeThenTheUnansweredCommitThenHave) {
  // Connected before the start: the relay has not seen this session, so nothing answers for it
  // but the frames this test pushes.
  Device& d = add(KeyMode::create, /*connectFirst=*/true);
  service.pushFrame({{"type", "room_key_commit"}, {"session", kSession}, {"epoch", 1}, {"accepted", true},
                     {"holder", d.identity}});
  ASSERT_TRUE(waitReal([&] { return d.session->epoch() == 1; }));
  service.pushFrame({{"type", "room_key_create"}, {"session", kSession}, {"epoch", 2}, {"members", nlohmann::json::array()}});
  ASSERT_TRUE(waitReal([&] { return d.session->phase() == KeyPhase::creating; }));
  clock.advance(1500ms);
  ASSERT_TRUE(waitReal([&] {
    for (const auto& f : roomFramesSent()) {
      if (f["type"] == "room_key_commit" && f["epoch"] == 2) return true;
    }
    return false;
  }));
  service.clearLog();
  service.dropSockets();
  ASSERT_TRUE(clock.runUntil([&] { return roomFramesSent().size() >= 3; }, Millis(5000)));
  const auto sent = roomFramesSent();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0]["type"], "room_resume");
  EXPECT_EQ(sent[0]["session"], kSession);
  EXPECT_EQ(sent[0]["token"], mediaToken(d.identity));
  EXPECT_EQ(sent[0]["epoch"], 1);
  EXPECT_EQ(sent[0]["public_key"].get<std::string>().size(), 43u);
  EXPECT_EQ(sent[1].dump(), nlohmann::json({{"type", "room_key_commit"}, {"session", kSession}, {"epoch", 2}}).dump());
  EXPECT_EQ(sent[2].dump(), nlohmann::json({{"type", "room_key_have"}, {"session", kSession}, {"epoch", 1}}).dump());

  // The relay has answered the resent commit now, and the switch to it is announced; after dispose
  // nothing more leaves.
  ASSERT_TRUE(waitReal([&] { return d.session->epoch() == 2; }));
  ASSERT_TRUE(waitReal([&] {
    for (const auto& f : roomFramesSent()) {
      if (f["type"] == "room_key_have" && f["epoch"] == 2) return true;
    }
    return false;
  }));
  d.session->dispose();
  scope.settle(20);
  service.clearLog();
  service.pushFrame({{"type", "room_key_create"}, {"session", kSession}, {"epoch", 3}, {"members", nlohmann::json::array()}});
  service.pushFrame({{"type", "room_key_request"}, {"session", kSession}, {"epoch", 2}, {"to", "p_00000000000000ff"},
                     {"public_key", d.session->identity()}});
  service.dropSockets();
  clock.runUntil([] { return false; }, Millis(15000), Millis(1500));
  EXPECT_TRUE(roomFramesSent().empty());
}

TEST_F(KeySessionTest, ReconnectionDuringTheKeyLoadGivesOneResumeAfterTheStart) {
  Device* d = &make(KeyMode::wait);
  d->keys.hold = async::Deferred<void>();
  auto first = start(started(*d->session));
  auto second = start(started(*d->session));
  connect(*d);
  scope.settle(20);
  EXPECT_FALSE(first->done);
  EXPECT_TRUE(roomFramesSent().empty());
  d->keys.hold->resolve();
  ASSERT_TRUE(waitReal([&] { return first->done && second->done; }));
  ASSERT_TRUE(waitReal([&] { return roomFramesSent().size() >= 2; }));
  scope.settle(20);
  const auto sent = roomFramesSent();
  int resumes = 0;
  for (const auto& f : sent) resumes += f["type"] == "room_resume" ? 1 : 0;
  EXPECT_EQ(resumes, 1);
  EXPECT_EQ(sent[0]["type"], "room_resume");
  EXPECT_EQ(sent[1]["type"], "room_key_request");
  // A start after the start, with no key yet, sends nothing.
  service.clearLog();
  finish(started(*d->session));
  scope.settle(20);
  EXPECT_TRUE(roomFramesSent().empty());
}

TEST_F(KeySessionTest, RosterLeavesOutMembersWithoutAUsableKey) {
  Device& d = add(KeyMode::wait, /*connectFirst=*/true);
  const std::string good = room_crypto::DeviceKeyPair::generate()->publicB64u();
  std::string plus = good;
  plus[5] = '+';
  const std::string shortKey = room_crypto::b64u(room_crypto::Bytes(31, 7));
  d.session->onRoster(nlohmann::json::array({
      {{"p", "p_00000000000000a1"}, {"public_key", shortKey}},
      {{"p", "p_00000000000000a2"}, {"public_key", plus}},
      {{"p", 17}, {"public_key", good}},
      {{"p", "p_00000000000000a4"}, {"public_key", good}},
      "not an object",
  }));
  d.events.clear();
  service.pushFrame({{"type", "room_key_create"}, {"session", kSession}, {"epoch", 1},
                     {"members", nlohmann::json::array({{{"identity", "p_00000000000000a1"}, {"public_key", shortKey}},
                                                        {{"identity", "p_00000000000000a4"}, {"public_key", good}}})}});
  ASSERT_TRUE(waitReal([&] { return d.count(Kind::load) == 1; }));
  scope.settle(20);
  EXPECT_EQ(d.count(Kind::error), 1);
  int boxes = 0;
  for (const auto& e : d.events) boxes += e.kind == Kind::send && e.frame["type"] == "room_key_box" ? 1 : 0;
  EXPECT_EQ(boxes, 1);
}

// A refused registration must not leave a session that counts as started without a receiver: the
// start fails, nothing stays half-built, and a later start works.
TEST_F(KeySessionTest, RefusedRegistrationFailsTheStartAndALaterStartSucceeds) {
  Device& d = make(KeyMode::wait);
  auto other = d.api->rooms().listen(kSession, [](const Json&) {});
  auto out = start(started(*d.session));
  ASSERT_TRUE(waitReal([&] { return out->done; }));
  EXPECT_TRUE(out->errorAs<std::logic_error>());
  EXPECT_FALSE(d.session->started());
  EXPECT_EQ(d.session->phase(), KeyPhase::idle);
  other();
  finish(started(*d.session));
  EXPECT_TRUE(d.session->started());
  EXPECT_EQ(d.session->phase(), KeyPhase::waiting);
}

// Frames that came before the session registered reach its client at registration; a dispose
// during that handover must not leave the registration behind.
TEST_F(KeySessionTest, EarlyFramesReachTheClientAndADisposeDuringTheHandoverEndsTheRegistration) {
  Device& d = make(KeyMode::wait);
  RoomFrames& rooms = d.api->rooms();
  rooms.receive({{"type", "room_key_commit"}, {"session", kSession}, {"epoch", 1}, {"accepted", true},
                 {"holder", "p_00000000000000ff"}});
  d.session->listen([&](const KeyClientEvent& e) {
    if (e.kind == Kind::send && e.frame["type"] == "room_key_request") d.session->dispose();
  });
  finish(started(*d.session));
  EXPECT_EQ(d.count(Kind::micAllowed) + d.count(Kind::send), 1);  // the request for the committed key
  EXPECT_FALSE(d.session->started());
  EXPECT_NO_THROW(rooms.listen(kSession, [](const Json&) {})());
}

// A listener may destroy the session from inside an event: the client that emitted it is still in
// its frame handler and must outlive the event.
TEST_F(KeySessionTest, AListenerMayDestroyTheSessionInsideAnEvent) {
  Device& d = make(KeyMode::wait);
  finish(started(*d.session));
  bool destroyed = false;
  d.session->listen([&](const KeyClientEvent& e) {
    if (e.kind == Kind::send && e.frame["type"] == "room_key_request") {
      d.session.reset();
      destroyed = true;
    }
  });
  d.api->rooms().receive({{"type", "room_key_commit"}, {"session", kSession}, {"epoch", 1}, {"accepted", true},
                          {"holder", "p_00000000000000ff"}});
  EXPECT_TRUE(destroyed);
  scope.settle(20);
}

TEST(IdentityFromTokenTest, OnlyAThreePartTokenWithAValidSubjectGivesAnIdentity) {
  EXPECT_EQ(RoomKeySession::identityFromToken(mediaToken("p_0123456789abcdef")), "p_0123456789abcdef");
  const std::string header = room_crypto::b64u(room_crypto::bytesOf("{}"));
  auto payload = [](const std::string& json) { return room_crypto::b64u(room_crypto::bytesOf(json)); };
  const std::string refused[] = {
      mediaToken("p_0123456789ABCDEF"),
      header + "." + payload("{\"name\":\"x\"}") + ".",
      header + "." + payload("{\"sub\":\"p_0123456789abcdef\"}"),
      header + "." + payload("{\"sub\":\"p_0123456789abcdef\"}") + ".x.y",
      header + "." + payload("{\"sub\":\"p_0123456789abcdef\"}") + "==.",
      header + "." + payload("[1]") + ".",
      "",
  };
  for (const std::string& token : refused) {
    try {
      RoomKeySession::identityFromToken(token);
      ADD_FAILURE() << token << " gave an identity";
    } catch (const room_crypto::FormatError& e) {
      EXPECT_STREQ(e.what(), "Vé phòng gọi không có định danh hợp lệ");
    }
  }
}

}  // namespace
}  // namespace plimo::testing
