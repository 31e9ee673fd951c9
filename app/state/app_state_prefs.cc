// Synced preferences: the one preference load at a time, the merge of every server answer with the
// draft writes this device still owes (a three-way join per chat), the unsent-draft file that keeps
// them across restarts, and their uploads, one at a time in call order.

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/account_api.h"
#include "app/api/messages_api.h"
#include "app/kit/json_read.h"
#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/records/chat_id.h"
#include "app/state/alerts/alerts_state.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/history/history_state.h"
#include "app/state/app_state_internal.h"
#include "app/state/folders/folders_state.h"
#include "app/state/owned_step.h"
#include "app/state/people/people_state.h"
#include "app/state/prefs/prefs_state.h"
#include "app/state/theme/theme_sync.h"
#include "app/state/voice/voice_state.h"
#include "app/voice/local_voice_settings.h"

namespace plimo {
namespace {

std::optional<int64_t> chatOf(const std::string& key) {
  int64_t id = 0;
  auto [stop, error] = std::from_chars(key.data(), key.data() + key.size(), id);
  if (key.empty() || error != std::errc() || stop != key.data() + key.size()) return std::nullopt;
  return id;
}

constexpr std::array<std::string_view, 6> kVoiceKeys{"tts_voice",      "tts_rate",         "voice_auto_text",
                                                   "voice_autoread", "voice_silence_ms", "voice_hold_to_talk"};

// Drafts of groups live on this device only; every other chat's draft is the server's.
bool localOnly(int64_t chatId) { return isGroupChat(chatId); }


// A write whose outcome nobody waits for: a failure or time-out is dropped.
async::Task<void> endsQuietly(async::Task<bool> step) { co_await std::move(step); }

async::Task<void> waitQuietly(async::Deferred<void> step) {
  try {
    co_await step.wait();
  } catch (const std::exception&) {
  }
}

}  // namespace

UnsentDraftStore& AppState::_draftFile() {
  if (!_unsentDrafts) _unsentDrafts = std::make_unique<FileUnsentDrafts>(_environment.folders().config / "unsent-drafts.json");
  return *_unsentDrafts;
}

// ---- Owed drafts ---------------------------------------------------------------------------------------

void AppState::_setOwed(int64_t chatId, app_state::OwedDraft draft) {
  auto& owed = _synced.owed;
  auto found = std::find_if(owed.begin(), owed.end(), [chatId](const auto& entry) { return entry.first == chatId; });
  if (found != owed.end()) {
    found->second = std::move(draft);
  } else {
    owed.emplace_back(chatId, std::move(draft));
  }
}

bool AppState::_dropOwed(int64_t chatId) {
  return std::erase_if(_synced.owed, [chatId](const auto& entry) { return entry.first == chatId; }) > 0;
}

// ---- Voice settings kept on this device ----------------------------------------------------------------

bool AppState::_voiceOverrides(const std::string& key, const Json& value, const UserSettings& server) const {
  // A voice id the server cannot store was saved as its alias: the alias's default voice on the
  // server means the exact voice kept here still holds.
  const VoiceList* voices = _voiceState->voiceList() ? &*_voiceState->voiceList() : nullptr;
  return !server.keys.contains(key) || _namedOverAlias(key, value, server, voices);
}

UserSettings AppState::settings() const {
  const UserSettings& server = _prefs.prefs.settings;
  Json overrides = Json::object();
  for (const auto& [key, value] : _synced.voiceLocal) {
    if (_voiceOverrides(key, value, server)) overrides[key] = value;
  }
  return overrides.empty() ? server : server.withVoice(overrides);
}

void AppState::_pruneVoiceLocal(const UserSettings& server) {
  const size_t dropped = std::erase_if(
      _synced.voiceLocal, [&](const auto& entry) { return !_voiceOverrides(entry.first, entry.second, server); });
  if (dropped > 0) _writeVoiceLocal();
}

void AppState::_keepVoiceLocal(std::string key, Json value) {
  if (std::find(kVoiceKeys.begin(), kVoiceKeys.end(), key) == kVoiceKeys.end()) return;
  std::erase_if(_synced.voiceLocal, [&](const auto& entry) { return entry.first == key; });
  _synced.voiceLocal.emplace_back(std::move(key), std::move(value));
}

void AppState::_writeVoiceLocal() {
  Json kept = Json::object();
  for (const auto& [key, value] : _synced.voiceLocal) kept[key] = value;
  async::Task<void> write = _environment.keyValues().write(kVoiceSettingsKey, kit::dumpJson(kept));
  _tasks.add(endsQuietly(app_state::boundedStep(_environment.clock(), kDeviceStoreLimit, std::move(write))));
}

async::Task<void> AppState::_loadVoiceLocal() {
  const uint64_t g = _session.generation;
  std::optional<std::string> text = co_await _readBounded(kVoiceSettingsKey);
  if (!_current(g) || !text || text->empty()) co_return;
  std::optional<Json> kept = kit::parseJsonObject(*text);
  if (!kept) {
    logLine("voice settings", "not an object");
    co_return;
  }
  for (const auto& item : kept->items()) {
    const std::string key = item.key();
    const Json& value = item.value();
    const bool set = std::any_of(_synced.voiceLocal.begin(), _synced.voiceLocal.end(),
                                 [&](const auto& entry) { return entry.first == key; });
    // A stored value of another type or out of range would replace the account's own value.
    if (voice::isLocalVoiceSetting(key, value) && !set) _keepVoiceLocal(key, value);
  }
  if (!_synced.voiceLocal.empty()) notifyListeners();
}

// ---- Merging answers -----------------------------------------------------------------------------------

Prefs AppState::_withOwed(const Prefs& answer) {
  _pruneVoiceLocal(answer.settings);
  Prefs merged{answer.settings, answer.chats, {}};
  for (const auto& [chat, text] : answer.drafts) {
    if (!localOnly(chat)) merged.drafts[chat] = text;
  }
  for (const auto& [chat, text] : _prefs.prefs.drafts) {
    if (localOnly(chat)) merged.drafts[chat] = text;
  }
  if (_synced.owed.empty()) return merged;
  // Over a copy: the entries change as they are joined.
  const auto owed = _synced.owed;
  for (const auto& [chat, draft] : owed) {
    auto held = answer.drafts.find(chat);
    const std::string theirs = held == answer.drafts.end() ? std::string() : held->second;
    std::string joined = _joinDraft(theirs, draft.text, draft.base);
    if (joined == theirs) {
      _dropOwed(chat);
    } else {
      _setOwed(chat, {theirs, joined});
    }
    merged.drafts[chat] = std::move(joined);
  }
  _keepOwed();
  std::erase_if(merged.drafts, [](const auto& entry) { return entry.second.empty(); });
  return merged;
}

void AppState::_keepOwed(bool erase) {
  if (!_session.user) return;
  Json entry = Json::object();
  if (!erase) {
    for (const auto& [chat, draft] : _synced.owed) entry[std::to_string(chat)] = {{"text", draft.text}, {"base", draft.base}};
    for (const auto& [chat, text] : _prefs.prefs.drafts) {
      if (localOnly(chat)) entry[std::to_string(chat)] = {{"text", text}};
    }
  }
  // Until the account's entry is read in, the earlier run's drafts are only known to the file.
  const bool carry = !erase && _synced.owedReadFor != _session.user->id;
  ++_synced.owedKeeps;
  async::Deferred<void> previous = _synced.owedKeep;
  async::Deferred<void> done;
  _synced.owedKeep = done;
  _tasks.add(_keepOwedStep(previous, std::to_string(_session.user->id), std::move(entry), carry, done));
}

async::Task<void> AppState::_keepOwedStep(async::Deferred<void> previous, std::string account, Json entry, bool carry,
                                          async::Deferred<void> done) {
  co_await waitQuietly(previous);
  // Entries of other accounts of this device stay as they are.
  try {
    UnsentDraftStore& file = _draftFile();
    std::optional<std::string> text = co_await file.read();
    std::optional<Json> all = text ? kit::parseJsonObject(*text) : std::nullopt;
    if (!all) all = Json::object();
    const Json* earlier = carry ? kit::member(*all, account) : nullptr;
    if (earlier != nullptr && earlier->is_object()) {
      for (const auto& [chat, draft] : earlier->items()) {
        if (!entry.contains(chat)) entry[chat] = draft;
      }
    }
    if (entry.empty()) {
      all->erase(account);
    } else {
      (*all)[account] = std::move(entry);
    }
    co_await file.write(all->empty() ? std::string() : kit::dumpJson(*all));
  } catch (const std::exception& e) {
    logError("drafts", e);
  }
  done.resolve();
}

async::Task<void> AppState::owedKept() {
  async::Deferred<void> tail = _synced.owedKeep;
  co_await waitQuietly(tail);
}

async::Task<void> AppState::_loadOwed() {
  if (!_session.user) co_return;
  const uint64_t g = _session.generation;
  const int64_t account = _session.user->id;
  std::optional<std::string> text;
  try {
    text = co_await _draftFile().read();
  } catch (const std::exception& e) {
    logError("drafts", e);
    co_return;
  }
  if (!_current(g) || !_session.user || _session.user->id != account) co_return;
  _synced.owedReadFor = account;
  if (!text) co_return;
  std::optional<Json> all = kit::parseJsonObject(*text);
  const Json* entry = all ? kit::member(*all, std::to_string(account)) : nullptr;
  if (entry == nullptr || !entry->is_object()) co_return;
  for (const auto& [key, value] : entry->items()) {
    std::optional<int64_t> chat = chatOf(key);
    if (!chat || !value.is_object() || std::any_of(_synced.owed.begin(), _synced.owed.end(),
                                                   [&](const auto& owed) { return owed.first == *chat; })) {
      continue;
    }
    const std::string text = kit::asString(value.value("text", Json())).value_or("");
    if (!localOnly(*chat)) {
      _setOwed(*chat, {kit::asString(value.value("base", Json())).value_or(""), text});
      // Until the server's drafts arrive the composer shows what this device owes.
      if (!_prefs.loaded) _setDraft(*chat, text);
    } else if (draftFor(*chat).empty()) {
      _setDraft(*chat, kit::isBlank(text) ? std::string() : text);
    }
  }
  notifyListeners();
}

// ---- Uploads -------------------------------------------------------------------------------------------

async::Task<bool> AppState::_upload(int64_t chatId, std::string text, std::string base) {
  auto step = [](AppState* self, int64_t chatId, std::string text, std::string base) -> async::Task<bool> {
    app_state::SyncedPrefsArea& synced = self->_synced;
    const app_state::SessionArea& session = self->_session;
    async::Deferred<void> previous = synced.uploads;
    async::Deferred<void> done;
    synced.uploads = done;
    const std::optional<int64_t> account = session.user ? std::optional<int64_t>(session.user->id) : std::nullopt;
    const uint64_t keeps = synced.owedKeeps;
    synced.uploading.insert(chatId);
    co_await waitQuietly(previous);
    auto sameAccount = [&] { return !session.disposed && session.user && session.user->id == account; };
    bool saved = false;
    std::exception_ptr failure;
    // A write that waited behind another may find its account gone (signed out, or the state
    // disposed): it never goes out under the next session's client.
    if (sameAccount()) {
      try {
        co_await MessagesApi::saveDraft(*self->_api, chatId, text);
        saved = true;
      } catch (const std::exception&) {
        failure = std::current_exception();
      }
    }
    if (!session.disposed) {
      auto mine = synced.uploading.find(chatId);
      if (mine != synced.uploading.end()) synced.uploading.erase(mine);
    }
    if (sameAccount()) {
      if (saved) {
        self->_draftLanded(chatId, text);
      } else {
        self->_draftFailed(chatId, base, failure);
      }
    }
    done.resolve();
    // The caller learns the outcome once the file says the same.
    if (!session.disposed && keeps != synced.owedKeeps) co_await self->owedKept();
    co_return saved;
  };
  // The write is one of the state's steps: a caller that stops waiting (or outlives the state, as the
  // composer's saves do) neither cancels it nor stalls the writes queued behind it. Cancelled with the
  // state, it counts as not saved.
  co_return co_await app_state::ownedStep(_tasks, step(this, chatId, std::move(text), std::move(base)), false);
}

void AppState::_draftLanded(int64_t chatId, const std::string& text) {
  if (!_session.user) return;
  _synced.landedAt[chatId] = ++_synced.landings;
  auto owed = std::find_if(_synced.owed.begin(), _synced.owed.end(), [chatId](const auto& e) { return e.first == chatId; });
  if (owed == _synced.owed.end()) return;
  const std::string current = draftFor(chatId);
  if (current == text) {
    _synced.owed.erase(owed);
  } else {
    owed->second = {text, current};
  }
  _keepOwed();
}

void AppState::_draftFailed(int64_t chatId, const std::string& base, std::exception_ptr error) {
  if (!_session.user) return;
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& e) {
    // The server will never take this draft.
    if (e.status == 400 || e.status == 404 || e.status == 413) {
      if (_dropOwed(chatId)) _keepOwed();
      return;
    }
  } catch (...) {
  }
  auto owed = std::find_if(_synced.owed.begin(), _synced.owed.end(), [chatId](const auto& e) { return e.first == chatId; });
  std::string owedBase = owed != _synced.owed.end() ? owed->second.base : base;
  _setOwed(chatId, {std::move(owedBase), draftFor(chatId)});
  _keepOwed();
}

