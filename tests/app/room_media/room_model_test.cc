// The room model on its own: what the server's participant messages turn into, including the
// messages a real server may send out of order or about participants nobody knows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/room_media/room_model.h"

namespace plimo::testing {
namespace {

namespace rs = room_signal;
using room_media::RoomModel;
using room_media::RoomParticipant;
using room_media::TrackPublication;

// Feeds a RoomModel hand-built protobuf messages, with no socket, loop or clock, and compares the
// events it tells its listener with expected strings. Heard turns the callbacks into short text
// lines, while person and update build the messages. Before each test the fixture joins the model
// as "me" with one remote participant "a" who has one track. That join is expected to tell
// nothing, so what Heard holds afterwards comes from the test's own messages. Within a test the
// model keeps its state from one message to the next, so the order of messages and their version
// numbers matter.
class Heard : public room_media::RoomModelListener {
 public:
  std::vector<std::string> events;
  void onParticipantConnected(const RoomParticipant& p) override { events.push_back("joined " + p.identity); }
  void onParticipantDisconnected(const RoomParticipant& p) override { events.push_back("left " + p.identity); }
  void onTrackPublished(const TrackPublication& t, bool local) override {
    events.push_back((local ? "local published " : "published ") + t.sid);
  }
  void onTrackUnpublished(const TrackPublication& t, bool local) override {
    events.push_back((local ? "local unpublished " : "unpublished ") + t.sid);
  }
  // Only the server's part is written into the text, not whether the track is local, so the
  // expected line for a local mute is "muted TR_me by server".
  void onTrackMuted(const TrackPublication& t, bool local, bool byServer) override {
    events.push_back("muted " + t.sid + (byServer ? " by server" : ""));
  }
  void onTrackUnmuted(const TrackPublication& t, bool local, bool byServer) override {
    events.push_back("unmuted " + t.sid + (byServer ? " by server" : ""));
  }
  void onActiveSpeakers(const std::vector<std::string>& identities) override {
    std::string text;
    // The comma goes in front of every identity but the first, so {"me", "a"} becomes "me,a". An
    // empty list gives "speakers " with the trailing space.
    for (const auto& identity : identities) text += (text.empty() ? "" : ",") + identity;
    events.push_back("speakers " + text);
  }
};

// Every track gets the microphone source and GCM encryption. The version is what lets the model
// tell a late message from a new one.
rs::ParticipantInfo person(const std::string& sid, const std::string& identity, uint32_t version,
                           std::vector<std::pair<std::string, bool>> tracks = {},
                           rs::ParticipantInfo::State state = rs::ParticipantInfo::ACTIVE) {
  rs::ParticipantInfo info;
  info.set_sid(sid);
  info.set_identity(identity);
  info.set_version(version);
  info.set_state(state);
  for (const auto& [trackSid, muted] : tracks) {
    rs::TrackInfo* track = info.add_tracks();
    track->set_sid(trackSid);
    track->set_muted(muted);
    track->set_source(rs::MICROPHONE);
    track->set_encryption(rs::Encryption::GCM);
  }
  return info;
}

// Taken by value so that each person can be moved into the message instead of copied.
rs::ParticipantUpdate update(std::vector<rs::ParticipantInfo> people) {
  rs::ParticipantUpdate result;
  for (auto& info : people) *result.add_participants() = std::move(info);
  return result;
}

class RoomModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rs::JoinResponse join;
    *join.mutable_participant() = person("PA_me", "me", 1);
    *join.add_other_participants() = person("PA_a", "a", 3, {{"TR_a", false}});
    model.join(join);
  }
  // Declared before the model, which is given its address, so it is constructed first and
  // destroyed last.
  Heard heard;
  RoomModel model{&heard};
};

TEST_F(RoomModelTest, TheJoinAnswerFillsTheRoomWithoutEvents) {
  EXPECT_TRUE(heard.events.empty());
  ASSERT_NE(model.remoteByIdentity("a"), nullptr);
  const TrackPublication& track = model.remoteByIdentity("a")->tracks.at("TR_a");
  EXPECT_EQ(track.participantIdentity, "a");
  EXPECT_EQ(track.encryption, rooms::FrameEncryption::gcm);
  EXPECT_EQ(model.local().identity, "me");
}

