#pragma once

// The account's synced preferences: the settings, the per-chat preferences and the drafts, with the
// one preference load at a time, the merge of every server answer with the draft writes this device
// still owes (kept in the unsent-draft file across restarts), their uploads, the voice settings kept
// on this device, the "prefs" and "draft" frames, and the writes of the settings, the about text, the
// privacy choices, a chat's mute or pin and a group's invite link.
//
// The preferences feed what the rest of the state derives (the chat order, the badges, the
// interface language): every change is told to `changes()` and to the whole state, core included.
//
// No GTK here. Main thread only.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/records/prefs.h"
#include "app/state/state_life.h"

namespace plimo {

class Api;
class ApiException;
class ThemeSync;
class UnsentDraftStore;
struct VoiceList;
struct BotInfo;
struct Privacy;

namespace app_state {

// A draft write this device still owes the server.
struct OwedDraft {
  // The server's draft this device's text was edited from.
  std::string base;
  std::string text;
};

}  // namespace app_state

// What the preferences reach of the rest of the state.
struct AccountPrefsLinks {
  // The signed-in account; none when nobody is.
  virtual std::optional<int64_t> account() const = 0;
  // A device store read within the state's store limit; none on a time-out.
  virtual async::Task<std::optional<std::string>> readBounded(std::string key) = 0;
  // A device store write within that limit; false on a time-out.
  virtual async::Task<bool> writeBounded(std::string key, std::string value) = 0;
  // The home server's preferences, within the sync limit and cancelled at sign-out.
  virtual async::Task<Prefs> askPrefs() = 0;
  // The account's language remembered on this device, read in before a load.
  virtual async::Task<void> restoreLanguage() = 0;
  // Tells the whole state of a change (the derived values go, every listener is told).
  virtual void notify() = 0;
  // The derived values go now; the caller tells the state later.
  virtual void dropMemos() = 0;
  virtual void showError(const std::string& text) = 0;
  // The unread total is told again (a mute changes what counts).
  virtual void unreadChanged() = 0;
  // The previews choice changed: the push registration carries it.
  virtual async::Task<void> previewsChanged() = 0;
  // The home socket came back for a signed-in account: failed first pages are retried, the folders
  // told, and with `prefsDue` the saved messages loaded again.
  virtual void homeBack(bool prefsDue) = 0;
  // The server's voice list when loaded; the alias of a voice ("female" or "male"); the speech rate
  // of a reading under way, when one is.
  virtual const VoiceList* serverVoices() const = 0;
  virtual std::optional<std::string> voiceAlias(const std::string& voice) const = 0;
  virtual bool readingAloud() const = 0;
  virtual void setSpeechRate(double rate) = 0;
  // The server's privacy answer for the same account: the read marks follow it.
  virtual async::Task<void> tookPrivacy(Privacy answer, bool askedReceipts) = 0;
  // The same account's new about text, and a group's new profile; each tells the state.
  virtual void tookAbout(std::string about) = 0;
  virtual void tookGroup(BotInfo group) = 0;

 protected:
  ~AccountPrefsLinks() = default;
};

class AccountPrefs {
 public:
  static constexpr async::Millis kOwedSendLimit{5000};
  static constexpr const char* kVoiceSettingsKey = "plimochat.voice_settings";

  // `life`, `links`, `api`, `clock` and `theme` must outlive the service; the unsent-draft file is
  // made in `configFolder` on first use.
  AccountPrefs(StateLife& life, AccountPrefsLinks& links, Api& api, async::Clock& clock, ThemeSync& theme,
               std::filesystem::path configFolder);
  ~AccountPrefs();
  AccountPrefs(const AccountPrefs&) = delete;
  AccountPrefs& operator=(const AccountPrefs&) = delete;

  // Told after every change of the preferences, the drafts or the voice settings kept here.
  AreaNotifier& changes() { return _changes; }

  // ---- Preferences and language --------------------------------------------------------------------

  const Prefs& prefs() const { return _prefs; }
  bool prefsLoaded() const { return _loaded; }
  // The account's language remembered on this device, used until the preferences are loaded.
  const std::optional<std::string>& uiLanguage() const { return _uiLanguage; }
  // The state shows (or read in) that language.
  void rememberLanguage(std::string language) { _uiLanguage = std::move(language); }

  // ---- Drafts and local preference merges (account_prefs_drafts.cc) ------------------------------

