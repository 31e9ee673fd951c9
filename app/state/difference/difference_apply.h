#pragma once

// Difference apply: one origin's change set since its keeper's mark, merged into the chat rows, the
// loaded windows, the device message store and the pin bars. Only chats the origin owns are touched,
// so a further server can never rewrite a chat homed elsewhere, and never a group.
//
// No GTK here. Main thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/records/bot_info.h"
#include "app/records/chat_message.h"
#include "app/records/chat_summary.h"
#include "app/records/difference.h"
#include "app/records/instant.h"
#include "app/records/read_state.h"
#include "app/state/state_life.h"

namespace plimo {

class GroupsState;
class HistoryState;
class Outbox;
class PinsState;
class StoreRecorder;
class VoiceChatState;
class VoiceOutbox;

// What the apply needs of the areas still inside the state: the chat rows, homes, profiles and read
// marks, the loaded windows, the device store, the clearings and deletions, and the message merge.
class DifferenceApplyLinks {
 public:
  // The rows in list order, to change in place.
  virtual std::vector<ChatSummary>& rows() = 0;
  virtual const ChatSummary* rowOf(int64_t chat) const = 0;
  // The shared change clock, and the chat's edit mark on it (none when it has none).
  virtual int64_t changeClock() const = 0;
  virtual std::optional<int64_t> editedAt(int64_t chat) const = 0;
  // The chat's home is now `origin`; the device copies learn the homes changed.
  virtual void takeHome(int64_t chat, const std::string& origin) = 0;
  virtual void setBot(const BotInfo& profile) = 0;
  virtual const std::map<int64_t, int64_t>& unreadCounts() const = 0;
  virtual void sawReads(int64_t chat, const ReadState& reads) = 0;
  virtual const std::map<int64_t, std::vector<ChatMessage>>& windows() const = 0;
  // Whether a difference of `origin` may change `chat`.
  virtual bool differenceOwns(const std::string& origin, int64_t chat) const = 0;
  // The signed-in account's id; none while nobody is signed in.
  virtual std::optional<int64_t> ownId() const = 0;
  virtual std::optional<BotInfo> savedChat() const = 0;

  // The device store is on, and its recorder.
  virtual bool storeOn() const = 0;
  virtual StoreRecorder& recorder() = 0;

  // A clearing this device asked for that the server took on to do later, and up to which message.
  virtual bool clearPending(int64_t chat) const = 0;
  virtual std::optional<int64_t> clearPendingUpTo(int64_t chat) const = 0;
  virtual void clearChatLocal(int64_t chat, int64_t upTo, std::optional<Instant> clearedAt) = 0;
  virtual void applyDeleted(int64_t chat, const std::vector<int64_t>& ids, const std::string& origin) = 0;
  // The message into its window, the device store and its row.
  virtual void upsert(const ChatMessage& message, const std::string& origin) = 0;

  virtual void scheduleCacheWrite() = 0;
  // The rows were put in a new order: the values worked out from them are stale.
  virtual void rowsReordered() = 0;
  // The rows, homes or windows changed: the core's listeners and the whole state's are told.
  virtual void coreChanged() = 0;

 protected:
  ~DifferenceApplyLinks() = default;
};

class DifferenceApply {
 public:
  // The services the apply hands messages, groups, pins and windows to.
  struct Services {
    GroupsState& groups;
    HistoryState& history;
    PinsState& pins;
    Outbox& outbox;
    VoiceOutbox& voiceOutbox;
    VoiceChatState& voiceChat;
  };

  // Everything given must outlive the service.
  DifferenceApply(StateLife& life, Services services, DifferenceApplyLinks& links);
  DifferenceApply(const DifferenceApply&) = delete;
  DifferenceApply& operator=(const DifferenceApply&) = delete;

  // Told after every change set applied in full.
  AreaNotifier& changes() { return _changes; }

  // Merges one change set of `origin` into the rows, the loaded windows, the device store and the pin
  // bars, touching only chats the origin owns (differenceOwns). The origin's keeper waits for it before
  // it moves its mark, and `difference` must live until it ends. Ends early, keeping what it applied,
  // when the session moved; fails when the reload of an open too-long chat fails.
  async::Task<void> applyDifference(std::string origin, const Difference& difference);
  // The saved messages of a change set, for the device store: only from the home server, for a
  // signed-in account, with a real store.
  void storeSaved(const std::string& origin, const std::optional<SavedDiff>& saved);

  // The origin's keeper asks for its difference now: a chat edited here from now on is newer here
  // than the answer.
  void fetching(const std::string& origin) { _base[origin] = _links.changeClock(); }
  // The change clock when the origin's difference was last asked for; none before the first ask.
  std::optional<int64_t> askedAt(const std::string& origin) const;  // test seam
  // The sign-out's part (with the sync keepers).
  void forgetAll() { _base.clear(); }

 private:
  bool _newerHere(const std::string& origin, int64_t chat) const;
  // Step one of the apply for one row; true when the row's cleared history is this device's own
  // clearing, which the caller finishes once every row is in.
  bool _applyDifferenceRow(const std::string& origin, const ChatSummary& row);
  void _applyDifferenceMessage(const std::string& origin, const ChatMessage& message);

  StateLife& _life;
  Services _services;
  DifferenceApplyLinks& _links;
  AreaNotifier _changes;
  // The change clock when each origin's keeper asked for its difference (written by the fetch).
  std::map<std::string, int64_t> _base;
};

}  // namespace plimo
