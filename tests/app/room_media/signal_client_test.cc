// The signalling connection and the room model against the room media test server over a real
// websocket on 127.0.0.1: joining, the participants and their tracks as others see them, server
// mute, speakers, the reasons a session ends with, resuming after a loss, pings and what the
// client does with frames it cannot read. Timers run on a virtual clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/virtual_clock.h"
#include "app/room_media/signal_client.h"
#include "tests/support/context_scope.h"
#include "tests/support/loop_until.h"
#include "tests/support/room_media_double.h"

namespace plimo::testing {
namespace {

using namespace std::chrono_literals;
using room_media::PeerSide;
using room_media::RoomParticipant;
using room_media::SignalClient;
using room_media::TrackPublication;

// Everything one client hears, in order.
class Recorder : public room_media::SignalListener,
                 public room_media::RoomModelListener,
                 public room_media::SignalEvents {
 public:
  // One list for the callbacks of all three interfaces, so a test can check their order against
  // each other, such as "reconnecting", "resumed", "reconnected". Nothing clears it during a test.
  std::vector<std::string> events;
  // Kept apart from events, so a reported frame does not disturb comparisons of the whole event
  // list.
  std::vector<std::string> badFrames;
  // One entry for each call: the join gives the first, and back() is the newest list after a
  // resume.
  std::vector<std::vector<rooms::MediaIceServer>> iceServers;
  std::vector<std::string> speakers;
  std::vector<TrackPublication> published;
  std::vector<std::string> publisherAnswers;
  std::vector<std::string> subscriberOffers;
  int publisherCandidates = 0;
  // Empty until the session ends, so tests use has_value() as the condition to wait for.
  std::optional<std::string> disconnected;

  // Matches the whole text, so "muted a" does not match "local muted a". It stays true once the
  // event has happened, so it cannot be used to wait for a second occurrence; count the entries
  // for that.
  bool has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }

  void onReconnecting() override { events.push_back("reconnecting"); }
  void onReconnected() override { events.push_back("reconnected"); }
  void onDisconnected(const std::string& reason) override {
    events.push_back("disconnected " + reason);
    disconnected = reason;
  }
  void onBadFrame(const std::string& why) override { badFrames.push_back(why); }

  void onParticipantConnected(const RoomParticipant& p) override { events.push_back("joined " + p.identity); }
  void onParticipantDisconnected(const RoomParticipant& p) override { events.push_back("left " + p.identity); }
  void onTrackPublished(const TrackPublication& t, bool local) override {
    // Names the track's owner rather than its sid, because the server picks the sid and a test
    // cannot know it beforehand. Tests that need the sid read it from published.
    events.push_back(std::string(local ? "local " : "") + "published " + t.participantIdentity);
    published.push_back(t);
  }
  void onTrackUnpublished(const TrackPublication& t, bool local) override {
    events.push_back(std::string(local ? "local " : "") + "unpublished " + t.participantIdentity);
  }
  void onTrackMuted(const TrackPublication& t, bool local, bool byServer) override {
    events.push_back(std::string(local ? "local " : "") + "muted " + t.participantIdentity + (byServer ? " by server" : ""));
  }
  void onTrackUnmuted(const TrackPublication& t, bool local, bool byServer) override {
    events.push_back(std::string(local ? "local " : "") + "unmuted " + t.participantIdentity +
                     (byServer ? " by server" : ""));
  }
  // Each entry is one complete list, loudest first as the model gave it. The number of entries
  // tells how many speaker changes have arrived, which tests wait on.
  void onActiveSpeakers(const std::vector<std::string>& identities) override {
    std::string text;
    for (const std::string& identity : identities) text += (text.empty() ? "" : ",") + identity;
    speakers.push_back(text);
  }
  void onSubscriptionFailed(const std::string& trackSid) override { events.push_back("subscription failed"); }