  // The chat's draft, "" when none.
  std::string draftFor(int64_t chatId) const;
  // Stores the draft (a blank one removes it) and uploads a person or bot chat's draft; true when the
  // server holds it. A group's draft stays on this device and gives false.
  async::Task<bool> saveDraft(int64_t chatId, std::string text, bool deferNotification = false);
  async::Task<bool> _saveDraft(int64_t chatId, std::string text, bool deferNotification = false);
  // Adds a reply typed in a notification, that could not be sent, to the chat's draft (once).
  async::Task<bool> _keepReply(int64_t chatId, std::string reply);
  // The preferences with the chat's draft set and every empty draft removed; drops the memos.
  Prefs _setDraft(int64_t chatId, const std::string& text);
  // The three-way join of a draft another device stored (`theirs`) with this device's owed text
  // (`mine`), which started from the server's `base`.
  static std::string _joinDraft(const std::string& theirs, std::string mine, const std::string& base);
  // Whether a locally stored voice setting survives the server's settings holding its key: the
  // voice's alias ("female" or "male", from `serverVoices`, else the built-in list) defaults to the
  // voice the server's settings name.
  static bool _namedOverAlias(std::string_view key, const Json& value, const UserSettings& settings,
                              const VoiceList* serverVoices);

  // ---- Synced preferences and owed drafts (account_prefs.cc) -------------------------------------

  // The account's settings in effect: the server's, with the voice settings kept here laid over
  // those the server does not hold.
  UserSettings settings() const;
  ChatPref chatPref(int64_t chatId) const { return _prefs.chatPref(chatId); }
  // Loads the preferences from the home server, one load at a time: with `share` a load in flight is
  // joined, else the new one runs after it. Never fails; a failure lays the owed drafts over the
  // drafts shown.
  async::Task<void> loadPrefs(bool share = false);
  // Completes when the preference load in flight, if any, has ended; starts none.
  // The shared test fixtures reach it through prefs_load.h.
  async::Task<void> prefsLoadEnded();  // test seam: fixtures wait for the sign-in's load
  // The server's answer merged with the owed drafts (three-way) and the group drafts of this device.
  // Owed drafts the server already holds are dropped, and the file is kept.
  Prefs _withOwed(const Prefs& answer);
  // Queues a write of the signed-in account's entry of the unsent-draft file; the entry is fixed now.
  void _keepOwed(bool erase = false);
  // Uploads the owed drafts again (after a preference load when `ask` is set or none landed yet). The
  // wait ends after kOwedSendLimit at the latest; the uploads go on.
  async::Task<void> _sendOwed(bool ask = false, bool share = false);
  // Fills the owed drafts and the group drafts from the unsent-draft file.
  async::Task<void> _loadOwed();
  // The home socket came up: owed drafts are sent, else the preferences loaded when due (on every
  // return but a first one that finds them loaded). Answers whether they were due.
  bool _homeOnline();
  // A draft upload queued behind the previous one; true when the server took it.
  async::Task<bool> _upload(int64_t chatId, std::string text, std::string base);
  void _draftLanded(int64_t chatId, const std::string& text);
  void _draftFailed(int64_t chatId, const std::string& base, std::exception_ptr error);
  const std::vector<std::pair<int64_t, app_state::OwedDraft>>& owedDrafts() const { return _owed; }
  // Another device's "draft" frame joins an owed entry through these (the file is the caller's to
  // keep); a chat keeps its place in the order.
  void _setOwed(int64_t chatId, app_state::OwedDraft draft);
  bool _dropOwed(int64_t chatId);
  // The writes of the unsent-draft file queued so far have ended.
  async::Task<void> owedKept();
  // A successful preference write's answer: merged with the owed drafts and shown, the owed drafts
  // sent; with `loaded` the preferences count as loaded.
  void _tookPrefs(const Prefs& answer, bool loaded);
  // The voice settings kept on this device, in the order set.
  const std::vector<std::pair<std::string, Json>>& voiceLocal() const { return _voiceLocal; }
  // Fills the voice settings kept here from the device store (entries set meanwhile win).
  async::Task<void> _loadVoiceLocal();

  // ---- Preference frames (account_prefs.cc) ----

  // A "prefs" frame of the home server: another device's change, or the echo of a write of this one.
  void onPrefsFrame(const Json& frame);
  // A "draft" frame: another device's draft, joined with what this device owes.
  void onDraftFrame(const Json& frame);

  // ---- Account and preference writes (account_prefs_writes.cc) -----------------------------------

