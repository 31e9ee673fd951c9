/*
 * Keeps the current state of a room from the service's protobuf messages and reports each relevant
 * change to one listener. Messages are first turned into plain participants and publications, then
 * compared with the held ones; the compared entry is changed before its event goes out, and the
 * event carries a copy. The join answer has to come first: it sets the local sid by which later
 * updates tell the local participant from remote ones.
 */
#include "app/room_media/room_model.h"

#include <algorithm>
#include <utility>

namespace plimo::room_media {
namespace {

namespace rs = room_signal;

// Screen video and screen audio share one source; the publication's kind still tells them apart.
rooms::TrackSource sourceOf(rs::TrackSource source) {
  switch (source) {
    case rs::MICROPHONE: return rooms::TrackSource::microphone;
    case rs::CAMERA: return rooms::TrackSource::camera;
    case rs::SCREEN_SHARE:
    case rs::SCREEN_SHARE_AUDIO: return rooms::TrackSource::screenShare;
    default: return rooms::TrackSource::unknown;
  }
}

std::optional<rooms::FrameEncryption> encryptionOf(rs::Encryption::Type type) {
  switch (type) {
    case rs::Encryption::GCM: return rooms::FrameEncryption::gcm;
    case rs::Encryption::CUSTOM: return rooms::FrameEncryption::custom;
    case rs::Encryption::NONE: return rooms::FrameEncryption::none;
    // A value newer than ours: not one we can decrypt, and not a promise of clear audio either.
    default: return rooms::FrameEncryption::custom;
  }
}

}  // namespace

RoomParticipant RoomModel::participantOf(const rs::ParticipantInfo& info) {
  RoomParticipant participant;
  participant.sid = info.sid();
  participant.identity = info.identity();
  participant.name = info.name();
  participant.version = info.version();
  // The sid and identity must be set before this loop, because publicationOf copies them from the
  // participant into each track.
  for (const rs::TrackInfo& track : info.tracks()) {
    if (track.sid().empty()) continue;
    participant.tracks[track.sid()] = publicationOf(track, participant);
  }
  return participant;
}

TrackPublication RoomModel::publicationOf(const rs::TrackInfo& info, const RoomParticipant& owner) {
  TrackPublication publication;
  publication.sid = info.sid();
  publication.participantSid = owner.sid;
  publication.participantIdentity = owner.identity;
  publication.name = info.name();
  // Any type other than VIDEO counts as audio.
  publication.kind = info.type() == rs::VIDEO ? rooms::TrackKind::video : rooms::TrackKind::audio;
  publication.source = sourceOf(info.source());
  publication.encryption = encryptionOf(info.encryption());
  publication.muted = info.muted();
  publication.mid = info.mid();
  return publication;
}

void RoomModel::join(const rs::JoinResponse& answer) {
  // A second join starts from nothing, so no participant, cid or speaker of the earlier session
  // survives.
  clear();
  _local = participantOf(answer.participant());
  for (const rs::ParticipantInfo& info : answer.other_participants()) {
    if (info.sid().empty() || info.sid() == _local.sid || info.state() == rs::ParticipantInfo::DISCONNECTED) continue;
    _remotes[info.sid()] = participantOf(info);
  }
}

void RoomModel::clear() {
  _local = {};
  _remotes.clear();
  _localCids.clear();
  _speakers.clear();
}

void RoomModel::update(const rs::ParticipantUpdate& update) {
  for (const rs::ParticipantInfo& info : update.participants()) {
    if (info.sid().empty()) continue;
    // The local check comes before the state check, so a DISCONNECTED entry for ourselves never
    // reaches the removal path.
    if (info.sid() == _local.sid) {
      _updateLocal(info);
    } else if (info.state() == rs::ParticipantInfo::DISCONNECTED) {
      _removeRemote(info.sid());
    } else {
      _updateRemote(info);
    }
  }
}

void RoomModel::_updateLocal(const rs::ParticipantInfo& info) {
  // Version 0 counts as unversioned and is applied. With version 5 held, 4 is dropped while 5 and
  // 0 go through.
  if (info.version() != 0 && info.version() < _local.version) return;
  RoomParticipant next = participantOf(info);
  // The local track list is ours: the server's copy only tells its mute state.
  for (auto& [sid, track] : _local.tracks) {
    auto found = next.tracks.find(sid);
    // A track missing from the server's copy stays, and one found only there is not added;
    // localTrackPublished and trackUnpublished do that.
    if (found == next.tracks.end() || found->second.muted == track.muted) continue;
    track.muted = found->second.muted;
    const TrackPublication copy = track;
    if (_listener) {
      if (copy.muted) {
        _listener->onTrackMuted(copy, true, true);
      } else {
        _listener->onTrackUnmuted(copy, true, true);
      }
    }
  }
  _local.version = next.version;
  _local.name = next.name;
}

void RoomModel::_updateRemote(const rs::ParticipantInfo& info) {
  RoomParticipant next = participantOf(info);
  auto found = _remotes.find(info.sid());
  if (found == _remotes.end()) {
    // A newcomer is stored first, then announced before its tracks. A track that is already muted
    // gets no mute event; its publication carries the flag.
    _remotes[next.sid] = next;
    if (_listener) {
      _listener->onParticipantConnected(next);
      for (const auto& [sid, track] : next.tracks) _listener->onTrackPublished(track, false);
    }
    return;
  }
  // Updates may come out of order; an older version than the one held changes nothing.
  if (next.version != 0 && next.version < found->second.version) return;
  // The old tracks are moved out before the next line overwrites them, otherwise there would be
  // nothing left to compare with.
  const std::map<std::string, TrackPublication> before = std::move(found->second.tracks);
  found->second = next;
  _diffTracks(before, next.tracks, false);
}

// Takes the participant out of the model before any event, then reports its tracks as unpublished
// and the participant last. A repeated removal finds nothing and stays silent. The speaker entry
// goes too, without a speakers event of its own.
void RoomModel::_removeRemote(const std::string& sid) {
  auto found = _remotes.find(sid);
  if (found == _remotes.end()) return;
  const RoomParticipant gone = std::move(found->second);
  _remotes.erase(found);
  _speakers.erase(sid);
  if (!_listener) return;
  for (const auto& [trackSid, track] : gone.tracks) _listener->onTrackUnpublished(track, false);
  _listener->onParticipantDisconnected(gone);
}

// Removals are reported first, then additions and mute changes in sid order. From {A, B} to {A
// muted, C} the events are B unpublished, A muted, C published. Only presence and mute state are
// compared, so a changed name or mid raises no event.
void RoomModel::_diffTracks(const std::map<std::string, TrackPublication>& before,
                            const std::map<std::string, TrackPublication>& after, bool local) {
  if (!_listener) return;
  for (const auto& [sid, track] : before) {
    if (!after.contains(sid)) _listener->onTrackUnpublished(track, local);
  }
  for (const auto& [sid, track] : after) {
    auto old = before.find(sid);
    if (old == before.end()) {
      _listener->onTrackPublished(track, local);
    } else if (old->second.muted != track.muted) {
      if (track.muted) {
        _listener->onTrackMuted(track, local, false);
      } else {
        _listener->onTrackUnmuted(track, local, false);
      }
    }
  }
}

void RoomModel::localTrackPublished(const rs::TrackPublishedResponse& published) {
  if (published.track().sid().empty()) return;
  TrackPublication publication = publicationOf(published.track(), _local);
  _localCids[published.cid()] = publication.sid;
  // Looked up before the entry is written: a repeated answer for the same sid refreshes the
  // publication but is not announced twice.
  const bool known = _local.tracks.contains(publication.sid);
  _local.tracks[publication.sid] = publication;
  if (!known && _listener) _listener->onTrackPublished(publication, true);
}

void RoomModel::trackUnpublished(const rs::TrackUnpublishedResponse& unpublished) {
  auto found = _local.tracks.find(unpublished.track_sid());
  if (found == _local.tracks.end()) return;
  const TrackPublication gone = std::move(found->second);
  _local.tracks.erase(found);
  // The map is keyed by cid, so the entry has to be found by its value; afterwards localTrackSid
  // returns empty for that cid.
  std::erase_if(_localCids, [&](const auto& entry) { return entry.second == gone.sid; });
  if (_listener) _listener->onTrackUnpublished(gone, true);
}

void RoomModel::serverMute(const rs::MuteTrackRequest& mute) {
  auto found = _local.tracks.find(mute.sid());
  // An unchanged state ends here, so a mute told both by this request and by a participant update
  // raises one event.
  if (found == _local.tracks.end() || found->second.muted == mute.muted()) return;
  found->second.muted = mute.muted();
  const TrackPublication copy = found->second;
  if (!_listener) return;
  if (copy.muted) {
    _listener->onTrackMuted(copy, true, true);
  } else {
    _listener->onTrackUnmuted(copy, true, true);
  }
}

// Records the new state at once, so a later server update that repeats it finds no difference and
// is not reported as a server mute. Asking for the state already held returns true without an
// event.
bool RoomModel::localMute(const std::string& trackSid, bool muted) {
  auto found = _local.tracks.find(trackSid);
  if (found == _local.tracks.end()) return false;
  if (found->second.muted == muted) return true;
  found->second.muted = muted;
  const TrackPublication copy = found->second;
  if (_listener) {
    if (muted) {
      _listener->onTrackMuted(copy, true, false);
    } else {
      _listener->onTrackUnmuted(copy, true, false);
    }
  }
  return true;
}

// With A held at 0.8, a message naming only B at 0.5 reports A, B; a later one with A inactive
// reports B alone.
void RoomModel::speakersChanged(const rs::SpeakersChanged& speakers) {
  // The server sends the speakers whose state changed, not the whole list.
  for (const rs::SpeakerInfo& speaker : speakers.speakers()) {
    if (speaker.active()) {
      _speakers[speaker.sid()] = speaker.level();
    } else {
      _speakers.erase(speaker.sid());
    }
  }
  if (_listener) _listener->onActiveSpeakers(activeSpeakers());
}

std::vector<std::string> RoomModel::activeSpeakers() const {
  std::vector<std::pair<float, std::string>> ranked;
  for (const auto& [sid, level] : _speakers) {
    std::string identity = _identityOf(sid);
    // A sid of no participant we know names nobody the room can show.
    if (!identity.empty()) ranked.emplace_back(level, std::move(identity));
  }
  // The stable sort leaves equal levels in sid order, so ties do not swap places between reports.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> identities;
  for (auto& [level, identity] : ranked) identities.push_back(std::move(identity));
  return identities;
}

void RoomModel::subscriptionResponse(const rs::SubscriptionResponse& response) {
  if (_listener && !response.track_sid().empty()) _listener->onSubscriptionFailed(response.track_sid());
}

std::string RoomModel::_identityOf(const std::string& sid) const {
  // The local sid is empty before the join, so an empty sid must not be allowed to match it.
  if (!sid.empty() && sid == _local.sid) return _local.identity;
  auto found = _remotes.find(sid);
  return found == _remotes.end() ? std::string() : found->second.identity;
}

// Scans because the map is keyed by sid; if two entries share an identity, the one with the lower
// sid wins. The pointer holds until that participant is removed or the model is cleared.
const RoomParticipant* RoomModel::remoteByIdentity(const std::string& identity) const {
  for (const auto& [sid, participant] : _remotes) {
    if (participant.identity == identity) return &participant;
  }
  return nullptr;
}

std::string RoomModel::localTrackSid(const std::string& cid) const {
  auto found = _localCids.find(cid);
  return found == _localCids.end() ? std::string() : found->second;
}

}  // namespace plimo::room_media