  void onIceServers(const std::vector<rooms::MediaIceServer>& servers) override { iceServers.push_back(servers); }
  void onPublisherAnswer(const std::string& sdp) override { publisherAnswers.push_back(sdp); }
  void onSubscriberOffer(const std::string& sdp) override { subscriberOffers.push_back(sdp); }
  void onRemoteCandidate(PeerSide side, const std::string& candidateInit, bool final) override {
    // Counts only publisher candidates whose text has a candidate in it; the subscriber's side and
    // the final flag are ignored.
    if (side == PeerSide::publisher && candidateInit.find("candidate") != std::string::npos) ++publisherCandidates;
  }
  void onResumed() override { events.push_back("resumed"); }
};

// The recorder is declared before the signal client, which gets raw pointers to it, so the client
// is destroyed first. Client is handed around by unique_ptr so that the recorder's address stays
// the same.
struct Client {
  Recorder heard;
  std::unique_ptr<SignalClient> signal;
};

// A minimal publisher offer: one send-only Opus section, enough for the server to answer and gather.
const char* kOffer =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
    "a=fingerprint:sha-256 "
    "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\na=ice-ufrag:abcd\r\n"
    "a=ice-pwd:abcdefghijklmnopqrstuvwx\r\na=setup:actpass\r\na=rtcp-mux\r\na=sendonly\r\n"
    "a=msid:stream mic\r\na=rtpmap:111 opus/48000/2\r\na=ssrc:1111 cname:plimo\r\n";

// The websocket traffic is real while the timers follow the virtual clock, so a test waits for
// messages with until and for timers by moving the clock. The members are public because the
// lambdas of EndCase reach server and join through a SignalTest reference.
class SignalTest : public ::testing::Test {
 public:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no test meets the null server.
    if (RoomMediaDouble::binary().empty()) GTEST_SKIP() << "the room media test server was not built (no Go)";
    server = std::make_unique<RoomMediaDouble>();
  }

  std::unique_ptr<Client> makeClient() {
    auto client = std::make_unique<Client>();
    room_media::SignalSettings settings{.clock = clock};
    settings.resumeDelay = 100ms;
    // The same recorder takes all three listener roles, which is what puts their events into one
    // order.
    client->signal = std::make_unique<SignalClient>(settings, &client->heard, &client->heard, &client->heard);
    return client;
  }

  // Runs the loop until connect has finished, so the returned client already has its join answer,
  // and a join that fails throws out of here. Automatic subscription is off, so a client gets no
  // media offer until a test subscribes to a track.
  std::unique_ptr<Client> join(const std::string& identity, const std::string& room = "room-1") {
    auto client = makeClient();
    rooms::ConnectOptions options;
    options.autoSubscribe = false;
    runTask(client->signal->connect(server->url(), roomMediaToken(identity, room), options), scope.context());
    return client;
  }

  // Gives up after 20 s with false, so callers wrap it in ASSERT_TRUE. It does not move the
  // virtual clock; a test whose condition depends on a timer advances the clock itself.
  bool until(const std::function<bool()>& done) { return runUntil(done, 20s, scope.context()); }
  // Advances the virtual clock in steps, letting the loop carry what each step sends.
  void advance(std::chrono::milliseconds total) {
    // Goes in whole steps of 100 ms, so a total that is no multiple is rounded up: 3500 ms takes
    // 35 steps, 250 ms would take 3 and move the clock by 300 ms. A single large jump would leave
    // the server no chance to answer a ping before the next timer is due.
    for (auto step = 0ms; step < total; step += 100ms) {
      clock.advance(100ms);
      scope.settle(5);
    }
  }

  // Declared first and so destroyed last, after the clock and the server. The clients are locals
  // of the test bodies and are gone before any of these.
  ContextScope scope;
  async::VirtualClock clock;
  std::unique_ptr<RoomMediaDouble> server;
};