  // Settings failures go to errors() and change nothing; other failures reach the caller.
  async::Task<void> saveSettings(Json changes);
  // A voice setting the server does not know is kept on this device instead; a voice the server
  // refuses is saved as its gender alias and kept here.
  async::Task<void> saveVoiceSettings(Json changes);
  async::Task<void> _saveVoiceSettings(Json changes);
  // Handles a refused voice by saving its alias; false when the refusal was not about the voice.
  async::Task<bool> _savedAsAlias(Json changes, ApiException error, int64_t account);
  // A new account takes the device's language.
  async::Task<void> startInDeviceLanguage();
  // The server's about text, shown once the same account is still signed in. Failures reach the
  // caller.
  async::Task<void> saveAbout(std::string text);
  // Turning read receipts off clears the group read marks at once; turning them on again reloads
  // the chat list where the account has group files. Failures reach the caller.
  async::Task<Privacy> putPrivacy(Json changes);
  // The group's new invite link goes into its profile; the old one stops working at once.
  async::Task<void> rotateInvite(int64_t groupId);
  // Shows `pref` at once and saves `changes` ({"pinned": ...} or {"mute": ...}); undone on refusal.
  async::Task<void> _savePref(int64_t chatId, Json changes, ChatPref pref);

  // ---- What the rest of the state hands in ----

  // Sign-out: the preferences, owed drafts, the load in flight and the theme's pending choices
  // forgotten in memory (their files stay for the next sign-in); the counters are kept. Owed to the
  // state's next notification.
  void forget();
  // Sign-out's voice clean-up: the voice settings kept here go.
  void forgetVoiceLocal() { _voiceLocal.clear(); }
  // Deleting the account: its owed and group drafts leave the unsent-draft file; the write, when one
  // was queued.
  std::optional<async::Task<void>> eraseAccountDrafts();

 private:
  // Tells the area and the whole state.
  void _notify();
  async::Task<void> _loadPrefsAfter(std::optional<async::Deferred<void>> previous, async::Deferred<void> done,
                                    uint64_t serial);
  async::Task<void> _loadPrefs();
  async::Task<void> _sendOwedJob(uint64_t generation, bool ask, bool share);
  // With `carry`, the file's chats that `entry` lacks stay: this run has not read them yet.
  async::Task<void> _keepOwedStep(async::Deferred<void> previous, std::string account, Json entry, bool carry,
                                  async::Deferred<void> done);
  // Whether a voice setting kept here is laid over the server's settings (a voice's alias is looked up
  // in the server's voice list, else the built-in one).
  bool _voiceOverrides(const std::string& key, const Json& value, const UserSettings& server) const;
  // Drops the voice settings kept here that the server's settings now hold.
  void _pruneVoiceLocal(const UserSettings& server);
  void _keepVoiceLocal(std::string key, Json value);
  void _writeVoiceLocal();
  UnsentDraftStore& _draftFile();

  StateLife& _life;
  AccountPrefsLinks& _links;
  Api& _api;
  async::Clock& _clock;
  ThemeSync& _theme;
  const std::filesystem::path _configFolder;
  AreaNotifier _changes;

  Prefs _prefs;
  bool _loaded = false;
  std::optional<std::string> _uiLanguage;
  // Held only by the service: a deferred notification is skipped once it went.
  std::shared_ptr<int> _alive = std::make_shared<int>(0);

  // In the order the chats first became owed.
  std::vector<std::pair<int64_t, app_state::OwedDraft>> _owed;
  // The tail of the writes of the unsent-draft file, and how many were ever queued.
  async::Deferred<void> _owedKeep = app_state::settledStep();
  uint64_t _owedKeeps = 0;
  // The account whose entry of the file this session has read in.
  std::optional<int64_t> _owedReadFor;
  // The tail of the draft uploads: one at a time, in call order; the chats with one under way.
  async::Deferred<void> _uploads = app_state::settledStep();
  std::multiset<int64_t> _uploading;
  // Counts landed uploads; each chat's latest landing. A preference answer asked for before a
  // landing is older than that chat's draft.
  uint64_t _landings = 0;
  std::map<int64_t, uint64_t> _landedAt;
  // The preference load in flight, told apart by its serial.
  std::optional<async::Deferred<void>> _load;
  uint64_t _loadSerial = 0;
  // The home socket connected in this session.
  bool _connectedOnce = false;
  // Voice settings the server did not take, kept on this device for every account, in the order set.
  std::vector<std::pair<std::string, Json>> _voiceLocal;
  // The unsent-draft file, made on first use in the configuration folder.
  std::unique_ptr<UnsentDraftStore> _unsentDrafts;
};

}  // namespace plimo