async::Task<void> AppState::_sendOwed(bool ask, bool share) {
  if (_synced.owed.empty()) co_return;
  async::Deferred<void> done;
  _tasks.add(app_state::forwardInto(_sendOwedJob(_session.generation, ask, share), done));
  // An unreachable server holds the caller up for kOwedSendLimit at most; the job goes on.
  async::Task<void> waiting = waitQuietly(done);
  co_await app_state::boundedStep(_environment.clock(), kOwedSendLimit, std::move(waiting));
}

async::Task<void> AppState::_sendOwedJob(uint64_t g, bool ask, bool share) {
  if (ask) {
    co_await loadPrefs(share);
  } else if (!_prefs.loaded) {
    co_await loadPrefs(true);
  }
  if (!_current(g) || !_prefs.loaded) co_return;
  const auto owed = _synced.owed;
  std::vector<async::Task<bool>> uploads;
  for (const auto& [chat, draft] : owed) {
    // An upload under way reports its own outcome; sending the chat again would only repeat it.
    if (!_synced.uploading.contains(chat)) uploads.push_back(_upload(chat, draftFor(chat), draft.base));
  }
  for (async::Task<bool>& upload : uploads) co_await std::move(upload);
}

bool AppState::_homeOnline() {
  const bool first = !_synced.connectedOnce;
  _synced.connectedOnce = true;
  if (!_session.user) return false;
  // Chats whose first page failed while the server was out of reach load by themselves now.
  _historyState->_retryFailedHistory("");
  _foldersState->homeConnected();
  // Notes saved on other devices while the socket was down. At the first connection the entry's own
  // load stands, unless the preferences loaded beside it are not in yet: then the server may have been
  // out of reach when the entry asked.
  const bool prefsDue = !first || !_prefs.loaded;
  if (prefsDue) {
    _tasks.add(_peopleState->loadSaved());
    const int64_t own = _session.user->id;
    if (_historyState->hasOpenChat(own)) _tasks.add(_openQuietly(own));
  }
  if (!_synced.owed.empty()) {
    _tasks.add(_sendOwed(true, first));
  } else if (prefsDue) {
    // Mutes, pins, settings and drafts changed on other devices while the socket was down.
    _tasks.add(loadPrefs(first));
  }
  return prefsDue;
}