TEST_F(SignalTest, TwoClientsJoinAndSeeEachOther) {
  // Has to come before the join, because the client takes the ICE servers and both ping values, in
  // seconds, from the join answer.
  server->control("settings", R"({"ice_servers":[{"urls":["turn:127.0.0.1:3478?transport=udp"],"username":"u",)"
                              R"("credential":"c"}],"ping_interval":7,"ping_timeout":20})");
  auto a = join("a");
  EXPECT_EQ(a->signal->state(), SignalClient::State::connected);
  EXPECT_EQ(a->signal->model().local().identity, "a");
  EXPECT_TRUE(a->signal->model().remotes().empty());
  EXPECT_EQ(a->signal->pingInterval(), 7s);
  EXPECT_EQ(a->signal->pingTimeout(), 20s);
  ASSERT_EQ(a->heard.iceServers.size(), 1u);
  EXPECT_EQ(a->heard.iceServers[0],
            (std::vector<rooms::MediaIceServer>{{{"turn:127.0.0.1:3478?transport=udp"}, "u", "c"}}));

  auto b = join("b");
  // Only a has to wait: b's arrival reaches it as a later message, while b learned of a from its
  // own join answer, which join has already waited for.
  ASSERT_TRUE(until([&] { return a->heard.has("joined b"); }));
  ASSERT_NE(b->signal->model().remoteByIdentity("a"), nullptr);
  EXPECT_EQ(b->signal->model().remoteByIdentity("a")->sid, a->signal->model().local().sid);

  // The join went out with automatic subscription and adaptive stream off.
  const nlohmann::json handshakes = server->control("handshakes", "", true);
  // One for each join, in order, so the first is a's. The server hands back the query values as
  // text, hence "0" rather than false.
  ASSERT_EQ(handshakes.size(), 2u);
  EXPECT_EQ(handshakes[0]["auto_subscribe"], "0");
  EXPECT_EQ(handshakes[0]["protocol"], std::to_string(SignalClient::kProtocolVersion));
  EXPECT_FALSE(handshakes[0]["reconnect"].get<bool>());
}

TEST_F(SignalTest, APublishedTrackReachesTheOthersWithItsEncryption) {
  auto a = join("a");
  auto b = join("b");
  a->signal->addTrack({.cid = "mic-1", .name = "microphone"});
  ASSERT_TRUE(until([&] { return a->heard.has("local published a") && b->heard.has("published a"); }));
  // Looks up the sid the server gave the track under the client's own cid. It is there only after
  // the server's answer, which is why the test waits for "local published a" first.
  const std::string sid = a->signal->model().localTrackSid("mic-1");
  ASSERT_FALSE(sid.empty());
  // A reference into b's vector: it must not be used once another track is published, since
  // growing the vector may move the entries. The check after c's track calls back() again.
  const TrackPublication& seen = b->heard.published.back();
  EXPECT_EQ(seen.sid, sid);
  EXPECT_EQ(seen.encryption, rooms::FrameEncryption::gcm);
  EXPECT_EQ(seen.source, rooms::TrackSource::microphone);
  EXPECT_EQ(seen.participantIdentity, "a");

  const nlohmann::json track = server->participant("a")["tracks"][0];
  EXPECT_EQ(track["encryption"], "GCM");
  EXPECT_TRUE(track["disable_red"].get<bool>());

  // A clear track is announced as one: the receivers can refuse it.
  auto c = join("c");
  // The track is encrypted unless the caller says otherwise, as the first addTrack in this test
  // shows.
  c->signal->addTrack({.cid = "mic-c", .name = "microphone", .encrypted = false});
  ASSERT_TRUE(until([&] { return b->heard.has("published c"); }));
  EXPECT_EQ(b->heard.published.back().encryption, rooms::FrameEncryption::none);
  EXPECT_EQ(server->participant("c")["tracks"][0]["encryption"], "NONE");

  // A local mute reaches the others; the server's copy of the local track does not echo it back.
  a->signal->muteTrack(sid, true);
  ASSERT_TRUE(until([&] { return b->heard.has("muted a"); }));
  EXPECT_TRUE(a->heard.has("local muted a"));
}

