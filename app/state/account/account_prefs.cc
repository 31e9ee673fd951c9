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

#include "app/api/api.h"
#include "app/api/api_exception.h"
#include "app/api/messages_api.h"
#include "app/kit/json_read.h"
#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/localstores/drafts_file.h"
#include "app/records/chat_id.h"
#include "app/state/account/account_prefs.h"
#include "app/state/account/prefs_load.h"
#include "app/state/owned_step.h"
#include "app/state/theme/theme_sync.h"
#include "app/state/time_limit.h"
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

AccountPrefs::AccountPrefs(StateLife& life, AccountPrefsLinks& links, Api& api, async::Clock& clock, ThemeSync& theme,
                           std::filesystem::path configFolder)
    : _life(life), _links(links), _api(api), _clock(clock), _theme(theme), _configFolder(std::move(configFolder)) {}

AccountPrefs::~AccountPrefs() = default;

void AccountPrefs::_notify() {
  _life.owe(_changes);
  _links.notify();
}

UnsentDraftStore& AccountPrefs::_draftFile() {
  if (!_unsentDrafts) _unsentDrafts = std::make_unique<FileUnsentDrafts>(_configFolder / "unsent-drafts.json");
  return *_unsentDrafts;
}

// ---- Owed drafts ---------------------------------------------------------------------------------------

void AccountPrefs::_setOwed(int64_t chatId, app_state::OwedDraft draft) {
  auto& owed = _owed;
  auto found = std::find_if(owed.begin(), owed.end(), [chatId](const auto& entry) { return entry.first == chatId; });
  if (found != owed.end()) {
    found->second = std::move(draft);
  } else {
    owed.emplace_back(chatId, std::move(draft));
  }
}

bool AccountPrefs::_dropOwed(int64_t chatId) {
  return std::erase_if(_owed, [chatId](const auto& entry) { return entry.first == chatId; }) > 0;
}

// ---- Voice settings kept on this device ----------------------------------------------------------------

bool AccountPrefs::_voiceOverrides(const std::string& key, const Json& value, const UserSettings& server) const {
  // A voice id the server cannot store was saved as its alias: the alias's default voice on the
  // server means the exact voice kept here still holds.
  return !server.keys.contains(key) || _namedOverAlias(key, value, server, _links.serverVoices());
}

UserSettings AccountPrefs::settings() const {
  const UserSettings& server = _prefs.settings;
  Json overrides = Json::object();
  for (const auto& [key, value] : _voiceLocal) {
    if (_voiceOverrides(key, value, server)) overrides[key] = value;
  }
  return overrides.empty() ? server : server.withVoice(overrides);
}

void AccountPrefs::_pruneVoiceLocal(const UserSettings& server) {
  const size_t dropped = std::erase_if(
      _voiceLocal, [&](const auto& entry) { return !_voiceOverrides(entry.first, entry.second, server); });
  if (dropped > 0) _writeVoiceLocal();
}

void AccountPrefs::_keepVoiceLocal(std::string key, Json value) {
  if (std::find(kVoiceKeys.begin(), kVoiceKeys.end(), key) == kVoiceKeys.end()) return;
  std::erase_if(_voiceLocal, [&](const auto& entry) { return entry.first == key; });
  _voiceLocal.emplace_back(std::move(key), std::move(value));
}

void AccountPrefs::_writeVoiceLocal() {
  Json kept = Json::object();
  for (const auto& [key, value] : _voiceLocal) kept[key] = value;
  _life.tasks().add(endsQuietly(_links.writeBounded(kVoiceSettingsKey, kit::dumpJson(kept))));
}

async::Task<void> AccountPrefs::_loadVoiceLocal() {
  const uint64_t g = _life.generation();
  std::optional<std::string> text = co_await _links.readBounded(kVoiceSettingsKey);
  if (!_life.current(g) || !text || text->empty()) co_return;
  std::optional<Json> kept = kit::parseJsonObject(*text);
  if (!kept) {
    logLine("voice settings", "not an object");
    co_return;
  }
  for (const auto& item : kept->items()) {
    const std::string key = item.key();
    const Json& value = item.value();
    const bool set = std::any_of(_voiceLocal.begin(), _voiceLocal.end(),
                                 [&](const auto& entry) { return entry.first == key; });
    // A stored value of another type or out of range would replace the account's own value.
    if (voice::isLocalVoiceSetting(key, value) && !set) _keepVoiceLocal(key, value);
  }
  if (!_voiceLocal.empty()) _notify();
}

// ---- Merging answers -----------------------------------------------------------------------------------

