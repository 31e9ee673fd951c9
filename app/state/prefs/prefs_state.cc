// Push registration and the notification permission, the bots' consents and the settings page's
// requests. This platform has no push channel: the desktop integration shows notifications without
// any registration, so no device is registered, no permission is asked for and no presence is said.
// The prompts are still answered, so a screen that offers them can always close them.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state/prefs/prefs_state.h"

#include "app/api/api.h"
#include "app/api/search_api.h"
#include "app/records/chat_id.h"
#include "app/state/app_state_internal.h"

namespace plimo {

PrefsState::PrefsState(StateLife& life, PrefsLinks& links, Api& api, async::Clock& clock)
    : _life(life), _links(links), _api(api), _clock(clock) {}

PrefsState::~PrefsState() = default;

// ---- Push and notification permission ------------------------------------------------------------------

void PrefsState::startPush() {}

void PrefsState::checkPushPermission() {}

void PrefsState::allowPush(bool /*ask*/) {
  _askPush = false;
  _life.changed(_changes);
}

void PrefsState::openPushSettings() {}

void PrefsState::allowNotify(bool /*ask*/) {
  _askNotify = false;
  _life.changed(_changes);
}

void PrefsState::forgetPrompts() {
  _askPush = false;
  _askNotify = false;
  _life.owe(_changes);
}

// ---- Settings page -------------------------------------------------------------------------------------

void PrefsState::requestSettings() {
  if (_links.signedIn()) _settingsRequests.emit();
}

// ---- Bot consents --------------------------------------------------------------------------------------

async::Task<bool> PrefsState::consentNeeded(int64_t chatId) {
  if (_links.isSaved(chatId) || isGroupChat(chatId) || _api.isPerson(chatId)) co_return false;
  if (_consentForgotten.contains(chatId)) co_return true;
  if (_consentGiven.contains(chatId)) co_return false;
  const uint64_t g = _life.generation();
  std::optional<bool> needed =
      co_await app_state::bounded(_clock, kConsentLimit, SearchApi::consentNeeded(_api, chatId));
  if (!needed) co_return false;
  if (!*needed && _life.current(g)) _consentGiven.insert(chatId);
  co_return *needed;
}

async::Task<void> PrefsState::giveConsent(int64_t chatId) {
  const uint64_t g = _life.generation();
  co_await SearchApi::giveConsent(_api, chatId);
  if (!_life.current(g)) co_return;
  _consentForgotten.erase(chatId);
  _consentGiven.insert(chatId);
}

void PrefsState::forgetConsent(int64_t chatId) {
  _consentGiven.erase(chatId);
  _consentForgotten.insert(chatId);
  _groupChecked.erase(chatId);
}

std::string PrefsState::_groupBotKey(int64_t groupId) const {
  std::vector<int64_t> ids = _links.botsOf(groupId);
  std::sort(ids.begin(), ids.end());
  std::string key;
  for (int64_t id : ids) key += (key.empty() ? "" : ",") + std::to_string(id);
  return key;
}

async::Task<std::vector<Member>> PrefsState::groupConsentNeeded(int64_t groupId) {
  // A change of the group's bots asks again.
  const std::string key = _groupBotKey(groupId);
  auto checked = _groupChecked.find(groupId);
  if (checked != _groupChecked.end() && checked->second == key) co_return std::vector<Member>{};
  const uint64_t g = _life.generation();
  std::optional<std::vector<Member>> needed =
      co_await app_state::bounded(_clock, kConsentLimit, SearchApi::groupConsentNeeded(_api, groupId));
  if (!needed) co_return std::vector<Member>{};
  if (needed->empty() && _life.current(g)) _groupChecked[groupId] = key;
  co_return std::move(*needed);
}

async::Task<void> PrefsState::giveGroupConsent(int64_t groupId, std::vector<Member> members) {
  const uint64_t g = _life.generation();
  std::vector<int64_t> ids;
  for (const Member& member : members) ids.push_back(member.id);
  std::vector<Member> still = co_await SearchApi::giveGroupConsent(_api, groupId, std::move(ids));
  if (_life.current(g) && still.empty()) _groupChecked[groupId] = _groupBotKey(groupId);
}

void PrefsState::forgetConsents() {
  _consentGiven.clear();
  _consentForgotten.clear();
  _groupChecked.clear();
}

}  // namespace plimo