TEST_F(SignalTest, ServerMuteReachesTheLocalTrackAsTheServers) {
  auto a = join("a");
  auto b = join("b");
  a->signal->addTrack({.cid = "mic-1", .name = "microphone"});
  ASSERT_TRUE(until([&] { return b->heard.has("published a"); }));

  server->control("mute?identity=a&muted=1");
  // The same mute looks different from each end: a is told that the server did it to its local
  // track, while b just sees a remote track become muted.
  ASSERT_TRUE(until([&] { return a->heard.has("local muted a by server") && b->heard.has("muted a"); }));
  server->control("mute?identity=a&muted=0");
  ASSERT_TRUE(until([&] { return a->heard.has("local unmuted a by server") && b->heard.has("unmuted a"); }));
  // has() would also accept a repeated event, so this counts them: one mute by the server must be
  // told once.
  EXPECT_EQ(std::count(a->heard.events.begin(), a->heard.events.end(), "local muted a by server"), 1);
}

TEST_F(SignalTest, SpeakersAreNamedByIdentityLoudestFirst) {
  auto a = join("a");
  auto b = join("b");
  auto c = join("c");
  // The model leaves out speakers whose sid it does not know, so a must know b and c before the
  // server names them.
  ASSERT_TRUE(until([&] { return a->signal->model().remotes().size() == 2; }));
  server->control("speaking?identity=b&level=0.4");
  server->control("speaking?identity=c&level=0.9");
  server->control("speaking?identity=a&level=0.1");
  // Each control call brings one new list. After the third the levels are c 0.9, b 0.4 and a 0.1,
  // hence "c,b,a".
  ASSERT_TRUE(until([&] { return a->heard.speakers.size() == 3; }));
  EXPECT_EQ(a->heard.speakers.back(), "c,b,a");
  // Level 0 means c stopped speaking; b and a keep their earlier levels and order without being
  // sent again.
  server->control("speaking?identity=c&level=0");
  ASSERT_TRUE(until([&] { return a->heard.speakers.size() == 4; }));
  EXPECT_EQ(a->heard.speakers.back(), "b,a");
}

// How a session ends, and the reason's name the room is given.
struct EndCase {
  const char* name;
  // Gets the fixture, the client and the room because a session can be ended by the server, by
  // another join or by the client itself.
  std::function<void(SignalTest&, Client& a, const std::string& room)> end;
  const char* reason;
};

TEST_F(SignalTest, SessionsEndWithTheServersReasonByName) {
  // In the second case the new client for "a" is dropped as soon as it has joined; its join alone
  // is what pushes the first one out.
  const std::vector<EndCase> cases{
      {"removed", [](SignalTest& t, Client&, const std::string& room) { t.server->control("remove?identity=a&room=" + room); }, "participantRemoved"},
      {"same identity again", [](SignalTest& t, Client&, const std::string& room) { (void)t.join("a", room); }, "duplicateIdentity"},
      {"room deleted", [](SignalTest& t, Client&, const std::string& room) {
         t.server->control("delete_room?identity=a&room=" + room);
       }, "roomDeleted"},
      {"left", [](SignalTest&, Client& a, const std::string&) { a.signal->leave(); }, "clientInitiated"},
  };
  int round = 0;
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh room for each case, room-end-1 to room-end-4, so that nobody left from an earlier
    // case can show up in this one.
    const std::string room = "room-end-" + std::to_string(++round);
    auto a = join("a", room);
    auto b = join("b", room);
    ASSERT_TRUE(until([&] { return a->heard.has("joined b"); }));
    c.end(*this, *a, room);
    ASSERT_TRUE(until([&] { return a->heard.disconnected.has_value(); }));
    EXPECT_EQ(*a->heard.disconnected, c.reason);
    EXPECT_EQ(a->signal->state(), SignalClient::State::disconnected);
    // The others see it leave, and the server no longer holds its websocket.
    if (std::string(c.reason) != "roomDeleted") {
      // Skipped for a deleted room, since b sits in that same room and cannot be counted on to be
      // told about a.
      ASSERT_TRUE(until([&] { return b->heard.has("left a"); }));
    }
    // rfind with position 0 tests for a prefix, so a second end with any other reason would be
    // counted too.
    EXPECT_EQ(std::count_if(a->heard.events.begin(), a->heard.events.end(),
                            [](const std::string& e) { return e.rfind("disconnected", 0) == 0; }),
              1);
    // A session that was ended on purpose must not be taken for a lost connection and resumed.
    EXPECT_FALSE(a->heard.has("reconnecting"));
  }
}

