#pragma once

// People: the blocked list and its echoes, reports, contacts, person profiles and how they are
// refreshed and merged, the loads of the saved-messages summary, the avatars of the account and of
// the bots and groups it owns, the avatar book live avatars follow and the preset avatar catalogue.
//
// The chat map, the rows and the saved chat's summary belong to the chat rows; the service reaches
// them through PeopleLinks. Views that show only people listen to the state's core changes and to
// `changes()`.
//
// No GTK here. Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/api/avatar_book.h"
#include "app/api/avatar_catalog_book.h"
#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/kit/json_read.h"
#include "app/records/account.h"
#include "app/records/bot_info.h"
#include "app/records/member.h"
#include "app/records/person_info.h"
#include "app/records/saved_info.h"
#include "app/state/state_life.h"

namespace plimo {

class Api;
class LocalStore;

// What the people service needs of the rest of the state.
class PeopleLinks {
 public:
  // The signed-in account; null when none.
  virtual const Account* user() const = 0;
  virtual bool isSaved(int64_t chatId) const = 0;
  // The profile the chat map holds; null when none.
  virtual const BotInfo* profileOf(int64_t id) const = 0;
  virtual bool knowsProfile(int64_t id) const = 0;
  // Into the chat map.
  virtual void setProfile(BotInfo profile) = 0;
  // A person's new profile into the chat map and the rows that show it; the device copy follows.
  virtual void takePerson(BotInfo profile) = 0;
  // The blocked list became `blocked`: the chats of the newly blocked bots (`added`) go, and a
  // blocked member's messages leave the windows. `anyRemoved`: someone was unblocked.
  virtual void blocksChanged(const std::vector<int64_t>& added, bool anyRemoved, const std::set<int64_t>& blocked) = 0;
  // The loaded summary becomes the saved chat's row.
  virtual void takeSavedInfo(SavedInfo info) = 0;
  // The account's own avatar, when the account is `id`; tells the core.
  virtual void ownAvatar(int64_t id, const std::string& avatar) = 0;
  virtual async::Task<void> refreshChats() = 0;
  // The chat list read again; a failure is logged and leaves the rows as they were.
  virtual async::Task<void> refreshChatsQuietly() = 0;
  virtual void requestOpen(int64_t chatId) = 0;

 protected:
  ~PeopleLinks() = default;
};

class PeopleState {
 public:
  // `life`, `home` (the home server's client), `clock`, `keyValues` and `links` must outlive the service.
  PeopleState(StateLife& life, Api& home, async::Clock& clock, LocalStore& keyValues, PeopleLinks& links);
  PeopleState(const PeopleState&) = delete;
  PeopleState& operator=(const PeopleState&) = delete;

  // Told after every change of the blocked list, contacts, person profiles or the saved summary.
  AreaNotifier& changes() { return _changes; }

  // ---- Profiles, blocks, contacts and people ----
  const std::vector<Member>& blocked() const { return _blocked; }
  bool isBlocked(int64_t accountId) const;
  // Contact lists reload when it changes.
  int64_t contactsRevision() const { return _contactsRevision; }
  // Silent on failure.
  async::Task<void> loadBlocks();
  // block, unblock, report, the contact operations and openPersonLink fail with the server's
  // ApiException and then change nothing.
  async::Task<void> block(int64_t accountId);
  async::Task<void> unblock(int64_t accountId);
  async::Task<void> report(int64_t accountId, int64_t chatId, int64_t messageId, std::string note, std::string reason);
  async::Task<void> addContact(int64_t personId);
  async::Task<void> renameContact(int64_t personId, std::string alias);
  async::Task<void> removeContact(int64_t personId);
  void contactsChanged();
  // The person screen's fresh load replaces a person profile the map already holds.
  void rememberPerson(const PersonInfo& person);
  // Opens the chat of "@name" (the own name opens the saved-messages chat).
  async::Task<void> openPersonLink(std::string username);
  // A person chat whose person is a stranger, partial or not known at all.
  bool strangerOrUnknown(int64_t chatId) const;
  bool knownNotStranger(int64_t chatId) const;

  // ---- Saved-messages summary ----
  // Never fails; only the newest load's answer is taken, and one that overlapped a local change of the
  // saved chat is fetched again.
  async::Task<void> loadSaved();