async::Task<void> AppState::_openQuietly(int64_t chat) {
  try {
    co_await _historyState->openChat(chat, true);
  } catch (const std::exception&) {
    // The chat screen shows its own load failure and retry.
  }
}

// ---- Loading -------------------------------------------------------------------------------------------

async::Task<void> AppState::loadPrefs(bool share) {
  if (share && _synced.load) {
    async::Deferred<void> running = *_synced.load;
    co_await waitQuietly(running);
    co_return;
  }
  std::optional<async::Deferred<void>> previous = _synced.load;
  async::Deferred<void> done;
  const uint64_t serial = ++_synced.loadSerial;
  _synced.load = done;
  _tasks.add(_loadPrefsAfter(previous, done, serial));
  co_await waitQuietly(done);
}

async::Task<void> AppState::prefsLoadEnded() {
  if (!_synced.load) co_return;
  async::Deferred<void> running = *_synced.load;
  co_await waitQuietly(running);
}

async::Task<void> AppState::_loadPrefsAfter(std::optional<async::Deferred<void>> previous, async::Deferred<void> done,
                                            uint64_t serial) {
  const uint64_t g = _session.generation;
  const std::optional<int64_t> account = signedInId(*this);
  if (previous) co_await waitQuietly(*previous);
  const bool same = _current(g) && signedInId(*this) == account;
  if (!previous || same) co_await _loadPrefs();
  if (!_session.disposed && _synced.loadSerial == serial) _synced.load.reset();
  done.resolve();
}