TEST_F(SignalTest, ALostWebsocketResumesWithTheSidTheLatestTokenAndTheNewIceServers) {
  auto a = join("a");
  auto b = join("b");
  // Kept from before the loss, to compare with the sid that the resume sends.
  const std::string sid = a->signal->model().local().sid;
  // The suffix makes the new token differ from the one used to join, so the handshake shows which
  // of them the resume used.
  server->control("refresh_token?identity=a&token=" + roomMediaToken("a", "room-1") + "fresh");
  // The recorder has no callback for a new token, so there is nothing to wait for but time. If the
  // websocket were dropped before the token arrived, the resume would carry the old one.
  scope.settle(50);
  // Changed only after the join, so the new list can have reached the client only through the
  // resume.
  server->control(R"(settings)", R"({"ice_servers":[{"urls":["turn:127.0.0.1:9999"],"username":"n","credential":"m"}]})");

  server->control("drop?identity=a");
  ASSERT_TRUE(until([&] { return a->heard.has("reconnected"); }));
  // Counted from the end because "joined b" comes first in the list. The three last events must be
  // "reconnecting", "resumed" and "reconnected".
  EXPECT_EQ(a->heard.events[a->heard.events.size() - 3], "reconnecting");
  EXPECT_EQ(a->heard.events[a->heard.events.size() - 2], "resumed");
  EXPECT_EQ(a->signal->state(), SignalClient::State::connected);
  EXPECT_EQ(a->signal->iceServers(),
            (std::vector<rooms::MediaIceServer>{{{"turn:127.0.0.1:9999"}, "n", "m"}}));
  EXPECT_EQ(a->heard.iceServers.back(), a->signal->iceServers());
  // The same session: the others never saw it leave.
  EXPECT_FALSE(b->heard.has("left a"));

  const nlohmann::json handshakes = server->control("handshakes", "", true);
  // The third handshake, after those of the two joins.
  const nlohmann::json resume = handshakes.back();
  EXPECT_TRUE(resume["reconnect"].get<bool>());
  EXPECT_EQ(resume["sid"], sid);
  EXPECT_EQ(resume["token"], roomMediaToken("a", "room-1") + "fresh");

  // Still usable: a track added after the resume reaches the other.
  a->signal->addTrack({.cid = "mic-1", .name = "microphone"});
  ASSERT_TRUE(until([&] { return b->heard.has("published a"); }));
}

TEST_F(SignalTest, AResumeTheServerRefusesEndsTheSessionWithItsReason) {
  auto a = join("a");
  server->control("forget?identity=a");
  ASSERT_TRUE(until([&] { return a->heard.disconnected.has_value(); }));
  EXPECT_EQ(*a->heard.disconnected, "stateMismatch");
  // The whole list can be compared because a is alone in its room and hears no one join. It also
  // shows that neither "resumed" nor "reconnected" was told on the way.
  EXPECT_EQ(a->heard.events, (std::vector<std::string>{"reconnecting", "disconnected stateMismatch"}));
}

TEST_F(SignalTest, AServerThatStaysAwayEndsTheSessionAfterTheLastResume) {
  auto a = join("a");
  server->stop();
  // Each check of the condition moves the clock by 100 ms, so the delays between the attempts pass
  // without real waiting until the client gives up.
  ASSERT_TRUE(until([&] {
    clock.advance(100ms);
    return a->heard.disconnected.has_value();
  }));
  EXPECT_EQ(*a->heard.disconnected, "signalClose");
  EXPECT_EQ(a->heard.events.front(), "reconnecting");
  EXPECT_FALSE(a->heard.has("reconnected"));
}