Prefs AccountPrefs::_withOwed(const Prefs& answer) {
  _pruneVoiceLocal(answer.settings);
  Prefs merged{answer.settings, answer.chats, {}};
  for (const auto& [chat, text] : answer.drafts) {
    if (!localOnly(chat)) merged.drafts[chat] = text;
  }
  for (const auto& [chat, text] : _prefs.drafts) {
    if (localOnly(chat)) merged.drafts[chat] = text;
  }
  if (_owed.empty()) return merged;
  // Over a copy: the entries change as they are joined.
  const auto owed = _owed;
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

void AccountPrefs::_keepOwed(bool erase) {
  const std::optional<int64_t> account = _links.account();
  if (!account) return;
  Json entry = Json::object();
  if (!erase) {
    for (const auto& [chat, draft] : _owed) entry[std::to_string(chat)] = {{"text", draft.text}, {"base", draft.base}};
    for (const auto& [chat, text] : _prefs.drafts) {
      if (localOnly(chat)) entry[std::to_string(chat)] = {{"text", text}};
    }
  }
  // Until the account's entry is read in, the earlier run's drafts are only known to the file.
  const bool carry = !erase && _owedReadFor != *account;
  ++_owedKeeps;
  async::Deferred<void> previous = _owedKeep;
  async::Deferred<void> done;
  _owedKeep = done;
  _life.tasks().add(_keepOwedStep(previous, std::to_string(*account), std::move(entry), carry, done));
}

async::Task<void> AccountPrefs::_keepOwedStep(async::Deferred<void> previous, std::string account, Json entry, bool carry,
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

async::Task<void> AccountPrefs::owedKept() {
  async::Deferred<void> tail = _owedKeep;
  co_await waitQuietly(tail);
}

async::Task<void> AccountPrefs::_loadOwed() {
  if (!_links.account()) co_return;
  const uint64_t g = _life.generation();
  const int64_t account = *_links.account();
  std::optional<std::string> text;
  try {
    text = co_await _draftFile().read();
  } catch (const std::exception& e) {
    logError("drafts", e);
    co_return;
  }
  if (!_life.current(g) || _links.account() != account) co_return;
  _owedReadFor = account;
  if (!text) co_return;
  std::optional<Json> all = kit::parseJsonObject(*text);
  const Json* entry = all ? kit::member(*all, std::to_string(account)) : nullptr;
  if (entry == nullptr || !entry->is_object()) co_return;
  for (const auto& [key, value] : entry->items()) {
    std::optional<int64_t> chat = chatOf(key);
    if (!chat || !value.is_object() || std::any_of(_owed.begin(), _owed.end(),
                                                   [&](const auto& owed) { return owed.first == *chat; })) {
      continue;
    }
    const std::string text = kit::asString(value.value("text", Json())).value_or("");
    if (!localOnly(*chat)) {
      _setOwed(*chat, {kit::asString(value.value("base", Json())).value_or(""), text});
      // Until the server's drafts arrive the composer shows what this device owes.
      if (!_loaded) _setDraft(*chat, text);
    } else if (draftFor(*chat).empty()) {
      _setDraft(*chat, kit::isBlank(text) ? std::string() : text);
    }
  }
  _notify();
}

// ---- Uploads -------------------------------------------------------------------------------------------

async::Task<bool> AccountPrefs::_upload(int64_t chatId, std::string text, std::string base) {
  auto step = [](AccountPrefs* self, int64_t chatId, std::string text, std::string base) -> async::Task<bool> {
    const StateLife& life = self->_life;
    async::Deferred<void> previous = self->_uploads;
    async::Deferred<void> done;
    self->_uploads = done;
    const std::optional<int64_t> account = self->_links.account();
    const uint64_t keeps = self->_owedKeeps;
    self->_uploading.insert(chatId);
    co_await waitQuietly(previous);
    auto sameAccount = [&] { return !life.disposed() && self->_links.account() && self->_links.account() == account; };
    bool saved = false;
    std::exception_ptr failure;
    // A write that waited behind another may find its account gone (signed out, or the state
    // disposed): it never goes out under the next session's client.
    if (sameAccount()) {
      try {
        co_await MessagesApi::saveDraft(self->_api, chatId, text);
        saved = true;
      } catch (const std::exception&) {
        failure = std::current_exception();
      }
    }
    if (!life.disposed()) {
      auto mine = self->_uploading.find(chatId);
      if (mine != self->_uploading.end()) self->_uploading.erase(mine);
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
    if (!life.disposed() && keeps != self->_owedKeeps) co_await self->owedKept();
    co_return saved;
  };
  // The write is one of the state's steps: a caller that stops waiting (or outlives the state, as the
  // composer's saves do) neither cancels it nor stalls the writes queued behind it. Cancelled with the
  // state, it counts as not saved.
  co_return co_await app_state::ownedStep(_life.tasks(), step(this, chatId, std::move(text), std::move(base)), false);
}

void AccountPrefs::_draftLanded(int64_t chatId, const std::string& text) {
  if (!_links.account()) return;
  _landedAt[chatId] = ++_landings;
  auto owed = std::find_if(_owed.begin(), _owed.end(), [chatId](const auto& e) { return e.first == chatId; });
  if (owed == _owed.end()) return;
  const std::string current = draftFor(chatId);
  if (current == text) {
    _owed.erase(owed);
  } else {
    owed->second = {text, current};
  }
  _keepOwed();
}

void AccountPrefs::_draftFailed(int64_t chatId, const std::string& base, std::exception_ptr error) {
  if (!_links.account()) return;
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
  auto owed = std::find_if(_owed.begin(), _owed.end(), [chatId](const auto& e) { return e.first == chatId; });
  std::string owedBase = owed != _owed.end() ? owed->second.base : base;
  _setOwed(chatId, {std::move(owedBase), draftFor(chatId)});
  _keepOwed();
}

async::Task<void> AccountPrefs::_sendOwed(bool ask, bool share) {
  if (_owed.empty()) co_return;
  async::Deferred<void> done;
  _life.tasks().add(app_state::forwardInto(_sendOwedJob(_life.generation(), ask, share), done));
  // An unreachable server holds the caller up for kOwedSendLimit at most; the job goes on.
  async::Task<void> waiting = waitQuietly(done);
  co_await app_state::boundedStep(_clock, kOwedSendLimit, std::move(waiting));
}

async::Task<void> AccountPrefs::_sendOwedJob(uint64_t g, bool ask, bool share) {
  if (ask) {
    co_await loadPrefs(share);
  } else if (!_loaded) {
    co_await loadPrefs(true);
  }
  if (!_life.current(g) || !_loaded) co_return;
  const auto owed = _owed;
  std::vector<async::Task<bool>> uploads;
  for (const auto& [chat, draft] : owed) {
    // An upload under way reports its own outcome; sending the chat again would only repeat it.
    if (!_uploading.contains(chat)) uploads.push_back(_upload(chat, draftFor(chat), draft.base));
  }
  for (async::Task<bool>& upload : uploads) co_await std::move(upload);
}

bool AccountPrefs::_homeOnline() {
  const bool first = !_connectedOnce;
  _connectedOnce = true;
  if (!_links.account()) return false;
  // At the first connection the entry's own load stands, unless the preferences loaded beside it are
  // not in yet: then the server may have been out of reach when the entry asked.
  const bool prefsDue = !first || !_loaded;
  _links.homeBack(prefsDue);
  if (!_owed.empty()) {
    _life.tasks().add(_sendOwed(true, first));
  } else if (prefsDue) {
    // Mutes, pins, settings and drafts changed on other devices while the socket was down.
    _life.tasks().add(loadPrefs(first));
  }
  return prefsDue;
}

// ---- Loading -------------------------------------------------------------------------------------------

async::Task<void> AccountPrefs::loadPrefs(bool share) {
  if (share && _load) {
    async::Deferred<void> running = *_load;
    co_await waitQuietly(running);
    co_return;
  }
  std::optional<async::Deferred<void>> previous = _load;
  async::Deferred<void> done;
  const uint64_t serial = ++_loadSerial;
  _load = done;
  _life.tasks().add(_loadPrefsAfter(previous, done, serial));
  co_await waitQuietly(done);
}

async::Task<void> AccountPrefs::prefsLoadEnded() {
  if (!_load) co_return;
  async::Deferred<void> running = *_load;
  co_await waitQuietly(running);
}

async::Task<void> prefsLoadEnded(AccountPrefs& prefs) { return prefs.prefsLoadEnded(); }

async::Task<void> AccountPrefs::_loadPrefsAfter(std::optional<async::Deferred<void>> previous, async::Deferred<void> done,
                                            uint64_t serial) {
  const uint64_t g = _life.generation();
  const std::optional<int64_t> account = _links.account();
  if (previous) co_await waitQuietly(*previous);
  const bool same = _life.current(g) && _links.account() == account;
  if (!previous || same) co_await _loadPrefs();
  if (!_life.disposed() && _loadSerial == serial) _load.reset();
  done.resolve();
}

async::Task<void> AccountPrefs::_loadPrefs() {
  const std::optional<int64_t> account = _links.account();
  if (!account) co_return;
  const uint64_t g = _life.generation();
  auto still = [this, g, account] { return _life.current(g) && _links.account() == account; };
  co_await _links.restoreLanguage();
  co_await _theme.restore();
  if (!still()) co_return;
  const ThemeSync::Seen themeSeen = _theme.seen();
  const uint64_t landings = _landings;
  std::optional<Prefs> answer;
  try {
    answer = co_await _links.askPrefs();
  } catch (const std::exception&) {
  }
  if (!still()) co_return;
  if (!answer) {
    // Not shown: the composer shows what this device still owes.
    if (_owed.empty()) co_return;
    for (const auto& [chat, draft] : _owed) _prefs.drafts[chat] = draft.text;
    std::erase_if(_prefs.drafts, [](const auto& d) { return d.second.empty(); });
    _notify();
    co_return;
  }
  // A draft that landed while the answer was on its way is newer than the answer's.
  for (const auto& [chat, landing] : _landedAt) {
    if (landing <= landings || _uploading.contains(chat)) continue;
    const std::string current = draftFor(chat);
    if (current.empty()) {
      answer->drafts.erase(chat);
    } else {
      answer->drafts[chat] = current;
    }
  }
  _prefs = _withOwed(*answer);
  _loaded = true;
  _links.dropMemos();
  // A local choice or a live value that came meanwhile is newer than this answer.
  _theme.takeLoadedTheme(settings(), themeSeen);
  if (_theme.wallpaperUnmoved(themeSeen)) {
    async::Task<void> applying = _theme.takeLoadedWallpaper(_prefs.settings.wallpaper);
    co_await app_state::boundedStep(_clock, kOwedSendLimit, std::move(applying));
    if (!still()) co_return;
  }
  _notify();
}

// ---- Live preferences ------------------------------------------------------------------------------------

void AccountPrefs::onPrefsFrame(const Json& frame) {
  // Read whole before anything changes: a malformed frame leaves everything as it was.
  Prefs framed = Prefs::fromJson(frame);
  const bool previews = settings().previews;
  _tookPrefs(framed, true);
  if (framed.settings.themeGiven) _theme.serverTheme(framed.settings.theme, true);
  _life.tasks().add(_theme.serverWallpaper(framed.settings.wallpaper, true));
  // The push registration carries the previews choice.
  if (settings().previews != previews) _life.tasks().add(_links.previewsChanged());
  _links.unreadChanged();
  _notify();
}

void AccountPrefs::onDraftFrame(const Json& frame) {
  // This device's own write, already shown.
  if (kit::asString(kit::memberOrNull(frame, "device")) == Api::deviceId()) return;
  const int64_t chat = kit::reqInt(frame, "bot_id");
  const std::string text = kit::optString(frame, "text").value_or("");
  // A group's draft stays on the device it was typed on.
  if (isGroupChat(chat)) return;
  std::string result = text;
  const auto mine = std::find_if(_owed.begin(), _owed.end(), [chat](const auto& entry) { return entry.first == chat; });
  if (mine != _owed.end()) {
    // The join is what this device now owes, against the other device's text as the new base.
    result = _joinDraft(text, mine->second.text, mine->second.base);
    if (result == text) {
      _dropOwed(chat);
    } else {
      _setOwed(chat, app_state::OwedDraft{.base = text, .text = result});
      _life.tasks().add(endsQuietly(_upload(chat, result, text)));
    }
    _keepOwed();
  } else if (text == draftFor(chat)) {
    return;
  }
  _setDraft(chat, result);
  _notify();
}

// ---- Sign-out and account deletion ---------------------------------------------------------------------

void AccountPrefs::forget() {
  _prefs = Prefs{};
  _loaded = false;
  _uiLanguage.reset();
  _owed.clear();
  _owedReadFor.reset();
  _uploading.clear();
  _landedAt.clear();
  _load.reset();
  _connectedOnce = false;
  _theme.forget();
  _life.owe(_changes);
}

std::optional<async::Task<void>> AccountPrefs::eraseAccountDrafts() {
  const bool anyGroupDraft = std::any_of(_prefs.drafts.begin(), _prefs.drafts.end(),
                                         [](const auto& draft) { return isGroupChat(draft.first); });
  if (_owed.empty() && !anyGroupDraft) return std::nullopt;
  _owed.clear();
  _keepOwed(true);
  return owedKept();
}

}  // namespace plimo