TEST_F(RoomModelTest, UpdatesBecomeEventsInOrderAndStaleOnesChangeNothing) {
  struct Step {
    const char* name;
    rs::ParticipantUpdate update;
    std::vector<std::string> events;
  };
  // The steps build on each other. The join left "a" at version 3, so 4 is accepted, 2 is stale
  // and 5 is accepted again. The last step has version 1 under the sid PA_a_2 and still counts:
  // versions are compared within one sid, not across a person's sessions.
  const std::vector<Step> steps{
      {"a newcomer with a track", update({person("PA_b", "b", 1, {{"TR_b", false}})}), {"joined b", "published TR_b"}},
      {"a mutes", update({person("PA_a", "a", 4, {{"TR_a", true}})}), {"muted TR_a"}},
      {"an older version arrives late", update({person("PA_a", "a", 2, {{"TR_a", false}})}), {}},
      {"a swaps its track", update({person("PA_a", "a", 5, {{"TR_a2", false}})}),
       {"unpublished TR_a", "published TR_a2"}},
      {"b leaves", update({person("PA_b", "b", 2, {{"TR_b", false}}, rs::ParticipantInfo::DISCONNECTED)}),
       {"unpublished TR_b", "left b"}},
      {"someone unknown leaves", update({person("PA_x", "x", 1, {}, rs::ParticipantInfo::DISCONNECTED)}), {}},
      {"a rejoins under a new sid", update({person("PA_a_2", "a", 1)}), {"joined a"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Leaves only this step's events to compare; the model itself is not reset.
    heard.events.clear();
    model.update(step.update);
    EXPECT_EQ(heard.events, step.events);
  }
}

TEST_F(RoomModelTest, TheServersMuteOfALocalTrackIsToldAsTheServers) {
  // The response ties the client's own id "mic" to the server's sid TR_me, and the mutes below
  // address the track by that sid.
  rs::TrackPublishedResponse published;
  published.set_cid("mic");
  published.mutable_track()->set_sid("TR_me");
  model.localTrackPublished(published);
  EXPECT_EQ(model.localTrackSid("mic"), "TR_me");

  rs::MuteTrackRequest mute;
  mute.set_sid("TR_me");
  mute.set_muted(true);
  model.serverMute(mute);
  model.serverMute(mute);  // the same again: no second event
  // The server's own copy of the local participant agrees: nothing more.
  model.update(update({person("PA_me", "me", 2, {{"TR_me", true}})}));
  model.localMute("TR_me", false);
  // Five calls after the publication would be too many events: the repeated mute and the agreeing
  // update are silent, and the client's own unmute carries no "by server".
  EXPECT_EQ(heard.events,
            (std::vector<std::string>{"local published TR_me", "muted TR_me by server", "unmuted TR_me"}));
}

TEST_F(RoomModelTest, SpeakersAreIdentitiesAndUnknownSidsAreLeftOut) {
  rs::SpeakersChanged changed;
  auto speak = [&](const std::string& sid, float level, bool active) {
    rs::SpeakerInfo* info = changed.add_speakers();
    info->set_sid(sid);
    info->set_level(level);
    info->set_active(active);
  };
  speak("PA_a", 0.3f, true);
  speak("PA_me", 0.8f, true);
  speak("PA_nobody", 0.9f, true);
  model.speakersChanged(changed);
  // add_speakers appends, so without this the second message would repeat the first three
  // speakers.
  changed.Clear();
  speak("PA_me", 0, false);
  model.speakersChanged(changed);
  // Louder comes first: me at 0.8 before a at 0.3. PA_nobody is the loudest at 0.9 but has no
  // identity to give. The second message names only me, and a stays, so a message changes the list
  // rather than replacing it.
  EXPECT_EQ(heard.events, (std::vector<std::string>{"speakers me,a", "speakers a"}));
  // A speaker who leaves stops speaking.
  model.update(update({person("PA_a", "a", 9, {}, rs::ParticipantInfo::DISCONNECTED)}));
  EXPECT_TRUE(model.activeSpeakers().empty());
}

}  // namespace
}  // namespace plimo::testing