TEST_F(SignalTest, PingsFollowTheJoinAnswerAndASilentServerIsResumed) {
  // One ping a second, and two seconds without an answer before the connection counts as lost. Set
  // before the join, whose answer carries both.
  server->control("settings", R"({"ping_interval":1,"ping_timeout":2})");
  auto a = join("a");
  advance(1000ms);
  ASSERT_TRUE(until([&] { return server->participant("a")["pings"].get<int>() >= 1; }));
  // The ping count on the server shows only that pings go out; a round trip time needs the pong to
  // have come back as well.
  ASSERT_TRUE(until([&] { return a->signal->rtt().has_value(); }));
  EXPECT_FALSE(a->heard.has("reconnecting"));

  // The websocket stays open but nothing comes back, pongs included.
  server->control("stall?identity=a");
  // More than one interval and one timeout together, 1 s + 2 s, so the silence is noticed wherever
  // in the interval the stall began.
  advance(3500ms);
  ASSERT_TRUE(until([&] { return a->heard.has("reconnecting"); }));
  // Unlike the wait before it, this one moves the clock, so that any timer on the way to the
  // resumed session can run out.
  ASSERT_TRUE(until([&] {
    clock.advance(100ms);
    return a->heard.has("reconnected");
  }));
}

TEST_F(SignalTest, OffersAnswersAndCandidatesPassThroughUntouched) {
  auto a = join("a");
  auto b = join("b");
  // The cid is the track id in the msid line of kOffer, so the announcement and the offer speak of
  // the same track.
  a->signal->addTrack({.cid = "mic", .name = "microphone"});
  a->signal->sendOffer(kOffer);
  // The answer and the candidates are separate messages, so both are waited for.
  ASSERT_TRUE(until([&] { return !a->heard.publisherAnswers.empty() && a->heard.publisherCandidates > 0; }));
  // The offer only sends, so the matching answer only receives.
  EXPECT_NE(a->heard.publisherAnswers[0].find("a=recvonly"), std::string::npos);

  // Subscribing gives the subscriber connection an offer carrying the track; an unknown track is refused.
  ASSERT_TRUE(until([&] { return b->heard.has("published a"); }));
  // b joined without automatic subscription, so the offer it gets next is the result of this call.
  // The sid comes from the publication b heard.
  b->signal->setSubscribed({b->heard.published.back().sid}, true);
  ASSERT_TRUE(until([&] { return !b->heard.subscriberOffers.empty(); }));
  EXPECT_NE(b->heard.subscriberOffers[0].find("m=audio"), std::string::npos);
  b->signal->setSubscribed({"TR_unknown"}, true);
  ASSERT_TRUE(until([&] { return b->heard.has("subscription failed"); }));
}

// Frames the client cannot read: a clear error, and the session goes on.
TEST_F(SignalTest, UnreadableFramesAreReportedAndTheSessionGoesOn) {
  // route is the control request that makes the server send body to a, and reported tells whether
  // onBadFrame must be called for it.
  struct Case {
    const char* name;
    std::string route;
    std::string body;
    bool reported;
  };
  // A well-formed join answer, used whole as the second join and cut short as the truncated frame.
  // Without its last two bytes, the lengths inside promise more than is there, so parsing fails.
  const std::string joinFrame = [] {
    room_signal::SignalResponse response;
    response.mutable_join()->mutable_participant()->set_sid("PA_x");
    return response.SerializeAsString();
  }();
  const std::vector<Case> cases{
      {"text frame", "frame?identity=a&kind=text", "{\"join\":{}}", true},
      {"not protobuf", "frame?identity=a", std::string("\xff\xff\xff\xff\x0f", 5), true},
      {"truncated", "frame?identity=a", joinFrame.substr(0, joinFrame.size() - 2), true},
      {"a second join answer", "frame?identity=a", joinFrame, true},
      // A message of a newer protocol: skipped without a word.
      {"unknown message", "frame?identity=a", std::string("\xa8\x06\x01", 3), false},
  };
  auto a = join("a");
  auto b = join("b");
  // Numbers the readable messages that follow the frames. Odd ones set b's level to 0.5 and even
  // ones to 0, so each is a real change and adds one entry to a's speakers: after the fifth case
  // there must be five.
  int speaking = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // badFrames grows over the cases, so each one is judged by the difference: one more if it is
    // reported, none if it is skipped.
    const size_t before = a->heard.badFrames.size();
    server->control(c.route, c.body);
    // Something readable after it still arrives, so the frame was dealt with and the session is up.
    server->control(std::string("speaking?identity=b&level=") + (++speaking % 2 ? "0.5" : "0"));
    ASSERT_TRUE(until([&] { return static_cast<int>(a->heard.speakers.size()) == speaking; }));
    EXPECT_EQ(a->heard.badFrames.size(), before + (c.reported ? 1 : 0));
    EXPECT_EQ(a->signal->state(), SignalClient::State::connected);
  }
  EXPECT_FALSE(a->heard.has("reconnecting"));
  // The second join answer named a participant PA_x; it must be reported without replacing the
  // local participant.
  EXPECT_EQ(a->signal->model().local().identity, "a");

  // A frame over the limit ends the websocket; the session resumes.
  server->control("frame?identity=a&kind=big&bytes=" + std::to_string(SignalClient::kMostFrameBytes + 1));
  ASSERT_TRUE(until([&] { return a->heard.has("reconnected"); }));
  EXPECT_TRUE(a->heard.has("reconnecting"));
}

