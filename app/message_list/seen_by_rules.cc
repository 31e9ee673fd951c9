/*
 * Decides whether a chat offers the seen-by sheet, whom it lists and what its body shows, each
 * from its arguments alone. SeenReloads is the one part with state: its timer turns a burst of
 * events into a single load.
 */
#include "app/message_list/seen_by_rules.h"

namespace plimo::message_list {

bool canShowSeenBy(const SeenByGroup& g) {
  if (!g.groupFilesOn || !g.group) return false;
  // An incomplete member list could hide people past the limit.
  if (g.listedMembers == 0 || g.listedMembers < g.memberCount) return false;
  return g.listedPeople <= kSeenByMostPeople;
}

std::vector<SeenEntry> seenReaders(const SeenBy& seen, int64_t ownId, const std::function<bool(int64_t)>& blocked) {
  std::vector<SeenEntry> out;
  for (const SeenEntry& e : seen.entries) {
    if (e.id == ownId || (blocked && blocked(e.id))) continue;
    out.push_back(e);
  }
  return out;
}

SeenBody seenBody(bool current, bool off, bool failed, bool loaded, bool anyReader) {
  if (!current) return SeenBody::gone;
  if (off) return SeenBody::receiptsOff;
  if (failed) return SeenBody::error;
  if (!loaded) return SeenBody::loading;
  return anyReader ? SeenBody::readers : SeenBody::nobody;
}

void SeenReloads::sawGroupSeen(int64_t chat, int64_t upTo, bool active) {
  if (chat != _chat || upTo < _messageId) return;
  // A running timer is not restarted, so a steady stream of events cannot keep pushing the reload
  // back.
  if (!active || _timer.running()) return;
  _timer.start(kGather, [this] { _load(); });
}

}  // namespace plimo::message_list
