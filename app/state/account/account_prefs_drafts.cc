// Drafts: what the user typed but did not send, kept in the synced preferences. A person or bot
// chat's draft is uploaded to the home server; a group's stays on this device. Also the join of a
// draft changed here and on another device, and the one merge rule of the speech voice setting.

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/api/api.h"
#include "app/api/api_exception.h"
#include "app/api/messages_api.h"
#include "app/async/microtask.h"
#include "app/kit/json_read.h"
#include "app/kit/text.h"
#include "app/records/chat_id.h"
#include "app/records/voice_list.h"
#include "app/state/account/account_prefs.h"

namespace plimo {
namespace {

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The default voice of an alias.
std::string_view defaultVoiceOf(std::string_view alias) { return alias == "male" ? "beno_lak" : "mira_sol"; }

// A draft upload whose outcome nobody waits for: it settles the owed entry itself.
async::Task<void> uploadQuietly(async::Task<bool> upload) { co_await std::move(upload); }

}  // namespace

std::string AccountPrefs::draftFor(int64_t chatId) const {
  auto found = _prefs.drafts.find(chatId);
  return found == _prefs.drafts.end() ? std::string() : found->second;
}

Prefs AccountPrefs::_setDraft(int64_t chatId, const std::string& text) {
  Prefs next = _prefs;
  next.drafts[chatId] = text;
  std::erase_if(next.drafts, [](const auto& entry) { return entry.second.empty(); });
  _prefs = next;
  _links.dropMemos();
  return next;
}

async::Task<bool> AccountPrefs::saveDraft(int64_t chatId, std::string text, bool deferNotification) {
  co_return co_await _saveDraft(chatId, std::move(text), deferNotification);
}

async::Task<bool> AccountPrefs::_saveDraft(int64_t chatId, std::string text, bool deferNotification) {
  if (kit::isBlank(text)) text.clear();
  const std::string old = draftFor(chatId);
  const bool group = isGroupChat(chatId);
  auto owed = std::find_if(_owed.begin(), _owed.end(), [chatId](const auto& e) { return e.first == chatId; });
  // An unchanged draft of a person or bot chat is the server's unless this device still owes it.
  if (text == old) co_return !group && owed == _owed.end();
  _setDraft(chatId, text);
  if (deferNotification) {
    // The composer saves while it rebuilds: the listeners hear of it after the current step.
    std::weak_ptr<int> alive = _alive;
    async::queueMicrotask([this, alive] {
      if (!alive.expired() && !_life.disposed()) _notify();
    });
  } else {
    _notify();
  }
  // A group's draft is never uploaded: the unsent-draft file keeps it.
  if (group) {
    _keepOwed();
    co_await owedKept();
    co_return false;
  }
  // Owed from now until the server confirms it: a preference answer that crosses the upload keeps it.
  if (owed != _owed.end()) {
    owed->second.text = text;
  } else {
    _setOwed(chatId, {old, text});
  }
  _keepOwed();
  co_return co_await _upload(chatId, std::move(text), old);
}

async::Task<bool> AccountPrefs::_keepReply(int64_t chatId, std::string reply) {
  std::string text = draftFor(chatId);
  // A reply kept before (the same notification answered twice) is not added again.
  if (text != reply && !endsWith(text, "\n" + reply)) text = kit::isBlank(text) ? reply : text + "\n" + reply;
  co_return co_await _saveDraft(chatId, std::move(text));
}

std::string AccountPrefs::_joinDraft(const std::string& theirs, std::string mine, const std::string& base) {
  if (theirs == base || theirs == mine) return mine;
  // Only what this device appended to the text it started from joins the other device's text.
  const std::string lead = base + "\n";
  if (!base.empty() && mine.starts_with(lead)) mine.erase(0, lead.size());
  if (kit::isBlank(mine)) return theirs;
  if (theirs == mine || endsWith(theirs, "\n" + mine)) return theirs;
  return kit::isBlank(theirs) ? mine : theirs + "\n" + mine;
}

bool AccountPrefs::_namedOverAlias(std::string_view key, const Json& value, const UserSettings& settings,
                               const VoiceList* serverVoices) {
  if (key != "tts_voice" || !value.is_string()) return false;
  const std::string voice = value.get<std::string>();
  if (voice.empty() || voice == "female" || voice == "male") return false;
  const VoiceChoice* known = serverVoices ? serverVoices->find(voice) : nullptr;
  if (!known) known = VoiceList::builtIn().find(voice);
  const std::string alias = known ? known->gender : "female";
  return defaultVoiceOf(alias) == settings.ttsVoice;
}

}  // namespace plimo