TEST_F(SignalTest, LeaveClosesTheWebsocketAndTheServerDropsTheParticipant) {
  auto a = join("a");
  a->signal->leave();
  // The server answers null for a participant it no longer holds.
  ASSERT_TRUE(until([&] { return server->participant("a").is_null(); }));
  EXPECT_EQ(a->heard.disconnected, "clientInitiated");
  // Nothing after the end: a second leave changes nothing.
  a->signal->leave();
  // Comparing the whole list shows that the second leave added no event and that no reconnection
  // was tried.
  EXPECT_EQ(a->heard.events, std::vector<std::string>{"disconnected clientInitiated"});
}

// A channel that opens and then does what the test says: nothing, or end.
class QuietChannel : public SocketChannel {
 public:
  // The listeners go into the test's own vector, because the client owns the channel and the test
  // needs a way to call them from outside.
  explicit QuietChannel(std::vector<SocketChannel::Listener>& listeners) : _listeners(listeners) {}
  void listen(Listener listener) override { _listeners.push_back(std::move(listener)); }
  // The listener stays in the test's vector, where the test can still reach it.
  void cancelListen() override {}
  void sendText(std::string) override {}
  void sendBinary(std::string) override {}
  std::optional<int> closeCode() const override { return std::nullopt; }
  void close() override {}

 private:
  std::vector<SocketChannel::Listener>& _listeners;
};

// Needs no server: the connect function is replaced by one that notes the address and hands out a
// QuietChannel. The size of addresses is thus the number of connection attempts, and through
// listeners a test plays the far end.
class SignalJoinTest : public ::testing::Test {
 protected:
  SignalJoinTest() {
    settings.connect = [this](const std::string& url, const std::vector<std::string>&, const HeaderList&) {
      addresses.push_back(url);
      return std::make_unique<QuietChannel>(listeners);
    };
  }
  ContextScope scope;
  async::VirtualClock clock;
  // Declared after the clock, which it is initialised with.
  room_media::SignalSettings settings{.clock = clock};
  std::vector<SocketChannel::Listener> listeners;
  std::vector<std::string> addresses;
};