async::Task<void> AppState::_loadPrefs() {
  if (!_session.user) co_return;
  const int64_t account = _session.user->id;
  const uint64_t g = _session.generation;
  auto still = [this, g, account] { return _current(g) && _session.user && _session.user->id == account; };
  co_await _restoreLanguage();
  co_await _themeSync->restore();
  if (!still()) co_return;
  const ThemeSync::Seen themeSeen = _themeSync->seen();
  const uint64_t landings = _synced.landings;
  std::optional<Prefs> answer;
  try {
    answer = co_await _syncRequest(AccountApi::prefs(*_api));
  } catch (const std::exception&) {
  }
  if (!still()) co_return;
  if (!answer) {
    // Not shown: the composer shows what this device still owes.
    if (_synced.owed.empty()) co_return;
    for (const auto& [chat, draft] : _synced.owed) _prefs.prefs.drafts[chat] = draft.text;
    std::erase_if(_prefs.prefs.drafts, [](const auto& d) { return d.second.empty(); });
    notifyListeners();
    co_return;
  }
  // A draft that landed while the answer was on its way is newer than the answer's.
  for (const auto& [chat, landing] : _synced.landedAt) {
    if (landing <= landings || _synced.uploading.contains(chat)) continue;
    const std::string current = draftFor(chat);
    if (current.empty()) {
      answer->drafts.erase(chat);
    } else {
      answer->drafts[chat] = current;
    }
  }
  _prefs.prefs = _withOwed(*answer);
  _prefs.loaded = true;
  _memos.clear();
  // A local choice or a live value that came meanwhile is newer than this answer.
  _themeSync->takeLoadedTheme(settings(), themeSeen);
  if (_themeSync->wallpaperUnmoved(themeSeen)) {
    async::Task<void> applying = _themeSync->takeLoadedWallpaper(_prefs.prefs.settings.wallpaper);
    co_await app_state::boundedStep(_environment.clock(), kOwedSendLimit, std::move(applying));
    if (!still()) co_return;
  }
  notifyListeners();
}

// ---- Live preferences ------------------------------------------------------------------------------------

void AppState::_onPrefsFrame(const Json& frame) {
  // Read whole before anything changes: a malformed frame leaves everything as it was.
  Prefs framed = Prefs::fromJson(frame);
  const bool previews = settings().previews;
  _tookPrefs(framed, true);
  if (framed.settings.themeGiven) _themeSync->serverTheme(framed.settings.theme, true);
  _tasks.add(_themeSync->serverWallpaper(framed.settings.wallpaper, true));
  // The push registration carries the previews choice.
  if (settings().previews != previews) _tasks.add(_alertsState->sendDevice());
  _unreadShown.emit(totalUnread());
  notifyListeners();
}

void AppState::_forgetPrefsSync() {
  _synced.owed.clear();
  _synced.owedReadFor.reset();
  _synced.uploading.clear();
  _synced.landedAt.clear();
  _prefsState->forgetConsents();
  _synced.load.reset();
  _synced.connectedOnce = false;
  _themeSync->forget();
}

}  // namespace plimo