  // ---- Own avatars ----
  // The avatar of the account, or of the bot or group given, changed on the home server; once the
  // server took it, the avatar book and the account learn the answer while the same session runs.
  // Failures reach the caller and change nothing.
  async::Task<void> choosePresetAvatar(std::string presetId, std::optional<int64_t> botId = std::nullopt,
                                       std::optional<int64_t> groupId = std::nullopt);
  async::Task<void> removeAvatar(std::optional<int64_t> botId = std::nullopt, std::optional<int64_t> groupId = std::nullopt);
  async::Task<void> uploadAvatar(std::string bytes, std::optional<int64_t> botId = std::nullopt,
                                 std::optional<int64_t> groupId = std::nullopt);
  // The one preset avatar catalogue, made on first use; its refresh never fails.
  AvatarCatalogBook& avatarCatalog();
  async::Task<void> refreshAvatarCatalog(bool ifStale = false);

  // ---- Avatar book ----
  // The newest avatar id of each chat id. Live avatars follow it; the state teaches it and empties
  // it at sign-out.
  AvatarBook& avatarBook() { return _avatarBook; }

  // ---- What the rest of the state hands in ----
  // A new blocked list (the answer of block and unblock, and the "blocks" frame).
  void sawBlocks(std::vector<Member> list);
  // The answer of this device's block or unblock, asked when `framesBefore` "blocks" frames were seen.
  void tookBlocksAnswer(std::vector<Member> list, int64_t framesBefore);
  // The live "blocks" frame.
  void onBlocksFrame(const Json& frame);
  // A new home connection carries no echo of what was pushed before it.
  void newConnection() { _awaitedBlockEchoes.clear(); }
  // Takes a profile into the chat map and the chat's row; notifies.
  void personSeen(BotInfo profile, bool fresh = false);
  // Fetches a person's profile again, at most once a minute; silent on failure.
  void refreshPerson(int64_t personId);
  // Takes the profile a history page answered into the chat map; a partial person is completed
  // from the server (by name, else through the chat list) and never replaces a complete one.
  void tookPageProfile(int64_t chat, const BotInfo& answered);
  // The person answered: no longer a stranger; `needsUpdate` none keeps the current mark.
  void peerAnswered(int64_t chatId, std::optional<bool> needsUpdate = std::nullopt);
  // A picture the server announced for `id` (the account's own included).
  void sawAvatar(int64_t id, const std::string& avatar);
  // One load at a time: while one runs, a call only makes it fetch again.
  void loadSavedSoon();
  // The saved chat changed here: a load that overlapped it fetches again.
  void savedChanged() { ++_savedRevision; }
  // The newest non-pending saved message a loaded summary already counts.
  int64_t savedNewestId() const { return _savedNewestId; }
  // Sign-out: the blocked list and the saved summary's loads. The load and change counters keep
  // growing, so a load of the old session can never pass for one of the next.
  void forgetAll();

 private:
  // A person profile rewritten through its person JSON with `changes` over it.
  static BotInfo _personWith(const PersonInfo& person, const Json& changes);
  async::Task<void> _refreshPersonRun(int64_t personId, std::string username);
  // The contact write of addContact and renameContact.
  async::Task<void> _putContact(int64_t personId, std::optional<std::string> alias);
  // The id whose picture an operation changes.
  int64_t _ownerOf(std::optional<int64_t> botId, std::optional<int64_t> groupId) const;
  async::Task<void> _loadSavedOnce(std::shared_ptr<int> load);

  StateLife& _life;
  Api& _home;
  async::Clock& _clock;
  LocalStore& _keyValues;
  PeopleLinks& _links;
  AreaNotifier _changes;

  std::vector<Member> _blocked;
  // The ids of each block or unblock answer taken whose "blocks" echo has not come yet, oldest first.
  // Nothing orders a frame against an answer, but the socket keeps the server's order among frames.
  std::vector<std::set<int64_t>> _awaitedBlockEchoes;
  // "blocks" frames seen on this connection, and the ids of the last one.
  int64_t _blockFrames = 0;
  std::set<int64_t> _lastBlockFrame;
  int64_t _contactsRevision = 0;
  // Person id → monotonic time of the last profile fetch.
  std::map<int64_t, int64_t> _personTries;

  // The loads of the saved-messages summary; the summary itself is a row matter.
  // Raised by every load: only the newest load's answer is taken.
  int64_t _savedAsks = 0;
  // Raised by every local change of the saved chat: a load that overlapped one fetches again.
  int64_t _savedRevision = 0;
  int64_t _savedNewestId = 0;
  // The load started by loadSavedSoon, while it runs (told apart by address).
  std::shared_ptr<int> _savedLoad;

  std::unique_ptr<AvatarCatalogBook> _avatarCatalog;
  AvatarBook _avatarBook;
};

}  // namespace plimo
