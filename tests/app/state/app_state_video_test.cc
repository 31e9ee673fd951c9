// A chat video's engines over the application state against two service doubles: on the home
// origin the player reads the file through the relay with the session token; on another origin
// the engines take tickets themselves, and a body cut in the middle of the file is repaired by a
// reopen with a renewed ticket and a range from about where it was cut, without a failure.

#include "app/api/account_api.h"
#include "app/api/media_api.h"
#include "app/kit/base64.h"
#include "app/state/origins/origins_state.h"
#include "app/state/voice/voice_state.h"
#include "app/voice/mpv_video_engine.h"
#include "app/voice/renewing_engine.h"
#include "tests/app/state/app_state_two_origin_fixture.h"
#include "tests/app/voice/video_fixture.h"

namespace plimo::testing {
namespace {

class AppStateVideoTest : public TwoOriginStateTest {
 protected:
  AppStateVideoTest() {
    state->playback().makeVideoEngine = [this] {
      voice::MpvVideoEngine::Options options;
      options.clock = &clock;
      options.extraOptions = {{"ao", "null"}};
      options.client = async::GObjectPtr<SoupSession>::retain(state->api().client());
      return std::make_unique<voice::MpvVideoEngine>(std::move(options));
    };
  }
  // Posts the video from Lan to Anna on `where`; the file as Anna's chat with Lan carries it.
  ChatFile post(DevService& where, const DevService::Account& from, const DevService::Account& to,
                const std::string& bytes) {
    const Json made = where.control("POST", "/_control/files",
                                    {{"account", from.id}, {"peer", to.id}, {"name", "v.mp4"}, {"mime", "video/mp4"},
                                     {"bytes_base64", kit::base64Encode(bytes)}});
    ChatFile file;
    file.id = made.at("id").get<std::string>();
    file.name = "v.mp4";
    file.mime = "video/mp4";
    file.size = static_cast<int64_t>(bytes.size());
    file.botId = from.id;  // Anna's chat with Lan is numbered by Lan's id
    return file;
  }
  // Plays the file to its end; the engine's status when it got there.
  voice::VideoStatus playToTheEnd(voice::VideoEngine& engine, const ChatFile& file) {
    voice::PlaySource source = run(state->playback().videoSourceFor(file))->get();
    runStep(engine.open(source.url, source.headers, voice::VideoTime{0}, true))->get();
    EXPECT_EQ(state->playback().audioOutput().count(), 1);
    EXPECT_TRUE(clock.runUntil(
        [&] { return engine.status().value().completed || !engine.status().value().error.empty(); }, Millis(0),
        Millis(30000)));
    return engine.status().value();
  }
};

TEST_F(AppStateVideoTest, AHomeVideoPlaysThroughTheRelayWithTheSessionToken) {
  runStep(state->boot());
  signIn();
  auto lan = service.createAccount("lan", "Lan");
  const ChatFile file = post(service, lan, anna, flatVideoBytes(home.root(), 2));
  auto engine = state->playback().videoEngineFor(file.botId);
  EXPECT_EQ(dynamic_cast<voice::RenewingEngine*>(engine.get()), nullptr) << "the home origin takes no tickets";
  const voice::VideoStatus end = playToTheEnd(*engine, file);
  EXPECT_TRUE(end.completed) << end.error;
  EXPECT_EQ(end.width, 320);
  EXPECT_EQ(state->playback().audioOutput().count(), 0) << "the end ends the hold";
  const auto reads = service.requestsTo("GET", "/api/v1/files/" + file.id);
  ASSERT_FALSE(reads.empty());
  for (const auto& read : reads) {
    EXPECT_EQ(read.header("Authorization").value_or(""), "Bearer " + state->api().session().token);
  }
  runStep(engine->dispose());
}

class AppStateNodeVideoTest : public AppStateVideoTest {
 protected:
  static constexpr int64_t kLan = 4242;
  // Anna and Lan on the node with the ids of Anna's tickets, and Anna's chat with Lan homed there.
  void onTheNode() {
    signedInWithNode();
    nodeLan = node.createAccount("lan-node", "Lan", Json{{"id", kLan}});
    nodeAnna = DevService::Account{anna.id, "anna", ""};
    // Twice: the HTTP client sends a request that met a 421 once more on a fresh connection.
    service.addRule(Rule{.method = "GET",
                         .path = "/api/v1/me",
                         .times = 2,
                         .status = 421,
                         .body = Json{{"error", "moved"}, {"code", "wrong_home"}, {"home", node.origin()}}});
    auto out = begin(state->routedAt<std::optional<Account>>(kLan, [](Api& api) { return AccountApi::me(api); }));
    ASSERT_TRUE(clock.runUntil([&] { return out->done; }));
    ASSERT_EQ(state->origins().homeOf(kLan), node.origin());
  }
  DevService::Account nodeLan, nodeAnna;
};

TEST_F(AppStateNodeVideoTest, ABodyCutHalfWayReopensWithARenewedTicketFromAboutThere) {
  onTheNode();
  const std::string bytes = flatVideoBytes(home.root(), 3, true);
  const ChatFile file = post(node, nodeLan, nodeAnna, bytes);
  const std::string path = "/api/v1/files/" + file.id;
  // The first read stops at half the file, slowly enough that the player has started by then; the
  // player's own retry of the rest then meets a ticket that has run out.
  Rule cut{.method = "GET", .path = path, .times = 1};
  cut.bodyBytes = bytes.substr(0, bytes.size() / 2);
  cut.stream = Rule::Stream{.parts = 6, .pauseMs = 250, .dropEnd = true};
  node.addRule(cut);
  node.addRule(Rule{.method = "GET", .path = path, .times = 1, .status = 401, .body = Json{{"error", "expired"}}});
  const size_t ticketsBefore = service.requestsTo("POST", "/api/v1/ticket").size();

  auto engine = state->playback().videoEngineFor(file.botId);
  ASSERT_NE(dynamic_cast<voice::RenewingEngine*>(engine.get()), nullptr);
  std::vector<std::string> errors;
  engine->status().changed().connect([&](const voice::VideoStatus& s) {
    if (!s.error.empty()) errors.push_back(s.error);
  });
  voice::PlaySource source = run(state->playback().videoSourceFor(file))->get();
  EXPECT_TRUE(source.headers.empty()) << "the engine takes its own tickets";
  runStep(engine->open(source.url, source.headers, voice::VideoTime{0}, true))->get();
  clock.advance(Millis(1000));  // the failure comes well after the open
  ASSERT_TRUE(clock.runUntil([&] { return engine->status().value().completed || !errors.empty(); }, Millis(0),
                             Millis(30000)));
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_TRUE(engine->status().value().completed);
  EXPECT_GT(service.requestsTo("POST", "/api/v1/ticket").size(), ticketsBefore) << "a renewed ticket";

  const auto reads = node.requestsTo("GET", path);
  ASSERT_GE(reads.size(), 3u);
  const std::string first = reads.front().header("Authorization").value_or("");
  EXPECT_EQ(first.rfind("Bearer ", 0), 0u);
  bool renewedFromAboutThere = false;
  for (const auto& read : reads) {
    const std::string bearer = read.header("Authorization").value_or("");
    EXPECT_NE(bearer, "Bearer " + state->api().session().token) << "never the session token";
    const std::string range = read.header("Range").value_or("");
    if (bearer == first || range.rfind("bytes=", 0) != 0) continue;
    const int64_t from = std::stoll(range.substr(6));
    // From the last good position: past the start, never past what the cut read lost.
    if (from > 0 && from <= static_cast<int64_t>(bytes.size() / 2)) renewedFromAboutThere = true;
  }
  EXPECT_TRUE(renewedFromAboutThere) << "a read with a new ticket from about the cut";
  runStep(engine->dispose());
  EXPECT_EQ(state->playback().audioOutput().count(), 0);
}

}  // namespace
}  // namespace plimo::testing