TEST_F(SignalJoinTest, AJoinWithoutAnAnswerFailsAtItsTimeoutAndTheTokenIsNotLogged) {
  // No listeners are needed, since a join that fails is told by the exception from connect.
  SignalClient client(settings, nullptr, nullptr, nullptr);
  rooms::ConnectOptions options;
  options.timeout = 5s;
  ::testing::internal::CaptureStderr();
  bool failed = false;
  // The lambda takes its arguments as parameters instead of capturing them: the closure is a
  // temporary that is gone after this statement, while the coroutine is still suspended and would
  // read its captures. client and failed are passed by reference and live on in the test body.
  async::Task<void> join = [](SignalClient& c, rooms::ConnectOptions o, bool& f) -> async::Task<void> {
    try {
      co_await c.connect("ws://127.0.0.1:9/", "tok+en/secret", o);
    } catch (const room_media::SignalError&) {
      f = true;
    }
  }(client, options, failed);
  // Lets connect get as far as waiting for the answer, so that its timeout is already running when
  // the clock moves.
  scope.settle();
  // Just short of the 5 s timeout; the next step of 200 ms brings the clock to 5.1 s, past it.
  clock.advance(4900ms);
  scope.settle();
  EXPECT_FALSE(failed);
  clock.advance(200ms);
  ASSERT_TRUE(runUntil([&] { return failed; }, 5s, scope.context()));
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // Looks for the part of the token that escaping does not change, so it would find the token in
  // the log both raw and escaped.
  EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
  // The token is escaped in the query, and the address is the one given without its trailing slash.
  ASSERT_EQ(addresses.size(), 1u);
  // Only the beginning is compared, up to the protocol parameter, so the version and what follows
  // it may change. In the token + becomes %2B and / becomes %2F.
  EXPECT_EQ(addresses[0].rfind("ws://127.0.0.1:9/rtc?access_token=tok%2Ben%2Fsecret&protocol=", 0), 0u) << addresses[0];
  EXPECT_EQ(client.state(), SignalClient::State::disconnected);
}

TEST_F(SignalJoinTest, AConnectionThatEndsBeforeTheAnswerFailsTheJoin) {
  SignalClient client(settings, nullptr, nullptr, nullptr);
  bool failed = false;
  async::Task<void> join = [](SignalClient& c, bool& f) -> async::Task<void> {
    try {
      co_await c.connect("ws://localhost:9", "t");
    } catch (const room_media::SignalError&) {
      f = true;
    }
  }(client, failed);
  scope.settle();
  // Shows that the channel was opened and listened to, so the call on the next line has a listener
  // to reach.
  ASSERT_EQ(listeners.size(), 1u);
  // Plays a connection closed by the other side before any join answer came.
  listeners[0].ended();
  ASSERT_TRUE(runUntil([&] { return failed; }, 5s, scope.context()));
  // A failed join is not a session that ended: it does not resume.
  EXPECT_EQ(addresses.size(), 1u);
}

TEST_F(SignalJoinTest, AChannelThatCannotOpenFailsTheJoinWithoutWaitingForATimer) {
  // A null channel is how connect reports that it could not open one. It has to be replaced before
  // the client is made from these settings.
  settings.connect = [](const std::string&, const std::vector<std::string>&, const HeaderList&) {
    return std::unique_ptr<SocketChannel>();
  };
  SignalClient client(settings, nullptr, nullptr, nullptr);
  // The clock is not moved here, so a join that waited for its timeout would not finish.
  EXPECT_THROW(runTask(client.connect("ws://127.0.0.1:9", "t"), scope.context()), room_media::SignalError);
}

// The token rides in the address's query, so the address must be encrypted or local.
TEST(SignalAddressTest, AnAddressThatWouldSendTheTokenInTheClearIsRefused) {
  ContextScope scope;
  async::VirtualClock clock;
  // The ws and http addresses are unencrypted and not local. The ftp one is local but has the
  // wrong scheme, and the wss one is encrypted but already has a query, where the token would have
  // to go.
  for (const char* url : {"ws://media.example.com", "http://10.0.0.1:7880", "ftp://127.0.0.1", "wss://h/x?y=1"}) {
    SCOPED_TRACE(url);
    int opens = 0;
    room_media::SignalSettings settings{.clock = clock};
    settings.connect = [&](const std::string&, const std::vector<std::string>&, const HeaderList&) {
      ++opens;
      return std::unique_ptr<SocketChannel>();
    };
    SignalClient client(settings, nullptr, nullptr, nullptr);
    EXPECT_THROW(runTask(client.connect(url, "secret"), scope.context()), room_media::SignalError);
    // The exception alone is not enough, as the null channel would cause one too. No call to
    // connect means the address was refused before the token could leave.
    EXPECT_EQ(opens, 0);
  }
}

}  // namespace
}  // namespace plimo::testing
