#pragma once

// The room as the signalling connection tells it: the local participant, the remote participants
// and their published tracks. It takes the server's participant and track messages and turns their
// differences into events; it knows nothing of media. Participants are keyed by sid (a rejoin under
// the same identity is a new participant), and speakers are reported by identity.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/room_media/proto/room_signal.pb.h"
#include "app/rooms/room_media_client.h"

namespace plimo::room_media {

struct TrackPublication {
  std::string sid;
  std::string participantSid;
  std::string participantIdentity;
  std::string name;
  rooms::TrackKind kind = rooms::TrackKind::audio;
  rooms::TrackSource source = rooms::TrackSource::unknown;
  // What the server announced; none when it announced nothing.
  std::optional<rooms::FrameEncryption> encryption;
  bool muted = false;
  std::string mid;
  friend bool operator==(const TrackPublication&, const TrackPublication&) = default;
};

struct RoomParticipant {
  std::string sid;
  std::string identity;
  std::string name;
  uint32_t version = 0;
  // By track sid.
  std::map<std::string, TrackPublication> tracks;
};

// The model's events, in the order the changes were read. `local` marks the local participant's
// own publications. A listener must not destroy the model from inside an event.
class RoomModelListener {
 public:
  virtual ~RoomModelListener() = default;
  virtual void onParticipantConnected(const RoomParticipant& participant) {}
  virtual void onParticipantDisconnected(const RoomParticipant& participant) {}
  virtual void onTrackPublished(const TrackPublication& publication, bool local) {}
  virtual void onTrackUnpublished(const TrackPublication& publication, bool local) {}
  // `byServer`: the server muted or unmuted a local track (the local participant did not ask).
  virtual void onTrackMuted(const TrackPublication& publication, bool local, bool byServer) {}
  virtual void onTrackUnmuted(const TrackPublication& publication, bool local, bool byServer) {}
  // The identities of the active speakers, loudest first.
  virtual void onActiveSpeakers(const std::vector<std::string>& identities) {}
  // The server could not subscribe this device to a track.
  virtual void onSubscriptionFailed(const std::string& trackSid) {}
};

class RoomModel {
 public:
  // `listener` may be null and must outlive the model.
  explicit RoomModel(RoomModelListener* listener) : _listener(listener) {}

  // The join answer: the local participant and those already in the room, without events.
  void join(const room_signal::JoinResponse& answer);
  void update(const room_signal::ParticipantUpdate& update);
  // The server took a local track (`cid` the client's own id of it).
  void localTrackPublished(const room_signal::TrackPublishedResponse& published);
  void trackUnpublished(const room_signal::TrackUnpublishedResponse& unpublished);
  // A mute the server imposes on a local track.
  void serverMute(const room_signal::MuteTrackRequest& mute);
  // A local mute the client asked for; true when the track is known.
  bool localMute(const std::string& trackSid, bool muted);
  void speakersChanged(const room_signal::SpeakersChanged& speakers);
  void subscriptionResponse(const room_signal::SubscriptionResponse& response);
  void clear();

  const RoomParticipant& local() const { return _local; }
  // By sid.
  const std::map<std::string, RoomParticipant>& remotes() const { return _remotes; }
  const RoomParticipant* remoteByIdentity(const std::string& identity) const;
  // The sid of the local track the client added under `cid`; empty while unknown.
  std::string localTrackSid(const std::string& cid) const;
  std::vector<std::string> activeSpeakers() const;

 private:
  static RoomParticipant participantOf(const room_signal::ParticipantInfo& info);
  static TrackPublication publicationOf(const room_signal::TrackInfo& info, const RoomParticipant& owner);
  void _updateLocal(const room_signal::ParticipantInfo& info);
  void _updateRemote(const room_signal::ParticipantInfo& info);
  void _removeRemote(const std::string& sid);
  // Reports the differences between a participant's old and new tracks.
  void _diffTracks(const std::map<std::string, TrackPublication>& before,
                   const std::map<std::string, TrackPublication>& after, bool local);
  std::string _identityOf(const std::string& sid) const;

  RoomModelListener* _listener;
  RoomParticipant _local;
  std::map<std::string, RoomParticipant> _remotes;
  std::map<std::string, std::string> _localCids;  // cid -> track sid
  // Active speakers by participant sid, with their level.
  std::map<std::string, float> _speakers;
};

}  // namespace plimo::room_media
