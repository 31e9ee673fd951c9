#pragma once

// The rules of the seen-by sheet that do not depend on its view: which group chats offer it, which
// readers it lists, what its body shows, and the one reload that a burst of group-seen events makes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "app/records/seen_by.h"

namespace plimo::message_list {

// A group of more people than this (bots not counted) offers no seen-by list.
inline constexpr int kSeenByMostPeople = 50;

struct SeenByGroup {
  bool groupFilesOn = false;  // the server grants the group features
  bool group = false;         // the chat's profile is known and is a group
  int memberCount = 0;        // the group's own count
  int listedMembers = 0;      // members in the loaded list
  int listedPeople = 0;       // of them, those that are not bots
};
bool canShowSeenBy(const SeenByGroup& group);

// The readers the sheet lists, in the server's order: never the user, never a blocked person.
std::vector<SeenEntry> seenReaders(const SeenBy& seen, int64_t ownId, const std::function<bool(int64_t)>& blocked);

// What the sheet's body shows, by the first case that applies.
enum class SeenBody { gone, receiptsOff, error, loading, readers, nobody };
SeenBody seenBody(bool current, bool off, bool failed, bool loaded, bool anyReader);

// Whether a failed load means the user's read receipts are off (the sheet then shows that view and
// no retry).
inline bool receiptsOffAnswer(const std::string& code) { return code == "receipts_off"; }

// Group-seen events for the sheet's message within 500 ms make one reload.
class SeenReloads {
 public:
  static constexpr async::Millis kGather{500};
  // `clock` outlives this object; `load` runs for each reload.
  SeenReloads(async::Clock& clock, int64_t chat, int64_t messageId, std::function<void()> load)
      : _timer(clock), _chat(chat), _messageId(messageId), _load(std::move(load)) {}

  // A member has read the group up to `upTo`. `active`: the sheet applies and receipts are on.
  void sawGroupSeen(int64_t chat, int64_t upTo, bool active);
  void cancel() { _timer.stop(); }
  bool pending() const { return _timer.running(); }

 private:
  async::Timer _timer;
  int64_t _chat;
  int64_t _messageId;
  std::function<void()> _load;
};

}  // namespace plimo::message_list
